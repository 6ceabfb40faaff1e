#!/bin/sh
# Browser tier: the start page, the link-click script and the text-field script in headless Chromium,
# driven by playwright-core.
# Installs what it needs on first use (Debian's chromium, the npm packages of
# this folder) and exits non-zero when a test fails. Screenshots of the
# offline state land in build/screenshots/start-page/ at the repository root.
#
# usage: tests/web/run.sh [extra node --test arguments]
set -eu

here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
chromium=${VELMORA_CHROMIUM:-/usr/bin/chromium}

if [ ! -x "$chromium" ]; then
    if [ "$(id -u)" != "0" ]; then
        echo "run.sh: $chromium is missing; install Debian's chromium package (as root)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    # A fresh machine may have no package lists yet.
    apt-get install -y --no-install-recommends chromium ||
        { apt-get update && apt-get install -y --no-install-recommends chromium; }
fi

cd "$here"
# playwright-core is held at 1.61, the last release that runs on the Node.js
# 18 of Debian 12 (later ones refuse to start below Node.js 20).
# npm keeps a copy of the lock it installed from in node_modules; a newer
# package-lock.json (or package.json) means the installed tree is stale.
installed=node_modules/.package-lock.json
if [ ! -f "$installed" ] || [ package.json -nt "$installed" ] ||
    { [ -f package-lock.json ] && [ package-lock.json -nt "$installed" ]; }; then
    if [ -f package-lock.json ]; then
        npm ci --no-audit --no-fund
    else
        npm install --no-audit --no-fund
    fi
fi

exec node --test --test-reporter=spec "$@" start_page.test.mjs link_click.test.mjs text_field_focus.test.mjs
