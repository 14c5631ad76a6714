// Migrating first-generation managed VMs written by the test: a key per disk, a key for the
// other files, and a backup configuration.
#include <gtest/gtest.h>

#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "diskLib.h"
#include "encFile.h"
#include "encryption.h"
#include "file.h"
#include "keySafe.h"
#include "logCapture.h"
#include "testSupport.h"
#include "vmEncryptorInt.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunCommand;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

// Makes a fresh data-file key through the encryptor. The caller owns it and frees it with
// CryptoKey_Free. A failure is recorded but does not stop the test, so the result is then NULL.
CryptoKey *NewKey()
{
    CryptoKey *key = NULL;
    EXPECT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptor_CreateDataFileKey(NULL, &key, NULL));
    return key;
}

// Exports without a ring around the key, which is the form the configuration entries hold, so two
// keys can be compared as text. The exported buffer goes back through Crypto_Free with its size;
// the returned string is a copy that needs no freeing.
std::string Exported(CryptoKey *key)
{
    char *text = NULL;
    size_t size = 0;
    EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &text, &size));
    std::string copy(text);
    Crypto_Free(text, size);
    return copy;
}

// Wraps one key in a ring, for the calls that take rings and not keys. The caller destroys the
// ring; the key itself stays usable afterwards and is still freed by its owner.
KeySafeUserRing *RingOf(CryptoKey *key)
{
    KeySafeUserRing *ring = NULL;
    EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
    EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(ring, key));
    return ring;
}

// Builds the VM afresh for each test: vm.vmdk under diskKey_, nvram under ancillaryKey_, and a
// configuration that holds both keys in clear text. auth_ is the passphrase ring that locks the
// configuration once it is migrated to an encrypted state.
class VMEncryptorMigrateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&auth_));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(auth_, "secret", "AES-128"));
        diskKey_ = NewKey();
        ancillaryKey_ = NewKey();
        // The disk, encrypted with its own key.
        RunTool("cd '" + dir_.path() +
                "' && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse vm.vmdk 1M");
        RunTool("qemu-io -f vmdk -c 'write -P 0x5a 0 64k' '" + dir_.file("vm.vmdk") +
                "' >/dev/null");
        // The raw copy has to be taken while the disk is still clear; it is what the decrypted
        // disk is compared with later.
        RunTool("qemu-img convert -f vmdk -O raw '" + dir_.file("vm.vmdk") + "' '" +
                saved_.file("vm.raw") + "'");
        KeySafeUserRing *ring = RingOf(diskKey_);
        DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(params, ring);
        DiskLibConvertState *convert = NULL;
        // The first NULL stands where the old keys would go, since the disk starts clear. The
        // start call writes the converted copy and the commit puts it in the disk's place, so both
        // must succeed before the disk counts as encrypted.
        ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_ReencryptStart(
            dir_.file("vm.vmdk").c_str(), NULL, params, NULL, NULL, NULL, &convert)));
        ASSERT_TRUE(DISKLIB_IS_SUCCESS(DiskLib_ReencryptCommit(convert)));
        DiskLib_EncryptionParamsFree(params);
        KeySafeUserRing_Destroy(ring);
        // The NVRAM under the key of the other files.
        nvram_ = std::string(4000, 'v');
        // The clear text is also kept in nvram_, because the file on disk no longer shows it after
        // the rekey below.
        dir_.write("nvram", nvram_);
        EncFileRekey *rekey = NULL;
        ASSERT_EQ(FILEIO_SUCCESS,
                  EncFile_RekeyBegin(dir_.file("nvram").c_str(), NULL, ancillaryKey_, &rekey));
        ASSERT_EQ(FILEIO_SUCCESS, EncFile_RekeyCommit(rekey));
        // Version 7 together with hardware version 3 is the pair the migration accepts;
        // RefusedBeforeAnythingIsWritten changes one of the two at a time and is turned down. The
        // configuration itself is not encrypted, so the keys can be read without a ring.
        config_ = "config.version = \"7\"\nvirtualHW.version = \"3\"\n"
                  "cryptoState = \"encrypted\"\n"
                  "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n"
                  "ide0:0.key = \"" +
                  Exported(diskKey_) + "\"\nancillaryFiles.key = \"" + Exported(ancillaryKey_) +
                  "\"\n";
        dir_.write("vm.rux", config_);
        // The backup starts with neither a state nor a key, so whatever the tests later find there
        // was put in by the migration.
        dir_.write("vm.rux.sav", "config.version = \"7\"\n");
    }
    void TearDown() override
    {
        CryptoKey_Free(diskKey_);
        CryptoKey_Free(ancillaryKey_);
        KeySafeUserRing_Destroy(auth_);
        DiskLib_Exit();
    }

    // Reads a configuration whether it is locked or clear, using auth_ where a lock has to be
    // opened. The caller frees the dictionary.
    Dictionary *Load(const std::string &name)
    {
        Dictionary *dict = Dictionary_Create();
        EXPECT_TRUE(Dictionary_LoadAndUnlock(dict, dir_.file(name).c_str(), NULL, auth_, 0));
        return dict;
    }
    // Returns the clear text of nvram as read with the given key. If the file does not open, the
    // result is a text that cannot equal nvram_, so the caller's comparison fails with a readable
    // reason.
    std::string NvramWith(CryptoKey *key)
    {
        EncFile *file = NULL;
        if (EncFile_Open(&file, dir_.file("nvram").c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                         key) != FILEIO_SUCCESS) {
            return "(does not open)";
        }
        std::string text((size_t)EncFile_GetSize(file), '\0');
        size_t got = 0;
        EncFile_Read(file, text.data(), text.size(), &got);
        EncFile_Close(file);
        // Cut to the bytes really read, so a short read shows up as a shorter string and not as
        // one padded with zeros.
        return text.substr(0, got);
    }

    TempDir dir_;
    TempDir saved_;
    KeySafeUserRing *auth_ = NULL;
    CryptoKey *diskKey_ = NULL;
    CryptoKey *ancillaryKey_ = NULL;
    std::string nvram_;
    std::string config_;
};

