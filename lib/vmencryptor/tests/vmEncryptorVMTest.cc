// Whole-VM state changes on a VM with NVRAM, a suspended state, a snapshot and disks made by
// qemu-img.
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "encryption.h"
#include "logCapture.h"
#include "vmBundleFixture.h"

namespace {

using enctest::VMBundleTest;
using ombrix::test::LogCapture;
using ombrix::test::ReadFile;

// Adds one full check of the VM to the shared bundle, which starts each test in the state none.
class VMEncryptorVMTest : public VMBundleTest {
protected:
    // Checks the state, the key entry, the lock and every file after a change to state.
    void ExpectState(VMEncryptorCryptoState state)
    {
        Dictionary *config = LoadConfig();
        ASSERT_NE(nullptr, config);
        EXPECT_EQ(state, VMEncryptorReadCryptoState(config));
        char *key = Dict_GetString(config, NULL, "dataFileKey");
        EXPECT_EQ(VMEncryptorHasDataEncryption(state), key != NULL);
        free(key);
        EXPECT_EQ(VMEncryptorHasDataEncryption(state), Dictionary_IsEncrypted(config));
        Dictionary_Free(config);
        EXPECT_EQ(VMENCRYPTOR_SUCCESS,
                  VMEncryptor_ValidateVMEncryptedFiles(Cfg().c_str(), auth_, NULL))
            << VMEncryptor_CryptoStateToString(state);
        ExpectDataFilesAsMade();
        ExpectNoLeftovers();
        // The disks can be compared with the originals only when they are clear; in the other
        // states the validation above covers them.
        if (!VMEncryptorHasDataEncryption(state)) {
            ExpectDisksAsMade();
        }
    }
};

TEST_F(VMEncryptorVMTest, EveryChangeBetweenTheFourStatesKeepsTheData)
{
    // Each of the twelve changes once.
    const VMEncryptorCryptoState path[] = {1, 0, 2, 0, 3, 1, 2, 1, 3, 2, 3, 0};
    // Four states give 4 x 3 = 12 ordered pairs. Starting from 0, the path walks 0-1, 1-0, 0-2,
    // 2-0, 0-3, 3-1, 1-2, 2-1, 1-3, 3-2, 2-3 and 3-0, and its end in the clear lets the last step
    // compare the disks after all the others.
    for (VMEncryptorCryptoState target : path) {
        SCOPED_TRACE(VMEncryptor_CryptoStateToString(target));
        // Stops at the first failure, because each change starts from the state the one before it
        // left.
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(target));
        ExpectState(target);
    }
}

TEST_F(VMEncryptorVMTest, KeepingTheKeyRewritesNoDataFile)
{
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED));
    std::string nvram = ReadFile(Path("vm.nvram"));
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED));
    // Both states encrypt data, so the data key can stay and only the configuration has to change.
    // The encrypted bytes being identical shows that the file was not written again.
    EXPECT_TRUE(nvram == ReadFile(Path("vm.nvram")));
    ExpectState(VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED);
}

TEST_F(VMEncryptorVMTest, ANewDataKeyKeepsStateAndLock)
{
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED));
    Dictionary *before = LoadConfig();
    // The returned text is a separate allocation: it is used after its dictionary is freed and
    // must be released with free.
    char *oldKey = Dict_GetString(before, NULL, "dataFileKey");
    Dictionary_Free(before);
    // Runs both kinds of reencryption one after the other, so the second works on files the first
    // has already rekeyed.
    for (Bool full : {FALSE, TRUE}) {
        ASSERT_EQ(VMENCRYPTOR_SUCCESS,
                  VMEncryptor_ReencryptVM(Cfg().c_str(), full, NULL, NULL, auth_, NULL, NULL));
        ExpectState(VMENCRYPTOR_STATE_ENCRYPTED);
    }
    Dictionary *after = LoadConfig();
    char *newKey = Dict_GetString(after, NULL, "dataFileKey");
    EXPECT_STRNE(oldKey, newKey);
    // With no ancestor keys left in the configuration, every file has to open with the current
    // data key alone.
    EXPECT_EQ(nullptr, Dict_GetString(after, NULL, "ancestorDataFileKeys"));
    Dictionary_Free(after);
    free(oldKey);
    free(newKey);
    // Going back to the clear allows the disks to be compared with the originals, which shows that
    // their data came through both rounds.
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_NONE));
    ExpectState(VMENCRYPTOR_STATE_NONE);
}

