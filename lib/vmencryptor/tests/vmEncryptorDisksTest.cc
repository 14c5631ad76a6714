// What the encryptor reads of disks made by an outside tool and encrypted here.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
