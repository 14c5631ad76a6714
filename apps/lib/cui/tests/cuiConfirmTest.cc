// Confirmations answered through the test UI layer: the question asked, each way it ends, a
// suppressed question accepted at once, and a ticked hint recorded by the host services.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cuiConfirm.h"
#include "cuiHostFixture.h"
#include "cuiTestDb.h"
#include "cuiTestDlgMgr.h"

namespace {

using ombrix::test::TestDlgMgr;
using Events = std::vector<std::string>;

// A new confirmation whose signals append to events.
cui::Confirm *NewConfirm(Events &events, const std::string &key, cui::DlgMgr *mgr,
                         int defaultIndex = 0, int critical = 0)
{
    // The raw pointer is good only until destroyed is emitted; no test deletes it. The slots hold
    // events by reference, so the list must outlive the confirmation.
    auto *confirm = new cui::Confirm(key.c_str(), mgr, "Power off?", cui::Confirm::yesNoButtons,
                                     defaultIndex, critical);
    confirm->accepted.connect([&events] { events.push_back("accepted"); });
    confirm->declined.connect([&events] { events.push_back("declined"); });
    confirm->destroyed.connect([&events] { events.push_back("destroyed"); });
    return confirm;
}

class CuiConfirmTest : public testing::Test {
protected:
    // One entry of the hint list. A test makes the entry by writing its id and enabled values
    // below this path.
    static constexpr const char *kHint = "/user/hintsState/val/hint/#1/";

    void SetUp() override { Unicode_Init(0, NULL, NULL); }

