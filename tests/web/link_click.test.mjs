// Browser tier for the link-click script (src/navigation/page/link_click.js):
// the real file added before any script of the page, as the shell adds it, a
// stub window.__VELMORA_SHELL__ that records every invoke, and real mouse
// clicks from Chromium's input pipeline. Fixture pages come from a loopback
// server; every other request is refused and recorded, so nothing leaves the
// machine.

import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./chromium.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, "..", "..");
const LINK_CLICK_SCRIPT = path.join(REPO, "src", "navigation", "page", "link_click.js");

// After the script's own listener (added at document start, so first), the
// fixture writes down whether the click's default action was prevented, then
// prevents it itself so that no click of the test navigates or opens a window.
const RECORDER = `
<script>
  window.__seen = [];
  for (const type of ["click", "auxclick"]) {
    window.addEventListener(type, (event) => {
      const link = event.composedPath().find((n) => n.nodeName && n.nodeName.toUpperCase() === "A");
      window.__seen.push({ type, id: link ? link.id : null, prevented: event.defaultPrevented });
      event.preventDefault();
    });
  }
</script>`;

const LINKS_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>links</title>
<style>a, svg { display: block; margin: 4px; font-size: 18px; }</style></head>
<body>
<a id="blank" target="_blank" href="https://app.velmora.example/reports/7?tab=a#b">blank into the application</a>
<a id="plain" href="https://other.example/page">plain link</a>
<a id="self" target="_self" href="https://other.example/self">own target _self</a>
<a id="mailto" target="_blank" href="mailto:desk@velmora.example?subject=Hi">mail</a>
<a id="tel" target="_blank" href="tel:+15550100">call</a>
<a id="ftp" target="_blank" href="ftp://files.velmora.example/report.pdf">ftp</a>
<a id="javascript" target="_blank" href="javascript:void(0)">script address</a>
<a id="no-address" target="_blank">no address</a>
<a id="relative" target="_blank" href="/inside?x=1">relative</a>
<a id="guarded" target="_blank" href="https://other.example/guarded">guarded by the page</a>
<a id="nested" target="_blank" href="https://other.example/nested"><span id="nested-inner">nested span</span></a>
<svg width="300" height="30"><a id="svg" href="/svg-target" target="_blank"><text x="0" y="20">svg link</text></a></svg>
<velmora-card id="card"></velmora-card>
<script>
  document.getElementById("guarded").addEventListener("click", (event) => event.preventDefault());
  customElements.define("velmora-card", class extends HTMLElement {
    constructor() {
      super();
      this.attachShadow({ mode: "open" }).innerHTML =
        '<a id="shadow" target="_blank" href="https://app.velmora.example/shadow"><b id="shadow-inner">in a shadow tree</b></a>';
    }
  });
</script>
${RECORDER}
</body></html>`;

// The first base element has no target; the first one that has one counts.
const BASE_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>base</title>
<base href="/">
<base target="_blank">
<base target="_self">
<style>a { display: block; margin: 4px; font-size: 18px; }</style></head>
<body>
<a id="inherits" href="https://other.example/inherits">inherits _blank from base</a>
<a id="empty-own" target="" href="https://other.example/empty">own empty target</a>
<a id="named-own" target="report" href="https://other.example/named">own named target</a>
${RECORDER}
</body></html>`;

// Stands in for window.__VELMORA_SHELL__: records each invoke and answers as
// the shell answers a page that may not call the command.
function stubBridge() {
  window.__calls = [];
  window.__unhandled = [];
  window.addEventListener("unhandledrejection", (event) => window.__unhandled.push(String(event.reason)));
  Object.defineProperty(window, "__VELMORA_SHELL__", {
    value: Object.freeze({
      invoke(command, args) {
        window.__calls.push([command, args]);
        return Promise.reject("Command open_url not allowed by ACL");
      },
    }),
  });
}

