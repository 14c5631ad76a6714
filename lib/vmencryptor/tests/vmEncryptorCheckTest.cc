// Validation of a VM's files, cloning into another state, linked clones and disk operations.
#include <string>

#include "encFile.h"
#include "logCapture.h"
#include "snapshotClone.h"
#include "vmBundleFixture.h"

namespace {

using enctest::VMBundleTest;
using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;

// Adds two probes to the VM fixture: validation with the test's keys, and the disk type as
// qemu-img reports it, which does not rely on the code under test.
class VMEncryptorCheckTest : public VMBundleTest {
protected:
    VMEncryptorError Validate() const
    {
        return VMEncryptor_ValidateVMEncryptedFiles(Cfg().c_str(), auth_, NULL);
    }
    std::string CreateType(const std::string &disk)
    {
        // Yields the matching piece of JSON with its quotes and the line end from grep, for
        // instance "create-type": "twoGbMaxExtentFlat" and a newline. Expected values must include
        // both.
        return RunTool("qemu-img info -f vmdk --output=json '" + Path(disk) +
                       "' | grep -o '\"create-type\": \"[A-Za-z]*\"'");
    }
};

// Swaps single files under a VM that is otherwise consistent and puts them back after each check,
// so that a failure can be tied to the one file changed.
TEST_F(VMEncryptorCheckTest, ValidationFindsTheFileThatDoesNotMatch)
{
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, Validate());
    // A plain file in an encrypted VM, and an encrypted one in a plain VM.
    std::string nvram = ReadFile(Path("vm.nvram"));
    // The plain NVRAM bytes are read before this call, since it replaces them with encrypted ones.
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED));
    std::string encrypted = ReadFile(Path("vm.nvram"));
    LogCapture log;
    // The configuration now names a data-file key, so the old plain contents no longer fit it.
    vm_.write("vm.nvram", nvram);
    EXPECT_EQ(VMENCRYPTOR_ERR_FILE_IO, Validate());
    EXPECT_TRUE(log.contains("should be encrypted")) << log.text();
    vm_.write("vm.nvram", encrypted);
    // Passing again with the encrypted bytes back shows that the NVRAM file alone caused the
    // error.
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, Validate());

    // An empty snapshot dictionary passes in every state.
    std::string vmsd = ReadFile(Path("vm.vmsd"));
    vm_.write("vm.vmsd", "");
    EXPECT_EQ(VMENCRYPTOR_SUCCESS, Validate());
    // Put back so that the next error can come only from the missing keys.
    vm_.write("vm.vmsd", vmsd);

    // Wrong keys, and a first-generation configuration.
    EXPECT_EQ(VMENCRYPTOR_ERR_DICTIONARY,
              VMEncryptor_ValidateVMEncryptedFiles(Cfg().c_str(), NULL, NULL));
    // The fixture's VM has version 8; this one has 7 and is plain text, so it loads without keys
    // and is refused for its version.
    ombrix::test::TempDir legacy;
    std::string old = legacy.write("vm.rux", "config.version = \"7\"\n");
    EXPECT_EQ(VMENCRYPTOR_ERR_LEGACY_VM,
              VMEncryptor_ValidateVMEncryptedFiles(old.c_str(), NULL, NULL));
    EXPECT_TRUE(log.contains("Encountered legacy VM, version = 7."));
}

// In this state the disks' data stays readable while the data files are encrypted; both halves are
// checked.
TEST_F(VMEncryptorCheckTest, ObfuscatedDisksKeepTheirDataInTheClear)
{
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_OBFUSCATED));
    Dictionary *config = LoadConfig();
    KeySafeUserRing *ancestors = NULL;
    KeySafeUserRing *open = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetAncestorDataFileRing(config, &ancestors, &open));
    // The configuration can go now: the rings taken from it remain usable.
    Dictionary_Free(config);
    for (const std::string &disk : DiskNames()) {
        EXPECT_TRUE(VMEncryptorValidateDiskFile(Path(disk).c_str(), open, FALSE, TRUE)) << disk;
    }
    // EncFile_IsEncrypted() answers with a file result, and FILEIO_SUCCESS is its yes.
    EXPECT_EQ(EncFile_IsEncrypted(Path("vm.nvram").c_str()), FILEIO_SUCCESS);
    KeySafeUserRing_Destroy(open);
}

