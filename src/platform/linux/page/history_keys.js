// Alt+Left and Alt+Right, back and forward, as the Windows web view and
// browsers have them. Installed by the Linux host in an isolated world of
// every frame of every shell window, before the page's own scripts.
//
// Why in the page: WebKitGTK takes every arrow key the page leaves alone for
// scrolling, so the window never learns of one; the keys that are not arrows
// the host answers itself. Here the key is looked at once every listener of
// the page has had it, and one the page handled (preventDefault) stays the
// page's.
(function () {
  "use strict";

  const HISTORY_KEYS = { ArrowLeft: "back", ArrowRight: "forward" };

  window.addEventListener(
    "keydown",
    (event) => {
      const step = HISTORY_KEYS[event.key];
      if (!step || !event.isTrusted || !event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
      setTimeout(() => {
        if (event.defaultPrevented) return;
        window.history[step]();
      }, 0);
    },
    true
  );
})();
