// A page of the built-in content (served under the shell's policy, so its
// scripts are files) that reports what the bridge lets it call.
probeCalls("https://localhost:47443/report", "builtin", [
  ["downtime_is_provisioned"],
  ["desktop_notify", { title: "x" }],
  ["downtime_set_provisioned", { provisioned: true }],
  ["downtime_secret_get", { vaultId: "a", create: false }],
  ["downtime_secret_delete", { vaultId: "a" }],
]).then(() => report("https://localhost:47443/report", { kind: "done", page: "builtin" }));
