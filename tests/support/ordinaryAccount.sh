#!/bin/bash
# Runs a command as an unprivileged throw-away account on the real layout of a Debian host.
#
#   ordinaryAccount.sh [--account a|b] [--root] [--copy PATH]... [--env NAME=VALUE]...
#                      [--] COMMAND [ARG]...
#
# Run by root. The accounts "ombrixtest-a" and "ombrixtest-b" (the second one an attacker's)
# are made when missing and kept for later runs. The command runs in a private mount
# namespace: a fresh tmpfs over /run (/var/run is the host's link to it) holding the shared
# run folder /run/ombrix (root's, 0755), /run/lock and for each account its session runtime
# folder /run/user/<uid> (its own, 0700); a fresh tmpfs over /Volumes (root's, 0755).
#
# Every PATH given with --copy is copied (a file or a whole folder, modes kept) into a folder
# each account may enter, whose path the command finds in $OMBRIX_TEST_PROGRAMS: the caller's
# own tree may lie below a folder no other account may enter. Each account's home is a 0700
# folder of its own below it too; the folder goes when the command ends.
#
# The command runs as the account (default a) in its home, with HOME, USER, LOGNAME, PATH,
# XDG_RUNTIME_DIR, OMBRIX_TEST_PROGRAMS, the sanitizers' options and each --env variable, and
# no OMBRIX_ROOT. With --root it runs as root inside the namespace instead, with
# OMBRIX_TEST_ACCOUNT_A/_B (names), OMBRIX_TEST_UID_A/_B and OMBRIX_TEST_ACCOUNT_RUN set: the
# command "$OMBRIX_TEST_ACCOUNT_RUN" --here [--account a|b] [--env ...] -- CMD then runs CMD
# as that account in the same namespace and with the same copies.
#
# Exits with the command's status; 77 with the reason on standard error when not run by root
# or when no mount namespace can be had (a test skips then); 70 when the setup failed.
set -u

readonly NAME_A=ombrixtest-a NAME_B=ombrixtest-b
self=$(readlink -f -- "${BASH_SOURCE[0]}")

account=a root=0 here=0 inside=0
copies=() extra=()
while [ $# -gt 0 ]; do
    case "$1" in
    --account) account=$2; shift 2 ;;
    --root) root=1; shift ;;
    --here) here=1; shift ;;
    --inside) inside=1; shift ;;
    --copy) copies+=("$2"); shift 2 ;;
    --env) extra+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "ordinaryAccount.sh: unknown option $1" >&2; exit 70 ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "ordinaryAccount.sh: no command" >&2
    exit 70
fi
case "$account" in
a) name=$NAME_A ;;
b) name=$NAME_B ;;
*) echo "ordinaryAccount.sh: --account takes a or b" >&2; exit 70 ;;
esac

fail() {
    echo "ordinaryAccount.sh: $*" >&2
    exit 70
}

# Runs "$@" as the chosen account, in the namespace already entered.
run_as_account() {
    local uid gid home
    uid=$(id -u "$name") && gid=$(id -g "$name") || fail "no account $name"
    home=$OMBRIX_TEST_PROGRAMS/home/$name
    local env=(HOME="$home" USER="$name" LOGNAME="$name" PATH=/usr/local/bin:/usr/bin:/bin
               XDG_RUNTIME_DIR=/run/user/$uid OMBRIX_TEST_PROGRAMS="$OMBRIX_TEST_PROGRAMS")
    local v
    for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
        if [ -n "${!v:-}" ]; then
            env+=("$v=${!v}")
        fi
    done
    cd "$home" || fail "cannot enter $home"
    exec setpriv --reuid="$uid" --regid="$gid" --init-groups -- env -i "${env[@]}" "${extra[@]}" "$@"
}

if [ "$here" = 1 ]; then
    [ -n "${OMBRIX_TEST_PROGRAMS:-}" ] || fail "--here outside a namespace this script made"
    run_as_account "$@"
fi

if [ "$inside" = 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "skip: running as an ordinary account needs root to make one (uid $(id -u))" >&2
        exit 77
    fi
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "skip: no private mount namespace can be had here" >&2
        exit 77
    fi
    # Made once, beside other runs making them too.
    exec 9>/run/lock/ombrixtest-accounts.lock || fail "cannot open the accounts' lock"
    flock 9
    for n in "$NAME_A" "$NAME_B"; do
        # useradd gives up while another program holds the account files' own lock.
        for try in 1 2 3 4 5 6 7 8 9 10; do
            id -u "$n" >/dev/null 2>&1 && break
            useradd --user-group --no-create-home --home-dir /nonexistent \
                --shell /usr/sbin/nologin "$n" 2>/dev/null || sleep 0.5
        done
        id -u "$n" >/dev/null 2>&1 || fail "cannot make the account $n"
    done
    exec 9>&-
    # The mount point of the volumes is part of the real layout.
    mkdir -p /Volumes || fail "cannot make /Volumes"

    stage=$(mktemp -d /tmp/ombrixtest-programs.XXXXXX) || fail "cannot make a folder for copies"
    # The VM process stand-in keeps its sockets in a folder of its own in /tmp, whose
    # "configFile" link names the VM's configuration: those of the copies' VMs go with them.
    trap 'for d in /tmp/ombrix-rux*; do
              case $(readlink "$d/configFile" 2>/dev/null) in "$stage"/*) rm -rf -- "$d" ;; esac
          done
          rm -rf -- "$stage"' EXIT
    chmod 0755 "$stage"
    mkdir -m 0755 "$stage/home"
    for n in "$NAME_A" "$NAME_B"; do
        install -d -m 0700 -o "$n" -g "$(id -g "$n")" "$stage/home/$n" || fail "no home for $n"
    done
    for c in "${copies[@]}"; do
        cp -a -- "$c" "$stage/" || fail "cannot copy $c"
    done
    args=(--inside --account "$account")
    [ "$root" = 1 ] && args+=(--root)
    for v in "${extra[@]}"; do
        args+=(--env "$v")
    done
    # Not exec: the trap removes the copies once the namespace's command has ended.
    OMBRIX_TEST_PROGRAMS=$stage unshare --mount --propagation private -- "$self" "${args[@]}" -- "$@"
    exit $?
fi

# Inside the private namespace.
mount -t tmpfs -o mode=0755 ombrixtest-run /run || fail "cannot mount a tmpfs over /run"
mkdir -m 0755 /run/ombrix /run/user && mkdir -m 1777 /run/lock || fail "cannot lay out /run"
for n in "$NAME_A" "$NAME_B"; do
    install -d -m 0700 -o "$n" -g "$(id -g "$n")" "/run/user/$(id -u "$n")" ||
        fail "no runtime folder for $n"
done
mount -t tmpfs -o mode=0755 ombrixtest-volumes /Volumes || fail "cannot mount a tmpfs over /Volumes"

if [ "$root" = 1 ]; then
    export OMBRIX_TEST_ACCOUNT_A=$NAME_A OMBRIX_TEST_ACCOUNT_B=$NAME_B
    export OMBRIX_TEST_UID_A=$(id -u "$NAME_A") OMBRIX_TEST_UID_B=$(id -u "$NAME_B")
    export OMBRIX_TEST_ACCOUNT_RUN=$self OMBRIX_TEST_PROGRAMS
    unset OMBRIX_ROOT
    exec "$@"
fi
run_as_account "$@"
