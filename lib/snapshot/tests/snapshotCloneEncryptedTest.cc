// Full clones of an encrypted VM: the source disks open with the VM's data keys, and the
// clone's disks are encrypted under the clone's own new key.
#include <string>

#include <gtest/gtest.h>

#include "crypto.h"
#include "diskLib.h"
#include "encryption.h"
#include "keySafe.h"
#include "snapshotClone.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::RunTool;
using snaptest::InfoGuard;
using snaptest::Quote;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

Bool NoProgress(void *, int)
{
    return TRUE;
}

// The first 64 KiB of the disk read through ring; empty when it does not open.
std::string ReadStart(const std::string &disk, KeySafeUserRing *ring, uint32 *category)
{
    // With a NULL ring the disk is opened with no parameters at all, which is how the missing-key
    // case is made.
    DiskLibEncryptionParams *params = NULL;
    if (ring != NULL) {
        params = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(params, ring);
    }
    DiskHandle h = NULL;
    DiskLibError err = DiskLib_Open(disk.c_str(), DISKLIB_OPEN_READ_ONLY, params, &h);
    DiskLib_EncryptionParamsFree(params);
    std::string data;
    // A handle is read and closed only after a successful open. The read's result replaces err, so
    // category tells of the open when that failed and of the read otherwise.
    if (DISKLIB_IS_SUCCESS(err)) {
        data.assign(64 * 1024, '\0');
        err = DiskLib_Read(h, 0, data.size() / 512, &data[0], NULL, NULL);
        DiskLib_Close(h);
    }
    *category = DISKLIB_ERR_CATEGORY(err);
    // A failed read gives an empty string as well, so the zero-filled buffer is never taken for
    // disk data.
    return DISKLIB_IS_SUCCESS(err) ? data : "";
}

// Destroys the key ring on each way out of a test, also when an ASSERT returns early.
struct Ring {
    KeySafeUserRing *ring = NULL;
    ~Ring() { KeySafeUserRing_Destroy(ring); }
};

TEST(SnapshotCloneEncrypted, TheCloneOfAnEncryptedVMReadsBackOnlyWithItsOwnKeys)
{
    std::string keyText;
    // One key in two forms: its text goes into the configuration, and the key itself into the ring
    // that encrypts the disk.
    CryptoKey *key = snaptest::NewDataKey(&keyText);
    Ring source;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&source.ring));
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(source.ring, key));
    CryptoKey_Free(key);

    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    // Written before the encryption, because this write is given no key. The same 64 KiB of byte 7
    // must come back from the clone.
    snaptest::QemuWrite(vm.path("vm.vmdk"), 7, "0");
    vm.writeConfig("dataFileKey = \"" + keyText +
                   "\"\nide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
    DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
    DiskLib_EncryptionParamsSetKeySafe(params, source.ring);
    DiskLibConvertState *state = NULL;
    ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_ReencryptStart(vm.path("vm.vmdk").c_str(), NULL, params,
                                                          NULL, NULL, NULL, &state)));
    DiskLib_EncryptionParamsFree(params);
    ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_ReencryptCommit(state)));

    std::string dest = vm.path("clone/new.rux");
    RunTool("mkdir -p " + Quote(vm.path("clone")));
    // The space estimate gets no keys from the caller either, just the configuration's path.
    uint64 bytes = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSpaceRequiredForClone(vm.cfg().c_str(), NULL, NULL, 0, NULL,
                                                           &bytes)));
    EXPECT_GT(bytes, 0u);
    ASSERT_EQ(0u, TypeOf(Snapshot_CloneEx(vm.cfg().c_str(), NULL, NULL, 0, SNAPSHOT_CLONE_FULL,
                                          dest.c_str(), "copy", NULL, NoProgress, NULL)));

    InfoGuard clone;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoRead(dest.c_str(), NULL, NULL, FALSE, SNAPSHOT_OPEN_READ,
                                                &clone.info)));
    ASSERT_EQ(1, clone.info->currentState->numDisks);
    // The clone's configuration names its disk relative to its own folder.
    std::string disk = vm.path("clone/") + clone.info->currentState->disks[0].fileName;
    ASSERT_NE(vm.path("vm.vmdk"), disk);
    uint32 category = 0;
    EXPECT_EQ(std::string(64 * 1024, '\7'), ReadStart(disk, clone.info->dataKeyRing, &category));
    // Without a ring the category must be NEEDKEY, while for the source's ring below it is enough
    // that no data comes back.
    EXPECT_EQ("", ReadStart(disk, NULL, &category));
    EXPECT_EQ((uint32)DISKLIB_NEEDKEY, category);
    EXPECT_EQ("", ReadStart(disk, source.ring, &category));  // a new key, not the source's
    EXPECT_EQ(std::string(64 * 1024, '\7'), ReadStart(vm.path("vm.vmdk"), source.ring, &category));
}

}  // namespace
