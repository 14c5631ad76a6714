// The password change of a managed VM through the change-password dialog: a cancel, a
// confirmation that differs, a password the VM's policy rejects, and a change the host
// services refuse, which shows the dialog again. No password reaches the log.
#include <memory>
#include <string>
#include <vector>

#include "cuiText.h"
#include "cuiVMObjectFixture.h"
#include "dudoError.h"
#include "logCapture.h"

namespace {

// Runs VM::ChangePassword on a managed VM, answers its dialog through the test dialog manager and
// reads how the change went on. Start returns the index of the password dialog, by which the tests
// answer it and see whether it is closed, hidden or shown again. An Ending counts the calls of the
// two slots given to the change; both counts at zero mean that the change is still open. Pending
// changePwd commands tell whether a request went out.
const char kAuth[] = "mvm/policyState/val/policySet/authentication/auth";
const char kRules[] = "mvm/policyState/val/policySet/authentication/auth/password/passwordPolicy/";

// How one password change ended.
struct Ending {
    int done = 0;
    int aborts = 0;
    bool cancelled = false;
    std::string error;
    // The slot keeps a pointer to this Ending, so the Ending must stay in place until the change
    // is over. Calls are counted, so a second one would show.
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            error = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
};

class CuiVMPasswordTest : public CuiVMObjectTest {
protected:
    void SetUp() override
    {
        CuiVMObjectTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ManageVM({}, ""));
        Open();
    }
    // Starts a change; the index of its dialog.
    size_t Start(Ending &ending)
    {
        vm->ChangePassword(ending.Done(), ending.Abort(), false, "ann", "corp");
        EXPECT_EQ(1u, dialogs.Count("changePassword"));
        return dialogs.dialogs().size() - 1;
    }
    void RequireStrongPasswords()
    {
        std::string rules = vmRoot + kRules;
        // One transaction makes the four nodes take effect together, so the password restriction
        // does not appear without its rules.
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        Dudo_Set(ctx, (vmRoot + kAuth).c_str(), "password");
        Dudo_Set(ctx, (rules + "complexity").c_str(), "1");
        Dudo_Set(ctx, (rules + "minLength").c_str(), "8");
        Dudo_Set(ctx, (rules + "require09").c_str(), "1");
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }
};

TEST_F(CuiVMPasswordTest, ACancelEndsAsCancelledAndClosesTheDialog)
{
    Ending ending;
    size_t i = Start(ending);
    ASSERT_TRUE(dialogs.AnswerPassword(i, true));
    EXPECT_EQ(1, ending.aborts);
    EXPECT_TRUE(ending.cancelled);
    EXPECT_EQ(nullptr, dialogs.dialog(i).dlg);
    EXPECT_EQ(0, ending.done);
}

TEST_F(CuiVMPasswordTest, AMismatchSendsNothingChecksNoPolicyAndShowsTheDialogAgain)
{
    RequireStrongPasswords();
    Ending ending;
    size_t i = Start(ending);
    ombrix::test::LogCapture log;
    // The new password would break the policy too, with 4 characters against a minimum of 8 and no
    // digit, so the missing policy check in the log shows that the mismatch is found first.
    ASSERT_TRUE(dialogs.AnswerPassword(i, false, "old-secret", "weak", "other"));
    ASSERT_EQ(2u, dialogs.dialogs().size());
    EXPECT_EQ("error", dialogs.dialog(1).kind);
    EXPECT_EQ(cui::GetLocalString("@&!*@*@(msg.cui.changePassword.mismatch)New password and "
                                  "confirmation do not match"),
              dialogs.dialog(1).text);
    // Read before the error is answered, because answering it is what brings the dialog back.
    int shown = dialogs.dialog(i).timesShown;
    ASSERT_TRUE(dialogs.Answer(1, 0));
    EXPECT_EQ(shown + 1, dialogs.dialog(i).timesShown);
    EXPECT_NE(nullptr, dialogs.dialog(i).dlg);
    EXPECT_EQ(0u, PendingCommands("changePwd"));
    EXPECT_EQ(std::string::npos, log.text().find("Policy_CheckPasswordStrength")) << log.text();
    EXPECT_EQ(0, ending.aborts + ending.done);
}