function listen(handler) {
  const server = http.createServer(handler);
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ port: server.address().port, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

let browser;
let server;
let origin;

before(async () => {
  const pages = { "/links.html": LINKS_PAGE, "/base.html": BASE_PAGE };
  server = await listen((req, res) => {
    const body = pages[new URL(req.url, "http://127.0.0.1").pathname];
    if (!body) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" }).end(body);
  });
  origin = `http://127.0.0.1:${server.port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openFixture(t, name) {
  const context = await browser.newContext({ viewport: { width: 800, height: 900 } });
  const elsewhere = [];
  const opened = [];
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === "127.0.0.1") return route.continue();
    elsewhere.push(url.href);
    return route.abort();
  });
  context.on("page", (p) => opened.push(p.url()));
  const page = await context.newPage();
  await page.addInitScript(stubBridge);
  await page.addInitScript({ path: LINK_CLICK_SCRIPT });
  await page.goto(`${origin}/${name}`);
  t.after(async () => {
    // No click of any case went anywhere.
    assert.deepEqual(elsewhere, [], "requests left the loopback server");
    assert.deepEqual(opened.length, 1, `windows opened: ${JSON.stringify(opened)}`);
    await context.close();
  });
  return page;
}

// Clicks and reads back what the stub bridge and the page's recorder saw.
async function clickAndRead(page, c) {
  await page.evaluate(() => {
    window.__calls.length = 0;
    window.__seen.length = 0;
  });
  if (c.synthetic) {
    await page.evaluate(({ selector, init }) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, ...init });
      document.querySelector(selector).dispatchEvent(event);
    }, { selector: c.selector, init: c.synthetic });
  } else {
    await page.click(c.selector, { button: c.button || "left", modifiers: c.modifiers || [] });
  }
  // Lets any microtask of the handlers run before reading.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return page.evaluate(() => ({ calls: window.__calls, seen: window.__seen, unhandled: window.__unhandled }));
}

function check(got, c) {
  const want = c.url === undefined ? [] : [["open_url", { url: c.url }]];
  assert.deepEqual(got.calls, want, "invoke calls");
  if (c.button === "middle") {
    // A middle click is no "click" at all; the page sees an auxclick.
    assert.deepEqual(got.seen.map((s) => s.type), ["auxclick"]);
    return;
  }
  assert.equal(got.seen.length, 1, JSON.stringify(got.seen));
  // Taken from the web view exactly when handed to the command, unless the
  // page's own handler prevented it.
  assert.equal(got.seen[0].prevented, c.url !== undefined || c.preventedByPage === true, "default prevented");
}

describe("links meant for a new window", () => {
  const APP = "https://app.velmora.example/reports/7?tab=a#b";
  const cases = [
    { name: "target _blank is taken", selector: "#blank", url: APP },
    { name: "target _blank with Ctrl is taken", selector: "#blank", modifiers: ["Control"], url: APP },
    { name: "target _blank with Alt is left alone", selector: "#blank", modifiers: ["Alt"] },
    { name: "target _blank with Meta is left alone", selector: "#blank", modifiers: ["Meta"] },
    { name: "Alt wins over Shift", selector: "#plain", modifiers: ["Shift", "Alt"] },
    { name: "plain link is left alone", selector: "#plain" },
    { name: "plain link with Ctrl is taken", selector: "#plain", modifiers: ["Control"], url: "https://other.example/page" },
    { name: "plain link with Shift is taken", selector: "#plain", modifiers: ["Shift"], url: "https://other.example/page" },
    { name: "own target _self is left alone", selector: "#self" },
    { name: "own target _self with Shift is taken", selector: "#self", modifiers: ["Shift"], url: "https://other.example/self" },
    { name: "middle button is left to the web view", selector: "#blank", button: "middle" },
    { name: "a click event of another button is left alone", selector: "#blank", synthetic: { button: 1 } },
    { name: "mailto is taken", selector: "#mailto", url: "mailto:desk@velmora.example?subject=Hi" },
    { name: "tel is taken", selector: "#tel", url: "tel:+15550100" },
    { name: "ftp goes on to the web view", selector: "#ftp" },
    { name: "a script address goes on to the web view", selector: "#javascript" },
    { name: "a link without an address is left alone", selector: "#no-address" },
    { name: "a relative address is sent resolved", selector: "#relative", url: "ORIGIN/inside?x=1" },
    { name: "a page handler that prevents the default wins", selector: "#guarded", preventedByPage: true },
    { name: "a click inside the link finds the link", selector: "#nested-inner", url: "https://other.example/nested" },
    { name: "a link in a shadow tree is found", selector: "#shadow-inner", url: "https://app.velmora.example/shadow" },
    { name: "an SVG link is sent resolved", selector: "#svg text", url: "ORIGIN/svg-target" },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const page = await openFixture(t, "links.html");
      const want = { ...c, url: c.url && c.url.replace("ORIGIN", origin) };
      check(await clickAndRead(page, want), want);
    });
  }

  test("a refusal by the shell is not reported as the page's unhandled rejection", async (t) => {
    const page = await openFixture(t, "links.html");
    const got = await clickAndRead(page, { selector: "#blank" });
    assert.equal(got.calls.length, 1);
    // A rejection is reported after the task that made it; give it one.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.deepEqual(await page.evaluate(() => window.__unhandled), []);
  });
});

describe("the document's base target", () => {
  const cases = [
    { name: "a link without a target takes the first base target", selector: "#inherits", url: "https://other.example/inherits" },
    { name: "an own empty target overrides the base", selector: "#empty-own" },
    { name: "an own named target overrides the base", selector: "#named-own" },
    { name: "an own empty target with Ctrl is taken", selector: "#empty-own", modifiers: ["Control"], url: "https://other.example/empty" },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const page = await openFixture(t, "base.html");
      check(await clickAndRead(page, c), c);
    });
  }
});
