// Browser tier for the start page (and the built-in page shown when a page
// keeps ending its process): dist/ served from a loopback server, a stub
// shell bridge injected before the page's script runs, the page's clock under
// the test's control, and a second loopback server standing in for the
// target's /api/health, "/" and "/downtime". Nothing leaves the machine:
// requests for the production origin are answered by route handlers and any
// other host is refused and recorded.

import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdir, readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./chromium.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, "..", "..");
const DIST = path.join(REPO, "dist");
const SCREENSHOTS = path.join(REPO, "build", "screenshots", "start-page");
const AXE = path.join(HERE, "node_modules", "axe-core", "axe.min.js");

const PRODUCTION = "https://app.velmora.example";
const CLOCK_START = new Date("2030-03-04T08:00:00Z");

const TEXTS = {
  en: {
    connecting: "Connecting to Velmora…",
    offline: "Can't reach Velmora. Check this computer's internet connection. Trying again automatically.",
    retry: "Try again",
    downtime: "Open downtime mode",
    downtimeCountdown: "Opening downtime mode in {n}…",
  },
  ar: {
    connecting: "جارٍ الاتصال بـ Velmora…",
    offline: "تعذّر الاتصال بـ Velmora. تحقق من اتصال هذا الحاسوب بالإنترنت. ستُعاد المحاولة تلقائيًا.",
    retry: "إعادة المحاولة",
    downtime: "فتح وضع التوقف",
    downtimeCountdown: "سيُفتح وضع التوقف خلال {n}…",
  },
  fr: {
    connecting: "Connexion à Velmora…",
    offline: "Impossible de joindre Velmora. Vérifiez la connexion Internet de cet ordinateur. Nouvelle tentative automatique.",
    retry: "Réessayer",
    downtime: "Ouvrir le mode hors ligne",
    downtimeCountdown: "Ouverture du mode hors ligne dans {n}…",
  },
};

const countdown = (lang, n) => TEXTS[lang].downtimeCountdown.replace("{n}", String(n));

// ---------------------------------------------------------------------------
// Loopback servers

function listen(handler) {
  const server = http.createServer(handler);
  const sockets = new Set();
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        port: server.address().port,
        close: () => {
          for (const socket of sockets) socket.destroy();
          return new Promise((done) => server.close(done));
        },
      });
    });
  });
}

const PAGE_TYPES = {
  "/index.html": "text/html",
  "/start.js": "text/javascript",
  "/start.css": "text/css",
  "/icon.png": "image/png",
  "/stopped.html": "text/html",
  "/stopped.js": "text/javascript",
};

// Serves dist/ the way the shell does: bare content types and, on the HTML, a
// policy whose script-src carries the hashes of the scripts, so that any
// inline script (or inline style) in a page is blocked and reported.
async function startPageServer() {
  const hashes = [];
  for (const name of ["start.js", "stopped.js"]) {
    const script = await readFile(path.join(DIST, name));
    hashes.push(`'sha256-${createHash("sha256").update(script).digest("base64")}'`);
  }
  const policy = [
    "default-src 'self'",
    `script-src 'self' 'unsafe-inline' ${hashes.join(" ")}`,
    "style-src 'self'",
    "img-src 'self'",
    `connect-src 'self' http://127.0.0.1:* http://localhost:* ${PRODUCTION}`,
  ].join("; ");
  const server = await listen(async (req, res) => {
    const pathname = new URL(req.url, "http://127.0.0.1").pathname;
    const type = PAGE_TYPES[pathname];
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type === "text/html") headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers).end(await readFile(path.join(DIST, pathname.slice(1))));
  });
  return { ...server, origin: `http://127.0.0.1:${server.port}` };
}

const LANDING = (name) => `<!DOCTYPE html><title>${name}</title><p>${name}</p>`;

