#!/bin/sh
# Authenticode-signs Windows files in place with Debian's osslsigncode and
# checks each signature with `osslsigncode verify` before the signed copy
# takes the file's place. Signing more files is naming more files.
#
#   VELMORA_SIGN_PKCS12         the PKCS#12 file (certificate chain and key)
#   VELMORA_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server; without it
#                               the signature carries no time stamp
#
# The PKCS#12 file's password comes on standard input (one line, which may
# be empty), never from the environment or a command line: every process of
# the user can read another's environment (/proc/<pid>/environ), every user
# of the machine its command line. It reaches osslsigncode and openssl
# through pipes of this script's own. The signature is verified against the
# system's CA bundle plus the certificates of the PKCS#12 file, so that a
# certificate of the team's own CA (or a self-made one) verifies as well.
#
# usage: printf '%s' "$password" | scripts/sign-windows.sh <file>...
#        printf '%s' "$password" | scripts/sign-windows.sh --check
#          (opens the PKCS#12 file with the password and signs nothing)
set -eu

say() { echo "sign-windows: $*" >&2; }
if [ $# -eq 0 ]; then
    say "usage: $0 <file>... | --check (the password on standard input)"
    exit 2
fi
pkcs12=${VELMORA_SIGN_PKCS12:-}
if [ -z "$pkcs12" ] || [ ! -r "$pkcs12" ]; then
    say "VELMORA_SIGN_PKCS12 names no readable PKCS#12 file ('$pkcs12')"
    exit 1
fi
password=
IFS= read -r password || :

# The password through a pipe: printf is the shell's own, so no other
# process holds it.
with_password() {
    printf '%s\n' "$password" | "$@"
}

work=$(mktemp -d) signed=
trap 'rm -rf "$work" ${signed:+"$signed"}' EXIT
trap 'exit 1' INT TERM

# The certificates of the file, the chain to verify against: the system's CAs
# and the file's own. (A file made by an older OpenSSL may need -legacy.)
if ! with_password openssl pkcs12 -in "$pkcs12" -nokeys -passin stdin -out "$work/own.pem" 2>/dev/null &&
    ! with_password openssl pkcs12 -legacy -in "$pkcs12" -nokeys -passin stdin -out "$work/own.pem" 2>/dev/null; then
    say "VELMORA_SIGN_PKCS12 $pkcs12 cannot be opened with the password given"
    exit 1
fi
[ "$1" = --check ] && exit 0
cat /etc/ssl/certs/ca-certificates.crt "$work/own.pem" >"$work/trusted.pem"

sign() {
    set -- -pkcs12 "$pkcs12" -readpass - -h sha256 -in "$1" -out "$2"
    if [ -n "${VELMORA_SIGN_TIMESTAMP_URL:-}" ]; then
        set -- "$@" -ts "$VELMORA_SIGN_TIMESTAMP_URL"
    fi
    with_password osslsigncode sign "$@"
}

for file in "$@"; do
    [ -f "$file" ] || { say "$file: no such file"; exit 1; }
    # Beside the file, so that the signed copy replaces it in one step.
    signed=$(mktemp -d "$(dirname "$file")/.signing-XXXXXX")
    if ! sign "$file" "$signed/signed" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        say "could not sign $file"
        exit 1
    fi
    # A time stamp's authority is checked against the system's CAs.
    if ! osslsigncode verify -CAfile "$work/trusted.pem" -TSA-CAfile /etc/ssl/certs/ca-certificates.crt \
        -in "$signed/signed" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        say "the signature of $file does not verify"
        exit 1
    fi
    chmod --reference="$file" "$signed/signed"
    mv "$signed/signed" "$file"
    rmdir "$signed"
    signed=
    say "signed $file"
done
