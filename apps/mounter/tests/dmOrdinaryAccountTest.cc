// The mounter pair as installed, used by ordinary accounts on the real layout: a root-owned
// set-user-ID copy of the helper in the bundle, the accounts' own disks with an ext4
// partition, a private mount namespace with fresh folders over /run and /Volumes (/var/run the
// host's link to /run). Account A mounts, uses and unmounts its disk; account B attacks it.
// Each script says "ok: <what>" or "FAILED: <what>" per check.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ordinaryAccount.h"
#include "dmLiveDisks.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Root's part inside the namespace: the helper made set-user-ID root, the checks, and at the
// end whatever a failed check left mounted or attached taken down.
const char kPrelude[] = R"SH(set -u
P=$OMBRIX_TEST_PROGRAMS A=$OMBRIX_TEST_ACCOUNT_A B=$OMBRIX_TEST_ACCOUNT_B
HA=$P/home/$A HB=$P/home/$B
M=$P/DiskMounter.app/Contents/MacOS/DiskMounter
H=$P/DiskMounter.app/Contents/MacOS/DiskMounterHelper
chown root:root "$H" && chmod 4755 "$H"
as() { local who=$1; shift; "$OMBRIX_TEST_ACCOUNT_RUN" --here --account "$who" -- "$@"; }
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fi; }
# A disk of owner at path, mode 0600: one partition with ext4 whose root is the owner's.
DISKS=()
disk() {
    DISKS+=("$2")
    local raw
    raw=$(mktemp /tmp/ombrixtest-raw.XXXXXX)
    truncate -s 64M "$raw"
    printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$raw"
    mkfs.ext4 -q -F -E "offset=1048576,root_owner=$(id -u "$1"):$(id -g "$1")" "$raw" 64512k
    qemu-img convert -q -f raw -O vmdk -o subformat=monolithicSparse "$raw" "$2"
    rm -f "$raw"
    chown "$1:" "$2" && chmod 0600 "$2"
}
# The flat-file folder of a disk file: the state folder and the record id, the first 8 bytes
# of the SHA-1 of its real path read little-endian.
flatdir() {
    local h le="" i
    h=$(printf %s "$(readlink -f "$1")" | sha1sum | cut -c1-16)
    for i in 14 12 10 8 6 4 2 0; do le+=${h:$i:2}; done
    printf '/run/ombrix/fuse/%u' $((16#$le))
}
# The loop devices whose file is the flat file of one of this run's disks (other runs beside
# this one have theirs).
loops() {
    local d
    for d in "${DISKS[@]}"; do
        losetup -n -l -O NAME,BACK-FILE | awk -v f="$(flatdir "$d")/flat" '$2 == f { print $1 }'
    done
}
cleanup() {
    local m l
    for m in $(findmnt -rn -o TARGET | grep '^/Volumes/' | sort -r); do umount -l "$m"; done
    for l in $(loops); do losetup -d "$l"; done
    for m in $(findmnt -rn -o TARGET | grep '^/run/ombrix/fuse/'); do umount -l "$m"; done
}
trap cleanup EXIT
)SH";

class OrdinaryAccountTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string missing = LiveDisksMissingFacility();
        if (missing.empty()) {
            missing = OrdinaryAccountUnavailable();
        }
        if (missing.empty() && CommandOutput("command -v socat").empty()) {
            missing = "needs socat";
        }
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }

    // Runs the checks; every one must pass, and count of them must have run.
    void Expect(const std::string &checks, size_t count)
    {
        OrdinaryAccountRun run;
        run.root = true;
        run.copies = {OMBRIX_MOUNTER_BUNDLE};
        std::string output;
        int status = RunAsOrdinaryAccount(run, kPrelude + checks, &output);
        if (status == kOrdinaryAccountSkip) {
            GTEST_SKIP() << output;
        }
        EXPECT_EQ(0, status) << output;
        EXPECT_EQ(std::string::npos, output.find("FAILED:")) << output;
        size_t passed = 0;
        for (size_t at = 0; (at = output.find("ok: ", at)) != std::string::npos; at++) {
            passed++;
        }
        EXPECT_EQ(count, passed) << output;
    }
};

}  // namespace

