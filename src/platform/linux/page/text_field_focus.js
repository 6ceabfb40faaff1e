// Tells the Linux host the first time a text field of this document gets
// the focus, so that the host switches spell checking on before anything is
// typed into it (and loads no dictionary for pages without one, such as the
// start page). Installed by the host in an isolated world of every frame, at
// document start; the message handler exists in that world only, and once
// spell checking is on the host takes script and handler away.
(function () {
  "use strict";

  const HANDLER = "velmoraTextFieldFocus";
  // The kinds of <input> WebKit checks the spelling of.
  const CHECKED_INPUT_TYPES = ["text", "search"];

  function isTextField(node) {
    if (!node || node.nodeType !== Node.ELEMENT_NODE) return false;
    if (node.isContentEditable) return true;
    if (node.localName === "textarea") return true;
    return node.localName === "input" && CHECKED_INPUT_TYPES.indexOf(node.type) !== -1;
  }

  function onFocusIn(event) {
    // A field inside a shadow tree reaches the document as its host.
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    if (!isTextField(path.length > 0 ? path[0] : event.target)) return;
    document.removeEventListener("focusin", onFocusIn, true);
    try {
      window.webkit.messageHandlers[HANDLER].postMessage("");
    } catch (e) {
      // The host has taken the handler away: spell checking is on already.
    }
  }

  document.addEventListener("focusin", onFocusIn, true);
})();
