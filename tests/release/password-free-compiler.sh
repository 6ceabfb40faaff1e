#!/bin/sh
# The compiler launcher (CMAKE_<LANG>_COMPILER_LAUNCHER) of the test
# release's builds: a compile that can read the code-signing password in an
# environment, by its variable or by its value, fails, and so does the
# release. That is its own environment and those of the processes it runs
# under (make, scripts/release.sh, the build tools): every process of the
# user can read another's in /proc/<pid>/environ, which keeps what a process
# was started with even after the shell unset it. Every compile it runs is
# logged, so that the release tests can tell that the release's builds ran
# under it.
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

refuse() {
    echo "refused: $what" >>"$VELMORA_TEST_COMPILE_LOG"
    echo "password-free-compiler: the code-signing password is in the environment of $1, which $what can read" >&2
    exit 1
}

password=$(cat "$VELMORA_TEST_SIGN_PASSWORD_FILE")
holds_password() {
    tr '\0' '\n' <"$1" 2>/dev/null | grep -qF -e 'VELMORA_SIGN_PASSWORD=' ${password:+-e "$password"}
}
holds_password /proc/$$/environ && refuse "$what"
pid=$PPID
while [ "$pid" -gt 1 ]; do
    holds_password "/proc/$pid/environ" && refuse "$(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-80) (process $pid)"
    pid=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ -n "$pid" ] || pid=0
done
echo "compiled: $what" >>"$VELMORA_TEST_COMPILE_LOG"
exec "$@"
