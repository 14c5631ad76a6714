/*
 * Checks the dialog protocol against a test manager that records each dialog and lets the test
 * press its buttons. An answer emits the dialog's response signal, and the result decides whether
 * the dialog is shown again, hidden or destroyed; destruction is announced through a second
 * signal. The remaining tests cover how question buttons are ordered, how error slots turn a
 * failure into a dialog or a log line, and the patterns and labels of the standard file filters.
 * Raw dialog pointers are valid only until the dialog is destroyed, so later checks go through the
 * manager's records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiDlg.h"
#include "cuiTestDlgMgr.h"
#include "logCapture.h"
#include "unicode.h"

namespace {

using ombrix::test::TestDlgMgr;

// Converts to std::string so that whole pattern lists can be compared and printed by gtest.
std::vector<std::string> Texts(const std::vector<utf::string> &texts)
{
    std::vector<std::string> out;
    for (const utf::string &t : texts) {
        out.push_back(t.c_str());
    }
    return out;
}

class CuiDlgTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }

    TestDlgMgr mgr;
};

// Each response result and what the UI layer then does with the dialog.
TEST_F(CuiDlgTest, ResponseProtocol)
{
    // timesShown includes the first showing: a kept dialog answered twice is shown 1 + 2 = 3
    // times, whereas hiding or destroying leaves it at 1.
    struct Case {
        const char *name;
        std::vector<int> results;  // one slot per result; empty: no slot
        bool blocked;
        int answers;
        bool alive, hidden;
        int timesShown;
    } cases[] = {
        {"nobody listens", {}, false, 1, false, false, 1},
        {"keep, answered twice", {0}, false, 2, true, false, 3},
        {"hide", {1}, false, 1, true, true, 1},
        {"destroy", {2}, false, 1, false, false, 1},
        {"last slot decides", {1, 2}, false, 1, false, false, 1},
        {"no slot runs", {2}, true, 1, true, false, 2},
    };
    for (const Case &c : cases) {
        // A manager for each case, so the dialog under test has index 0 every time.
        TestDlgMgr m;
        cui::Dlg *dlg = m.NewInfo("text", "");
        int calls = 0;
        int destroyed = 0;
        dlg->destroyed.connect([&] { destroyed++; });
        for (int result : c.results) {
            sigc::connection conn = dlg->response.connect([&calls, result] {
                calls++;
                return result;
            });
            // A blocked slot stays connected but does not run. The dialog is then kept, whereas a
            // signal with no slots at all destroys it.
            conn.block(c.blocked);
        }
        for (int i = 0; i < c.answers; i++) {
            ASSERT_TRUE(m.Answer(0, 0)) << c.name;
        }
        // Each slot runs on each answer, even when only the last result counts: results {1, 2}
        // with one answer make two calls.
        EXPECT_EQ(c.blocked ? 0 : c.answers * (int)c.results.size(), calls) << c.name;
        EXPECT_EQ(c.alive, m.dialog(0).dlg != nullptr) << c.name;
        EXPECT_EQ(c.alive ? 0 : 1, destroyed) << c.name;
        EXPECT_EQ(c.hidden, m.dialog(0).hidden) << c.name;
        EXPECT_EQ(c.timesShown, m.dialog(0).timesShown) << c.name;
    }
}

TEST_F(CuiDlgTest, ClosingAHiddenDialogDeletesItAndTellsEveryListenerOnceInOrder)
{
    cui::Dlg *dlg = mgr.NewWarning("text", "");
    // Hiding leaves the dialog alive, so the pointer can still be used for Close() below.
    dlg->response.connect([] { return int(cui::Dlg::HIDE); });
    std::vector<int> calls;
    dlg->destroyed.connect([&] { calls.push_back(1); });
    dlg->destroyed.connect([&] { calls.push_back(2); });
    ASSERT_TRUE(mgr.Answer(0, 0));
    ASSERT_TRUE(mgr.dialog(0).hidden);
    // Deletes the dialog, so dlg must not be used after this; the check reads the manager's record
    // instead.
    dlg->Close();
    EXPECT_EQ(nullptr, mgr.dialog(0).dlg);
    EXPECT_EQ((std::vector<int>{1, 2}), calls);
}

TEST_F(CuiDlgTest, QuestionButtons)
{
    // The order puts the default button first, then cancel, then the others by index: 3 labels
    // with cancel 0 and default 2 give {2, 0, 1}. An index outside the labels counts as none, and
    // when one button is both, only the default is reported.
    struct Case {
        int count, cancelIndex, defaultIndex;
        std::vector<int> order;
        int defaultChoice, escapeChoice;
    } cases[] = {
        {3, 0, 2, {2, 0, 1}, 2, 0},
        {3, -1, -1, {0, 1, 2}, -1, -1},
        {3, 1, -1, {1, 0, 2}, -1, 1},
        {2, 1, 1, {1, 0}, 1, -1},  // one button for both
        {2, 0, 0, {0, 1}, 0, -1},
        // Indices a VM process may send that name no label.
        {2, 5, 7, {0, 1}, -1, -1},
        {2, -3, 1, {1, 0}, 1, -1},
        {0, 0, 0, {}, -1, -1},
    };
    for (const Case &c : cases) {
        cui::QuestionButtons b =
            cui::ArrangeQuestionButtons(c.count, c.cancelIndex, c.defaultIndex);
        std::string name = std::to_string(c.count) + " " + std::to_string(c.cancelIndex) + " " +
                           std::to_string(c.defaultIndex);
        EXPECT_EQ(c.order, b.order) << name;
        EXPECT_EQ(c.defaultChoice, b.defaultChoice) << name;
        EXPECT_EQ(c.escapeChoice, b.escapeChoice) << name;
    }

    // The label index is the choice, wherever its button is shown.
    cui::DlgQuestion *q = mgr.NewQuestion("Which?", {"A", "B", "C"}, 0, 2, "", 1);
    int seen = -1;
    // The choice is read inside the slot, because the result returned there destroys the question.
    q->response.connect([&] {
        seen = q->GetChoice();
        return int(cui::Dlg::DESTROY);
    });
    EXPECT_EQ(1, mgr.dialog(0).critical);
    // Presses the button shown third. Labels 0 and 2 are the special ones and come first, so the
    // third is label 1, "B".
    ASSERT_TRUE(mgr.Answer(0, mgr.dialog(0).buttons.order[2]));
    EXPECT_EQ(1, seen);
}

TEST_F(CuiDlgTest, ErrorSlotShowsRealFailuresOnlyAndOutlivesNoManager)
{
    // On the heap so that it can be deleted while a slot made for it still exists.
    auto *other = new TestDlgMgr;
    cui::AbortSlot slot = cui::DlgMgr::MakeErrorSlot(&mgr, "Error closing VM: %s");
    cui::AbortSlot orphan = cui::DlgMgr::MakeErrorSlot(other, "%s");
    // The first argument marks a cancelled operation, which opens no dialog even though an error
    // comes with it.
    slot(true, cui::Error("cancelled"));
    EXPECT_EQ(0u, mgr.dialogs().size());
    slot(false, cui::Error("disk full"));
    ASSERT_EQ(1u, mgr.dialogs().size());
    EXPECT_EQ("error", mgr.dialog(0).kind);
    EXPECT_EQ(utf::string("Error closing VM: disk full"), mgr.dialog(0).text);
    EXPECT_EQ(utf::string(""), mgr.dialog(0).title);
    delete other;
    // The slot notices that its manager is gone and does nothing; calling it must not reach the
    // deleted object.
    orphan(false, cui::Error("late"));
    // A manager that declines the text returns no dialog; the slot copes.
    cui::DlgMgr::MakeErrorSlot(&mgr, "%s")(false,
                                           cui::Error("The virtual machine is already powered on"));
    // The declined text is still recorded, which is why the count rises to 2 although no dialog
    // exists.
    ASSERT_EQ(2u, mgr.dialogs().size());
    EXPECT_EQ(nullptr, mgr.dialogs().back()->dlg);
}

// Callers pass the VM's or the window's manager, which may be missing: the slot then logs
// the error instead of showing it.
TEST_F(CuiDlgTest, AnErrorSlotWithoutAManagerLogsTheError)
{
    // Has to be in place before the slot is called, or the line would be missed.
    ombrix::test::LogCapture log;
    cui::AbortSlot slot = cui::DlgMgr::MakeErrorSlot(nullptr, "Error closing VM: %s");
    slot(true, cui::Error("cancelled"));
    slot(false, cui::Error("disk full"));
    // Cancelling stays silent here as well, just as it opens no dialog when there is a manager.
    EXPECT_FALSE(log.contains("cancelled"));
    EXPECT_TRUE(log.contains("Error closing VM: disk full"));
}

TEST_F(CuiDlgTest, StandardFilters)
{
    using Patterns = std::vector<std::string>;
    // Each extension appears in lower and upper case, in pairs and in a fixed order that the
    // comparison also checks.
    EXPECT_EQ((Patterns{"*.png", "*.PNG", "*.jpg", "*.JPG", "*.jpeg", "*.JPEG", "*.gif", "*.GIF",
                        "*.bmp", "*.BMP"}),
              Texts(cui::filters::AllImages.patterns));
    EXPECT_EQ((Patterns{"*.rux", "*.RUX", "*.vmtm", "*.VMTM"}),
              Texts(cui::filters::VMsAndTeams.patterns));
    EXPECT_EQ((Patterns{"*"}), Texts(cui::filters::AllDirectories.patterns));
    // The label keeps its message id in front of the readable text, so both parts are compared.
    EXPECT_EQ(utf::string("@&!*@*@(msg.cui.filter.VMs)Virtual Machines (*.rux)"),
              cui::filters::VMs.label);
    EXPECT_EQ(utf::string("@&!*@*@(msg.cui.filter.AllImages)All Image Files"),
              cui::filters::AllImages.label);
}

}  // namespace
