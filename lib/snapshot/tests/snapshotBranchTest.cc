// Delta disks of a new snapshot: encrypted like the disk they grow on, and auxiliary deltas.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "crypto.h"
#include "diskLib.h"
#include "encryption.h"
#include "file.h"
#include "keySafe.h"
#include "snapshotClone.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "snapshotRevert.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

const char kDisk[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";

SnapshotError Take(const VMBundle &vm, Bool auxDisks, int *uid)
{
    return SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "s", NULL, 0, auxDisks, uid);
}

// A key ring holding one new data key; the key's text goes into a configuration.
struct DataKey {
    KeySafeUserRing *ring = NULL;
    std::string text;

    DataKey()
    {
        const CryptoCipher *cipher = NULL;
        CryptoKey *key = NULL;
        EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
        EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
        char *exported = NULL;
        size_t len = 0;
        EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &exported, &len));
        text = exported;
        Crypto_Free(exported, len + 1);
        EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
        EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(ring, key));
        CryptoKey_Free(key);
    }
    ~DataKey() { KeySafeUserRing_Destroy(ring); }
    DataKey(const DataKey &) = delete;
    DataKey &operator=(const DataKey &) = delete;
};

// Opens a disk with its parents, with the keys of ring (none when NULL).
DiskLibError OpenWith(const std::string &path, KeySafeUserRing *ring, DiskHandle *handle)
{
    DiskLibEncryptionParams keys = {};
    keys.keyRing = ring;
    return DiskLib_Open(path.c_str(), DISKLIB_OPEN_PARENTS, ring != NULL ? &keys : NULL, handle);
}

// Encrypts a bundle's disk with the key of ring, its descriptor too or not.
void EncryptDisk(const VMBundle &vm, const std::string &name, KeySafeUserRing *ring,
                 bool descriptor)
{
    DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
    ASSERT_NE(nullptr, params);
    DiskLib_EncryptionParamsSetKeySafe(params, ring);
    DiskLibConvertState *state = NULL;
    ASSERT_EQ(
        0u, DiskLib_ReencryptStart(vm.path(name).c_str(), NULL, params, NULL, NULL, NULL, &state));
    ASSERT_EQ(0u, DiskLib_ReencryptCommit(state));
    DiskHandle h = NULL;
    ASSERT_EQ(0u, OpenWith(vm.path(name), ring, &h));
    EXPECT_EQ(0u, DiskLib_ReencryptDescriptor(h, descriptor ? params : NULL));
    DiskLib_Close(h);
    DiskLib_EncryptionParamsFree(params);
}

// The first 64 KiB of what the disk shows, read with the keys of ring.
std::string FirstBytes(const std::string &path, KeySafeUserRing *ring, DiskLibInfo **info)
{
    DiskHandle h = NULL;
    EXPECT_EQ(0u, OpenWith(path, ring, &h));
    if (h == NULL) {
        return "";
    }
    std::string data(65536, '\0');
    EXPECT_EQ(0u, DiskLib_Read(h, 0, data.size() / 512, &data[0], NULL, NULL));
    EXPECT_EQ(0u, DiskLib_GetInfo(h, info));
    DiskLib_Close(h);
    return data;
}

// Writes 64 KiB of byte at sector through the disk opened with the keys of ring.
void WriteThrough(const std::string &path, KeySafeUserRing *ring, uint64 sector, char byte)
{
    DiskHandle h = NULL;
    ASSERT_EQ(0u, OpenWith(path, ring, &h));
    std::string data(65536, byte);
    EXPECT_EQ(0u, DiskLib_Write(h, sector, data.size() / 512, data.data(), NULL, NULL));
    DiskLib_Close(h);
}

