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
  // The same without the global flag, whose test() would remember where it
  // stopped.
  const HAS_LONE_SURROGATE = new RegExp(LONE_SURROGATE.source);

  function wellFormedText(text) {
    return text.replace(LONE_SURROGATE, "\uFFFD");
  }

  // JSON.stringify replacer: strings and the keys of objects well formed.
  function wellFormed(key, value) {
    if (typeof value === "string") return wellFormedText(value);
    if (value === null || typeof value !== "object" || Array.isArray(value)) return value;
    const keys = Object.keys(value);
    if (!keys.some(function (k) { return HAS_LONE_SURROGATE.test(k); })) return value;
    // No prototype, so that a key "__proto__" stays a key.
    const copy = Object.create(null);
    for (const k of keys) copy[wellFormedText(k)] = value[k];
    return copy;
  }

  // A rejection is always a plain string, even for an error whose own
  // conversion throws.
  function describe(error) {
    try {
      return String(error);
    } catch (ignored) {
      return "the call could not be sent";
    }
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
      let name;
      let kind = NO_ARGUMENTS;
      let text = "";
      try {
        name = wellFormedText(String(command));
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          kind = BYTES_ARGUMENTS;
        } else if (args !== undefined) {
          // Throws for cyclic objects or BigInt.
          const json = JSON.stringify(args, wellFormed);
          if (json !== undefined) {
            kind = JSON_ARGUMENTS;
            text = json;
          }
        }
      } catch (error) {
        settle(false, describe(error));
        return;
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