TEST_F(VMEncryptorVMTest, NothingToDo)
{
    std::string config = ReadFile(Cfg());
    // Starts at 1 so that the 0 expected below must have been written by the call.
    uint64 bytes = 1;
    EXPECT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_GetBytesToReencrypt(Cfg().c_str(), VMENCRYPTOR_STATE_NONE, NULL, NULL,
                                              NULL, NULL, &bytes));
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_NONE));
    // A VM without data encryption has no key to replace, so this succeeds with no ring and leaves
    // the configuration byte for byte as it was.
    EXPECT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_ReencryptVM(Cfg().c_str(), FALSE, NULL, NULL, NULL, NULL, NULL));
    EXPECT_TRUE(config == ReadFile(Cfg()));
}

// What the progress callback was told, one entry per call in both vectors. Calls are counted from
// 1, so the default cancelAt of -1 never matches and the change runs to its end.
struct Progress {
    std::vector<int> percents;
    std::vector<bool> committing;
    int cancelAt = -1;  // the call that answers FALSE
};

Bool Record(void *data, int percent, Bool committing)
{
    Progress *p = (Progress *)data;
    p->percents.push_back(percent);
    p->committing.push_back(committing);
    // The size is taken after the push and so is the number of this call: with cancelAt at 1, the
    // very first call answers FALSE.
    return (int)p->percents.size() != p->cancelAt;
}

TEST_F(VMEncryptorVMTest, ByteCountIsWhatTheChangeReads)
{
    // Disks count by capacity, 2 x 1 MiB = 2097152 bytes, and not by the size of their sparse
    // files. The data files, the configuration and vm.vmsd count by file size.
    uint64 expected = 2 * 1024 * 1024;  // the two disks' capacities
    for (const std::string &name : DataFileNames()) {
        expected += ReadFile(Path(name)).size();
    }
    expected += ReadFile(Cfg()).size() + ReadFile(Path("vm.vmsd")).size();
    uint64 bytes = 0;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_GetBytesToReencrypt(Cfg().c_str(), VMENCRYPTOR_STATE_ENCRYPTED, NULL,
                                              NULL, NULL, auth_, &bytes));
    EXPECT_EQ(expected, bytes);

    Progress progress;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED, Record, &progress));
    ASSERT_FALSE(progress.percents.empty());
    int last = 0;
    // The percentage may stand still but not fall back or pass 100, and the last report is exactly
    // 100, made during the commit.
    for (int percent : progress.percents) {
        EXPECT_LE(last, percent);
        EXPECT_LE(percent, 100);
        last = percent;
    }
    EXPECT_EQ(100, last);
    EXPECT_TRUE(progress.committing.back());
}