// An encrypted VM: its data key in the configuration, its disk encrypted with it (the
// descriptor too or not) and 64 KiB of 'a' at its start.
void MakeEncryptedVM(const VMBundle &vm, const DataKey &key, bool descriptor)
{
    vm.writeConfig(std::string(kDisk) + "dataFileKey = \"" + key.text + "\"\n");
    vm.makeDisk("vm.vmdk");
    EncryptDisk(vm, "vm.vmdk", key.ring, descriptor);
    WriteThrough(vm.path("vm.vmdk"), key.ring, 0, 'a');
}

TEST(SnapshotBranch, DeltasOfAnEncryptedVMOpenOnlyWithItsKey)
{
    for (bool descriptor : {false, true}) {
        SCOPED_TRACE(descriptor ? "data and descriptor encrypted" : "data encrypted");
        VMBundle vm;
        DataKey key;
        MakeEncryptedVM(vm, key, descriptor);

        int uid = 0;
        ASSERT_EQ(0u, TypeOf(Take(vm, FALSE, &uid)));
        ASSERT_EQ("vm-000001.vmdk", vm.currentDisk());
        std::string delta = vm.path("vm-000001.vmdk");

        // With the VM's key the delta shows its parent's data and is encrypted itself.
        DiskLibInfo *info = NULL;
        EXPECT_EQ(std::string(65536, 'a'), FirstBytes(delta, key.ring, &info));
        ASSERT_NE(nullptr, info);
        EXPECT_TRUE(info->hasKeys);
        EXPECT_EQ(descriptor, (bool)info->descriptorEncrypted);
        DiskLib_FreeInfo(info);

        // What is written into it never reaches its file in the clear.
        DiskHandle h = NULL;
        ASSERT_EQ(0u, OpenWith(delta, key.ring, &h));
        std::string plain(65536, '\x77');
        EXPECT_EQ(0u, DiskLib_Write(h, 0, plain.size() / 512, plain.data(), NULL, NULL));
        DiskLib_Close(h);
        EXPECT_EQ(std::string::npos,
                  ReadFile(vm.path("vm-000001-s001.vmdk")).find(std::string(4096, '\x77')));

        // Without a key, or with another one, it does not open for I/O.
        DataKey other;
        for (KeySafeUserRing *ring : {(KeySafeUserRing *)NULL, other.ring}) {
            h = NULL;
            DiskLibError err = DiskLib_Open(delta.c_str(), 0, NULL, &h);
            if (ring != NULL) {
                err = OpenWith(delta, ring, &h);
            }
            EXPECT_FALSE(DISKLIB_IS_SUCCESS(err));
            if (!descriptor) {
                EXPECT_EQ((uint32)DISKLIB_NEEDKEY, DISKLIB_ERR_CATEGORY(err));
            }
            if (h != NULL) {
                DiskLib_Close(h);
            }
        }
    }
}

// What the disk shows in 64 KiB pieces, one character per piece ('.' for zeros).
std::string Pieces(const std::string &path, KeySafeUserRing *ring)
{
    DiskHandle h = NULL;
    EXPECT_EQ(0u, OpenWith(path, ring, &h));
    std::string shown;
    for (uint64 sector = 0; h != NULL && sector < 384; sector += 128) {
        std::string data(65536, '\0');
        EXPECT_EQ(0u, DiskLib_Read(h, sector, 128, &data[0], NULL, NULL));
        shown += data == std::string(65536, '\0') ? '.' : data[0];
    }
    if (h != NULL) {
        DiskLib_Close(h);
    }
    return shown;
}