// Stands in for the production server on a loopback port. `health` decides how
// /api/health answers: a status code, "hang" (never answers) or "refuse"
// (drops the connection, a network failure for the page).
async function startTargetServer() {
  const state = { health: 200, probes: [] };
  const server = await listen((req, res) => {
    const pathname = new URL(req.url, "http://127.0.0.1").pathname;
    if (pathname === "/api/health") {
      const probe = { aborted: false };
      state.probes.push(probe);
      if (state.health === "refuse") {
        req.socket.destroy();
      } else if (state.health === "hang") {
        res.on("close", () => {
          probe.aborted = !res.writableEnded;
        });
      } else {
        res.writeHead(state.health, { "Content-Type": "text/plain" }).end("health");
      }
      return;
    }
    if (pathname === "/" || pathname === "/downtime") {
      res.writeHead(200, { "Content-Type": "text/html" }).end(LANDING(pathname));
      return;
    }
    res.writeHead(404).end();
  });
  return Object.assign(state, server, { origin: `http://127.0.0.1:${server.port}` });
}

// ---------------------------------------------------------------------------
// In-page instrumentation, run before any script of each document.

function instrument({ bridge, noLanguage }) {
  const calls = [];
  const fetches = [];
  const aborts = [];
  const violations = [];

  if (noLanguage) {
    Object.defineProperty(Navigator.prototype, "language", { get: () => undefined, configurable: true });
    Object.defineProperty(Navigator.prototype, "languages", { get: () => [], configurable: true });
  }

  // The page's own handlers on a probe run in the same microtask checkpoint
  // as the ones added here, so once `settled` is set they have run too.
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const entry = { url: String(input), mode: init && init.mode, cache: init && init.cache, settled: false };
    fetches.push(entry);
    const request = realFetch.apply(this, arguments);
    request.then(
      () => { entry.settled = "answered"; },
      () => { entry.settled = "failed"; }
    );
    return request;
  };
  // Date is the test's clock here, so this records when, in page time, a
  // probe was given up.
  const realAbort = AbortController.prototype.abort;
  AbortController.prototype.abort = function () {
    aborts.push(Date.now());
    return realAbort.apply(this, arguments);
  };
  document.addEventListener("securitypolicyviolation", (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });

  const answer = (value) =>
    function (command) {
      calls.push(Array.from(arguments));
      return value();
    };
  const bridges = {
    true: () => ({ invoke: answer(() => Promise.resolve(true)) }),
    "no-invoke": () => ({}),
    "invoke-not-function": () => ({ invoke: "downtime_is_provisioned" }),
    "invoke-throws": () => ({ invoke: answer(() => { throw new Error("bridge broken"); }) }),
    rejects: () => ({ invoke: answer(() => Promise.reject("command downtime_is_provisioned not allowed")) }),
    "string-true": () => ({ invoke: answer(() => Promise.resolve("true")) }),
    one: () => ({ invoke: answer(() => Promise.resolve(1)) }),
    "never-settles": () => ({ invoke: answer(() => new Promise(() => {})) }),
  };
  if (bridge === "getter-throws") {
    Object.defineProperty(window, "__VELMORA_SHELL__", {
      get() {
        throw new Error("no bridge here");
      },
    });
  } else if (bridge !== "absent") {
    Object.defineProperty(window, "__VELMORA_SHELL__", { value: Object.freeze(bridges[bridge]()) });
  }

  const globals = Object.getOwnPropertyNames(window).concat("__test");
  Object.defineProperty(window, "__test", { value: { calls, fetches, aborts, violations, globals } });
}

// ---------------------------------------------------------------------------
// Fixture

let browser;
let pageServer;
let target;
// history.length of a page just opened by page.goto in a new tab; a page that
// replaced itself keeps it, one that navigated normally adds one.
let openedHistoryLength;

