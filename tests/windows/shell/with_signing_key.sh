#!/bin/sh
# Makes a shell configuration that checks for updates: the given one with
# the minisign public key in <key.pub> as its `pubkey`, and nothing else
# changed (its endpoint stays the production origin's, which http-run.sh
# answers on loopback).
#
# usage: with_signing_key.sh <config.json> <key.pub> <out.json>
set -eu
base=$1 pub=$2 out=$3
pubkey=$(base64 -w0 "$pub")
python3 - "$base" "$pubkey" "$out.tmp" <<'PY'
import json, sys
base, pubkey, out = sys.argv[1:]
config = json.load(open(base, encoding="utf-8"))
config["updater"]["pubkey"] = pubkey
with open(out, "w", encoding="utf-8") as f:
    json.dump(config, f, indent=2, ensure_ascii=False)
PY
# Only a changed file makes the shell build again.
if cmp -s "$out.tmp" "$out"; then rm "$out.tmp"; else mv "$out.tmp" "$out"; fi
