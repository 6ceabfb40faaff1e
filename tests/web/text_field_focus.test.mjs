// Browser tier for the Linux host's text-field script
// (src/platform/linux/page/text_field_focus.js), which tells the host the
// first time a text field of a document has the focus so that spell checking
// is on before anything is typed: the real file added before any script of
// the page, as the host adds it, and a stub of WebKit's message handler that
// records every message. Focus moves for real, through Chromium.

import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./chromium.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, "..", "..");
const SCRIPT = path.join(REPO, "src", "platform", "linux", "page", "text_field_focus.js");

const FIELDS_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>fields</title></head>
<body>
<button id="button">button</button>
<input id="checkbox" type="checkbox">
<input id="password" type="password">
<input id="email" type="email">
<input id="number" type="number">
<div id="plain" tabindex="0">not editable</div>
<input id="untyped">
<input id="text" type="text">
<input id="search" type="search">
<textarea id="textarea"></textarea>
<div id="editable" contenteditable="true">notes</div>
<velmora-field id="custom"></velmora-field>
<script>
  customElements.define("velmora-field", class extends HTMLElement {
    constructor() {
      super();
      this.attachShadow({ mode: "open" }).innerHTML = '<input id="inner" type="text">';
    }
  });
</script>
</body></html>`;

// Stands in for WebKit's window.webkit.messageHandlers of the script's world;
// without `handler` the host has taken it away.
function stubHandler(handler) {
  window.__posts = [];
  const handlers = handler ? { velmoraTextFieldFocus: { postMessage: (m) => window.__posts.push(m) } } : {};
  Object.defineProperty(window, "webkit", { value: { messageHandlers: handlers } });
}

let browser;
let server;
let origin;

before(async () => {
  server = http.createServer((req, res) => {
    if (new URL(req.url, "http://127.0.0.1").pathname !== "/fields.html") return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(FIELDS_PAGE);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await new Promise((done) => server?.close(done));
});

async function openFields(t, handler = true) {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript(stubHandler, handler);
  await page.addInitScript({ path: SCRIPT });
  await page.goto(`${origin}/fields.html`);
  return { page, errors, posts: () => page.evaluate(() => window.__posts.length) };
}

describe("text field focus", () => {
  test("fields without spelling to check tell nothing", async (t) => {
    const { page, posts } = await openFields(t);
    for (const id of ["button", "checkbox", "password", "email", "number", "plain"]) {
      await page.focus(`#${id}`);
      assert.equal(await posts(), 0, `#${id}`);
    }
  });

  for (const [name, selector] of [
    ["an input without a type", "#untyped"],
    ["a text input", "#text"],
    ["a search input", "#search"],
    ["a text area", "#textarea"],
    ["editable content", "#editable"],
    ["a text input in a shadow tree", "#custom #inner"],
  ]) {
    test(`${name} tells the host once per document`, async (t) => {
      const { page, posts } = await openFields(t);
      await page.focus(selector);
      assert.equal(await posts(), 1);
      await page.focus("#button");
      await page.focus("#textarea");
      await page.focus(selector);
      assert.equal(await posts(), 1);
    });
  }

  test("a page whose handler the host took away raises no error", async (t) => {
    const { page, errors } = await openFields(t, false);
    await page.focus("#textarea");
    await page.focus("#text");
    assert.deepEqual(errors, []);
  });
});