before(async () => {
  pageServer = await startPageServer();
  target = await startTargetServer();
  browser = await launchChromium();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${target.origin}/`);
  openedHistoryLength = await page.evaluate(() => history.length);
  await context.close();
});

after(async () => {
  await browser?.close();
  await pageServer?.close();
  await target?.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits in real time for something the page does on its own (a probe settling
// over the network, a navigation). The limit only stops a hung test.
async function until(what, check, limitMs = 10000) {
  const deadline = Date.now() + limitMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}; last saw ${JSON.stringify(last)}`);
    await sleep(20);
  }
}

// Opens the start page in a fresh context with its clock paused. `query`
// defaults to a target on the loopback stand-in server.
async function openStartPage(t, options = {}) {
  const {
    bridge = "absent",
    health = "refuse",
    query = `?target=${encodeURIComponent(target.origin)}`,
    locale = "en-US",
    colorScheme = "light",
    noLanguage = false,
  } = options;
  target.health = health;
  target.probes.length = 0;

  const context = await browser.newContext({ locale, colorScheme, viewport: { width: 960, height: 640 } });
  t.after(() => context.close());
  const elsewhere = [];
  const production = [];
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === "127.0.0.1" || url.hostname === "localhost") return route.continue();
    if (url.origin === PRODUCTION) {
      production.push(url.pathname);
      if (url.pathname === "/api/health") return route.fulfill({ status: 200, body: "ok" });
      return route.fulfill({ status: 200, contentType: "text/html", body: LANDING(url.pathname) });
    }
    elsewhere.push(url.href);
    return route.abort();
  });

  const page = await context.newPage();
  await page.clock.install({ time: CLOCK_START });
  await page.clock.pauseAt(new Date(CLOCK_START.getTime() + 1000));
  await page.addInitScript(instrument, { bridge, noLanguage });
  await page.goto(`${pageServer.origin}/index.html${query}`);
  return { page, context, elsewhere, production };
}

// What a person sees: "shown" means the element takes up space on screen, so
// a style rule that undoes the hidden attribute is caught too.
function view(page) {
  return page.evaluate(() => {
    const shown = (id) => document.getElementById(id).getClientRects().length > 0;
    const text = (id) => document.getElementById(id).textContent;
    return {
      message: text("message"),
      spinner: shown("spinner"),
      retry: shown("retry"),
      downtime: shown("downtime"),
      note: shown("downtime-note") ? text("downtime-note") : null,
      noteText: text("downtime-note"),
      fetches: window.__test.fetches.length,
    };
  });
}

const probesMade = (page) => page.evaluate(() => window.__test.fetches.length);

async function untilOffline(page, lang = "en", probes = 1) {
  return until(`offline after ${probes} probe(s)`, async () => {
    const v = await view(page);
    return v.message === TEXTS[lang].offline && v.fetches >= probes ? v : null;
  });
}

async function untilLanded(page, url) {
  await page.waitForURL(url, { timeout: 10000 });
  // location.replace leaves the start page out of the history: the entry it
  // had now holds the page it opened.
  assert.equal(await page.evaluate(() => history.length), openedHistoryLength, "start page left a history entry");
}

// ---------------------------------------------------------------------------

describe("language", () => {
  const cases = [
    { name: "ar-EG", locale: "ar-EG", lang: "ar", dir: "rtl" },
    { name: "fr-CA", locale: "fr-CA", lang: "fr", dir: "ltr" },
    { name: "de-DE falls back to English", locale: "de-DE", lang: "en", dir: "ltr" },
    { name: "no preferred language falls back to English", noLanguage: true, lang: "en", dir: "ltr" },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const { page } = await openStartPage(t, { locale: c.locale, noLanguage: c.noLanguage, health: "hang", bridge: "true" });
      const texts = TEXTS[c.lang];
      assert.deepEqual(
        await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]),
        [c.lang, c.dir]
      );
      assert.equal((await view(page)).message, texts.connecting);
      assert.equal(await page.textContent("#retry"), texts.retry);
      assert.equal(await page.textContent("#downtime"), texts.downtime);

      await until("the probe to reach the server", () => target.probes.length === 1);
      await page.clock.runFor(8000);
      const offline = await untilOffline(page, c.lang);
      assert.equal(offline.note, countdown(c.lang, 5));
    });
  }
});