// A mounts its own disk, reads and writes through the volume, unmounts it by the disk file and
// by the volume, and mounts it again at once, again and again under the same name.
TEST_F(OrdinaryAccountTest, AnAccountMountsUsesAndUnmountsItsDiskAndMountsItAgainAtOnce)
{
    Expect(R"SH(
disk "$A" "$HA/disk.vmdk"
V=/Volumes/$A/disk.vmdk
check "A mounts its disk" '[ "$(as a "$M" --mount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: mounted at $V" ]'
check "A writes and reads a file on the volume" '[ "$(as a sh -c "echo kept >\"$V/file\" && cat \"$V/file\"")" = kept ]'
check "A's volume folder is entered by A alone" '[ "$(stat -c %U:%a "/Volumes/$A")" = root:750 ] && ! as b ls "/Volumes/$A" >/dev/null 2>&1'
check "A unmounts by the disk file" '[ "$(as a "$M" --unmount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: unmounted" ]'
check "the volume's folder went with it" '[ ! -e "$V" ]'
check "A mounts it again at once" '[ "$(as a "$M" --mount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: mounted at $V" ]'
check "the file is there still" '[ "$(as a cat "$V/file")" = kept ]'
check "A unmounts by the volume" '[ "$(as a "$M" --unmount "$V" 2>&1)" = "$V: unmounted" ]'
again=0
for i in $(seq 17); do
    [ "$(as a "$M" --mount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: mounted at $V" ] &&
        [ "$(as a "$M" --unmount "$V" 2>&1)" = "$V: unmounted" ] && again=$((again + 1))
done
check "seventeen mounts in a row under one name" '[ $again = 17 ]'
check "nothing is left attached" '[ -z "$(loops)" ]'
check "no record is left" '[ -z "$(ls -A /run/ombrix/fuse)" ]'
)SH",
           11);
}

// B can neither read A's mounted disk nor take it down: not its volume, not its flat file, not
// by unmounting or ejecting; A's record stays as it was.
TEST_F(OrdinaryAccountTest, AnotherAccountCannotReadUnmountOrEjectTheDisk)
{
    Expect(R"SH(
disk "$A" "$HA/disk.vmdk"
V=/Volumes/$A/disk.vmdk
check "A mounts its disk" '[ "$(as a "$M" --mount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: mounted at $V" ]'
as a sh -c "echo secret >\"$V/file\""
dev=$(loops)
flatDir=$(flatdir "$HA/disk.vmdk")
record=$flatDir.info
before=$(sha256sum <"$record")
check "B cannot read A's volume" '! as b cat "$V/file" 2>/dev/null'
check "B cannot read A's flat file" '! as b head -c 512 "$flatDir/flat" >/dev/null 2>&1'
check "B cannot read A's loop device" '! as b head -c 512 "$dev" >/dev/null 2>&1'
check "B cannot unmount A's volume" '! as b "$M" --unmount "$V" >/dev/null 2>&1'
check "B cannot unmount A's flat-file folder" '! as b "$M" --unmount "$flatDir" >/dev/null 2>&1'
answer=$(printf "eject\t%s\n" "${dev#/dev/}" | as b socat -t 30 - "EXEC:$H" 2>/dev/null | sed -n 2p)
check "B cannot eject A's disk" '[ "$answer" != ejected ] && [ -n "$answer" ]'
check "A's record is as it was" '[ "$(sha256sum <"$record")" = "$before" ]'
check "A's disk is mounted and attached still" '[ "$(as a cat "$V/file")" = secret ] && [ "$(loops)" = "$dev" ]'
check "A unmounts its disk" '[ "$(as a "$M" --unmount "$V" 2>&1)" = "$V: unmounted" ]'
)SH",
           10);
}

// B cannot make root attach a file B may not read. Its flat-file folder is root's, so nothing
// can be put there; and what the old folder let B leave there (a link in place of "flat" to a
// root-only image), swapped back and forth while B asks for a mount, is never attached.
TEST_F(OrdinaryAccountTest, AnotherAccountCannotMakeRootAttachAFileItCannotRead)
{
    Expect(R"SH(
secretDir=$(mktemp -d /tmp/ombrixtest-secret.XXXXXX)
disk root "$secretDir/secret.img"
disk "$B" "$HB/disk.vmdk"
check "B mounts its disk" '[ "$(as b "$M" --mount "$HB/disk.vmdk" 2>&1)" = "$HB/disk.vmdk: mounted at /Volumes/$B/disk.vmdk" ]'
flatDir=$(flatdir "$HB/disk.vmdk")
record=$flatDir.info
check "B's record is where its real path says" '[ -f "$record" ]'
check "B can put nothing in its flat-file folder" '! as b ln -s "$secretDir/secret.img" "$flatDir/x" 2>/dev/null'
check "B unmounts its disk" '[ "$(as b "$M" --unmount "$HB/disk.vmdk" 2>&1)" = "$HB/disk.vmdk: unmounted" ]'
check "B's flat-file folder went" '[ ! -e "$flatDir" ]'
# The state the old hole left: B's record, and its folder with a link to the secret image in
# place of the flat file, swapped with a copy of the image while B asks for mounts.
mkdir -m 0755 "$flatDir"
printf 'backingPath = "%s"\ndiskName = "%s"\nmountPath = "%s"\nrefCount = "1"\nownerUid = "%s"\n' \
    "$HB/disk.vmdk" "$HB/disk.vmdk" "$flatDir" "$(id -u "$B")" >"$record"
cp "$secretDir/secret.img" "$flatDir/copy"
(
    while :; do
        ln -sfn "$secretDir/secret.img" "$flatDir/flat"
        ln -f "$flatDir/copy" "$flatDir/flat"
    done
) &
swapper=$!
attached=0 mounted=0
for i in 1 2 3 4 5; do
    as b "$M" --mount "$HB/disk.vmdk" 2>/dev/null | grep -q "mounted at" && mounted=$((mounted + 1))
    [ -n "$(losetup -n -l -O BACK-FILE | grep -e "$secretDir" -e "^$flatDir/")" ] && attached=1
    as b "$M" --unmount "$HB/disk.vmdk" >/dev/null 2>&1
done
kill $swapper; wait $swapper 2>/dev/null
check "root attached neither the link nor the file in its place" '[ $attached = 0 ] && [ -z "$(losetup -n -l -O BACK-FILE | grep -e "$secretDir" -e "^$flatDir/")" ]'
check "nothing was mounted for B from them" '[ $mounted = 0 ] && [ -z "$(findmnt -rn -o TARGET | grep "^/Volumes/$B/")" ]'
rm -rf "$secretDir"
)SH",
           7);
}

