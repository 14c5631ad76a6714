/*
 * Covers the helpers beneath snapshot operations: deleting files, moving whole files and
 * dictionary texts in and out, and reading or replacing checkpoint items. Most tests read a
 * SnapshotConfigInfo from a fresh bundle and pass it on, since it supplies the VM folder and the
 * data key. Encryption is switched on by placing a generated key in that record, so the key must
 * be set before the first write.
 */
#include <string>

#include <gtest/gtest.h>

#include "crypto.h"
#include "dumper.h"
#include "encFile.h"
#include "file.h"
#include "fileIO.h"
#include "snapshotInt.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::ReadFile;
using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

TEST(SnapshotUtil, DeleteFileJoinsRelativeNamesToTheVMFolder)
{
    VMBundle vm;
    vm.writeConfig("");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    ombrix::test::TempDir other;
    std::string relative = vm.write("gone.vmsn", "x");
    std::string absolute = other.write("gone.vmsn", "y");
    // Both folders hold a gone.vmsn, so this shows that the bare name is resolved against the VM
    // folder and the absolute one is used as it stands.
    SnapshotDeleteFile(g.info, "gone.vmsn");
    EXPECT_FALSE(File_Exists(relative.c_str()));
    EXPECT_TRUE(File_Exists(absolute.c_str()));
    SnapshotDeleteFile(g.info, absolute.c_str());
    EXPECT_FALSE(File_Exists(absolute.c_str()));
    SnapshotDeleteFile(g.info, "never-there");  // never fails
    vm.write("tree/a/b", "z");
    SnapshotDeleteDirectoryTree(g.info, "tree");
    EXPECT_FALSE(File_Exists(vm.path("tree").c_str()));
}

TEST(SnapshotUtil, WholeFilesRoundTripUnderTheDataKey)
{
    VMBundle vm;
    vm.writeConfig("");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    const CryptoCipher *cipher = NULL;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &g.info->dataKey));
    std::string path = vm.path("nvram");
    const char text[] = "saved firmware settings";
    ASSERT_EQ(0u, TypeOf(SnapshotSetFileData(g.info, path.c_str(), FALSE, text, sizeof text)));
    EXPECT_EQ(std::string::npos, ReadFile(path).find("firmware"));
    void *data = NULL;
    uint64 len = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotGetFileData(path.c_str(), g.info->dataKey, FALSE, &data, &len)));
    // The terminator is stored too: 23 characters plus 1 make 24 bytes.
    ASSERT_EQ(sizeof text, len);
    EXPECT_EQ(0, memcmp(text, data, len));
    free(data);
    // Without the key the read fails, and data must come back as NULL instead of keeping the
    // pointer freed just above.
    EXPECT_NE(0u, TypeOf(SnapshotGetFileData(path.c_str(), NULL, TRUE, &data, &len)));
    EXPECT_EQ(nullptr, data);

    EXPECT_EQ((uint32)SNAPSHOTERR_NOTFOUND,
              TypeOf(SnapshotGetFileData(vm.path("none").c_str(), NULL, TRUE, &data, &len)));
    // A length of ~0 stands for a file that does not exist. Handing NULL and ~0 to
    // SnapshotSetFileData restores that state: it removes the file, and succeeds as well when
    // there is none. A saved pair can thus be written back without a special case for absence.
    EXPECT_EQ(~0ull, len);
    EXPECT_EQ(0u, TypeOf(SnapshotSetFileData(g.info, vm.path("none").c_str(), TRUE, NULL, ~0ull)));
    EXPECT_EQ(0u, TypeOf(SnapshotSetFileData(g.info, path.c_str(), TRUE, NULL, ~0ull)));
    EXPECT_FALSE(File_Exists(path.c_str()));
}

TEST(SnapshotUtil, DictionaryTextsGoToNewFilesOnly)
{
    VMBundle vm;
    vm.writeConfig("memsize = \"512\"\n");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    char *text = NULL;
    size_t len = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotGetDictData(vm.cfg().c_str(), NULL, NULL, &text, &len)));
    std::string copy = vm.path("copy.rux");
    ASSERT_EQ(0u, TypeOf(SnapshotSetDictData(g.info, copy.c_str(), text, len)));
    EXPECT_NE(std::string::npos, ReadFile(copy).find("memsize = \"512\""));
    // The copy now exists, so the same call must fail instead of overwriting it, with the reason
    // kept in the error's code part.
    SnapshotError err = SnapshotSetDictData(g.info, copy.c_str(), text, len);
    EXPECT_EQ((uint32)SNAPSHOTERR_FILEIO, TypeOf(err));
    EXPECT_EQ(FILEIO_OPEN_ERROR_EXIST, SNAPSHOT_ERROR_CODE(err));
    free(text);
    EXPECT_EQ((uint32)SNAPSHOTERR_NOTFOUND,
              TypeOf(SnapshotGetDictData(vm.path("no.rux").c_str(), NULL, NULL, &text, &len)));
}