describe("target", () => {
  const loopback = () => `http://localhost:${target.port}`;
  const cases = [
    {
      name: "loopback with port, path, query and fragment opens the origin only",
      target: () => `http://localhost:${target.port}/x?y=1#z`,
      expect: loopback,
    },
    { name: "upper-case LOCALHOST is a loopback host", target: () => `http://LOCALHOST:${target.port}/`, expect: loopback },
    { name: "no parameter", query: "", expect: () => PRODUCTION },
    { name: "empty parameter", query: "?target=", expect: () => PRODUCTION },
    { name: "IPv6 loopback", target: () => `http://[::1]:${target.port}/`, expect: () => PRODUCTION },
    { name: "public host", target: () => "https://example.com/", expect: () => PRODUCTION },
    { name: "garbage", target: () => "not a url at all", expect: () => PRODUCTION },
    { name: "javascript: URL", target: () => "javascript:alert(1)", expect: () => PRODUCTION },
    { name: "javascript: URL with a localhost host", target: () => "javascript://localhost/%0Aalert(1)", expect: () => PRODUCTION },
    { name: "websocket URL on localhost", target: () => `ws://localhost:${target.port}/`, expect: () => PRODUCTION },
    { name: "data: URL", target: () => "data:text/html,<h1>x</h1>", expect: () => PRODUCTION },
    { name: "10 kB of text", target: () => "x".repeat(10240), expect: () => PRODUCTION },
    { name: "10 kB that starts like a loopback URL", target: () => `http://localhost:${"9".repeat(10240)}/`, expect: () => PRODUCTION },
    { name: "host that ends in localhost", target: () => `http://evil-localhost:${target.port}/`, expect: () => PRODUCTION },
    { name: "host under localhost's name", target: () => `http://localhost.evil.example:${target.port}/`, expect: () => PRODUCTION },
    { name: "localhost as user name", target: () => "http://localhost@evil.example/", expect: () => PRODUCTION },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const query = c.query ?? `?target=${encodeURIComponent(c.target())}`;
      const { page, elsewhere, production } = await openStartPage(t, { query, health: 200 });
      const expected = c.expect();
      await untilLanded(page, `${expected}/`);
      if (expected === PRODUCTION) {
        assert.deepEqual(production, ["/api/health", "/"]);
        assert.equal(target.probes.length, 0);
      } else {
        assert.deepEqual(production, []);
        assert.equal(target.probes.length, 1);
      }
      assert.deepEqual(elsewhere, [], "the page reached a host other than the target");
    });
  }

  test("the probe asks the target's /api/health without cache and without CORS", async (t) => {
    const { page } = await openStartPage(t, { health: "hang" });
    const fetches = await page.evaluate(() => window.__test.fetches);
    assert.deepEqual(fetches, [{ url: `${target.origin}/api/health`, mode: "no-cors", cache: "no-store", settled: false }]);
  });
});

describe("reachable server", () => {
  for (const status of [200, 404, 500]) {
    test(`a ${status} answer counts as reachable and the page replaces itself`, async (t) => {
      // The server comes back only for the automatic retry: Chromium turns a
      // script navigation made while the document is still loading into a
      // replacement on its own, which would hide a missing location.replace.
      const { page } = await openStartPage(t);
      await untilOffline(page);
      target.health = status;
      await page.clock.runFor(5000);
      await untilLanded(page, `${target.origin}/`);
    });
  }
});

