#!/bin/sh
# Makes a shell configuration that trusts the update tests' signing key
# (made by the build with the minisign tool): the e2e
# configuration with the given version, an update endpoint on the loopback
# update server, and the key as its `pubkey`.
#
# usage: make_update_config.sh <e2e.config.json> <key folder> <version> <out.json>
set -eu
base=$1 keys=$2 version=$3 out=$4
pubkey=$(base64 -w0 "$keys/update.pub")
python3 - "$base" "$version" "$pubkey" "$out" <<'PY'
import json, sys
base, version, pubkey, out = sys.argv[1:]
config = json.load(open(base, encoding="utf-8"))
config["version"] = version
config["updater"] = {
    "endpoints": ["https://localhost:47551/files/latest.json?version={{current_version}}&target={{target}}&arch={{arch}}"],
    "pubkey": pubkey,
}
with open(out + ".tmp", "w", encoding="utf-8") as f:
    json.dump(config, f, indent=2, ensure_ascii=False)
PY
# Only a changed file makes the shells build again.
if cmp -s "$out.tmp" "$out"; then rm "$out.tmp"; else mv "$out.tmp" "$out"; fi
