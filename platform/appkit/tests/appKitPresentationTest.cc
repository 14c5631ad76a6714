// Sheets and modal runs with nobody there: the headless server answers each as Return would
// and says so; answers reach only what is still presented; the scripted user answers from
// its queue and hands the unexpected down; an alert made from an error shows its description
// and its recovery suggestion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "appKitRecorder.h"
#include "foundationError.h"
#include "logCapture.h"
#include "scriptedUser.h"

namespace {

// The name has to match the one registered in the class table of Ends letter for letter, or the
// sheet's did-end call would not find its method.
SEL DidEnd()
{
    return sel_registerName("sheetDidEnd:returnCode:contextInfo:");
}

// Hears the did-end calls of sheets.
class Ends : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The type string reads as a void return, then self and the selector, then the sheet, the
        // int return code and the context. The arguments handed to the lambda start after the
        // selector, so index 0 is the sheet and index 1 the code.
        static const NSClassInfo info(
            "AppKitPresentationTestEnds", &NSObject::Class(),
            {{"sheetDidEnd:returnCode:contextInfo:", "v@:@i@", [](id self, NSInvocation &inv) {
                  static_cast<Ends *>(self)->codes.push_back((int)inv.arguments()[1].integer);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Return codes in order of arrival. One Ends serves a whole test, so tests that loop over
    // cases clear this before they look for a new code.
    std::vector<int> codes;
};
NS_REGISTER_CLASS(Ends);

// The caller owns the window returned and must release it. The 400 by 300 size at the origin also
// matters to the sheet frame expected further down.
NSWindow *MakeWindow(const char *title)
{
    auto *window = (new NSWindow)
                       ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                             NSBackingStoreBuffered, false);
    window->setTitle(title);
    return window;
}

// Passes of the default mode until the condition holds, at most a bounded number.
bool RunUntil(const std::function<bool()> &condition)
{
    // The condition is tested before each pass, so one that already holds runs no pass at all.
    for (int pass = 0; pass < 100 && !condition(); pass++) {
        // A timeout of zero handles what is ready and returns without waiting, so the hundred
        // passes bound the work done, not the time spent.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    }
    // Asked once more, so a condition first met by the last pass still counts as success.
    return condition();
}

// The headless answers said in the log.
size_t Answers(const ombrix::test::LogCapture &log)
{
    size_t n = 0;
    for (const char *kind : {"alert ", "open panel ", "modal window ", "sheet "}) {
        // Counting all four kinds together lets a test demand exactly one answer: an alert also
        // announced as a modal window or a sheet would count as 2.
        n += log.count(std::string("AppKit headless: ") + kind);
    }
    return n;
}

class AppKitPresentationTest : public testing::Test {
protected:
    // Installing returns the back end that was in place before, which TearDown needs to put back.
    void SetUp() override { below = AppKit_InstallBackend(AppKit_HeadlessBackend()); }
    void TearDown() override
    {
        AppKit_InstallBackend(below);
        for (NSWindow *window : windows) {
            window->release();
        }
    }
    // The list keeps ownership, so tests must not release what they get here. Each call makes a
    // new window, even for a title used before.
    NSWindow *Window(const char *title)
    {
        windows.push_back(MakeWindow(title));
        return windows.back();
    }

    // Declared first, so it is constructed before the other members and destroyed after them, once
    // TearDown has run.
    NSAutoreleasePool pool;
    const AppKitBackendOps *below = nullptr;
    std::vector<NSWindow *> windows;
    Ends ends;
};

TEST_F(AppKitPresentationTest, HeadlessAnswersAsReturnWouldAndSaysSo)
{
    enum Kind { kModalAlert, kAlertSheet, kOpenPanel, kModalWindow, kSheet };
    struct Case {
        const char *name;
        Kind kind;
        int returnButton;  // the alert's button with Return; -1 none (Escape on the first)
        int expected;
        const char *said;
    } cases[] = {
        {"alert, Return on the first button", kModalAlert, 0, NSAlertFirstButtonReturn,
         "AppKit headless: alert \"Delete the snapshot?\" \"It cannot be undone.\" answered "
         "\"Delete\"\n"},
        {"alert sheet, Return moved to a tagged button", kAlertSheet, 1, 7,
         "AppKit headless: alert \"Delete the snapshot?\" \"It cannot be undone.\" answered "
         "\"Keep\"\n"},
        {"alert, no button with Return", kModalAlert, -1, NSAlertFirstButtonReturn,
         "answered \"Delete\"\n"},
        {"open panel", kOpenPanel, 0, NSCancelButton,
         "AppKit headless: open panel \"Choose a disc\" cancelled: no file chosen\n"},
        {"modal window without alert", kModalWindow, 0, NSModalResponseAbort,
         "AppKit headless: modal window \"Settings\" aborted\n"},
        {"plain sheet", kSheet, 0, NSCancelButton, "AppKit headless: sheet \"Rename\" cancelled\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::LogCapture log;
        // Codes left by the previous case would make the check that nothing was answered at once
        // fail.
        ends.codes.clear();
        NSWindow *document = Window("Document");
        int code = 0;
        auto *alert = new NSAlert;
        alert->setMessageText("Delete the snapshot?");
        alert->setInformativeText("It cannot be undone.");
        alert->addButtonWithTitle("Delete");
        size_t keep = alert->addButtonWithTitle("Keep");
        alert->setButtonTag(keep, 7);
        // With 0 the buttons stay as added. With 1 the first button takes Escape and "Keep" takes
        // Return, so the answer is its tag 7. With -1 the first button takes Escape and no button
        // has Return, yet the first is still the answer.
        if (c.returnButton != 0) {
            alert->setButtonKeyEquivalent(0, "\x1b");
        }
        if (c.returnButton > 0) {
            alert->setButtonKeyEquivalent((size_t)c.returnButton, "\r");
        }
        // Made in every case, though only one presents it, so that the filename check at the end
        // of the loop can run for all of them.
        NSOpenPanel *panel = NSOpenPanel::openPanel();
        panel->setTitle("Choose a disc");
        switch (c.kind) {
            case kModalAlert:
                code = alert->runModal();
                break;
            case kAlertSheet:
                alert->beginSheetModalForWindow(document, &ends, DidEnd(), nullptr);
                break;
            case kOpenPanel:
                panel->beginSheetForDirectory("/images", "start.iso", {"iso"}, document, &ends,
                                              DidEnd(), nullptr);
                break;
            case kModalWindow:
                code = NSApp->runModalForWindow(Window("Settings"));
                break;
            case kSheet:
                NSApp->beginSheet(Window("Rename"), document, &ends, DidEnd(), nullptr);
                break;
        }
        // A modal run hands its code back as the return value, while a sheet call returns at once
        // and reports later through the did-end method. The two are therefore checked in different
        // ways.
        if (c.kind == kModalAlert || c.kind == kModalWindow) {
            EXPECT_EQ(code, c.expected);
            EXPECT_EQ(NSApp->modalWindow(), nullptr);
        } else {
            EXPECT_TRUE(ends.codes.empty()) << "answered from the loop, not at once";
            ASSERT_TRUE(RunUntil([&] { return !ends.codes.empty(); }));
            EXPECT_EQ(ends.codes, std::vector<int>{c.expected});
            // By the time the did-end call has been heard, the sheet must already be off its
            // document.
            EXPECT_EQ(document->attachedSheet(), nullptr);
        }
        EXPECT_EQ(Answers(log), 1u) << log.text();
        EXPECT_TRUE(log.contains(c.said)) << log.text();
        EXPECT_FALSE(log.contains("nothing can end")) << log.text();
        // The directory and file name passed in as a starting point must not come back as a choice
        // when the panel is cancelled.
        EXPECT_EQ(panel->filename(), "");
        alert->release();
    }
}

TEST_F(AppKitPresentationTest, AnAnswerReachesOnlyWhatIsStillPresented)
{
    NSWindow *document = Window("Document");
    NSWindow *sheet = Window("Rename");
    ombrix::test::LogCapture log;
    {
        AppKitRecorder recorder;
        NSApp->beginSheet(sheet, document, &ends, DidEnd(), nullptr);
        // No loop pass runs between these calls, so the first answer must end the sheet there and
        // then with 3. The second names a sheet no longer presented and the third a window that
        // never was a sheet, so neither adds a code.
        AppKit_Answer(sheet->windowNumber(), 3, false, nullptr);
        AppKit_Answer(sheet->windowNumber(), 4, false, nullptr);
        AppKit_Answer(document->windowNumber(), 5, false, nullptr);
        EXPECT_EQ(ends.codes, std::vector<int>{3});
    }
    // The headless answer of a sheet its program ended does not end the same window's next
    // presentation.
    NSApp->beginSheet(sheet, document, &ends, DidEnd(), nullptr);
    // Ended before the loop has run, so the headless answer, which comes from the loop, has had no
    // chance to arrive.
    NSApp->endSheet(sheet, 6);
    {
        AppKitRecorder recorder;
        NSApp->beginSheet(sheet, document, &ends, DidEnd(), nullptr);
        // These passes give the answer left from the previous presentation its chance to arrive.
        // The recorder gives none of its own, so a sheet gone afterwards would have been ended by
        // the old one.
        for (int pass = 0; pass < 3; pass++) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        }
        EXPECT_EQ(document->attachedSheet(), sheet);
        NSApp->endSheet(sheet, 8);
    }
    // One code for each presentation, in order. A stray cancel code between 6 and 8 would mean the
    // old answer had reached the new sheet.
    EXPECT_EQ(ends.codes, (std::vector<int>{3, 6, 8}));
    EXPECT_FALSE(log.contains("no such sheet")) << log.text();
}

// The back end is told which of an alert's buttons Return presses and which Escape does, by
// their key equivalents; Escape pressed in the scripted user's alert answers that button's tag.
TEST_F(AppKitPresentationTest, TheBackEndHearsTheButtonsOfReturnAndOfEscape)
{
    struct Case {
        const char *name;
        std::vector<const char *> keys;  // each button's key equivalent, "" for none
        int defaultIndex, cancelIndex;
    } cases[] = {
        {"as added: Return on the first", {nullptr, nullptr}, 0, -1},
        {"Escape on the second", {nullptr, "\x1b"}, 0, 1},
        {"Return moved to the third, Escape on the first", {"\x1b", "", "\r"}, 2, 0},
        {"no key at all: Return still on the first", {"", ""}, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NSWindow *document = Window("Document");
        auto *alert = new NSAlert;
        alert->setMessageText("Power off?");
        for (size_t i = 0; i < c.keys.size(); i++) {
            // Adding a button returns its index. The tags start at 20, so a code names its button:
            // Escape on the second gives 21.
            alert->setButtonTag(alert->addButtonWithTitle("Button " + std::to_string(i)),
                                20 + (int)i);
            // A null leaves the key the button got when added, while an empty string takes it
            // away.
            if (c.keys[i] != nullptr) {
                alert->setButtonKeyEquivalent(i, c.keys[i]);
            }
        }
        // Copied out in the callback because the checks come after the recorder is gone. No loop
        // pass runs before them, so the back end must be told during the begin call itself.
        AppKitPresentation told = {};
        {
            AppKitRecorder recorder;
            recorder.onPresent([&](const AppKitPresentation &p, NSWindow *) { told = p; });
            alert->beginSheetModalForWindow(document, &ends, DidEnd(), nullptr);
        }
        EXPECT_EQ(told.buttonCount, c.keys.size());
        EXPECT_EQ(told.defaultIndex, c.defaultIndex);
        EXPECT_EQ(told.cancelIndex, c.cancelIndex);
        // The recorder left the sheet up, so it is ended by hand before the same alert is
        // presented again. That adds a 0 to the codes, which is why they are cleared next.
        NSApp->endSheet(alert->window(), 0);
        ends.codes.clear();
        ScriptedUser user;
        user.answerAlertWithEscape();
        alert->beginSheetModalForWindow(document, &ends, DidEnd(), nullptr);
        if (c.cancelIndex >= 0) {
            ASSERT_TRUE(user.runUntil([&] { return !ends.codes.empty(); }));
            EXPECT_EQ(ends.codes, std::vector<int>{20 + c.cancelIndex});
            EXPECT_TRUE(user.unanswered().empty());
        } else {
            // The condition never holds, so the run uses up its whole limit and gives a wrong
            // answer time to show itself.
            user.runUntil([] { return false; }, 20);
            EXPECT_TRUE(ends.codes.empty()) << "Escape answered an alert without its button";
            ASSERT_EQ(user.unanswered().size(), 1u);
            EXPECT_NE(user.unanswered()[0].find("Escape pressed no button"), std::string::npos);
            NSApp->endSheet(alert->window(), 0);
        }
        alert->release();
    }
}

TEST_F(AppKitPresentationTest, AnOuterModalRunAnsweredDuringAnInnerOneEndsAfterIt)
{
    NSWindow *outer = Window("Outer");
    NSWindow *inner = Window("Inner");
    AppKitRecorder recorder;
    std::vector<std::string> order;
    recorder.onPresent([&](const AppKitPresentation &p, NSWindow *window) {
        if (window == outer) {
            // Queued for the modal mode because the outer run is what will be turning the loop.
            // The inner run then starts inside the outer one, on top of it on the stack.
            CFRunLoopPerformFunction(CFRunLoopGetCurrent(), NSModalPanelRunLoopMode, [&] {
                order.push_back("inner " + std::to_string(NSApp->runModalForWindow(inner)));
            });
        } else {
            EXPECT_EQ(p.window, inner->windowNumber());
            AppKit_Answer(outer->windowNumber(), 11, false, nullptr);
            // This runs after the callback has returned, so it may use the test's own locals, but
            // not the callback's parameters.
            CFRunLoopPerformFunction(CFRunLoopGetCurrent(), NSModalPanelRunLoopMode, [&] {
                order.push_back("answering inner");
                AppKit_Answer(inner->windowNumber(), 12, false, nullptr);
            });
        }
    });
    order.push_back("outer " + std::to_string(NSApp->runModalForWindow(outer)));
    // The outer run was answered first, with 11, but cannot return while the inner call is still
    // on the stack above it. The first entry shows that the inner run went on after that answer.
    EXPECT_EQ(order, (std::vector<std::string>{"answering inner", "inner 12", "outer 11"}));
}

TEST_F(AppKitPresentationTest, TheScriptedUserAnswersFromItsQueueAndHandsTheUnexpectedDown)
{
    NSWindow *document = Window("Document");
    for (bool handsDown : {false, true}) {
        SCOPED_TRACE(handsDown ? "answers unexpected" : "leaves unexpected up");
        ends.codes.clear();
        ombrix::test::LogCapture log;
        ScriptedUser user;
        user.setAnswersUnexpectedPresentations(handsDown);
        auto *alert = new NSAlert;
        alert->setMessageText("Power off?");
        alert->addButtonWithTitle("Power Off");
        alert->addButtonWithTitle("Cancel");
        alert->setButtonTag(1, 9);
        alert->setShowsSuppressionButton(true);
        // Queues a press of the button at index 1 with the suppression box ticked, so the code is
        // that button's tag 9 and the box reads 1.
        user.answerAlert(1, true);
        alert->beginSheetModalForWindow(document, &ends, DidEnd(), nullptr);
        ASSERT_TRUE(user.runUntil([&] { return ends.codes.size() == 1; }));
        EXPECT_EQ(ends.codes[0], 9);
        EXPECT_EQ(alert->suppressionButtonState(), 1);

        // The queue held one answer and it is spent, so this second showing of the same alert is
        // the unexpected one.
        alert->beginSheetModalForWindow(document, &ends, DidEnd(), nullptr);
        EXPECT_EQ(user.runUntil([&] { return ends.codes.size() == 2; }, 5), handsDown);
        ASSERT_EQ(user.unanswered().size(), 1u);
        // The sheet is 420 wide and 150 high, so x is (400 - 420) / 2 = -10 and y is 300 - 150 =
        // 150.
        EXPECT_EQ(user.unanswered()[0],
                  "window " + std::to_string(alert->window()->windowNumber()) +
                      // Dropped from the top of the 400 x 300 document, across its middle,
                      // holding the keyboard.
                      " NSAlertPanel \"\" frame={{-10, 150}, {420, 150}} visible key alert "
                      "\"Power off?\" \"\"");
        if (handsDown) {
            EXPECT_EQ(ends.codes[1], NSAlertFirstButtonReturn);
            EXPECT_TRUE(
                log.contains("AppKit headless: alert \"Power off?\" \"\" answered "
                             "\"Power Off\"\n"))
                << log.text();
        } else {
            EXPECT_FALSE(log.contains("AppKit headless:")) << log.text();
            // Nobody answered in this mode, so the sheet is still up and has to be ended before
            // its alert is released.
            NSApp->endSheet(alert->window(), 0);
        }
        alert->release();
    }
}

TEST_F(AppKitPresentationTest, AScriptedUserHandsTheUnexpectedToTheOneBelowIt)
{
    NSWindow *document = Window("Document");
    ScriptedUser below;
    below.answerWithCode(4);
    {
        // The inner scope takes this user away before the one beneath it, undoing the layers in
        // the reverse of the order they were put up.
        ScriptedUser above;
        above.setAnswersUnexpectedPresentations(true);
        NSApp->beginSheet(Window("Rename"), document, &ends, DidEnd(), nullptr);
        ASSERT_TRUE(above.runUntil([&] { return !ends.codes.empty(); }));
        // A presentation handed down is still listed as unanswered here, although the user below
        // did answer it.
        EXPECT_EQ(above.unanswered().size(), 1u);
    }
    // The code 4 can only have come from the lower user's queue; the headless back end would have
    // cancelled the sheet.
    EXPECT_EQ(ends.codes, std::vector<int>{4});
    EXPECT_EQ(below.pendingAnswers(), 0u);
    EXPECT_TRUE(below.unanswered().empty());
}

}  // namespace

namespace {

// The error's description is the alert's message and its recovery suggestion the informative
// text; an error without a suggestion leaves the informative text empty.
TEST_F(AppKitPresentationTest, AnAlertFromAnErrorShowsItsRecoverySuggestion)
{
    const struct {
        const char *suggestion;
        const char *shown;
    } cases[] = {
        {"Choose a size between 4 MB and 8192 MB.", "Choose a size between 4 MB and 8192 MB."},
        {nullptr, ""},
    };
    for (const auto &c : cases) {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(
            NSString::stringWithUTF8String("The memory size (65536 MB) is too small or too large."),
            NSLocalizedDescriptionKey);
        // Without a suggestion the key is left out of the dictionary altogether.
        if (c.suggestion != nullptr) {
            info->setObject(NSString::stringWithUTF8String(c.suggestion),
                            NSLocalizedRecoverySuggestionErrorKey);
        }
        NSAlert *alert = NSAlert::alertWithError(NSError::errorWithDomain("Test", -10, info));
        ScriptedUser user;
        // Nothing is queued, so the alert is noted as unanswered and then passed down to the
        // headless back end, whose answer lets the modal run return.
        user.setAnswersUnexpectedPresentations(true);
        EXPECT_EQ(NSAlertFirstButtonReturn, alert->runModal());
        ASSERT_EQ(1u, user.unanswered().size());
        const std::string &line = user.unanswered()[0];
        const std::string shown = std::string(
                                      " alert \"The memory size (65536 MB) is too small or "
                                      "too large.\" \"") +
                                  c.shown + "\"";
        // Compares only the end of the line, as the window number and frame before it are of no
        // interest. The minimum keeps the subtraction from wrapping below zero when the line is
        // shorter than the expected text; the whole line is then compared.
        EXPECT_EQ(shown, line.substr(line.size() - std::min(line.size(), shown.size()))) << line;
        // The test adds no button, so the one titled "OK" comes with the alert made from the
        // error.
        EXPECT_EQ((std::vector<std::string>{"OK"}), alert->buttonTitles());
    }
}

}  // namespace