describe("unreachable server", () => {
  test("a hanging probe is given up at 8000 ms and counts as offline", async (t) => {
    const { page } = await openStartPage(t, { health: "hang" });
    await until("the probe to reach the server", () => target.probes.length === 1);

    await page.clock.runFor(7999);
    assert.deepEqual(await page.evaluate(() => window.__test.aborts), []);
    const waiting = await view(page);
    assert.equal(waiting.message, TEXTS.en.connecting);
    assert.equal(waiting.spinner, true);
    assert.equal(waiting.retry, false);

    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => window.__test.aborts), [CLOCK_START.getTime() + 1000 + 8000]);
    const offline = await untilOffline(page);
    assert.equal(offline.spinner, false);
    assert.equal(offline.retry, true);
    await until("the server to see the probe's connection closed", () => target.probes[0].aborted);
  });

  test("provisioned: counts down 5, 4, 3, 2, 1 and then opens /downtime", async (t) => {
    const { page } = await openStartPage(t, { bridge: "true" });
    const first = await untilOffline(page);
    assert.equal(first.spinner, false);
    assert.equal(first.retry, true);
    assert.equal(first.downtime, true);

    const seen = [first.note];
    for (let i = 0; i < 4; i += 1) {
      await page.clock.runFor(1000);
      seen.push((await view(page)).note);
    }
    assert.deepEqual(seen, [5, 4, 3, 2, 1].map((n) => countdown("en", n)));

    await page.clock.runFor(1000);
    await untilLanded(page, `${target.origin}/downtime`);
  });

  test("\"Try again\" ends the countdown for good; the downtime button keeps working", async (t) => {
    const { page } = await openStartPage(t, { bridge: "true" });
    await untilOffline(page);
    await page.clock.runFor(2000);
    assert.equal((await view(page)).note, countdown("en", 3));

    await page.click("#retry");
    const pressed = await view(page);
    assert.equal(pressed.note, null);
    assert.equal(pressed.noteText, "");
    assert.equal(pressed.downtime, true);

    // Two more failures, one from the button and one automatic: neither may
    // start a countdown again.
    let offline = await untilOffline(page, "en", 2);
    assert.equal(offline.note, null);
    assert.equal(offline.downtime, true);
    await page.clock.runFor(5000);
    offline = await untilOffline(page, "en", 3);
    assert.equal(offline.note, null);
    assert.equal(offline.downtime, true);
    // Asked once for the whole page, not on every failure.
    assert.deepEqual(await page.evaluate(() => window.__test.calls), [["downtime_is_provisioned"]]);

    await page.click("#downtime");
    await untilLanded(page, `${target.origin}/downtime`);
  });

  test("the online event probes at once and replaces the pending retry", async (t) => {
    const { page } = await openStartPage(t);
    await untilOffline(page);
    await page.clock.runFor(3000);

    const afterEvent = await page.evaluate(() => {
      window.dispatchEvent(new Event("online"));
      return {
        probes: window.__test.fetches.length,
        message: document.getElementById("message").textContent,
      };
    });
    assert.deepEqual(afterEvent, { probes: 2, message: TEXTS.en.connecting });
    await untilOffline(page, "en", 2);

    // The retry planned for 5 s after the first failure must be gone; the
    // next one is due 5 s after the second.
    await page.clock.runFor(2500);
    assert.equal(await probesMade(page), 2);
    await page.clock.runFor(2500);
    assert.equal(await probesMade(page), 3);
  });

  test("a probe overtaken by a newer one does not report offline", async (t) => {
    const { page } = await openStartPage(t, { health: "hang" });
    await until("the first probe to reach the server", () => target.probes.length === 1);
    await page.clock.runFor(1000);
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await until("the second probe to reach the server", () => target.probes.length === 2);

    await page.clock.runFor(7000);
    await until("the first probe to fail", () => page.evaluate(() => window.__test.fetches[0].settled === "failed"));
    const stillWaiting = await view(page);
    assert.equal(stillWaiting.message, TEXTS.en.connecting);
    assert.equal(stillWaiting.retry, false);

    await page.clock.runFor(1000);
    await untilOffline(page, "en", 2);
    // One retry, due 5 s after the newest probe failed.
    await page.clock.runFor(4999);
    assert.equal(await probesMade(page), 2);
    await page.clock.runFor(1);
    assert.equal(await probesMade(page), 3);
  });

  const notProvisioned = [
    "absent",
    "getter-throws",
    "no-invoke",
    "invoke-not-function",
    "invoke-throws",
    "rejects",
    "string-true",
    "one",
    "never-settles",
  ];
  for (const bridge of notProvisioned) {
    test(`bridge ${bridge}: offline text and retry only, retrying every 5 s`, async (t) => {
      const { page } = await openStartPage(t, { bridge });
      for (let probes = 1; probes <= 3; probes += 1) {
        if (probes > 1) await page.clock.runFor(5000);
        const offline = await untilOffline(page, "en", probes);
        assert.equal(offline.retry, true);
        assert.equal(offline.downtime, false);
        assert.equal(offline.note, null);
      }
    });
  }
});

