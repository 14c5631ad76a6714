// Progress and the two-phase rewrite of a VM's data files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "crypto.h"
#include "encFile.h"
#include "fileIO.h"
#include "syscallTrace.h"
#include "testSupport.h"
#include "vmEncryptorInt.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::TempDir;

// What the progress callback was told, one entry per call in both vectors. With cancelAt at -1 no
// call is refused, since call numbers start at 0.
struct Calls {
    std::vector<int> percents;
    std::vector<bool> committing;
    int cancelAt = -1;  // the call (counted from 0) that answers FALSE
};

Bool Record(void *data, int percent, Bool committing)
{
    Calls *calls = (Calls *)data;
    calls->percents.push_back(percent);
    calls->committing.push_back(committing);
    // The entry is already added, so size - 1 is this call's number. With cancelAt 1 the first
    // call compares 0 and goes on; the second compares 1 and answers FALSE.
    return (int)calls->percents.size() - 1 != calls->cancelAt;
}

TEST(VMEncryptorProgress, PercentIsTruncatedCappedAndCancelOnlyBeforeTheCommit)
{
    Calls calls;
    VMEncryptorReencryptState state = {};
    state.progressFunc = Record;
    state.progressData = &calls;
    state.progressTotal = 300;
    // Bytes add up over the steps with a total of 300: 1 gives 0.33 and is cut to 0, 3 gives 1,
    // 200 gives 66.7 and is cut to 66, 300 gives 100. The last step reaches 350, about 116
    // percent, and is reported as 100.
    const struct {
        uint64 bytes;
        Bool committing;
        int percent;
    } steps[] = {{1, FALSE, 0}, {2, FALSE, 1}, {197, FALSE, 66}, {100, TRUE, 100}, {50, TRUE, 100}};
    for (const auto &s : steps) {
        state.committing = s.committing;
        EXPECT_TRUE(VMEncryptorReportProgress(&state, s.bytes));
        EXPECT_EQ(s.percent, calls.percents.back()) << s.bytes;
    }
    // The cap applies to the percentage alone; the byte count runs past the total.
    EXPECT_EQ(350u, state.progressDone);

    // Set to the number of calls so far, so that the very next call is the one refused. During the
    // commit that answer is ignored, because files are already being replaced; before it, the
    // refusal is passed on.
    calls.cancelAt = (int)calls.percents.size();
    state.committing = TRUE;
    EXPECT_TRUE(VMEncryptorReportProgress(&state, 0));
    calls.cancelAt = (int)calls.percents.size();
    state.committing = FALSE;
    EXPECT_FALSE(VMEncryptorReportProgress(&state, 0));

    // Without a callback the bytes are still counted and the work goes on. The total is 0 here, so
    // this also covers a state with nothing to divide by.
    VMEncryptorReencryptState silent = {};
    EXPECT_TRUE(VMEncryptorReportProgress(&silent, 10));
    EXPECT_EQ(10u, silent.progressDone);
}

// A disk operation reports how far it is as done out of total, in units of its own. This is scaled
// to diskSize, and only the growth since the last report is added to the overall count.
TEST(VMEncryptorProgress, DiskProgressReportsOnlyWhatIsNew)
{
    Calls calls;
    VMEncryptorReencryptState state = {};
    state.progressFunc = Record;
    state.progressData = &calls;
    state.progressTotal = 1000;
    EXPECT_TRUE(VMEncryptorDiskProgress(&state, 5, 10));
    EXPECT_EQ(0u, state.progressDone);  // no disk size known: nothing reported
    EXPECT_TRUE(calls.percents.empty());

    state.diskSize = 1000;
    // With a size of 1000, 1/4 gives 250, and the same report again adds nothing. 3/4 adds 500 to
    // reach 750, and 9/8 would be 1125 but is held at the disk's size, adding 250.
    const struct {
        uint64 done, total, reported;
    } steps[] = {{1, 4, 250}, {1, 4, 250}, {3, 4, 750}, {9, 8, 1000}};
    for (const auto &s : steps) {
        EXPECT_TRUE(VMEncryptorDiskProgress(&state, s.done, s.total));
        EXPECT_EQ(s.reported, state.progressDone) << s.done << "/" << s.total;
        EXPECT_EQ(s.reported, state.diskReported);
    }
}