TEST_F(VMEncryptorMigrateTest, TheFirstDiskKeyBecomesTheDataFileKey)
{
    // The only ring given is the one that is to lock the new configuration; the old one has no
    // lock to open.
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_MigrateVM(dir_.file("vm.rux").c_str(), VMENCRYPTOR_STATE_ENCRYPTED,
                                    NULL, NULL, auth_, NULL, NULL));
    Dictionary *config = Load("vm.rux");
    EXPECT_TRUE(Dictionary_IsEncrypted(config));
    char *key = Dict_GetString(config, NULL, "dataFileKey");
    // The disk keeps its key and that key is promoted to the whole VM, while ancillaryKey_ drops
    // out. The nvram therefore has to be rekeyed from ancillaryKey_ to diskKey_, which is checked
    // below.
    EXPECT_EQ(Exported(diskKey_), std::string(key != NULL ? key : ""));
    free(key);
    // Dict_GetString takes a format, so each name is passed as an argument to "%s". The NULL
    // default makes a missing entry come back as a null pointer.
    for (const char *gone : {"ide0:0.key", "ancillaryFiles.key"}) {
        EXPECT_EQ(nullptr, Dict_GetString(config, NULL, "%s", gone)) << gone;
    }
    Dictionary_Free(config);
    EXPECT_EQ(nvram_, NvramWith(diskKey_));
    KeySafeUserRing *ring = RingOf(diskKey_);
    EXPECT_TRUE(VMEncryptorValidateDiskFile(dir_.file("vm.vmdk").c_str(), ring, TRUE, TRUE));
    KeySafeUserRing_Destroy(ring);
    Dictionary *backup = Load("vm.rux.sav");
    EXPECT_EQ(VMENCRYPTOR_STATE_ENCRYPTED, VMEncryptorReadCryptoState(backup));
    key = Dict_GetString(backup, NULL, "dataFileKey");
    EXPECT_EQ(Exported(diskKey_), std::string(key != NULL ? key : ""));
    free(key);
    Dictionary_Free(backup);
    // Working names used while the disk and the nvram are replaced; neither may outlive a finished
    // migration.
    for (const char *leftover : {"vm.vmdk-converttmp", "nvram.orig"}) {
        EXPECT_FALSE(File_Exists(dir_.file(leftover).c_str())) << leftover;
    }
}