// Every operation on the disks of an encrypted VM opens them with the VM's keys.
TEST(SnapshotBranch, AnEncryptedVMIsSnapshottedDeletedConsolidatedAndReverted)
{
    VMBundle vm;
    DataKey key;
    MakeEncryptedVM(vm, key, true);
    int first = 0;
    int second = 0;
    ASSERT_EQ(0u, TypeOf(Take(vm, FALSE, &first)));
    WriteThrough(vm.path("vm-000001.vmdk"), key.ring, 128, 'b');
    ASSERT_EQ(0u, TypeOf(Take(vm, FALSE, &second)));
    WriteThrough(vm.path("vm-000002.vmdk"), key.ring, 256, 'c');

    ASSERT_EQ(0u, TypeOf(Snapshot_Delete(vm.cfg().c_str(), NULL, NULL, &first, 1, FALSE, FALSE)));
    ASSERT_EQ(0u, TypeOf(Snapshot_Consolidate(vm.cfg().c_str(), NULL, NULL, NULL, NULL)));
    std::string current = vm.currentDisk();
    EXPECT_EQ("vm-000002.vmdk", current);
    EXPECT_FALSE(File_Exists(vm.path("vm-000001.vmdk").c_str()));  // merged into vm.vmdk
    EXPECT_EQ("abc", Pieces(vm.path(current), key.ring));
    DiskHandle h = NULL;
    EXPECT_EQ(2, OpenWith(vm.path(current), key.ring, &h) == 0 ? DiskLib_NumLinks(h) : 0);
    DiskLib_Close(h);

    int type = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, second, &type)));
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk());
    EXPECT_EQ("ab.", Pieces(vm.path(vm.currentDisk()), key.ring));
    EXPECT_FALSE(File_Exists(vm.path("vm-000002.vmdk").c_str()));  // the state reverted from
}

Bool NoProgress(void *, int)
{
    return TRUE;
}

// A linked clone's deltas are encrypted under the clone's own key, as its crypto mode says.
TEST(SnapshotBranch, LinkedClonesOfAnEncryptedVMGetDeltasUnderTheirOwnKey)
{
    struct Case {
        int cryptoMode;
        bool data;
        bool descriptor;
    } cases[] = {{0, true, true}, {2, false, true}, {3, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("crypto mode " + std::to_string(c.cryptoMode));
        VMBundle vm;
        DataKey key;
        MakeEncryptedVM(vm, key, true);
        int uid = 0;
        ASSERT_EQ(0u, TypeOf(Take(vm, FALSE, &uid)));
        std::string dest = vm.path("clone/new.rux");
        RunTool("mkdir -p " + snaptest::Quote(vm.path("clone")));
        SnapshotCloneParams params = {FALSE, FALSE, c.cryptoMode, 0};
        ASSERT_EQ(0u,
                  TypeOf(Snapshot_CloneEx(vm.cfg().c_str(), NULL, NULL, uid, SNAPSHOT_CLONE_LINKED,
                                          dest.c_str(), "copy", &params, NoProgress, NULL)));
        InfoGuard clone;
        ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoRead(dest.c_str(), NULL, NULL, FALSE,
                                                    SNAPSHOT_OPEN_READ, &clone.info)));
        std::string delta = vm.path("clone/vm-cl1.vmdk");
        DiskLibInfo *info = NULL;
        EXPECT_EQ("a", FirstBytes(delta, clone.info->allDataKeys, &info).substr(0, 1));
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.data, (bool)info->hasKeys);
        EXPECT_EQ(c.descriptor, (bool)info->descriptorEncrypted);
        DiskLib_FreeInfo(info);
        // The source's key alone does not open it.
        DiskHandle h = NULL;
        EXPECT_FALSE(DISKLIB_IS_SUCCESS(OpenWith(delta, key.ring, &h)));
        if (h != NULL) {
            DiskLib_Close(h);
        }
    }
}

// New deltas take their permissions from the VM's configuration file: a VM shared with its
// group gets deltas its group can write.
TEST(SnapshotBranch, DeltasTakeThePermissionsOfTheConfiguration)
{
    for (mode_t mode : {0600u, 0660u}) {
        VMBundle vm;
        vm.writeConfig(kDisk);
        vm.makeDisk("vm.vmdk");
        ASSERT_EQ(0, chmod(vm.cfg().c_str(), mode));
        int uid = 0;
        ASSERT_EQ(0u, TypeOf(Take(vm, FALSE, &uid)));
        for (const char *file : {"vm-000001.vmdk", "vm-000001-s001.vmdk"}) {
            EXPECT_EQ(mode, snaptest::ModeOf(vm.path(file))) << file << " " << std::oct << mode;
        }
    }
}

