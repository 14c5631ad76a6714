// What the encryptor reads of disks made by an outside tool and encrypted here.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "dictionary.h"
#include "diskLib.h"
#include "encryption.h"
#include "keySafe.h"
#include "logCapture.h"
#include "testSupport.h"
#include "vmEncryptorInt.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

class VMEncryptorDisksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        disk_ = dir_.file("disk.vmdk");
        RunTool("qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse '" + disk_ +
                "' 1M");
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring_));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(ring_, "disk", "AES-128"));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&other_));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(other_, "other", "AES-128"));
    }
    void TearDown() override
    {
        KeySafeUserRing_Destroy(ring_);
        KeySafeUserRing_Destroy(other_);
        DiskLib_Exit();
    }

    void Encrypt()
    {
        DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(params, ring_);
        DiskLibConvertState *state = NULL;
        ASSERT_TRUE(DISKLIB_IS_SUCCESS(
            DiskLib_ReencryptStart(disk_.c_str(), NULL, params, NULL, NULL, NULL, &state)));
        DiskLib_EncryptionParamsFree(params);
        ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_ReencryptCommit(state)));
    }

    TempDir dir_;
    std::string disk_;
    KeySafeUserRing *ring_ = NULL;
    KeySafeUserRing *other_ = NULL;
};

TEST_F(VMEncryptorDisksTest, InfoOfAPlainAndAnEncryptedDisk)
{
    VMEncryptorDiskInfo info;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetDiskInfo(disk_.c_str(), NULL, &info));
    EXPECT_FALSE(info.dataEncrypted);
    EXPECT_FALSE(info.descriptorEncrypted);
    EXPECT_FALSE(info.compressed);
    EXPECT_EQ(DISKLIB_CREATETYPE_2GBMAX_SPARSE, info.createType);
    EXPECT_EQ(1024u * 1024u, info.sizeBytes);

    Encrypt();
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetDiskInfo(disk_.c_str(), ring_, &info));
    EXPECT_TRUE(info.dataEncrypted);
    EXPECT_TRUE(info.descriptorEncrypted);
    EXPECT_EQ(1024u * 1024u, info.sizeBytes);

    LogCapture log;
    const struct {
        const char *name;
        const std::string path;
        KeySafeUserRing *ring;
    } failures[] = {
        {"wrong key", disk_, other_},
        {"no key", disk_, NULL},
        {"missing disk", dir_.file("missing.vmdk"), ring_},
        {"not a disk", dir_.write("garbage.vmdk", "not a disk\n"), NULL},
    };
    for (const auto &f : failures) {
        EXPECT_EQ(VMENCRYPTOR_ERR_DISKLIB, VMEncryptorGetDiskInfo(f.path.c_str(), f.ring, &info))
            << f.name;
    }
    EXPECT_TRUE(log.contains("VEGDI: Could not open disk.\n"));
}

TEST_F(VMEncryptorDisksTest, ValidationComparesDataFirstThenDescriptor)
{
    Encrypt();
    LogCapture log;
    const struct {
        Bool data, descriptor;
        bool valid;
        const char *message;
    } cases[] = {
        {TRUE, TRUE, true, ""},
        {FALSE, TRUE, false, "VMEVDF: Data for %s should be in the clear.\n"},
        {FALSE, FALSE, false, "VMEVDF: Data for %s should be in the clear.\n"},
        {TRUE, FALSE, false, "VMEVDF: Descriptor for %s should be in the clear.\n"},
    };
    for (const auto &c : cases) {
        log.clear();
        EXPECT_EQ(c.valid,
                  (bool)VMEncryptorValidateDiskFile(disk_.c_str(), ring_, c.data, c.descriptor));
        char expected[512];
        snprintf(expected, sizeof expected, c.message, disk_.c_str());
        EXPECT_EQ(expected, log.text()) << c.data << c.descriptor;
    }
    log.clear();
    EXPECT_FALSE(VMEncryptorValidateDiskFile(disk_.c_str(), other_, TRUE, TRUE));
    EXPECT_TRUE(log.contains("VMEVDF: Could not get disk information.\n"));
}

// A VM with two disks made by the outside tool from known data.
class VMEncryptorDiskChangeTest : public VMEncryptorDisksTest {
protected:
    void SetUp() override
    {
        VMEncryptorDisksTest::SetUp();
        raw_ = dir_.file("data.raw");
        RunTool("head -c 1048576 /dev/urandom > '" + raw_ + "'");
        second_ = dir_.file("second.vmdk");
        RunTool("rm -f '" + disk_ + "'");
        RunTool("qemu-img convert -q -O vmdk -o subformat=monolithicSparse '" + raw_ + "' '" +
                disk_ + "'");
        // A split disk converts once: its committed extents keep the copy's names, and a
        // second conversion of it collides with them (a fault of the disk library).
        RunTool("qemu-img convert -q -O vmdk -o subformat=" + SecondSubformat() + " '" + raw_ +
                "' '" + second_ + "'");
        const char *paths[] = {disk_.c_str(), second_.c_str()};
        const char *nodes[] = {"scsi0:0", "scsi0:1"};
        ASSERT_EQ(VMENCRYPTOR_SUCCESS,
                  VMEncryptorCreateDiskReencryptArray(paths, nodes, 2, &disks_));
        config_ = Dictionary_Create();
        state_.config = config_;
    }
    void TearDown() override
    {
        VMEncryptorFreeDiskArray(disks_, 2);
        Dictionary_Free(config_);
        VMEncryptorDisksTest::TearDown();
    }