// Works on two loose files and a hand-filled state, without a configuration or disks. The calls
// under test form a sequence: create the array, start (write the copies), commit (swap them in),
// settle (accept the result), free. Freeing without settling goes back to the originals.
class VMEncryptorDataFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sizes are 5012 and 70014 bytes; the second is large enough for the recovery test to
        // cut and damage it well behind its header.
        contents_ = {"nvram bytes " + std::string(5000, 'n'), "suspend state " +
                                                                  std::string(70000, 's')};
        paths_ = {dir_.write("vm.nvram", contents_[0]), dir_.write("vm.vmss", contents_[1])};
        const CryptoCipher *cipher = NULL;
        ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
        ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key_));
        state_.progressFunc = Record;
        state_.progressData = &calls_;
        // Any total above 0 will do: these tests look at the byte count and at cancelling, not at
        // the percentages.
        state_.progressTotal = 1;
    }
    void TearDown() override { CryptoKey_Free(key_); }

    std::set<std::string> Listing()
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Entries for the two files and one to skip.
    VMEncryptorDataFile *Array()
    {
        // The NULL in the middle keeps its place: files[0] is the NVRAM file, files[1] is skipped
        // and files[2] is the suspended state. Later calls therefore take a count of 3, not 2.
        const char *paths[] = {paths_[0].c_str(), NULL, paths_[1].c_str()};
        VMEncryptorDataFile *files = NULL;
        EXPECT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorCreateDataFileReencryptArray(paths, 3, &files));
        return files;
    }

    // One complete change, from the first copy to the accepted result. state_ is reused, so
    // progressDone goes on counting over several changes in one test.
    void Change(VMEncryptorCryptoState from, VMEncryptorCryptoState to, CryptoKey *oldKey,
                CryptoKey *newKey)
    {
        state_.currentState = from;
        state_.targetState = to;
        state_.currentDataKey = oldKey;
        state_.newDataKey = newKey;
        VMEncryptorDataFile *files = Array();
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorReencryptDataFilesStart(&state_, files, 3));
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorReencryptDataFilesCommit(&state_, files, 3));
        // Must come before the free, which would otherwise take the committed files for unfinished
        // work and restore the originals.
        VMEncryptorSettleDataFiles(files, 3);
        VMEncryptorFreeDataFileArray(files, 3);
    }

    TempDir dir_;
    std::vector<std::string> contents_;
    std::vector<std::string> paths_;
    // Owned by the fixture; the tests lend it to state_ and must not free it.
    CryptoKey *key_ = NULL;
    Calls calls_;
    VMEncryptorReencryptState state_ = {};
};

// Goes from plain to encrypted and back. The folder's listing must be the same after both changes,
// so neither copies nor moved originals stay. Progress counts the plain sizes twice: 2 * (5012 +
// 70014) = 150052.
TEST_F(VMEncryptorDataFilesTest, EncryptAndDecryptGiveTheOriginalsBack)
{
    const std::set<std::string> names = Listing();
    Change(VMENCRYPTOR_STATE_NONE, VMENCRYPTOR_STATE_ENCRYPTED, NULL, key_);
    for (size_t i = 0; i < paths_.size(); i++) {
        EXPECT_EQ(FILEIO_SUCCESS, EncFile_IsEncrypted(paths_[i].c_str()));
        EXPECT_NE(contents_[i], ReadFile(paths_[i]));
    }
    EXPECT_EQ(names, Listing());
    // Each file counts once when started and once when committed.
    EXPECT_EQ(2 * (contents_[0].size() + contents_[1].size()), state_.progressDone);

    // The key changes sides: it now opens the old contents, and no new key means the result is
    // plain.
    Change(VMENCRYPTOR_STATE_ENCRYPTED, VMENCRYPTOR_STATE_NONE, key_, NULL);
    for (size_t i = 0; i < paths_.size(); i++) {
        EXPECT_EQ(contents_[i], ReadFile(paths_[i]));
    }
    EXPECT_EQ(names, Listing());
}

