#!/bin/sh
# Authenticode-signs a Windows executable with Debian's osslsigncode and
# checks the signature with `osslsigncode verify` before the signed copy
# takes its place. The certificate comes from the environment, never from a
# file of the build:
#
#   VELMORA_SIGN_PKCS12         the PKCS#12 file (certificate chain and key)
#   VELMORA_SIGN_PASSWORD       its password (may be empty)
#   VELMORA_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server; without it
#                               the signature carries no time stamp
#
# The password reaches osslsigncode through a pipe, not its command line,
# where every user of the machine could read it. The signature is verified
# against the system's CA bundle plus the certificates of the PKCS#12 file,
# so that a certificate of the team's own CA (or a self-made one) verifies
# as well.
#
# usage: scripts/sign-windows.sh <in.exe> <out.exe>
set -eu

say() { echo "sign-windows: $*" >&2; }
if [ $# -ne 2 ]; then
    say "usage: $0 <in.exe> <out.exe>"
    exit 2
fi
in=$1 out=$2
pkcs12=${VELMORA_SIGN_PKCS12:-}
if [ -z "$pkcs12" ] || [ ! -r "$pkcs12" ]; then
    say "VELMORA_SIGN_PKCS12 names no readable PKCS#12 file ('$pkcs12')"
    exit 1
fi
export VELMORA_SIGN_PASSWORD="${VELMORA_SIGN_PASSWORD-}"

work=$(mktemp -d "$(dirname "$out")/.signing-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

set -- -pkcs12 "$pkcs12" -readpass /dev/stdin -h sha256
if [ -n "${VELMORA_SIGN_TIMESTAMP_URL:-}" ]; then
    set -- "$@" -ts "$VELMORA_SIGN_TIMESTAMP_URL"
fi
if ! printf '%s' "$VELMORA_SIGN_PASSWORD" | osslsigncode sign "$@" -in "$in" -out "$work/signed.exe" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    say "could not sign $in"
    exit 1
fi

# The chain to verify against: the system's CAs and the file's own certificates.
openssl pkcs12 -in "$pkcs12" -nokeys -passin env:VELMORA_SIGN_PASSWORD -out "$work/own.pem" 2>/dev/null ||
    openssl pkcs12 -legacy -in "$pkcs12" -nokeys -passin env:VELMORA_SIGN_PASSWORD -out "$work/own.pem"
cat /etc/ssl/certs/ca-certificates.crt "$work/own.pem" >"$work/trusted.pem"
# A time stamp's authority is checked against the system's CAs.
if ! osslsigncode verify -CAfile "$work/trusted.pem" -TSA-CAfile /etc/ssl/certs/ca-certificates.crt \
    -in "$work/signed.exe" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    say "the signature of $in does not verify"
    exit 1
fi
mv "$work/signed.exe" "$out"