    std::set<std::string> Listing()
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    virtual std::string SecondSubformat() { return "monolithicSparse"; }

    void Change(VMEncryptorCryptoState from, VMEncryptorCryptoState to, KeySafeUserRing *oldRing,
                KeySafeUserRing *newRing)
    {
        state_.currentState = from;
        state_.targetState = to;
        state_.openRing = oldRing;
        state_.newDataRing = newRing;
        state_.newOpenRing = newRing;
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorReencryptDisksStart(&state_, disks_, 2));
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorReencryptDisksCommit(&state_, disks_, 2));
    }

    std::string raw_;
    std::string second_;
    VMEncryptorDisk *disks_ = NULL;
    Dictionary *config_ = NULL;
    VMEncryptorReencryptState state_ = {};
};

TEST_F(VMEncryptorDiskChangeTest, EncryptAndDecryptKeepTheData)
{
    const std::set<std::string> names = Listing();
    Change(VMENCRYPTOR_STATE_NONE, VMENCRYPTOR_STATE_ENCRYPTED, NULL, ring_);
    for (const std::string &disk : {disk_, second_}) {
        EXPECT_TRUE(VMEncryptorValidateDiskFile(disk.c_str(), ring_, TRUE, TRUE)) << disk;
    }
    // Each disk counts once when started and once when committed.
    EXPECT_EQ(4u * 1024 * 1024, state_.progressDone);

    Change(VMENCRYPTOR_STATE_ENCRYPTED, VMENCRYPTOR_STATE_NONE, ring_, NULL);
    for (const std::string &disk : {disk_, second_}) {
        EXPECT_TRUE(VMEncryptorValidateDiskFile(disk.c_str(), NULL, FALSE, FALSE)) << disk;
        EXPECT_EQ("Images are identical.\n",
                  RunTool("qemu-img compare -q -f vmdk -F raw '" + disk + "' '" + raw_ +
                          "' && echo Images are identical."));
    }
    EXPECT_EQ(names, Listing());
}

TEST_F(VMEncryptorDiskChangeTest, CancelDuringAConversionLeavesNoCopy)
{
    const std::set<std::string> names = Listing();
    state_.currentState = VMENCRYPTOR_STATE_NONE;
    state_.targetState = VMENCRYPTOR_STATE_ENCRYPTED;
    state_.newDataRing = ring_;
    state_.progressTotal = 1;
    state_.progressFunc = [](void *, int, Bool) -> Bool { return FALSE; };
    const std::string before = ombrix::test::ReadFile(disk_);
    EXPECT_EQ(VMENCRYPTOR_ERR_CANCELLED, VMEncryptorReencryptDisksStart(&state_, disks_, 2));
    VMEncryptorFreeDiskArray(disks_, 2);
    disks_ = NULL;
    EXPECT_EQ(names, Listing());
    EXPECT_EQ(before, ombrix::test::ReadFile(disk_));
}

TEST_F(VMEncryptorDiskChangeTest, ObfuscatedDisksKeepTheirDataInTheClear)
{
    Change(VMENCRYPTOR_STATE_NONE, VMENCRYPTOR_STATE_OBFUSCATED, NULL, ring_);
    EXPECT_TRUE(VMEncryptorValidateDiskFile(disk_.c_str(), ring_, FALSE, TRUE));
    Change(VMENCRYPTOR_STATE_OBFUSCATED, VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED, ring_, ring_);
    EXPECT_TRUE(VMEncryptorValidateDiskFile(disk_.c_str(), ring_, TRUE, TRUE));
}

class VMEncryptorSplitDiskTest : public VMEncryptorDiskChangeTest {
protected:
    std::string SecondSubformat() override { return "twoGbMaxExtentSparse"; }
};

TEST_F(VMEncryptorSplitDiskTest, DiskOperationsConvertAndIndependentDisksStayUncompressed)
{
    Dict_SetString(config_, "independent-persistent", "scsi0:1.mode");
    state_.diskOpKind = VMENCRYPTOR_DISKOP_SPARSE_COMPRESSED;
    state_.checkIndependent = TRUE;
    Change(VMENCRYPTOR_STATE_NONE, VMENCRYPTOR_STATE_NONE, NULL, NULL);
    VMEncryptorDiskInfo info;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetDiskInfo(disk_.c_str(), NULL, &info));
    EXPECT_EQ(DISKLIB_CREATETYPE_2GBMAX_SPARSE, info.createType);
    EXPECT_TRUE(info.compressed);
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetDiskInfo(second_.c_str(), NULL, &info));
    EXPECT_EQ(DISKLIB_CREATETYPE_2GBMAX_SPARSE, info.createType);
    EXPECT_FALSE(info.compressed);
}

}  // namespace
