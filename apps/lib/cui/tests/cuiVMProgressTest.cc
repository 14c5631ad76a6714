// The two VM progresses over an in-process database whose raw context plays the VM process.
#include <gtest/gtest.h>

#include <string>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiProgressVMBackgroundJobDUDO.h"
#include "cuiProgressVMStatusDUDO.h"
#include "cuiTestDb.h"
#include "unicode.h"

namespace {

using cui::progress::ProgressVMBackgroundJobDUDO;
using cui::progress::ProgressVMStatusDUDO;

const std::string kVM = "/vm/#abc/";

class CuiVMProgressTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
    DudoRet Set(const std::string &rel, const std::string &value)
    {
        return db.Set(kVM + rel, value);
    }
    std::string NewJob()
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_S_OK,
                  Dudo_NewArrayIndex(db.peer, (kVM + "rux/backgroundJob/#").c_str(), rel));
        EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(db.peer, rel, abs));
        std::string job = abs;
        return job.back() == '/' ? job : job + "/";
    }

    ombrix::test::CuiTestDb db{true, MainPoll()};
};

TEST_F(CuiVMProgressTest, ABackgroundJobShowsItsDefaultAsZeroAndEndsOnceWhenRemoved)
{
    std::string job = NewJob();
    ASSERT_EQ(DUDO_S_OK, db.Set(job + "text", "Shrinking"));
    ProgressVMBackgroundJobDUDO::Ref p(new ProgressVMBackgroundJobDUDO(job.c_str()));
    EXPECT_EQ(0, p->GetPercent());
    EXPECT_EQ("Shrinking", std::string(p->GetText().c_str()));
    EXPECT_TRUE(p->IsBackground());
    int finished = 0;
    p->finished.connect([&] { finished++; });
    ASSERT_EQ(DUDO_S_OK, db.Set(job + "progress", "30"));
    ASSERT_TRUE(db.RunUntil([&] { return p->GetPercent() == 30; }));
    p->Cancel();
    EXPECT_EQ("1", db.Get(job + "cancel"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(db.peer, job.c_str()));
    ASSERT_TRUE(db.RunUntil([&] { return finished == 1; }));
    // Its registrations went with it: a new element at the same place is not followed.
    EXPECT_TRUE(p->IsDone());
    p->Cancel();
    EXPECT_EQ(1, finished);
}

TEST_F(CuiVMProgressTest, AJobBuiltForAMissingElementIsDoneAtOnce)
{
    ProgressVMBackgroundJobDUDO::Ref p(
        new ProgressVMBackgroundJobDUDO((kVM + "rux/backgroundJob/#9/").c_str()));
    EXPECT_TRUE(p->IsDone());
}

TEST_F(CuiVMProgressTest, TheBusyValuesAreFollowedOnlyWhileBusy)
{
    ASSERT_EQ(DUDO_S_OK, Set("status", "busy"));
    ASSERT_EQ(DUDO_S_OK, Set("status/busy/progress", "20"));
    ASSERT_EQ(DUDO_S_OK, Set("status/busy/allowCancel", "1"));
    ProgressVMStatusDUDO::Ref p(new ProgressVMStatusDUDO(kVM.c_str()));
    EXPECT_EQ(20, p->GetPercent());
    EXPECT_TRUE(p->IsCancellable());
    EXPECT_TRUE(p->IsBlocking());
    ASSERT_EQ(DUDO_S_OK, Set("status/busy/text", "Reverting"));
    ASSERT_TRUE(db.RunUntil([&] { return p->GetText() == "Reverting"; }));
    ASSERT_EQ(DUDO_S_OK, Set("status", "running"));
    int emitted = 0;
    p->percentChanged.connect([&] { emitted++; });
    ASSERT_EQ(DUDO_S_OK, Set("status", "busy"));
    ASSERT_EQ(DUDO_S_OK, Set("status/busy/progress", "70"));
    ASSERT_TRUE(db.RunUntil([&] { return emitted > 0; }));
    EXPECT_EQ(70, p->GetPercent());
    p->Finish();
}

TEST_F(CuiVMProgressTest, ACancelAfterTheBusyStateEndedIsReportedAsTooLate)
{
    ASSERT_EQ(DUDO_S_OK, Set("status", "busy"));
    ProgressVMStatusDUDO::Ref p(new ProgressVMStatusDUDO(kVM.c_str()));
    std::string reported;
    p->errorReported.connect([&](const utf::string &text) { reported = text.c_str(); });
    ASSERT_EQ(DUDO_S_OK, Set("status", "running"));
    p->Cancel();
    ASSERT_TRUE(db.RunUntil([&] { return !reported.empty(); }));
    EXPECT_EQ("The operation completed before you cancelled it.", reported);
    p->Finish();
}

TEST_F(CuiVMProgressTest, TwoCancelsCommitInFreshTransactions)
{
    ASSERT_EQ(DUDO_S_OK, Set("status", "busy"));
    ProgressVMStatusDUDO::Ref p(new ProgressVMStatusDUDO(kVM.c_str()));
    std::string reported;
    p->errorReported.connect([&](const utf::string &text) { reported = text.c_str(); });
    p->Cancel();
    ASSERT_TRUE(db.RunUntil([&] { return db.Get(kVM + "status/busy/cancel") == "1"; }));
    // The VM process takes the request and clears it.
    ASSERT_EQ(DUDO_S_OK, Set("status/busy/cancel", "0"));
    ASSERT_TRUE(db.RunUntil([&] { return db.Get(kVM + "status/busy/cancel") == "0"; }));
    ASSERT_EQ(DUDO_S_OK, Set("status/busy/progress", "5"));
    ASSERT_TRUE(db.RunUntil([&] { return p->GetPercent() == 5; }));
    p->Cancel();
    ASSERT_TRUE(db.RunUntil([&] { return db.Get(kVM + "status/busy/cancel") == "1"; }));
    EXPECT_EQ("", reported);
    p->Finish();
    p->Cancel();
}

}  // namespace