TEST_F(VMEncryptorVMTest, CancelBeforeTheCommitLeavesTheVMAsItWas)
{
    std::string config = ReadFile(Cfg());
    std::set<std::string> listing = Listing();
    // Cancelled at each answer before the commit (after a data file, inside a disk
    // conversion), until the answers reach the commit, where a cancel has no effect.
    int cancelled = 0;
    // Has no upper bound of its own: each cancelled round leaves the VM unchanged, so the next one
    // repeats the same reports and gets one further, until the cancelled answer falls in the
    // commit.
    for (int at = 1;; at++) {
        Progress progress;
        progress.cancelAt = at;
        VMEncryptorError err = SetState(VMENCRYPTOR_STATE_ENCRYPTED, Record, &progress);
        // Reports are counted from 1 and the vector from 0, so this is the phase in which the
        // FALSE was given. Once the commit has begun, the answer is ignored and the change
        // succeeds.
        if (progress.committing[at - 1]) {
            EXPECT_EQ(VMENCRYPTOR_SUCCESS, err);
            break;
        }
        cancelled++;
        EXPECT_EQ(VMENCRYPTOR_ERR_CANCELLED, err) << "cancelled at " << at;
        // No report from the commit may follow a cancel.
        EXPECT_FALSE(progress.committing.back());
        EXPECT_TRUE(config == ReadFile(Cfg()));
        // The same listing as before means that the new copies made so far were removed.
        EXPECT_EQ(listing, Listing());
        ExpectDataFilesAsMade();
        ExpectDisksAsMade();
    }
    EXPECT_LE(6, cancelled);  // four data files and two disks
}

TEST_F(VMEncryptorVMTest, RefusedBeforeAnyFileIsOpened)
{
    std::string config = ReadFile(Cfg());
    LogCapture log;
    // Each row has one thing wrong: the first an existing configuration but no ring, the second a
    // good ring but no file.
    const struct {
        const char *name;
        std::string path;
        VMEncryptorCryptoState target;
        KeySafeUserRing *auth;
        VMEncryptorError code;
    } cases[] = {
        {"no keys for an encrypted target", Cfg(), VMENCRYPTOR_STATE_ENCRYPTED, NULL,
         VMENCRYPTOR_ERR_BAD_PARAMETER},
        {"no configuration", Path("missing.rux"), VMENCRYPTOR_STATE_ENCRYPTED, auth_,
         VMENCRYPTOR_ERR_DICTIONARY},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.code, VMEncryptor_SetCryptoState(c.path.c_str(), c.target, NULL, NULL, NULL,
                                                     c.auth, NULL, NULL))
            << c.name;
    }
    EXPECT_TRUE(config == ReadFile(Cfg()));
}

TEST_F(VMEncryptorVMTest, WrongKeysAndDamagedConfigurationsChangeNothing)
{
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED));
    std::string config = ReadFile(Cfg());
    std::set<std::string> listing = Listing();
    // A well-formed ring with another passphrase, so it is the unlocking that fails and not the
    // reading of the ring. Both the state change and the reencryption have to stop there.
    KeySafeUserRing *wrong = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&wrong));
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(wrong, "guess", "AES-128"));
    LogCapture log;
    EXPECT_EQ(VMENCRYPTOR_ERR_UNLOCK,
              VMEncryptor_SetCryptoState(Cfg().c_str(), VMENCRYPTOR_STATE_NONE, NULL, NULL, wrong,
                                         NULL, NULL, NULL));
    EXPECT_EQ(VMENCRYPTOR_ERR_UNLOCK,
              VMEncryptor_ReencryptVM(Cfg().c_str(), FALSE, NULL, NULL, wrong, NULL, NULL));
    KeySafeUserRing_Destroy(wrong);
    EXPECT_TRUE(config == ReadFile(Cfg()));

    // A damaged key safe, data-file key or ancestor ring in a configuration.
    std::string lockedText = ReadFile(Cfg());
    size_t safe = lockedText.find("encryption.keySafe = \"");
    ASSERT_NE(std::string::npos, safe);
    std::string brokenSafe = lockedText;
    // The searched text is 22 characters long, so offset 30 is the ninth character of the value,
    // well inside the key safe. Flipping its lowest bit changes that one character and leaves the
    // rest of the file alone.
    brokenSafe[safe + 30] ^= 1;
    vm_.write("vm.rux", brokenSafe);
    EXPECT_EQ(VMENCRYPTOR_ERR_UNLOCK, SetState(VMENCRYPTOR_STATE_NONE));
    EXPECT_TRUE(brokenSafe == ReadFile(Cfg()));
    vm_.write("vm.rux", lockedText);
    const struct {
        const char *entry;
        VMEncryptorError code;
    } damages[] = {
        {"dataFileKey", VMENCRYPTOR_ERR_CRYPTO},
        {"ancestorDataFileKeys", VMENCRYPTOR_ERR_KEY_LOCATOR},
    };
    // The bad entry is set in the unlocked dictionary and written back, so the lock still opens
    // and the error comes from the entry itself, not from unlocking.
    for (const auto &d : damages) {
        Dictionary *dict = LoadConfig();
        Dict_SetString(dict, "not a key", "%s", d.entry);
        ASSERT_TRUE(Dictionary_Write(dict, Cfg().c_str()));
        Dictionary_Free(dict);
        // Read back after the write, since this text, and not lockedText, is what the refused
        // change must leave alone.
        std::string damaged = ReadFile(Cfg());
        EXPECT_EQ(d.code, SetState(VMENCRYPTOR_STATE_NONE)) << d.entry;
        EXPECT_TRUE(damaged == ReadFile(Cfg())) << d.entry;
        EXPECT_EQ(listing, Listing()) << d.entry;
        // Puts the good configuration back, so that the next row has only its own damage.
        vm_.write("vm.rux", lockedText);
    }

    // A configuration that is not one at all.
    ombrix::test::TempDir other;
    std::string junk = other.write("vm.rux", std::string("\x01\x02garbage = = \"", 14));
    // Any error will do here; what matters is that the text is not accepted as a configuration.
    EXPECT_NE(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetCryptoState(junk.c_str(), VMENCRYPTOR_STATE_ENCRYPTED, NULL, NULL,
                                         NULL, auth_, NULL, NULL));
}

