// The page side of the command bridge. The shell evaluates this file at
// document start in the top frame of every document and calls the function
// with `post`, its native sender; `post` never becomes reachable from the page,
// and the bridge key lives in native code, so a page can neither read the key
// nor send a call around this object.
(function (post) {
  "use strict";

  const NO_ARGUMENTS = 0;
  const JSON_ARGUMENTS = 1;
  const BYTES_ARGUMENTS = 2;

  // Lone surrogates cannot travel as UTF-8; they become U+FFFD, as the web
  // platform's own encoders do.
  const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

  function wellFormed(key, value) {
    return typeof value === "string" ? value.replace(LONE_SURROGATE, "\uFFFD") : value;
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      let settled = false;
      function settle(ok, text) {
        if (settled) return;
        settled = true;
        if (!ok) {
          reject(text);
          return;
        }
        try {
          resolve(JSON.parse(text));
        } catch (error) {
          reject(String(error));
        }
      }
      const name = String(command).replace(LONE_SURROGATE, "\uFFFD");
      let kind = NO_ARGUMENTS;
      let text = "";
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        kind = BYTES_ARGUMENTS;
      } else if (args !== undefined) {
        // Throws for cyclic objects or BigInt: the promise then rejects.
        const json = JSON.stringify(args, wellFormed);
        if (json !== undefined) {
          kind = JSON_ARGUMENTS;
          text = json;
        }
      }
      post(name, kind, text, settle);
    });
  }

  Object.defineProperty(window, "__VELMORA_SHELL__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
