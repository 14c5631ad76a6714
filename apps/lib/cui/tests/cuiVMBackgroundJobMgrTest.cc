// A VM's background jobs over an in-process database whose raw context plays the VM process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiProgressMgr.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMBackgroundJobMgr.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";

struct JobNode {
    const char *percent;  // null: no "progress/" node
    const char *text;
};

class CuiVMBackgroundJobMgrTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }

    // A new element with its nodes in one transaction; its absolute path.
    std::string AddJob(const JobNode &node)
    {
        std::vector<std::pair<std::string, std::string>> fields;
        if (node.percent != nullptr) {
            fields.emplace_back("progress", node.percent);
        }
        fields.emplace_back("text", node.text);
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_S_OK,
                  Dudo_NewArrayIndex(db.peer, (kVM + "rux/backgroundJob/#").c_str(), rel));
        EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(db.peer, rel, abs));
        std::string job = abs;
        job += job.back() == '/' ? "" : "/";
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
        for (const auto &[name, value] : fields) {
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(db.peer, (job + name).c_str(), value.c_str()));
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
        return job;
    }

    cui::VMBackgroundJobMgr &Mgr() { return *vm.GetBackgroundJobMgr(); }
    size_t Progresses() { return vm.GetProgressMgr()->GetProgresses().size(); }
    bool Settle(const std::function<bool()> &done) { return db.RunUntil(done); }

    ombrix::test::CuiTestDb db{true, MainPoll()};
    cui::VM vm{kVM.c_str()};
};

TEST_F(CuiVMBackgroundJobMgrTest, WithoutJobsTheProgressIsMinusOneAndTheTextsEmpty)
{
    EXPECT_EQ(-1, Mgr().GetProgress());
    EXPECT_EQ("", std::string(Mgr().GetDescription(false).c_str()));
    EXPECT_EQ("", std::string(Mgr().GetDescription(true).c_str()));
    EXPECT_EQ("", std::string(Mgr().GetTooltip().c_str()));
}

TEST_F(CuiVMBackgroundJobMgrTest, JobsPresentAtCreationAreListedWithTheirMeanAndTexts)
{
    AddJob({"30", "Shrinking"});
    AddJob({"45", "Copying"});
    ASSERT_TRUE(Settle([] { return true; }));
    ASSERT_TRUE(Settle([&] { return Mgr().GetProgress() == 37; }));
    EXPECT_EQ("Shrinking / Copying", std::string(Mgr().GetDescription(false).c_str()));
    EXPECT_EQ("Shrinking... 30% / Copying... 45%", std::string(Mgr().GetDescription(true).c_str()));
    EXPECT_EQ("Shrinking... 30% complete\nCopying... 45% complete",
              std::string(Mgr().GetTooltip().c_str()));
    EXPECT_EQ(2u, Progresses());
}

TEST_F(CuiVMBackgroundJobMgrTest, AddingAJobIsSilentWhileItsChangesAndItsRemovalEmit)
{
    int changes = 0;
    Mgr().mJobsChanged.connect([&] { changes++; });
    std::string job = AddJob({nullptr, "Shrinking"});
    ASSERT_TRUE(Settle([&] { return Mgr().GetProgress() == 0; }));
    EXPECT_EQ(0, changes);
    EXPECT_EQ("Shrinking", std::string(Mgr().GetDescription(false).c_str()));

    ASSERT_EQ(DUDO_S_OK, db.Set(job + "progress", "40"));
    ASSERT_TRUE(Settle([&] { return Mgr().GetProgress() == 40; }));
    EXPECT_EQ(1, changes);
    EXPECT_EQ("Shrinking... 40% complete", std::string(Mgr().GetTooltip().c_str()));

    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(db.peer, job.c_str()));
    ASSERT_TRUE(Settle([&] { return Mgr().GetProgress() == -1; }));
    EXPECT_EQ(2, changes);
    EXPECT_EQ(0u, Progresses());

    // The path is free again: a job that comes back there is listed anew.
    ASSERT_EQ(DUDO_S_OK, db.Set(job + "progress", "10"));
    ASSERT_TRUE(Settle([&] { return Mgr().GetProgress() == 10; }));
}

TEST_F(CuiVMBackgroundJobMgrTest, OtherProgressesOfTheVMAreNotJobs)
{
    Mgr();
    cui::progress::ProgressCustom::Ref other(new cui::progress::ProgressCustom(false, false));
    vm.GetProgressMgr()->AddProgress(other);
    EXPECT_EQ(-1, Mgr().GetProgress());
    other->SetDone();
}

TEST_F(CuiVMBackgroundJobMgrTest, PercentsOutsideTheRangeCountAsTheirBound)
{
    struct Case {
        std::vector<const char *> percents;
        int mean;
        const char *description;
    };
    const Case cases[] = {
        {{"-5"}, 0, "J... 0%"},
        {{"300"}, 100, "J... 100%"},
        {{"-5", "300"}, 50, "J... 0% / J... 100%"},
        {{"2147483647", "2147483647", "2147483647"}, 100, "J... 100% / J... 100% / J... 100%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        std::vector<std::string> jobs;
        for (const char *percent : c.percents) {
            jobs.push_back(AddJob({percent, "J"}));
        }
        ASSERT_TRUE(Settle([&] { return Mgr().GetDescription(true) == c.description; }));
        EXPECT_EQ(c.mean, Mgr().GetProgress());
        for (const std::string &job : jobs) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(db.peer, job.c_str()));
        }
        ASSERT_TRUE(Settle([&] { return Mgr().GetProgress() == -1; }));
    }
}

TEST_F(CuiVMBackgroundJobMgrTest, ATextThatIsNotUTF8NeitherStopsNorHidesTheJob)
{
    std::string job = AddJob({"20", "ok"});
    ASSERT_TRUE(Settle([&] { return Mgr().GetProgress() == 20; }));
    // The database may refuse the text; either way the job stays listed with a valid text.
    Dudo_Set(db.peer, (job + "text").c_str(), "bad \xC3\x28 \xFF");
    Dudo_Set(db.peer, (job + "progress").c_str(), "25");
    ASSERT_TRUE(Settle([&] { return Mgr().GetProgress() == 25; }));
    utf::string description = Mgr().GetDescription(true);
    EXPECT_TRUE(Unicode_IsBufferValid(description.c_str(), -1, STRING_ENCODING_UTF8));
}

}  // namespace