// A linked clone reads the disks of its parent, so rewriting them would break it. The state change
// must be refused with the VM exactly as it was.
TEST_F(VMEncryptorCheckTest, LinkedClonesStopEveryChangeBeforeAnythingIsWritten)
{
    ombrix::test::TempDir other;
    std::string clone = other.file("clone.rux");
    // Clones from snapshot 1, the one MakeVM() took. The callback answers TRUE so that the cloning
    // goes on.
    ASSERT_EQ(0u, SNAPSHOT_ERROR_TYPE(Snapshot_CloneEx(
                      Cfg().c_str(), NULL, NULL, 1, SNAPSHOT_CLONE_LINKED, clone.c_str(), "clone",
                      NULL, [](void *, int) -> Bool { return TRUE; }, NULL)));
    // Taken after the cloning, which may itself change the VM's files, so that only the effects of
    // the refused calls are compared.
    std::string config = ReadFile(Cfg());
    std::set<std::string> listing = Listing();
    std::string nvram = ReadFile(Path("vm.nvram"));
    LogCapture log;
    EXPECT_EQ(VMENCRYPTOR_ERR_LINKED_CLONES, SetState(VMENCRYPTOR_STATE_ENCRYPTED));
    EXPECT_TRUE(log.contains("VECSRA: VM has linked clones, can't reencrypt.\n"));
    uint64 bytes = 0;
    // The size query gives the same refusal, so a caller that asks for the size first learns of it
    // before any change is begun.
    EXPECT_EQ(VMENCRYPTOR_ERR_LINKED_CLONES,
              VMEncryptor_GetBytesToReencrypt(Cfg().c_str(), VMENCRYPTOR_STATE_ENCRYPTED, NULL,
                                              NULL, NULL, auth_, &bytes));
    EXPECT_TRUE(config == ReadFile(Cfg()));
    EXPECT_TRUE(nvram == ReadFile(Path("vm.nvram")));
    // Equal listings show that no temporary copy was left behind.
    EXPECT_EQ(listing, Listing());
}

// The cases run one after the other on the same VM. The disks start out sparse, so the first case
// turns the base flat and the second turns it back; in the other order the sparse case would start
// with a base of that type already.
TEST_F(VMEncryptorCheckTest, DiskOperationsConvertTheDisks)
{
    const struct {
        int32 kind;
        Bool independent;
        const char *createType;
    } cases[] = {
        {VMENCRYPTOR_DISKOP_PREALLOCATED, FALSE, "twoGbMaxExtentFlat"},
        {VMENCRYPTOR_DISKOP_SPARSE, FALSE, "twoGbMaxExtentSparse"},
    };
    for (const auto &c : cases) {
        VMEncryptorDiskOps ops = {c.kind, c.independent};
        // The target is the state the VM is already in and no keys are passed, so the call is
        // about the disks' type alone.
        ASSERT_EQ(VMENCRYPTOR_SUCCESS,
                  VMEncryptor_SetCryptoState(Cfg().c_str(), VMENCRYPTOR_STATE_NONE, &ops, NULL,
                                             NULL, NULL, NULL, NULL));
        // The snapshot's base disk takes the new type; the current delta disk stays sparse.
        EXPECT_EQ(std::string("\"create-type\": \"") + c.createType + "\"\n",
                  CreateType("vm.vmdk"));
        EXPECT_EQ("\"create-type\": \"twoGbMaxExtentSparse\"\n", CreateType("vm-000001.vmdk"));
        ExpectDisksAsMade();
        // Checked within the loop, so that a leftover is found in the case that made it.
        ExpectNoLeftovers();
    }
}