describe("opened offline (offline=1, after a failed load of the application)", () => {
  const offlineQuery = () => `?target=${encodeURIComponent(target.origin)}&offline=1`;

  test("starts offline without probing, then probes after 5 s and opens the application", async (t) => {
    const { page } = await openStartPage(t, { query: offlineQuery(), health: 200 });
    const first = await view(page);
    assert.equal(first.message, TEXTS.en.offline);
    assert.equal(first.spinner, false);
    assert.equal(first.retry, true);
    assert.equal(first.fetches, 0);
    await page.clock.runFor(4999);
    assert.equal(await probesMade(page), 0);
    await page.clock.runFor(1);
    await untilLanded(page, `${target.origin}/`);
  });

  test("provisioned: the downtime offer and its countdown at once, exactly as after a failed probe", async (t) => {
    const { page } = await openStartPage(t, { query: offlineQuery(), bridge: "true" });
    const first = await until("the downtime offer", async () => {
      const v = await view(page);
      return v.downtime ? v : null;
    });
    assert.equal(first.message, TEXTS.en.offline);
    assert.equal(first.note, countdown("en", 5));
    assert.equal(first.fetches, 0);
    await page.clock.runFor(5000);
    await untilLanded(page, `${target.origin}/downtime`);
  });

  test("\"Try again\" probes at once", async (t) => {
    const { page } = await openStartPage(t, { query: offlineQuery(), health: 200 });
    await page.click("#retry");
    await untilLanded(page, `${target.origin}/`);
  });

  const notOffline = [
    { name: "offline=0", query: () => `?target=${encodeURIComponent(target.origin)}&offline=0` },
    { name: "offline=yes", query: () => `?target=${encodeURIComponent(target.origin)}&offline=yes` },
    { name: "offline without a value", query: () => `?target=${encodeURIComponent(target.origin)}&offline` },
  ];
  for (const c of notOffline) {
    test(`${c.name} starts as usual, with a probe`, async (t) => {
      const { page } = await openStartPage(t, { query: c.query(), health: "hang" });
      const first = await view(page);
      assert.equal(first.message, TEXTS.en.connecting);
      assert.equal(first.fetches, 1);
    });
  }

  test("the parameter never changes where the page may go", async (t) => {
    const query = `?offline=1&target=${encodeURIComponent("https://example.com/")}`;
    const { page, elsewhere, production } = await openStartPage(t, { query, health: 200 });
    assert.equal((await view(page)).message, TEXTS.en.offline);
    await page.clock.runFor(5000);
    await untilLanded(page, `${PRODUCTION}/`);
    assert.deepEqual(production, ["/api/health", "/"]);
    assert.deepEqual(elsewhere, []);
  });
});