TEST_F(CuiVMPasswordTest, APolicyRejectionShowsThePolicysTextAndKeepsTheDialog)
{
    RequireStrongPasswords();
    Ending ending;
    size_t i = Start(ending);
    // Both entries agree, so the change gets past the mismatch check; 5 characters without a digit
    // then fail the rules.
    ASSERT_TRUE(dialogs.AnswerPassword(i, false, "old-secret", "short", "short"));
    ASSERT_EQ(2u, dialogs.dialogs().size());
    EXPECT_EQ("error", dialogs.dialog(1).kind);
    EXPECT_NE(std::string::npos,
              std::string(dialogs.dialog(1).text.c_str()).find("strength requirements"))
        << dialogs.dialog(1).text.c_str();
    EXPECT_NE(nullptr, dialogs.dialog(i).dlg);
    EXPECT_FALSE(dialogs.dialog(i).hidden);
    EXPECT_EQ(0u, PendingCommands("changePwd"));
    EXPECT_EQ(0, ending.aborts + ending.done);
}

TEST_F(CuiVMPasswordTest, ARefusedChangeIsShownThenTheDialogAgainAndNoPasswordIsLogged)
{
    Ending ending;
    size_t i = Start(ending);
    ombrix::test::LogCapture log;
    ASSERT_TRUE(dialogs.AnswerPassword(i, false, "Old-Secret-1", "New-Secret-2", "New-Secret-2"));
    // Read before the loop runs again, while the command still awaits its answer; the dialog is
    // hidden for that time.
    EXPECT_EQ(1u, PendingCommands("changePwd"));
    EXPECT_TRUE(dialogs.dialog(i).hidden);
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("error") == 1; }));
    std::string shown = dialogs.dialogs().back()->text.c_str();
    // Only the first 30 characters, up to the colon, are compared, since the reason replaces the
    // %s after them.
    EXPECT_EQ(0u, shown.find(cui::GetLocalString("@&!*@*@(msg.cui.changePassword.failed)Failed to "
                                                 "change the password: %s")
                                 .c_str(),
                             0, 30))
        << shown;
    EXPECT_FALSE(dialogs.dialog(i).hidden);
    EXPECT_NE(nullptr, dialogs.dialog(i).dlg);
    EXPECT_EQ(0, ending.aborts + ending.done);
    for (const char *secret : {"Old-Secret-1", "New-Secret-2"}) {
        EXPECT_EQ(std::string::npos, log.text().find(secret));
    }
}

TEST_F(CuiVMPasswordTest, ADoneChangeClosesTheDialogThenCallsDone)
{
    Ending ending;
    size_t i = Start(ending);
    auto *dlg = dynamic_cast<cui::DlgChangePassword *>(dialogs.dialog(i).dlg);
    ASSERT_NE(nullptr, dlg);
    // The completion handler is called directly with no command sent, so the test does not depend
    // on the host services accepting a change.
    vm->OnChangePasswordDone(dlg, ending.Done());
    EXPECT_EQ(nullptr, dialogs.dialog(i).dlg);
    EXPECT_EQ(1, ending.done);
}

TEST_F(CuiVMPasswordTest, WithoutAChangePasswordDialogTheChangeFails)
{
    cui::DlgMgr *none = nullptr;
    vm->SetDlgMgr(none);
    Ending ending;
    vm->ChangePassword(ending.Done(), ending.Abort(), true, "", "");
    // The abort comes within the call, without a wait, and cancelled stays false, which marks a
    // failure and not a user's cancel.
    EXPECT_EQ(1, ending.aborts);
    EXPECT_FALSE(ending.cancelled);
}

}  // namespace