    // Members are destroyed in reverse order, so the dialog manager goes first, while the event
    // list and the database that a pending confirmation may use still exist.
    ombrix::test::CuiTestDb db{true, MainPoll()};
    Events events;
    TestDlgMgr dialogs;
};

TEST_F(CuiConfirmTest, AQuestionWithoutAKeyIsPlainAndPassesCriticalOn)
{
    struct Case {
        int defaultIndex;
        // The value 7 shows that critical reaches the dialog as the number given, not reduced to 0
        // or 1.
        int critical;
    } cases[] = {{0, 0}, {0, 1}, {1, 7}};
    for (const Case &c : cases) {
        Events seen;
        // Declared after seen, so that it is destroyed first: the question is still up at the end
        // of each pass, and its slots refer to seen.
        TestDlgMgr mgr;
        NewConfirm(seen, "", &mgr, c.defaultIndex, c.critical)->Show();
        ASSERT_EQ(1u, mgr.dialogs().size());
        const ombrix::test::TestDlg &shown = mgr.dialog(0);
        EXPECT_EQ("question", shown.kind);
        EXPECT_STREQ("Power off?", shown.text.c_str());
        ASSERT_EQ(2u, shown.labels.size());
        EXPECT_STREQ("_Yes", shown.labels[0].c_str());
        EXPECT_STREQ("_No", shown.labels[1].c_str());
        // Cancelling stands for the second button, _No, whichever button is the default.
        EXPECT_EQ(1, shown.cancelIndex);
        EXPECT_EQ(c.defaultIndex, shown.defaultIndex);
        EXPECT_EQ(c.critical, shown.critical);
        EXPECT_TRUE(shown.title.empty());
        EXPECT_TRUE(seen.empty());  // still up
    }
}

TEST_F(CuiConfirmTest, EachWayTheQuestionEndsIsReportedOnceBeforeDestroyed)
{
    // The first three go through the dialog's own answer, CLOSE through the confirmation, and
    // MANAGER_GOES through the manager that shows the dialog. Only the first button accepts.
    enum How { FIRST, SECOND, ESCAPE, CLOSE, MANAGER_GOES };
    struct Case {
        const char *name;
        How how;
        Events expected;
    } cases[] = {
        {"first button", FIRST, {"accepted", "destroyed"}},
        {"second button", SECOND, {"declined", "destroyed"}},
        {"escape", ESCAPE, {"declined", "destroyed"}},
        {"closed", CLOSE, {"declined", "destroyed"}},
        {"manager goes", MANAGER_GOES, {"declined", "destroyed"}},
    };
    for (const Case &c : cases) {
        Events seen;
        auto mgr = std::make_unique<TestDlgMgr>();
        cui::Confirm *confirm = NewConfirm(seen, "", mgr.get());
        // Clears the local pointer when the confirmation goes, so the checks below can tell that
        // it is gone without touching it.
        confirm->destroyed.connect([&confirm] { confirm = nullptr; });
        confirm->Show();
        switch (c.how) {
            case FIRST:
                ASSERT_TRUE(mgr->Answer(0, 0)) << c.name;
                break;
            case SECOND:
                ASSERT_TRUE(mgr->Answer(0, 1)) << c.name;
                break;
            case ESCAPE:
                ASSERT_TRUE(mgr->Escape(0)) << c.name;
                break;
            case CLOSE:
                // Close needs a live object; had Show already ended the confirmation, the slot
                // above would have cleared the pointer.
                ASSERT_NE(nullptr, confirm) << c.name;
                confirm->Close();
                break;
            case MANAGER_GOES:
                mgr->Invalidate();
                break;
        }
        EXPECT_EQ(c.expected, seen) << c.name;
        EXPECT_EQ(nullptr, confirm) << c.name;
        EXPECT_EQ(0u, mgr->Live()) << c.name;
        // A button or escape gives the dialog one response. Closing it or losing the manager gives
        // none, and the added condition counts 1 there, so the sum is 1 in each case: 1 + 0 or 0 +
        // 1.
        EXPECT_EQ(1, mgr->dialog(0).responses + (c.how == CLOSE || c.how == MANAGER_GOES))
            << c.name;
    }
}

// An accepted slot that closes the confirmation's dialog from inside the answer.
TEST_F(CuiConfirmTest, ASlotMayCloseTheDialogWhileTheAnswerIsReported)
{
    cui::Confirm *confirm = NewConfirm(events, "", &dialogs);
    // The pointer is still good here because accepted comes before destroyed. The nested Close
    // must add neither a declined nor a second destroyed.
    confirm->accepted.connect([&confirm] { confirm->Close(); });
    confirm->Show();
    ASSERT_TRUE(dialogs.Answer(0, 0));
    EXPECT_EQ((Events{"accepted", "destroyed"}), events);
    EXPECT_EQ(0u, dialogs.Live());
}

TEST_F(CuiConfirmTest, ASuppressedQuestionIsAcceptedAndGoneBeforeShowReturns)
{
    struct Case {
        const char *name;
        const char *hideAll;
        const char *enabled;  // of the key's entry; null: no entry
        bool asked;
    } cases[] = {
        {"entry disabled", "0", "0", false},
        {"every hint hidden", "1", nullptr, false},
        {"entry enabled", "0", "1", true},
        {"no entry", "0", nullptr, true},
    };
    for (const Case &c : cases) {
        // Clears what the previous case wrote, so an entry cannot leak into the next one. Any
        // non-negative result will do, not just DUDO_S_OK.
        ASSERT_LE(0, Dudo_Unset(db.peer, "/user/hintsState/val"));
        ASSERT_EQ(DUDO_S_OK, db.Set("/user/hintsState/val/hideAll", c.hideAll));
        // With a null enabled value neither id nor enabled is written, which leaves the hint list
        // without an entry for the key.
        if (c.enabled != nullptr) {
            ASSERT_EQ(DUDO_S_OK, db.Set(std::string(kHint) + "id", "powerOff.confirm"));
            ASSERT_EQ(DUDO_S_OK, db.Set(std::string(kHint) + "enabled", c.enabled));
        }
        Events seen;
        TestDlgMgr mgr;
        // Nothing runs between Show and the checks, so a suppressed question must be over by the
        // time Show returns.
        NewConfirm(seen, "powerOff.confirm", &mgr)->Show();
        if (c.asked) {
            EXPECT_TRUE(seen.empty()) << c.name;
            ASSERT_EQ(1u, mgr.dialogs().size()) << c.name;
            // A question with a key is shown as another kind of dialog than the plain one, and
            // escape there picks choice 1, the second button.
            EXPECT_EQ("squestion", mgr.dialog(0).kind) << c.name;
            EXPECT_EQ(1, mgr.dialog(0).buttons.escapeChoice) << c.name;
        } else {
            EXPECT_EQ((Events{"accepted", "destroyed"}), seen) << c.name;
            EXPECT_TRUE(mgr.dialogs().empty()) << c.name;
        }
    }
}

// The second button with the box ticked records nothing: no RPC manager is installed here,
// so a recording would not get past its request.
TEST_F(CuiConfirmTest, ATickWithTheSecondButtonRecordsNothing)
{
    NewConfirm(events, "powerOff.confirm", &dialogs)->Show();
    // The third argument ticks the box. Both events are expected at once, with no wait for a
    // recording.
    ASSERT_TRUE(dialogs.Answer(0, 1, true));
    EXPECT_EQ((Events{"declined", "destroyed"}), events);
}

TEST_F(CuiConfirmTest, WithoutADialogManagerTheQuestionIsDeclined)
{
    // With no way to ask, the outcome is declined, unlike a suppressed question, which counts as
    // accepted.
    NewConfirm(events, "", nullptr)->Show();
    EXPECT_EQ((Events{"declined", "destroyed"}), events);
}

// The host services own the hint list and write it to the preferences file.
class CuiConfirmHintTest : public CuiHostTest {
protected:
    void TearDown() override
    {
        // Ends the questions still up while the host services exist; the base TearDown comes
        // after.
        dialogs.Invalidate();
        CuiHostTest::TearDown();
    }
    bool FileHas(const std::string &line) { return FileHasLine(PrefsFile(), line); }

