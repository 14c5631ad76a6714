// Progress dialogs of the test UI layer following a progress: its changes, Cancel, its end,
// and a dialog that goes first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiDlgProgress.h"
#include "cuiTestDlgMgr.h"
#include "unicode.h"

namespace {

using ombrix::test::TestDlgMgr;

// A progress the test drives; it counts cancels and tells when it is deleted.
class TestProgress : public cui::progress::Progress {
public:
    using Progress::Finish;
    using Progress::SetCancellable;
    using Progress::SetPercent;
    using Progress::SetText;

    TestProgress(bool *deleted, const char *text) : mDeleted(deleted) { SetText(text); }
    ~TestProgress() override { *mDeleted = true; }
    void Cancel() override { cancels++; }
    bool IsBlocking() const override { return true; }
    bool IsBackground() const override { return false; }
    bool Unconnected() const
    {
        return percentChanged.empty() && textChanged.empty() && cancellableChanged.empty() &&
               finished.empty();
    }

    int cancels = 0;

private:
    bool *mDeleted;
};

class CuiDlgProgressTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        progress = Glib::RefPtr<TestProgress>(new TestProgress(&deleted, "Copying disk"));
    }
    cui::DlgProgress *Show() { return cui::DlgMgr::ShowProgress(&dialogs, progress); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const utf::string &t : dialogs.dialogs().at(0)->texts) {
            out.push_back(t.c_str());
        }
        return out;
    }

    TestDlgMgr dialogs;
    bool deleted = false;
    Glib::RefPtr<TestProgress> progress;
};

TEST_F(CuiDlgProgressTest, TheDialogFollowsTheChangesAnnouncedAfterAttaching)
{
    ASSERT_NE(nullptr, Show());
    ombrix::test::TestDlg &shown = dialogs.dialog(0);
    EXPECT_EQ("progress", shown.kind);
    EXPECT_STREQ("Copying disk", shown.text.c_str());
    EXPECT_TRUE(shown.percents.empty());
    EXPECT_TRUE(shown.texts.empty());
    EXPECT_TRUE(shown.cancellable.empty());

    for (int percent : {10, 0, 50}) {
        progress->SetPercent(percent);
    }
    progress->SetText("Copying disk: 2 of 3");
    progress->SetCancellable(true);
    progress->SetCancellable(false);
    EXPECT_EQ((std::vector<int>{10, 50}), shown.percents);
    EXPECT_EQ((std::vector<std::string>{"Copying disk: 2 of 3"}), Texts());
    EXPECT_EQ((std::vector<bool>{true, false}), shown.cancellable);

    progress->Finish();
    EXPECT_EQ(nullptr, shown.dlg);
    EXPECT_TRUE(progress->Unconnected());
}

TEST_F(CuiDlgProgressTest, CancelHidesTheDialogUntilTheProgressEnds)
{
    Show();
    progress->SetCancellable(true);
    ASSERT_TRUE(dialogs.Answer(0, 0));
    EXPECT_EQ(1, progress->cancels);
    EXPECT_TRUE(dialogs.dialog(0).hidden);
    ASSERT_NE(nullptr, dialogs.dialog(0).dlg);
    progress->SetPercent(90);
    progress->Finish();
    EXPECT_EQ(nullptr, dialogs.dialog(0).dlg);
    EXPECT_EQ(1, progress->cancels);
}

// A progress that never ends: the manager goes and closes the dialog; the progress runs on
// and its later signals reach nothing.
TEST_F(CuiDlgProgressTest, ADialogClosedFirstCutsEveryConnection)
{
    Show();
    dialogs.Invalidate();
    EXPECT_EQ(nullptr, dialogs.dialog(0).dlg);
    EXPECT_TRUE(progress->Unconnected());
    progress->SetPercent(30);
    progress->SetText("later");
    progress->SetCancellable(true);
    progress->Finish();
    EXPECT_TRUE(dialogs.dialog(0).percents.empty());
    EXPECT_FALSE(deleted);
}

// The dialog holds one reference: the progress outlives the test's handle exactly as long as
// the dialog is up, and goes with it even from inside its own done signal.
TEST_F(CuiDlgProgressTest, TheDialogHoldsOneReference)
{
    Show();
    TestProgress *raw = progress.operator->();
    progress.reset();
    EXPECT_FALSE(deleted);
    raw->Finish();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(nullptr, dialogs.dialog(0).dlg);
}

// A second progress replaces the first, which no longer drives the dialog or its Cancel.
TEST_F(CuiDlgProgressTest, AttachingAnotherProgressLetsTheFirstGo)
{
    cui::DlgProgress *dlg = Show();
    bool secondDeleted = false;
    Glib::RefPtr<TestProgress> second(new TestProgress(&secondDeleted, "Encrypting"));
    dlg->SetProgress(second);
    EXPECT_TRUE(progress->Unconnected());
    progress->SetPercent(20);
    progress->Finish();
    ASSERT_NE(nullptr, dialogs.dialog(0).dlg);
    EXPECT_TRUE(dialogs.dialog(0).percents.empty());

    ASSERT_TRUE(dialogs.Answer(0, 0));
    EXPECT_EQ(0, progress->cancels);
    EXPECT_EQ(1, second->cancels);
    progress.reset();
    EXPECT_TRUE(deleted);
    second->Finish();
    EXPECT_EQ(nullptr, dialogs.dialog(0).dlg);
}

}  // namespace