// Asks for compressed disks on a VM whose disk is independent and expects the active disk to come
// out uncompressed, with its data intact after decryption.
TEST_F(VMEncryptorCheckTest, IndependentDisksAreNeverCompressed)
{
    std::string config = ReadFile(Cfg());
    vm_.write("vm.rux", config + "ide0:0.mode = \"Independent-Persistent\"\n");
    VMEncryptorDiskOps ops = {VMENCRYPTOR_DISKOP_SPARSE_COMPRESSED, TRUE};
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetCryptoState(Cfg().c_str(), VMENCRYPTOR_STATE_ENCRYPTED, &ops, NULL,
                                         NULL, auth_, NULL, NULL));
    Dictionary *dict = LoadConfig();
    KeySafeUserRing *ancestors = NULL;
    KeySafeUserRing *open = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetAncestorDataFileRing(dict, &ancestors, &open));
    Dictionary_Free(dict);
    // The disk is encrypted by now, so its details can be read only with the opened ring.
    VMEncryptorDiskInfo info;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptorGetDiskInfo(Path("vm-000001.vmdk").c_str(), open, &info));
    EXPECT_FALSE(info.compressed);
    KeySafeUserRing_Destroy(open);
    // Back to plain first: ExpectDisksAsMade() lets qemu-img read the disks, which it cannot do
    // with encrypted descriptors.
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_NONE));
    ExpectDisksAsMade();
}

// First a full clone of a plain VM that comes out encrypted, then calls that must fail. The last
// of these needs the clone made here, because it names it as a destination that already exists.
TEST_F(VMEncryptorCheckTest, CloningIntoAnotherState)
{
    ombrix::test::TempDir other;
    std::string clone = other.file("clone.rux");
    char *message = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_CloneVM(Cfg().c_str(), NULL, NULL, 0, SNAPSHOT_CLONE_FULL, clone.c_str(),
                                  "clone", VMENCRYPTOR_STATE_ENCRYPTED, NULL, auth_, NULL, NULL,
                                  &message));
    // Success leaves the message pointer NULL; a failure sets a text that the caller frees.
    EXPECT_EQ(nullptr, message);
    Dictionary *dict = Dictionary_Create();
    // Loading with auth_ shows that the clone is locked with the ring given for the new state.
    ASSERT_TRUE(Dictionary_LoadAndUnlock(dict, clone.c_str(), NULL, auth_, 0));
    EXPECT_TRUE(Dictionary_IsEncrypted(dict));
    EXPECT_EQ(VMENCRYPTOR_STATE_ENCRYPTED, VMEncryptorReadCryptoState(dict));
    Dictionary_Free(dict);

    LogCapture log;
    // Each row is a failing call with its error code and a part of its message. The last row gives
    // just the start of a message id, so that any message of the snapshot code fits.
    const struct {
        const char *name;
        std::string source;
        std::string dest;
        VMEncryptorCryptoState target;
        VMEncryptorError code;
        const char *message;
    } failures[] = {
        {"a target outside the four states", Cfg(), other.file("x.rux"), 7,
         VMENCRYPTOR_ERR_BAD_PARAMETER, "msg.vmencryptor.cloneVMInternalError"},
        {"a source that does not load", Path("missing.rux"), other.file("y.rux"),
         VMENCRYPTOR_STATE_NONE, VMENCRYPTOR_ERR_DICTIONARY, "msg.vmencryptor.cloneVMDictError"},
        {"a destination that exists", Cfg(), clone, VMENCRYPTOR_STATE_NONE,
         VMENCRYPTOR_ERR_SNAPSHOT, "@&!*@*@(msg.snapshot"},
    };
    for (const auto &f : failures) {
        // Listed anew for each row, so that a file left by one failure is not blamed on the next.
        std::set<std::string> before;
        for (const auto &e : std::filesystem::directory_iterator(other.path())) {
            before.insert(e.path().filename().string());
        }
        EXPECT_EQ(f.code, VMEncryptor_CloneVM(f.source.c_str(), NULL, NULL, 0,
                                              SNAPSHOT_CLONE_FULL, f.dest.c_str(), "x", f.target,
                                              NULL, NULL, NULL, NULL, &message))
            << f.name;
        // Fatal, because building a std::string from NULL below is undefined.
        ASSERT_NE(nullptr, message) << f.name;
        EXPECT_NE(std::string::npos, std::string(message).find(f.message)) << message;
        free(message);
        std::set<std::string> after;
        for (const auto &e : std::filesystem::directory_iterator(other.path())) {
            after.insert(e.path().filename().string());
        }
        EXPECT_EQ(before, after) << f.name;
    }
}

}  // namespace
