// Changing a VM's encryption, killed just before each call that changes one of its files:
// the snapshot's configuration reads, the change done again runs to its end and leaves every data file, the configuration and
// the disks as a change that was never stopped does.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

// The kill points of one change are shared among this many cases (one each of every
// kShards calls), so that each case ends well within a test's time limit on a busy machine.
constexpr int kShards = 4;

class VMEncryptorKillPointTest : public VMBundleTest, public ::testing::WithParamInterface<int> {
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

    // TRUE once a file of model's differs in folder or is gone: the change's commit began.
    static bool ModelFileChanged(const std::string &model, const std::string &folder)
    {
        for (const auto &entry : std::filesystem::directory_iterator(model)) {
            std::string live = folder + "/" + entry.path().filename().string();
            if (!std::filesystem::exists(live) ||
                ombrix::test::ReadFile(live) != ombrix::test::ReadFile(entry.path().string())) {
                return true;
            }
        }
        return false;
    }

    // Kills the change to target at every call of this case's shard on a copy of the VM as it
    // is now; with sampled, at every call from a few before the first that changes one of the
    // VM's files on, and at every fourth before them (those only make new copies).
    void KillAtEveryCallOf(VMEncryptorCryptoState target, bool sampled = false)
    {
        KillPointDir model;
        ombrix::test::CopyTree(vm_.path(), model.file("vm"));
        FileLockSetSleeper([](uint32) {});
        int commitFrom = 1;
        if (sampled) {
            commitFrom = 0;
            KillAtEveryCall(
                model.file("vm"), vm_.path(),
                [&] { return SetState(target) == VMENCRYPTOR_SUCCESS ? 0 : 1; },
                [&](const KillPointRun &run) {
                    if (commitFrom == 0 && ModelFileChanged(model.file("vm"), vm_.path())) {
                        commitFrom = run.point;
                    }
                },
                5000, [&](int point) { return commitFrom == 0 && point % 8 == 1; });
            ASSERT_GT(commitFrom, 0);
            commitFrom = std::max(1, commitFrom - 8);
        }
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
            },
            5000, [&](int point) {
                return point % kShards == GetParam() && (point >= commitFrom || point % 4 == 1);
            });
        FileLockSetSleeper(NULL);
        EXPECT_GT(points, 10);
    }
};

TEST_P(VMEncryptorKillPointTest, EncryptingAVM)
{
    KillAtEveryCallOf(VMENCRYPTOR_STATE_ENCRYPTED);
}

TEST_P(VMEncryptorKillPointTest, DecryptingAVM)
{
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, SetState(VMENCRYPTOR_STATE_ENCRYPTED));
    KillAtEveryCallOf(VMENCRYPTOR_STATE_NONE, true);
}

INSTANTIATE_TEST_SUITE_P(Shards, VMEncryptorKillPointTest, ::testing::Range(0, kShards));

}  // namespace