    // Declared before the dialog manager so that it outlives it and can still take the last
    // events.
    Events events;
    TestDlgMgr dialogs;
};

// The line expected in the preferences file once the hint is turned off; both hint tests look for
// it.
constexpr const char *kRecorded = "hint.powerOff.confirm = \"FALSE\"";

TEST_F(CuiConfirmHintTest, ATickedFirstAnswerIsRecordedBeforeTheConfirmationGoes)
{
    home.dir().write("Library/Preferences/Ombrix Halvar/preferences", "");
    bool recordedWhenDestroyed = false;
    cui::Confirm *confirm = NewConfirm(events, "powerOff.confirm", &dialogs);
    // Reads the file at the moment of the signal. Reading it after the wait would not prove that
    // the recording came first.
    confirm->destroyed.connect([&] { recordedWhenDestroyed = FileHas(kRecorded); });
    confirm->Show();
    ASSERT_TRUE(dialogs.Answer(0, 0, true));
    // The dialog is already gone, but the confirmation lives on until its recording has ended, so
    // destroyed is not yet reported.
    EXPECT_EQ((Events{"accepted"}), events);
    EXPECT_EQ(0u, dialogs.Live());
    ASSERT_TRUE(RunUntil([&] { return events.size() == 2; }));
    EXPECT_EQ("destroyed", events[1]);
    EXPECT_TRUE(recordedWhenDestroyed);

    // Asked no more.
    Events again;
    // The same key is now suppressed: the question is accepted inside Show, and the count of
    // dialogs stays at 1.
    NewConfirm(again, "powerOff.confirm", &dialogs)->Show();
    EXPECT_EQ((Events{"accepted", "destroyed"}), again);
    EXPECT_EQ(1u, dialogs.dialogs().size());
}

// A plain file where the preferences folder belongs (start-up made the folder): the recording fails, which only lets
// the confirmation go.
TEST_F(CuiConfirmHintTest, AFailedRecordingOnlyLetsTheConfirmationGo)
{
    std::filesystem::remove_all(home.dir().file("Library/Preferences"));
    home.dir().write("Library/Preferences", "");
    NewConfirm(events, "powerOff.confirm", &dialogs)->Show();
    ASSERT_TRUE(dialogs.Answer(0, 0, true));
    // A failed recording also ends through the loop, and the answer stays accepted.
    ASSERT_TRUE(RunUntil([&] { return events.size() == 2; }));
    EXPECT_EQ((Events{"accepted", "destroyed"}), events);
    EXPECT_FALSE(FileHas(kRecorded));

    Events again;
    NewConfirm(again, "powerOff.confirm", &dialogs)->Show();
    EXPECT_TRUE(again.empty());
    // Nothing was recorded, so the question is asked again: two dialogs were made in all, and one
    // is still up.
    EXPECT_EQ(2u, dialogs.dialogs().size());
    EXPECT_EQ(1u, dialogs.Live());
    // The second question must end here, not in TearDown: its slots refer to again, which is gone
    // once the test body returns.
    dialogs.Invalidate();
    EXPECT_EQ((Events{"declined", "destroyed"}), again);
}

}  // namespace