describe("page", () => {
  test("loads under a hash-only script policy and leaves no globals behind", async (t) => {
    const { page } = await openStartPage(t, { health: "hang" });
    const found = await page.evaluate(() => {
      const logo = document.querySelector("img.logo");
      const before = new Set(window.__test.globals);
      return {
        violations: window.__test.violations,
        globals: Object.getOwnPropertyNames(window).filter((name) => !before.has(name)),
        logo: [logo.complete, logo.naturalWidth, logo.naturalHeight],
        styled: getComputedStyle(document.body).display,
      };
    });
    assert.deepEqual(found, { violations: [], globals: [], logo: [true, 256, 256], styled: "flex" });
  });

  const BACKGROUND = { light: "rgb(244, 247, 251)", dark: "rgb(11, 18, 32)" };
  for (const lang of ["en", "ar", "fr"]) {
    for (const colorScheme of ["light", "dark"]) {
      test(`screenshot of the offline state: ${lang}, ${colorScheme}`, async (t) => {
        const locale = { en: "en-US", ar: "ar-EG", fr: "fr-FR" }[lang];
        const { page } = await openStartPage(t, { locale, colorScheme, bridge: "true" });
        const offline = await untilOffline(page, lang);
        assert.equal(offline.note, countdown(lang, 5));
        assert.deepEqual(
          await page.evaluate(() => [
            getComputedStyle(document.body).backgroundColor,
            getComputedStyle(document.querySelector(".card")).direction,
          ]),
          [BACKGROUND[colorScheme], lang === "ar" ? "rtl" : "ltr"]
        );
        await mkdir(SCREENSHOTS, { recursive: true });
        await page.screenshot({ path: path.join(SCREENSHOTS, `${lang}-${colorScheme}.png`) });
      });
    }
  }
});

// White on the dark scheme's accent (#3b82f6) was 3.7:1, under the 4.5:1 that
// WCAG 2.1 AA asks of normal text: "Try again" failed an accessibility
// checker in the dark scheme, in every language. axe-core checks the offline
// state (both buttons and the countdown note shown) in each language and
// scheme, against the WCAG 2.0 and 2.1 A and AA rules.
describe("accessibility", () => {
  // axe-core runs in a world of its own beside the page's (as a browser
  // extension's script does): the page's script policy would refuse it as a
  // <script> element, and the page's clock, paused by the test, would hold
  // the timers axe-core waits on.
  async function runAxe(page, source) {
    const cdp = await page.context().newCDPSession(page);
    try {
      const { frameTree } = await cdp.send("Page.getFrameTree");
      const { executionContextId: contextId } = await cdp.send("Page.createIsolatedWorld", {
        frameId: frameTree.frame.id,
        worldName: "axe-core",
      });
      const evaluate = async (expression) => {
        const { result, exceptionDetails } = await cdp.send("Runtime.evaluate", {
          expression,
          contextId,
          awaitPromise: true,
          returnByValue: true,
        });
        if (exceptionDetails) throw new Error(`axe-core: ${JSON.stringify(exceptionDetails)}`);
        return result.value;
      };
      await evaluate(source);
      const options = {
        runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
        resultTypes: ["violations", "passes"],
      };
      return JSON.parse(await evaluate(`axe.run(document, ${JSON.stringify(options)}).then(JSON.stringify)`));
    } finally {
      await cdp.detach();
    }
  }

  let axeSource;
  before(async () => {
    axeSource = await readFile(AXE, "utf8");
  });

  for (const lang of ["en", "ar", "fr"]) {
    for (const colorScheme of ["light", "dark"]) {
      test(`the offline state passes axe-core's WCAG 2.1 AA rules: ${lang}, ${colorScheme}`, async (t) => {
        const locale = { en: "en-US", ar: "ar-EG", fr: "fr-FR" }[lang];
        const { page } = await openStartPage(t, { locale, colorScheme, bridge: "true" });
        const offline = await untilOffline(page, lang);
        assert.deepEqual([offline.retry, offline.downtime, offline.note], [true, true, countdown(lang, 5)]);

        const results = await runAxe(page, axeSource);
        const violations = results.violations.flatMap((rule) =>
          rule.nodes.map((node) => `${rule.id} ${node.target.join(" ")}: ${node.failureSummary}`)
        );
        assert.deepEqual(violations, []);
        // The contrast rule looked at the buttons' text (a check that never
        // reached them would pass as well).
        const contrast = results.passes.find((rule) => rule.id === "color-contrast");
        const checked = contrast ? contrast.nodes.map((node) => node.target.join(" ")) : [];
        for (const button of ["#retry", "#downtime"]) assert.ok(checked.includes(button), `${button} in ${checked}`);
      });
    }
  }
});