// The daemon serves A's disk with A's rights alone. When it ends while its file system is
// mounted (told to by a signal: it cannot unmount what root mounted), A takes the mount down
// by its volume; or A's next helper clears it before it mounts the disk again. (A daemon
// killed outright would do as well where the system's first process reaps it; a container's
// may leave it a zombie that holds the disk's lock.)
TEST_F(OrdinaryAccountTest, AMountWhoseDaemonDiedIsItsOwnersToUnmountAndIsClearedAtTheNextStart)
{
    Expect(R"SH(
disk "$A" "$HA/disk.vmdk"
V=/Volumes/$A/disk.vmdk
u=$(id -u "$A")
# A's processes that hold the disk file open: its daemon.
daemon() {
    local p f real
    real=$(readlink -f "$HA/disk.vmdk")
    for p in $(pgrep -u "$u"); do
        for f in /proc/$p/fd/*; do
            [ "$(readlink "$f" 2>/dev/null)" = "$real" ] && { echo "$p"; break; }
        done
    done
}
# Kills the daemon and waits until its process has ended (gone, or a zombie: every
# descriptor closed, the file system's with them), not only until it closed the disk, which
# it does first.
killdaemon() {
    local p i
    p=$(daemon)
    [ -n "$p" ] || return 0
    kill $p
    for i in $(seq 300); do
        [ -e "/proc/$p" ] && ! grep -qs '^State:[[:space:]]*Z' "/proc/$p/status" || break
        sleep 0.1
    done
}
gone() {
    [ -z "$(loops)" ] && [ ! -e "$(flatdir "$HA/disk.vmdk").info" ] &&
        [ -z "$(findmnt -rn -o TARGET | grep -e "^/Volumes/$A/" -e "^/run/ombrix/fuse/")" ] &&
        [ ! -e "$V" ]
}
check "A mounts its disk" '[ "$(as a "$M" --mount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: mounted at $V" ]'
pid=$(daemon)
check "the daemon runs as A, root given up for good" '[ -n "$pid" ] && [ "$(awk "/^Uid:/ { print \$2, \$3, \$4, \$5 }" "/proc/$pid/status")" = "$u $u $u $u" ]'
check "A unmounts it" '[ "$(as a "$M" --unmount "$V" 2>&1)" = "$V: unmounted" ]'
# One helper mounts the disk, then (its daemon gone) unmounts the volume.
record=$(flatdir "$HA/disk.vmdk").info
answers=$(
    {
        printf 'mount\t%s\n' "$HA/disk.vmdk"
        for i in $(seq 300); do grep -qs mountPath0 "$record" && break; sleep 0.1; done
        for i in $(seq 300); do [ -z "$(daemon)" ] || break; sleep 0.1; done
        killdaemon
        printf 'unmount\t%s\n' "$V"
    } | as a socat -t 60 - "EXEC:$H" 2>/dev/null | cut -f1
)
check "A unmounts the volume of its dead daemon" '[ "$answers" = "$(printf "ready\nmounted\nunmounted")" ]'
check "nothing of that mount is left" 'gone'
check "A mounts its disk again" '[ "$(as a "$M" --mount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: mounted at $V" ]'
killdaemon
check "A's next helper clears the dead mount and mounts the disk again" '[ "$(as a "$M" --mount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: mounted at $V" ]'
check "A unmounts it by the disk file" '[ "$(as a "$M" --unmount "$HA/disk.vmdk" 2>&1)" = "$HA/disk.vmdk: unmounted" ]'
check "nothing is left" 'gone'
)SH",
           9);
}
