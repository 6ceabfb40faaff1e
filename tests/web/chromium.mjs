// Debian's Chromium, headless, for the browser tier. launch() gives every run
// a fresh temporary profile of its own. The flags keep Chromium from reaching
// for the network on its own, which fails or stalls on a closed machine.

import { chromium } from "playwright-core";

const CHROMIUM = process.env.VELMORA_CHROMIUM || "/usr/bin/chromium";

export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
