#!/bin/sh
# Makes the update-signing key pair with the real minisign tool: the secret
# key at KEY, protected by a password that minisign asks for, and the public
# key beside it (KEY with ".key" replaced by ".pub", or KEY.pub). Prints the
# public key on standard output in the form app.config.json's
# updater.pubkey takes (the base64 of the public-key file); everything else
# goes to standard error. Refuses a KEY that exists already (a key pair is
# never overwritten: every installed shell trusts only its public key) and
# one inside the repository that git would not ignore.
#
# usage: scripts/release-key.sh <secret key path>     (make release-key KEY=...)
set -eu

say() { echo "release-key: $*" >&2; }
root=$(cd "$(dirname "$0")/.." && pwd)
key=${1:-}
if [ -z "$key" ]; then
    say "usage: make release-key KEY=<path of the new secret key, outside the repository>"
    exit 2
fi
"$root/scripts/apt-ensure.sh" release-key minisign >&2

. "$root/scripts/release-paths.sh"
pub=$(public_key_of "$key")
for f in "$key" "$pub"; do
    if [ -e "$f" ]; then
        say "$f exists already: a key pair is never overwritten (the shells out there trust only its public key)"
        exit 1
    fi
done
if inside_repository "$key" && ! git -C "$root" check-ignore -q "$(absolute "$key")"; then
    say "$key is inside the repository: keep the secret key outside it (for example ~/.velmora/release.key)"
    exit 1
fi

mkdir -p "$(dirname "$key")"
# minisign asks for the password (twice) on the terminal.
minisign -G -p "$pub" -s "$key" >&2
chmod 600 "$key"
say "secret key: $key (password-protected; keep it, and its password, out of the repository)"
say "public key: $pub"
say "updater.pubkey for app.config.json:"
base64 -w0 "$pub"
echo
