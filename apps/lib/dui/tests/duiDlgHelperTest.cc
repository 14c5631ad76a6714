// The model's dialogs as alerts and open panels: button order, Escape and tags, the check
// box, the texts that make no dialog, the split of the text, the file types of the filters,
// and questions with odd buttons.
#include "cuiText.h"
#include "duiDlgTestSupport.h"

namespace {

using namespace dui_test;

// Buttons are shown as default, cancel, then the others by index: with default 2 and cancel 0 the
// labels come out as Two, Zero, One, and Escape belongs to position 1. When both indexes are the
// same, the button appears once and gets no Escape. An index outside the list counts as none. The
// underscores in the labels do not appear in the titles.
TEST_F(DlgMgrTest, QuestionButtonsGoDefaultThenCancelThenTheRest)
{
    struct Case {
        const char *name;
        int cancelIndex, defaultIndex;
        std::vector<std::string> titles;
        int escapePosition;  // -1: no button answers Escape
    } cases[] = {
        {"default 2, cancel 0", 0, 2, {"Two", "Zero", "One"}, 1},
        {"default equals cancel", 1, 1, {"One", "Zero", "Two"}, -1},
        {"neither", -1, -1, {"Zero", "One", "Two"}, -1},
        {"out of range", 7, -3, {"Zero", "One", "Two"}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *q = cuiMgr()->NewQuestion("Pick one.", {"_Zero", "O_ne", "Two"}, c.cancelIndex,
                                        c.defaultIndex, "", 0);
        NSAlert *alert = HelperOf<dui::DlgQuestion>(q).GetAlert();
        EXPECT_EQ(alert->buttonTitles(), c.titles);
        for (size_t i = 0; i < c.titles.size(); i++) {
            // Compared both ways, so a second button that answers Escape fails too. The cast lets
            // -1 match no position.
            EXPECT_EQ(alert->buttonKeyEquivalent(i) == "\x1b", (int)i == c.escapePosition) << i;
        }
        // Closed without an answer, so that the next case starts with no dialog; the check after
        // the loop confirms it.
        q->Close();
    }
    EXPECT_FALSE(mgr->hasDialog());
}

TEST_F(DlgMgrTest, PressedButtonAnswersItsIndex)
{
    auto *q = cuiMgr()->NewQuestion("Pick one.", {"Zero", "One", "Two"}, 0, 2, "", 1);
    EXPECT_EQ(HelperOf<dui::DlgQuestion>(q).GetAlert()->alertStyle(), 2);
    int choice = -1;
    // The choice is copied inside the slot because returning DESTROY ends the dialog, after which
    // q must not be used.
    q->response.connect([&choice, q] {
        choice = q->GetChoice();
        return (int)cui::Dlg::DESTROY;
    });
    // The answer is set up before the alert is shown. Positions count buttons as displayed, here
    // Two, Zero, One, so position 2 has to be translated back to index 1.
    user.answerAlert(2);  // shown third: index 1
    mgr->redisplayCurrentDialog();
    ASSERT_TRUE(runUntilGone(q));
    EXPECT_EQ(choice, 1);
}

TEST_F(DlgMgrTest, CheckBoxStateIsReadWhenTheAlertIsAnswered)
{
    struct Case {
        const char *name;
        bool preset, ticked, expected;
    } cases[] = {
        {"ticked", false, true, true},
        {"left off", false, false, false},
        {"preset on", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *hint = cuiMgr()->NewHint("Tools are out of date.", "");
        EXPECT_TRUE(HelperOf<dui::DlgHint>(hint).GetAlert()->showsSuppressionButton());
        // Set after the alert was created, so the preset has to reach an existing check box. In
        // the last case the user leaves the box as it is and the preset still counts.
        hint->SetSuppressed(c.preset);
        // Starts as the opposite of the expected value, so a slot that never runs fails the test.
        bool suppressed = !c.expected;
        hint->response.connect([&suppressed, hint] {
            suppressed = hint->IsSuppressed();
            return (int)cui::Dlg::DESTROY;
        });
        user.answerAlert(0, c.ticked);
        mgr->redisplayCurrentDialog();
        ASSERT_TRUE(runUntilGone(hint));
        EXPECT_EQ(suppressed, c.expected);
    }
}

TEST_F(DlgMgrTest, PowerTextsMakeNoErrorDialog)
{
    // The third text differs from the first message only by its full stop, and that is enough for
    // it to be shown.
    struct Case {
        const char *name;
        utf::string text;
        bool shown;
    } cases[] = {
        {"already on",
         cui::GetLocalString(
             "@&!*@*@(msg.vmhsvm.powerOpAlreadyOn)The virtual machine is already powered on"),
         false},
        {"in progress",
         cui::GetLocalString(
             "@&!*@*@(msg.vmhsvm.powerOpInProgress)A power operation is already in progress"),
         false},
        {"not exactly", "The virtual machine is already powered on.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cui::DlgError *error = cuiMgr()->NewError(c.text, "");
        // A suppressed text gives a null pointer and also leaves nothing behind in the manager, so
        // callers of NewError have to check the result.
        EXPECT_EQ(error != nullptr, c.shown);
        EXPECT_EQ(mgr->hasDialog(), c.shown);
        if (error != nullptr) {
            error->Close();
        }
    }
}

TEST_F(DlgMgrTest, AlertTextIsSplitAndNeverAFormat)
{
    // The text is cut after the first sentence and the space between the parts is dropped: "Disk
    // %s%n failed." becomes the message and "Try 1.5 again." the informative text. Percent signs
    // must come through unchanged.
    struct Case {
        const char *name;
        utf::string text;
        std::string message, informative;
    } cases[] = {
        {"two sentences", "Disk %s%n failed. Try 1.5 again.", "Disk %s%n failed.",
         "Try 1.5 again."},
        {"no sentence end", "Disk failed", "Disk failed", ""},
        {"bad UTF-8", utf::string(), "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cui::Dlg *info = cuiMgr()->NewInfo(c.text, "");
        NSAlert *alert = HelperOf<dui::DlgInfo>(info).GetAlert();
        EXPECT_EQ(alert->messageText(), c.message);
        EXPECT_EQ(alert->informativeText(), c.informative);
        EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
        info->Close();
    }
}

TEST_F(DlgMgrTest, FileBrowserOffersTheFiltersExtensions)
{
    struct Case {
        const char *pattern, *extension;
    } cases[] = {{"*.iso", "iso"}, {"*", ""}, {"*.tar.gz", "gz"}, {"dir.d/*", ""}, {"*.", ""}};
    for (const Case &c : cases) {
        EXPECT_EQ(dui::PatternExtension(c.pattern), c.extension) << c.pattern;
    }

    auto *browser = cuiMgr()->NewFileBrowser(nullptr, "Choose an image", "/images", "disc.iso",
                                             {cui::filters::ISOImages}, 0);
    NSOpenPanel *panel = dynamic_cast<dui::DlgFileBrowser *>(browser)->GetPanel();
    EXPECT_EQ(panel->title(), "Choose an image");
    EXPECT_TRUE(panel->treatsFilePackagesAsDirectories());
    EXPECT_EQ(panel->allowedFileTypes(), (std::vector<std::string>{"iso", "ISO"}));
    EXPECT_EQ(panel->directory(), "/images");
    EXPECT_EQ(panel->startFile(), "disc.iso");

    // One browser is answered twice. The cancelled round comes second, so it also shows that the
    // path chosen in the first round is not handed out again.
    struct Answer {
        const char *name;
        bool ok;
        utf::string path;
        int result;
    } answers[] = {{"chosen", true, "/images/other.iso", 0}, {"cancelled", false, "", 1}};
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.name);
        utf::string path = "unset";
        int result = -1;
        // HIDE keeps the browser alive for the next round, unlike the DESTROY used by the other
        // tests.
        sigc::connection c = browser->response.connect([&, browser] {
            path = browser->GetPath();
            result = browser->GetResult();
            return (int)cui::Dlg::HIDE;
        });
        if (a.ok) {
            user.answerOpenPanel(a.path.c_str());
        } else {
            user.answerWithCode(NSCancelButton);
        }
        mgr->redisplayCurrentDialog();
        // The browser is not destroyed, so the wait is for the result to leave its starting value
        // of -1.
        ASSERT_TRUE(user.runUntil([&result] { return result != -1; }));
        EXPECT_EQ(path, a.path);
        EXPECT_EQ(result, a.result);
        EXPECT_FALSE(panel->isVisible());
        // The slot holds references to this pass's path and result, so it has to go before they
        // do.
        c.disconnect();
    }
    browser->Close();
    EXPECT_FALSE(mgr->hasDialog());
}

TEST_F(DlgMgrTest, ClientOpenPanelCallsItsSelectorThenGoes)
{
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    int context = 0;
    user.answerOpenPanel("/images/disc.iso");
    // The manager must hand the context pointer back untouched; only its address is compared.
    mgr->beginOpenPanel(panel, nullptr, &recorder, Sel("sheetDidEnd:returnCode:contextInfo:"),
                        &context);
    ASSERT_TRUE(user.runUntil([this] { return !recorder.ended.empty(); }));
    EXPECT_EQ(recorder.ended[0].sheet, panel);
    EXPECT_EQ(recorder.ended[0].code, NSOKButton);
    EXPECT_EQ(recorder.ended[0].context, &context);
    EXPECT_EQ(panel->filename(), "/images/disc.iso");
    // The manager has to let go of a client's panel by itself once the selector has been called.
    EXPECT_FALSE(mgr->hasDialog());
}

TEST_F(DlgMgrTest, OddQuestionsGiveAnAlertThatIsAnswered)
{
    std::vector<utf::string> many;
    for (int i = 0; i < 300; i++) {
        many.push_back(utf::string("Button " + std::to_string(i)));
    }
    // The default button is shown first, so pressing position 0 yields the default's index: 150 of
    // the 300, or 1 among the empty labels. With both indexes out of range the labels keep their
    // order and it yields 0.
    struct Case {
        const char *name;
        std::vector<utf::string> labels;
        int cancelIndex, defaultIndex;
        size_t buttons;
        int firstChoice;
    } cases[] = {
        {"hundreds of buttons", many, 299, 150, 300, 150},
        {"empty labels", {"", "", ""}, 0, 1, 3, 1},
        {"no labels", {}, 0, 0, 1, NSAlertFirstButtonReturn},  // the alert's own OK
        {"indexes out of range", {"Yes", "No"}, 1000, -1000, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *q =
            cuiMgr()->NewQuestion("Continue?", c.labels, c.cancelIndex, c.defaultIndex, "", 0);
        NSAlert *alert = HelperOf<dui::DlgQuestion>(q).GetAlert();
        EXPECT_EQ(alert->buttonTitles().size(), c.buttons);
        // A value that no case expects, so a slot that never ran cannot pass for an answer.
        int choice = -2;
        q->response.connect([&choice, q] {
            choice = q->GetChoice();
            return (int)cui::Dlg::DESTROY;
        });
        user.answerAlert(0);
        mgr->redisplayCurrentDialog();
        ASSERT_TRUE(runUntilGone(q));
        EXPECT_EQ(choice, c.firstChoice);
    }
}

}  // namespace