// Only the start is run, since that is where the choice is made. A state change that keeps the
// data-file key leaves the files alone, even if it changes how the disks are treated.
TEST_F(VMEncryptorDataFilesTest, UnchangedKeyRewritesNothing)
{
    // Of these pairs only the last goes from plain to encrypted data files and needs a rewrite.
    // The second and third move between states that both encrypt the data files.
    const struct {
        VMEncryptorCryptoState from, to;
        Bool force;
        bool rewritten;
    } cases[] = {
        {VMENCRYPTOR_STATE_NONE, VMENCRYPTOR_STATE_NONE, FALSE, false},
        {VMENCRYPTOR_STATE_ENCRYPTED, VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED, FALSE, false},
        {VMENCRYPTOR_STATE_OBFUSCATED, VMENCRYPTOR_STATE_ENCRYPTED, FALSE, false},
        {VMENCRYPTOR_STATE_NONE, VMENCRYPTOR_STATE_OBFUSCATED, FALSE, true},
    };
    for (const auto &c : cases) {
        state_.currentState = c.from;
        state_.targetState = c.to;
        state_.forceNewDataKey = c.force;
        state_.newDataKey = key_;
        // The files on disk are plain in every row; the states in state_ alone steer the decision.
        VMEncryptorDataFile *files = Array();
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorReencryptDataFilesStart(&state_, files, 3));
        // rekey is set when a copy has been started for the file, so it tells whether a rewrite is
        // planned.
        EXPECT_EQ(c.rewritten, files[0].rekey != NULL) << c.from << "->" << c.to;
        // Drops the uncommitted copy, so that the next row starts from the same files.
        VMEncryptorFreeDataFileArray(files, 3);
        EXPECT_EQ(contents_[0], ReadFile(paths_[0]));
    }
}

TEST_F(VMEncryptorDataFilesTest, CancelBeforeTheCommitLeavesNoCopy)
{
    const std::set<std::string> names = Listing();
    state_.currentState = VMENCRYPTOR_STATE_NONE;
    state_.targetState = VMENCRYPTOR_STATE_ENCRYPTED;
    state_.newDataKey = key_;
    // Lets the first progress call pass and refuses the second, so that the cancel arrives when a
    // copy already exists.
    calls_.cancelAt = 1;
    VMEncryptorDataFile *files = Array();
    EXPECT_EQ(VMENCRYPTOR_ERR_CANCELLED, VMEncryptorReencryptDataFilesStart(&state_, files, 3));
    EXPECT_NE(names, Listing());  // the copies stand beside the files until released
    // The array must be freed after a failed start too: this is what removes the copies.
    VMEncryptorFreeDataFileArray(files, 3);
    EXPECT_EQ(names, Listing());
    EXPECT_EQ(contents_[0], ReadFile(paths_[0]));
    EXPECT_EQ(contents_[1], ReadFile(paths_[1]));
}

// The files are committed in array order, so the NVRAM file has been replaced by the time the
// second one fails. The commit has to undo that itself.
TEST_F(VMEncryptorDataFilesTest, FailedCommitRestoresTheFilesAlreadyReplaced)
{
    state_.currentState = VMENCRYPTOR_STATE_NONE;
    state_.targetState = VMENCRYPTOR_STATE_ENCRYPTED;
    state_.newDataKey = key_;
    VMEncryptorDataFile *files = Array();
    // The start has to succeed first; the obstacle is put in place afterwards so that it hits the
    // commit alone.
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorReencryptDataFilesStart(&state_, files, 3));
    // A folder where the second original would be moved aside makes its commit fail.
    dir_.write("vm.vmss.orig/blocker", "x");

    EXPECT_EQ(VMENCRYPTOR_ERR_FILE_IO, VMEncryptorReencryptDataFilesCommit(&state_, files, 3));
    // Read before the array is freed, so it is the failed commit that restored the files and not
    // the release.
    EXPECT_EQ(contents_[0], ReadFile(paths_[0]));
    EXPECT_EQ(contents_[1], ReadFile(paths_[1]));
    VMEncryptorFreeDataFileArray(files, 3);
    std::set<std::string> after = Listing();
    EXPECT_EQ(0u, after.count("vm.nvram.orig"));
    // The remaining vm.vmss.orig is the folder the test made.
    EXPECT_EQ((std::set<std::string>{"vm.nvram", "vm.vmss", "vm.vmss.orig"}), after);
}

