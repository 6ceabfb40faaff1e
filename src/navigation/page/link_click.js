// The link-click script. The shell adds it at document start to the top frame
// of every document of the main window. A click on a link meant for a new
// window (target "_blank", or clicked with Ctrl or Shift) to a web, e-mail or
// telephone address is taken from the web view and handed to the shell's
// open_url command, which gives it to the system's default handler. Every
// other click goes on unchanged; the ones that ask for a new window then
// reach the shell's new-window policy.
(function () {
  "use strict";

  const OPEN_URL = "open_url";
  const HANDED_OVER = ["http:", "https:", "mailto:", "tel:"];
  const MAIN_BUTTON = 0;

  // The link's address; "" for none. An SVG link's href is an object whose
  // current value is relative to the document.
  function addressOf(link) {
    const href = link.href;
    if (typeof href === "string") return href;
    if (href !== null && typeof href === "object" && typeof href.animVal === "string") return href.animVal;
    return "";
  }

  // Its own target attribute, an empty one included; without one, the target
  // of the document's first base element that has a target.
  function targetOf(link) {
    const own = link.getAttribute("target");
    if (own !== null) return own;
    const base = document.querySelector("base[target]");
    return base === null ? null : base.getAttribute("target");
  }

  function onClick(event) {
    if (event.defaultPrevented || event.button !== MAIN_BUTTON || event.metaKey || event.altKey) return;

    // The composed path reaches into shadow trees, so links there count too.
    const link = event.composedPath().find(function (node) {
      return typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A";
    });
    if (link === undefined) return;
    const address = addressOf(link);
    if (address === "") return;

    if (targetOf(link) !== "_blank" && !event.ctrlKey && !event.shiftKey) return;

    let url;
    try {
      url = new URL(address, document.baseURI);
    } catch (unparsable) {
      return;
    }
    if (!HANDED_OVER.includes(url.protocol)) return;

    event.preventDefault();
    // Not awaited and not looked at. The no-op catch keeps a refusal (pages of
    // other origins may not call the command) out of the page's own
    // unhandled-rejection reporting.
    window.__VELMORA_SHELL__.invoke(OPEN_URL, { url: url.href }).catch(function () {});
  }

  // Bubbling phase: the page's own handlers on the way up run first.
  window.addEventListener("click", onClick, false);
})();
