// Changing a VM's encryption, killed just before each call that changes one of its files:
// the snapshot's configuration reads, the change done again runs to its end and leaves every data file, the configuration and
// the disks as a change that was never stopped does.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fileLockInt.h"
#include "killPoint.h"
#include "snapshotRevert.h"
#include "vmBundleFixture.h"

namespace {

using enctest::VMBundleTest;
using ombrix::test::KillAtEveryCall;
using ombrix::test::KillPointDir;
using ombrix::test::KillPointRun;

class VMEncryptorKillPointTest : public VMBundleTest {
protected:
    // The VM's folders on memory-backed storage where the host has it: a change syncs often.
    static void SetUpTestSuite()
    {
        const char *tmp = getenv("TMPDIR");
        savedTmp_ = tmp != NULL ? tmp : "";
        if (access("/dev/shm", W_OK) == 0) {
            setenv("TMPDIR", "/dev/shm", 1);
        }
    }
    static void TearDownTestSuite()
    {
        if (savedTmp_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        }
    }
    static inline std::string savedTmp_;

    void ExpectChanged(VMEncryptorCryptoState state)
    {
        Dictionary *config = LoadConfig();
        ASSERT_NE(nullptr, config);
        EXPECT_EQ(state, VMEncryptorReadCryptoState(config));
        Dictionary_Free(config);
        EXPECT_EQ(VMENCRYPTOR_SUCCESS,
                  VMEncryptor_ValidateVMEncryptedFiles(Cfg().c_str(), auth_, NULL));
        ExpectDataFilesAsMade();
        ExpectNoLeftovers();
        if (!VMEncryptorHasDataEncryption(state)) {
            ExpectDisksAsMade();
        }
    }

    // Kills the change to target at every call on a copy of the VM as it is now.
    void KillAtEveryCallOf(VMEncryptorCryptoState target)
    {
        KillPointDir model;
        ombrix::test::CopyTree(vm_.path(), model.file("vm"));
        FileLockSetSleeper([](uint32) {});
        int points = KillAtEveryCall(
            model.file("vm"), vm_.path(),
            [&] { return SetState(target) == VMENCRYPTOR_SUCCESS ? 0 : 1; },
            [&](const KillPointRun &run) {
                SCOPED_TRACE("killed before call " + std::to_string(run.point));
                if (!run.killed) {
                    EXPECT_EQ(run.exitCode, 0) << "the change failed on its own";
                } else {
                    // The snapshot reads before any retry.
                    char *text = NULL;
                    EXPECT_EQ(0u, SNAPSHOT_ERROR_TYPE(
                                      Snapshot_GetConfig(Cfg().c_str(), NULL, auth_, 1, &text)));
                    free(text);
                    VMEncryptorError err = SetState(target);
                    ASSERT_EQ(VMENCRYPTOR_SUCCESS, err) << "the change done again fails";
                }
                ExpectChanged(target);
            });
        FileLockSetSleeper(NULL);
        EXPECT_GT(points, 10);
    }
};

TEST_F(VMEncryptorKillPointTest, EncryptingAVM)
{
    KillAtEveryCallOf(VMENCRYPTOR_STATE_ENCRYPTED);
}

TEST_F(VMEncryptorKillPointTest, DecryptingAVM)
{
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED));
    KillAtEveryCallOf(VMENCRYPTOR_STATE_NONE);
}

}  // namespace