// A commit killed at each of its steps leaves a VM that opens with the keys on disk: the next
// change settles it, and decrypting it gives back every byte.
TEST_F(VMEncryptorVMTest, KilledCommitLeavesAVMThatOpens)
{
    // Lives in the child process. commitCalls counts only reports made during the commit, and the
    // kill comes when it reaches killAt.
    struct Killer {
        int commitCalls = 0;
        int killAt = 0;
    };
    std::string pristine = ReadFile(Cfg());
    // Moves the kill one commit report further each round and ends when killAt is larger than
    // their number, so that the child finishes.
    for (int killAt = 1;; killAt++) {
        SCOPED_TRACE("killed at commit step " + std::to_string(killAt));
        // The change runs in a child process, so SIGKILL ends only that one. No cleanup code runs
        // in it, and the parent finds the files just as they were at that moment.
        int status = ombrix::test::RunInChild([&] {
            Killer killer;
            killer.killAt = killAt;
            VMEncryptorProgressFunc kill = [](void *data, int, Bool committing) -> Bool {
                Killer *k = (Killer *)data;
                // The short circuit keeps reports before the commit out of the count: with killAt
                // at 1, the child dies at the first commit report, however many came earlier.
                if (committing && ++k->commitCalls == k->killAt) {
                    raise(SIGKILL);
                }
                return TRUE;
            };
            return SetState(VMENCRYPTOR_STATE_ENCRYPTED, kill, &killer) == VMENCRYPTOR_SUCCESS
                       ? 0
                       : 1;
        });
        bool killed = WIFSIGNALED(status);
        // An exit status exists only for a child that ended by itself, and then the change must
        // have succeeded.
        if (!killed) {
            ASSERT_EQ(0, WEXITSTATUS(status));
        }
        // Every data file opens with the key the configuration names, after the recovery.
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED));
        // Besides the keys and data, this checks that the recovery left no working files behind.
        ExpectState(VMENCRYPTOR_STATE_ENCRYPTED);
        // Decrypting compares the disks with the originals and also brings the VM back to the
        // state from which the next round starts.
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_NONE));
        ExpectState(VMENCRYPTOR_STATE_NONE);
        // Checked only here, so that the round without a kill goes through the same checks as the
        // others.
        if (!killed) {
            break;
        }
    }
}

}  // namespace
