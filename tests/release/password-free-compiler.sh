#!/bin/sh
# The compiler launcher (CMAKE_<LANG>_COMPILER_LAUNCHER) of the test
# release's builds: a compile whose environment holds the code-signing
# password, by its variable or by its value, fails, and so does the release.
# Every compile it runs is logged, so that the release tests can tell that
# the release's builds ran under it.
#
#   VELMORA_TEST_COMPILE_LOG         the log: one line a compile
#   VELMORA_TEST_SIGN_PASSWORD_FILE  the file holding the password
#
# usage: password-free-compiler.sh <compiler> <arguments>...
set -eu

source=
previous=
for argument in "$@"; do
    [ "$previous" = -c ] && source=$argument
    previous=$argument
done
what="$(basename "$1") $(basename "$source")"

password=$(cat "$VELMORA_TEST_SIGN_PASSWORD_FILE")
if [ -n "${VELMORA_SIGN_PASSWORD+set}" ] || { [ -n "$password" ] && env | grep -qF -- "$password"; }; then
    echo "refused: $what" >>"$VELMORA_TEST_COMPILE_LOG"
    echo "password-free-compiler: the code-signing password is in the environment of $what" >&2
    exit 1
fi
echo "compiled: $what" >>"$VELMORA_TEST_COMPILE_LOG"
exec "$@"