TEST_F(VMEncryptorDataFilesTest, RollBackAfterACommitRestoresEveryOriginal)
{
    state_.currentState = VMENCRYPTOR_STATE_NONE;
    state_.targetState = VMENCRYPTOR_STATE_ENCRYPTED;
    state_.newDataKey = key_;
    VMEncryptorDataFile *files = Array();
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorReencryptDataFilesStart(&state_, files, 3));
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorReencryptDataFilesCommit(&state_, files, 3));
    // Shows that the commit really replaced the file; otherwise the checks below would pass
    // without any roll-back.
    EXPECT_EQ(FILEIO_SUCCESS, EncFile_IsEncrypted(paths_[0].c_str()));
    // The configuration naming the new key was not written: releasing goes back.
    VMEncryptorFreeDataFileArray(files, 3);
    EXPECT_EQ(contents_[0], ReadFile(paths_[0]));
    EXPECT_EQ(contents_[1], ReadFile(paths_[1]));
    EXPECT_EQ((std::set<std::string>{"vm.nvram", "vm.vmss"}), Listing());
}

// An interrupted commit leaves "<file>.orig" beside a file that may be cut short after a
// whole header: the original goes only once the file reads back to its end.
TEST_F(VMEncryptorDataFilesTest, RecoveryKeepsTheOriginalUntilTheFileReadsBackWhole)
{
    // Leaves an encrypted vm.vmss, from which the whole, cut and damaged versions below are made.
    Change(VMENCRYPTOR_STATE_NONE, VMENCRYPTOR_STATE_ENCRYPTED, NULL, key_);
    const std::string whole = ReadFile(paths_[1]);
    // Takes off the last 4096 bytes: the header is intact and the loss shows only when the file is
    // read to its end.
    const std::string cut = whole.substr(0, whole.size() - 4096);
    // A byte of the middle changed, whatever it was: encrypted bytes are random.
    std::string flipped = whole;
    flipped[whole.size() / 2] ^= 0x5a;
    // One starting position of file and original with the expected outcome. The strings are
    // pointed to, so that NULL can stand for a missing file.
    struct Case {
        const char *name;
        const std::string *file;      // NULL: missing
        const std::string *original;  // what "<file>.orig" holds
        const std::string *left;      // what the file holds afterwards
        bool originalStays;
    };
    // A file that reads back whole wins and its original is deleted. If it does not, a readable
    // original takes its place. If neither reads, both are left alone. In the row with the whole
    // file the original is cut, so that keeping the file can be told from restoring it.
    const Case cases[] = {
        {"file cut short", &cut, &whole, &whole, false},
        {"file damaged inside", &flipped, &whole, &whole, false},
        {"file missing", NULL, &whole, &whole, false},
        {"file whole", &whole, &cut, &whole, false},
        {"neither reads", &cut, &flipped, &cut, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left; removing a file that is not there is no error.
        std::filesystem::remove(paths_[1]);
        if (c.file != NULL) {
            dir_.write("vm.vmss", *c.file);
        }
        dir_.write("vm.vmss.orig", *c.original);
        const char *paths[] = {paths_[1].c_str()};
        VMEncryptorDataFile *files = NULL;
        ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorCreateDataFileReencryptArray(paths, 1, &files));
        // Success is expected in the last row as well: finding nothing readable is not reported as
        // an error, and the remaining original is the sign of it.
        EXPECT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorRecoverDataFiles(key_, files, 1));
        VMEncryptorFreeDataFileArray(files, 1);
        EXPECT_TRUE(ReadFile(paths_[1]) == *c.left);
        EXPECT_EQ(c.originalStays, Listing().count("vm.vmss.orig") == 1);
    }

    // A restore that cannot be made durable is reported, and the original stays.
    dir_.write("vm.vmss", cut);
    dir_.write("vm.vmss.orig", whole);
    const char *paths[] = {paths_[1].c_str()};
    VMEncryptorDataFile *files = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorCreateDataFileReencryptArray(paths, 1, &files));
    {
        // The recorder lives in a block of its own, so that the forced failure ends before the
        // array is freed and the result is read.
        ombrix::test::SyscallRecorder calls;
        calls.trace().failFsyncOf = "vm.vmss.orig";
        EXPECT_EQ(VMENCRYPTOR_ERR_FILE_IO, VMEncryptorRecoverDataFiles(key_, files, 1));
    }
    VMEncryptorFreeDataFileArray(files, 1);
    // With the original still in place, recovery can be tried again later.
    EXPECT_TRUE(ReadFile(paths_[1] + ".orig") == whole);
}

}  // namespace