TEST_F(VMEncryptorMigrateTest, MigratingToTheClearGivesBackTheData)
{
    // No ring is needed here: the configuration is clear before the change and stays clear after
    // it.
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_MigrateVM(dir_.file("vm.rux").c_str(), VMENCRYPTOR_STATE_NONE, NULL,
                                    NULL, NULL, NULL, NULL));
    EXPECT_EQ(nvram_, ReadFile(dir_.file("nvram")));
    std::string out;
    // The comparison is of disk contents, not of file bytes, so a sparse VMDK can be held against
    // a raw image. The exit code is 0 only when they are identical.
    EXPECT_EQ(0, RunCommand("qemu-img compare -q '" + dir_.file("vm.vmdk") + "' '" +
                                saved_.file("vm.raw") + "'",
                            &out));
    Dictionary *config = Load("vm.rux");
    EXPECT_FALSE(Dictionary_IsEncrypted(config));
    EXPECT_EQ(VMENCRYPTOR_STATE_NONE, VMEncryptorReadCryptoState(config));
    for (const char *gone : {"dataFileKey", "ide0:0.key", "ancillaryFiles.key"}) {
        EXPECT_EQ(nullptr, Dict_GetString(config, NULL, "%s", gone)) << gone;
    }
    Dictionary_Free(config);
}

TEST_F(VMEncryptorMigrateTest, RefusedBeforeAnythingIsWritten)
{
    LogCapture log;
    // Same call as the successful migration but without a ring: an encrypted target has nothing to
    // lock its configuration with.
    EXPECT_EQ(VMENCRYPTOR_ERR_BAD_PARAMETER,
              VMEncryptor_MigrateVM(dir_.file("vm.rux").c_str(), VMENCRYPTOR_STATE_ENCRYPTED,
                                    NULL, NULL, NULL, NULL, NULL));
    // The first two rows fail on the version pair. The third passes it and fails only when "junk"
    // is read as a key, hence the different code.
    const struct {
        const char *name;
        std::string text;
        VMEncryptorError code;
    } configs[] = {
        {"a current VM", "config.version = \"8\"\nvirtualHW.version = \"3\"\n",
         VMENCRYPTOR_ERR_BAD_PARAMETER},
        {"another hardware version", "config.version = \"7\"\nvirtualHW.version = \"4\"\n",
         VMENCRYPTOR_ERR_BAD_PARAMETER},
        {"a damaged disk key", "config.version = \"7\"\nvirtualHW.version = \"3\"\n"
                               "cryptoState = \"encrypted\"\nide0:0.present = \"TRUE\"\n"
                               "ide0:0.fileName = \"vm.vmdk\"\nide0:0.key = \"junk\"\n",
         VMENCRYPTOR_ERR_CRYPTO},
    };
    std::string nvram = ReadFile(dir_.file("nvram"));
    for (const auto &c : configs) {
        dir_.write("vm.rux", c.text);
        EXPECT_EQ(c.code, VMEncryptor_MigrateVM(dir_.file("vm.rux").c_str(),
                                                VMENCRYPTOR_STATE_ENCRYPTED, NULL, NULL, auth_,
                                                NULL, NULL))
            << c.name;
        EXPECT_EQ(c.text, ReadFile(dir_.file("vm.rux"))) << c.name;
        // Compared inside EXPECT_TRUE so that a failure does not print the encrypted bytes.
        EXPECT_TRUE(nvram == ReadFile(dir_.file("nvram"))) << c.name;
    }
}

}  // namespace