// Lets a unique_ptr destroy the Dumper when a failed ASSERT leaves the test early.
struct DumperDeleter {
    void operator()(Dumper *d) const { Dumper_Destroy(d); }
};

TEST(SnapshotUtil, CheckpointItemsOverTheVMsEncryptedFiles)
{
    VMBundle vm;
    vm.writeConfig("");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    const CryptoCipher *cipher = NULL;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &g.info->dataKey));
    std::string path = vm.path("vm-Snapshot1.vmsn");
    // Declared after g and so destroyed before it, which matters because the Dumper's open
    // callback works on g.info.
    std::unique_ptr<Dumper, DumperDeleter> d(Dumper_Create(SnapshotDumperOpenFromInfo, g.info));
    ASSERT_TRUE(Dumper_BeginSave(d.get(), 1, path.c_str(), TRUE, 0));
    ASSERT_NE(nullptr, SnapshotDumperGetEncFile(d.get()));
    ASSERT_TRUE(Dumper_BeginGroup(d.get(), "Snapshot"));
    const char cfg[] = "config text";
    void *data = (void *)cfg;
    uint64 len = sizeof cfg;
    // The 20 is spare room behind the data: 12 bytes of text with its terminator make a block of
    // 32, the limit for later replacements.
    ASSERT_TRUE(SnapshotDumperItem(d.get(), TRUE, "cfgFile", &data, &len, 20, -1));
    int32 value = 77;
    ASSERT_TRUE(SnapshotDumperInt32IO(d.get(), TRUE, "version", &value));
    ASSERT_TRUE(Dumper_EndGroup(d.get()));
    ASSERT_TRUE(Dumper_EndSave(d.get(), 1));
    EXPECT_TRUE(Dumper_IsEncryptedFile(path.c_str()));

    // Replacing with more than the block holds changes nothing; less is padded with zeros.
    std::string longer(sizeof cfg + 21, 'x');
    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), TRUE));
    ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "Snapshot"));
    // 12 + 21 = 33 bytes, one more than the block holds.
    EXPECT_FALSE(SnapshotDumperReplaceItem(d.get(), "cfgFile", longer.data(), longer.size()));
    ASSERT_TRUE(Dumper_EndRestore(d.get(), FALSE));
    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE));
    ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "Snapshot"));
    ASSERT_TRUE(SnapshotDumperItem(d.get(), FALSE, "cfgFile", &data, &len, 0, -1));
    // Reading returns the whole block with its padding, 32 bytes, not the 12 first stored. The
    // buffer is newly allocated and the test frees it.
    ASSERT_EQ(sizeof cfg + 20, len);
    EXPECT_STREQ(cfg, (char *)data);
    free(data);
    ASSERT_TRUE(Dumper_EndRestore(d.get(), FALSE));

    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), TRUE));
    ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "Snapshot"));
    EXPECT_TRUE(SnapshotDumperReplaceItem(d.get(), "cfgFile", "new", 4));
    ASSERT_TRUE(Dumper_EndRestore(d.get(), FALSE));
    ASSERT_EQ(DUMPER_SUCCESS, Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE));
    ASSERT_TRUE(Dumper_BeginRestoreGroup(d.get(), "Snapshot"));
    ASSERT_TRUE(SnapshotDumperItem(d.get(), FALSE, "cfgFile", &data, &len, 0, -1));
    ASSERT_EQ(sizeof cfg + 20, len);
    // Three letters and 29 zeros: nothing of the longer old text may remain behind the new one.
    EXPECT_EQ(std::string("new") + std::string(len - 3, '\0'), std::string((char *)data, len));
    free(data);
    // Reset so that 77 can only come from the file, which shows that the replacement left the
    // neighbouring item intact.
    value = 0;
    ASSERT_TRUE(SnapshotDumperInt32IO(d.get(), FALSE, "version", &value));
    EXPECT_EQ(77, value);
    ASSERT_TRUE(Dumper_EndRestore(d.get(), FALSE));

    // Without the data key the checkpoint does not open.
    CryptoKey_Free(g.info->dataKey);
    // The open callback and the guard still use this record, so it must not keep the freed key.
    g.info->dataKey = NULL;
    EXPECT_EQ(DUMPER_ERR_OPEN, Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE));
}

TEST(SnapshotUtil, CheckpointFilesForTheVMProcessNeedThatMode)
{
    VMBundle vm;
    vm.writeConfig("");
    EncFile *f = NULL;
    // VMBundle starts the library with Snapshot_Init(FALSE), and in that mode the call is refused
    // with no file handed out.
    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_RUXEncFileCreate(vm.cfg().c_str(), NULL, NULL,
                                               vm.path("x.vmss").c_str(), TRUE, &f)));
    EXPECT_EQ(nullptr, f);
}

}  // namespace