// ---------------------------------------------------------------------------
// The built-in page of a page that kept ending its process.

const STOPPED_TEXTS = {
  en: { stopped: "The page stopped working", reload: "Reload" },
  ar: { stopped: "توقفت الصفحة عن العمل", reload: "إعادة التحميل" },
  fr: { stopped: "La page a cessé de fonctionner", reload: "Recharger" },
};

async function openStoppedPage(t, { locale = "en-US", colorScheme = "light", query = "" } = {}) {
  const context = await browser.newContext({ locale, colorScheme, viewport: { width: 960, height: 640 } });
  t.after(() => context.close());
  const elsewhere = [];
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === "127.0.0.1" || url.hostname === "localhost") return route.continue();
    elsewhere.push(url.href);
    return route.abort();
  });
  const page = await context.newPage();
  await page.addInitScript(instrument, { bridge: "absent", noLanguage: false });
  await page.goto(`${pageServer.origin}/stopped.html${query}`);
  return { page, elsewhere };
}

describe("stopped page", () => {
  const cases = [
    { locale: "en-US", lang: "en", dir: "ltr" },
    { locale: "ar-EG", lang: "ar", dir: "rtl" },
    { locale: "fr-FR", lang: "fr", dir: "ltr" },
    { locale: "de-DE", lang: "en", dir: "ltr" },
  ];
  for (const c of cases) {
    for (const colorScheme of ["light", "dark"]) {
      if (c.locale === "de-DE" && colorScheme === "dark") continue;
      test(`${c.locale}, ${colorScheme}: says so in ${c.lang}, its button focused, under the hash-only policy`, async (t) => {
        const { page } = await openStoppedPage(t, { locale: c.locale, colorScheme });
        const found = await page.evaluate(() => {
          const before = new Set(window.__test.globals);
          return {
            lang: document.documentElement.lang,
            dir: document.documentElement.dir,
            message: document.getElementById("message").textContent,
            button: document.getElementById("reload").textContent,
            focused: document.activeElement && document.activeElement.id,
            direction: getComputedStyle(document.querySelector(".card")).direction,
            violations: window.__test.violations,
            globals: Object.getOwnPropertyNames(window).filter((name) => !before.has(name)),
          };
        });
        assert.deepEqual(found, {
          lang: c.lang,
          dir: c.dir,
          message: STOPPED_TEXTS[c.lang].stopped,
          button: STOPPED_TEXTS[c.lang].reload,
          focused: "reload",
          direction: c.dir,
          violations: [],
          globals: [],
        });
        if (c.locale !== "de-DE") {
          await mkdir(SCREENSHOTS, { recursive: true });
          await page.screenshot({ path: path.join(SCREENSHOTS, `stopped-${c.lang}-${colorScheme}.png`) });
        }
      });
    }
  }

  test("\"Reload\" goes back through the start page, with the query it was given, to the application", async (t) => {
    target.health = 200;
    const query = `?target=${encodeURIComponent(target.origin)}`;
    const { page, elsewhere } = await openStoppedPage(t, { query });
    const start = page.waitForURL(`${pageServer.origin}/index.html${query}`, { timeout: 10000 });
    await page.keyboard.press("Enter");
    await start;
    await untilLanded(page, `${target.origin}/`);
    assert.deepEqual(elsewhere, []);
  });
});