TEST(SnapshotBranch, DeltasOfAPlainVMStayPlain)
{
    VMBundle vm;
    vm.writeConfig(kDisk);
    vm.makeDisk("vm.vmdk");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(Take(vm, FALSE, &uid)));
    DiskLibInfo *info = NULL;
    FirstBytes(vm.path("vm-000001.vmdk"), NULL, &info);
    ASSERT_NE(nullptr, info);
    EXPECT_FALSE(info->hasKeys);
    EXPECT_FALSE(info->descriptorEncrypted);
    DiskLib_FreeInfo(info);
}

// Auxiliary deltas grow on the snapshot's own disks, beside the current state's delta.
TEST(SnapshotBranch, AuxiliaryDeltasGrowOnTheSnapshotsDisks)
{
    VMBundle vm;
    vm.writeConfig(kDisk);
    vm.makeDisk("vm.vmdk");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(Take(vm, TRUE, &uid)));
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk());
    EXPECT_EQ("vm-000001.vmdk > vm.vmdk", snaptest::QemuChain(vm.path("vm-000001.vmdk")));
    EXPECT_EQ("vm-000002.vmdk > vm.vmdk", snaptest::QemuChain(vm.path("vm-000002.vmdk")));
    {
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
        SnapshotTreeInt *node = SnapshotTreeIntFind(g.info->root, uid);
        ASSERT_NE(nullptr, node);
        EXPECT_STREQ("vm.vmdk", node->disks[0].fileName);
        ASSERT_NE(nullptr, node->disks[0].auxDeltaFileName);
        EXPECT_EQ("vm-000002.vmdk", std::string(node->disks[0].auxDeltaFileName));
    }
    // A second auxiliary delta for the same snapshot is refused and leaves nothing behind.
    {
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoReadAndExpand(vm.cfg().c_str(), NULL, NULL,
                                                             SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
        SnapshotTreeInt *node = SnapshotTreeIntFind(g.info->root, uid);
        EXPECT_EQ((uint32)SNAPSHOTERR_INVAL,
                  TypeOf(SnapshotBranch(g.info, FALSE, TRUE, node, NULL)));
        EXPECT_FALSE(File_Exists(vm.path("vm-000003.vmdk").c_str()));
    }
    // Deleting the snapshot deletes its auxiliary delta; the disks the current state needs stay.
    ASSERT_EQ(0u, TypeOf(Snapshot_Delete(vm.cfg().c_str(), NULL, NULL, &uid, 1, FALSE, FALSE)));
    EXPECT_FALSE(File_Exists(vm.path("vm-000002.vmdk").c_str()));
    EXPECT_EQ("vm-000001.vmdk > vm.vmdk", snaptest::QemuChain(vm.path("vm-000001.vmdk")));
}

// When the auxiliary delta cannot be made, the current state's new delta goes too.
TEST(SnapshotBranch, AFailedAuxiliaryDeltaLeavesNoDeltaBehind)
{
    VMBundle vm;
    vm.writeConfig(kDisk);
    vm.makeDisk("vm.vmdk");
    vm.write("vm-000002-s001.vmdk/x", "");  // the auxiliary delta's extent name is a folder
    std::string cfg = ReadFile(vm.cfg());
    int uid = 0;
    EXPECT_EQ((uint32)SNAPSHOTERR_DISKLIB, TypeOf(Take(vm, TRUE, &uid)));
    EXPECT_FALSE(File_Exists(vm.path("vm-000001.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(vm.path("vm-000001-s001.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(vm.path("vm-000002.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(vm.path("vm-Snapshot1.vmsn").c_str()));
    EXPECT_EQ(cfg, ReadFile(vm.cfg()));
    EXPECT_EQ("", ReadFile(vm.vmsd()));
}

}  // namespace
