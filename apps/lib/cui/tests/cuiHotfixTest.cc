// Hot fix requests of templates made by the host services: the submission word choosing the
// texts read, disabling dropping the submission, and switching between file and e-mail, all
// saved through "savePolicySet" and read back.
#include <string>

#include "cuiHotfix.h"
#include "cuiSubPolicyFixture.h"

namespace {

using cui::policy::Hotfix;

const std::string kHotfix = "policyState/val/policySet/hotFix/";

class CuiHotfixTest : public CuiSubPolicyTest {
protected:
    Hotfix *Fresh()
    {
        mSet = FreshSet();
        return mSet->GetHotfix();
    }
    std::unique_ptr<cui::policy::MVMTPolicySet> mSet;
};

TEST_F(CuiHotfixTest, TheSubmissionWordChoosesTheTypeAndTheTextsRead)
{
    MakeTemplate();
    const struct {
        const char *word;
        Hotfix::SubmissionType type;
        const char *file, *address, *subject;
    } rows[] = {
        {"file", Hotfix::SUBMISSION_FILE, "fixes.txt", "", ""},
        {"email", Hotfix::SUBMISSION_EMAIL, "", "fix@server.example", "Hot fix"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        // The one-of node holds only the texts of the word it names.
        Entries stored = {{"enabled/", "1"}, {"submission/", row.word}};
        if (row.type == Hotfix::SUBMISSION_FILE) {
            stored["submission/file/info/"] = "fixes.txt";
        } else {
            stored["submission/email/addr/"] = "fix@server.example";
            stored["submission/email/subject/"] = "Hot fix";
        }
        Store(kHotfix, stored);
        Hotfix *hotfix = Fresh();
        EXPECT_EQ(S(mSet->GetPolicySetPath()) + "hotFix/", S(hotfix->GetPath()));
        EXPECT_TRUE(hotfix->IsEnabled());
        EXPECT_EQ("Enabled", S(hotfix->GetSummary()));
        EXPECT_EQ(row.type, hotfix->GetSubmissionType());
        EXPECT_EQ(row.file, S(hotfix->GetFileInfo()));
        EXPECT_EQ(row.address, S(hotfix->GetEmailAddress()));
        EXPECT_EQ(row.subject, S(hotfix->GetEmailSubject()));
    }
}

// The schema keeps the submission node unset on a fresh template: no word, type 0.
TEST_F(CuiHotfixTest, WithoutASubmissionWordTheTypeIsNoneAndNoTextIsRead)
{
    MakeTemplate();
    Hotfix *hotfix = Fresh();
    EXPECT_FALSE(hotfix->IsEnabled());
    EXPECT_EQ("Disabled", S(hotfix->GetSummary()));
    EXPECT_EQ(Hotfix::SUBMISSION_NONE, hotfix->GetSubmissionType());
    EXPECT_EQ("", S(hotfix->GetFileInfo()));
    EXPECT_EQ("", S(hotfix->GetEmailAddress()));
    EXPECT_EQ("", S(hotfix->GetEmailSubject()));
}

// Disabling drops the type: only "enabled/" is written and the stored submission stays; a
// re-enabled policy stays at type 0 until a submission setter is called.
TEST_F(CuiHotfixTest, DisablingWritesOnlyTheSwitchAndReEnablingKeepsTypeNone)
{
    MakeTemplate();
    Store(kHotfix, {{"enabled/", "1"},
                    {"submission/", "email"},
                    {"submission/email/addr/", "fix@server.example"},
                    {"submission/email/subject/", "Hot fix"}});
    Hotfix *hotfix = Fresh();
    hotfix->SetEnabled(false);
    EXPECT_EQ(Hotfix::SUBMISSION_NONE, hotfix->GetSubmissionType());
    // The stored submission is changed under the policy: a write of the policy would undo it.
    Store(kHotfix, {{"submission/", "file"}, {"submission/file/info/", "other.txt"}});
    SaveWith(hotfix, kHotfix);
    EXPECT_EQ("0", Get(Node(kHotfix + "enabled")));
    EXPECT_EQ("file", Get(Node(kHotfix + "submission")));
    EXPECT_EQ("other.txt", Get(Node(kHotfix + "submission/file/info")));
    hotfix->SetEnabled(true);
    EXPECT_EQ(Hotfix::SUBMISSION_NONE, hotfix->GetSubmissionType());
    EXPECT_EQ("fix@server.example", S(hotfix->GetEmailAddress()));
}

TEST_F(CuiHotfixTest, SwitchingFromEmailToFileSavesTheFileAndKeepsTheEmailInMemory)
{
    MakeTemplate();
    Store(kHotfix, {{"enabled/", "1"},
                    {"submission/", "email"},
                    {"submission/email/addr/", "fix@server.example"},
                    {"submission/email/subject/", "Hot fix"}});
    Hotfix *hotfix = Fresh();
    hotfix->SetFileSubmission("requests.txt");
    SaveWith(hotfix, kHotfix);
    EXPECT_EQ("1", Get(Node(kHotfix + "enabled")));
    EXPECT_EQ("file", Get(Node(kHotfix + "submission")));
    EXPECT_EQ("requests.txt", Get(Node(kHotfix + "submission/file/info")));
    EXPECT_EQ("fix@server.example", S(hotfix->GetEmailAddress()));
    EXPECT_EQ("Hot fix", S(hotfix->GetEmailSubject()));
    hotfix->SetEmailSubmission("new@server.example", "Please fix");
    SaveWith(hotfix, kHotfix);
    Hotfix *back = Fresh();
    EXPECT_EQ(Hotfix::SUBMISSION_EMAIL, back->GetSubmissionType());
    EXPECT_EQ("new@server.example", S(back->GetEmailAddress()));
    EXPECT_EQ("Please fix", S(back->GetEmailSubject()));
    EXPECT_EQ("", S(back->GetFileInfo()));
}

}  // namespace
