// Shared by the end-to-end pages: calls the shell through its bridge and
// posts every outcome to the stand-in server, which the test reads back.
"use strict";

function report(url, entry) {
  return fetch(url, { method: "POST", mode: "no-cors", body: JSON.stringify(entry) });
}

function outcome(promise) {
  return promise.then(
    (value) => ({ outcome: "resolved", value: value === undefined ? null : value }),
    (error) => ({ outcome: "rejected", value: String(error), type: typeof error })
  );
}

// Calls each [command, args, label] in order, reporting each outcome (under
// its label, the command by default) as it settles.
async function probeCalls(reportUrl, page, calls) {
  const shell = window.__VELMORA_SHELL__;
  await report(reportUrl, {
    kind: "bridge",
    page: page,
    present: typeof shell === "object" && shell !== null,
    keys: shell ? Object.getOwnPropertyNames(shell) : [],
  });
  for (const [command, args, label] of calls) {
    let result;
    try {
      result = shell ? await outcome(shell.invoke(command, args)) : { outcome: "absent" };
    } catch (error) {
      result = { outcome: "threw", value: String(error) };
    }
    await report(reportUrl, { kind: "call", page: page, command: label || command, ...result });
  }
}
