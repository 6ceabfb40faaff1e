# Path helpers of the release scripts (sourced, not run; $root is the
# repository's top folder).

# The public key that belongs to a secret key: KEY with ".key" replaced by
# ".pub", or KEY.pub when KEY does not end in ".key".
public_key_of() {
    case "$1" in
    *.key) printf '%s.pub\n' "${1%.key}" ;;
    *) printf '%s.pub\n' "$1" ;;
    esac
}

# $1 as an absolute path with symbolic links resolved (it need not exist).
absolute() { realpath -m -- "$1"; }

# Whether $1 lies inside the repository's work tree.
inside_repository() {
    case "$(absolute "$1")/" in
    "$(absolute "$root")"/*) return 0 ;;
    *) return 1 ;;
    esac
}
