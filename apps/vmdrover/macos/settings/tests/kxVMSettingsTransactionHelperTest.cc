// The transaction helper against an item that records what it is asked and answers as told:
// the apply prompt's three buttons and its forced dismissal, validation errors, commits that
// cannot start, succeed or abort, removal of a new item, an open edit that will not end, and
// an alert asked for while a sheet is already up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "duiGlue.h"
#include "duiVMItem.h"
#include "foundationError.h"
#include "kxSettingsFakeItem.h"
#include "kxVMSettingsTransactionHelper.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::FakeItem;

// A field that refuses to give up the focus, as one holding an invalid value does.
class StubbornField : public NSTextField {
public:
    bool acceptsFirstResponder() override { return true; }
    bool resignFirstResponder() override { return !stubborn; }
    bool stubborn = true;
};

class FakeEditor : public NSObject, public KXVMSettingsTransactionHelperDelegate {
public:
    id transactionHelperDelegateObject() override { return this; }
    NSView *viewForTransactionHelper(KXVMSettingsTransactionHelper *) override { return view; }
    DUIDocument *documentForTransactionHelper(KXVMSettingsTransactionHelper *) override
    {
        return nullptr;
    }
    void onValidateAndApplyDone(int code, KXVMSettingsTransactionHelper *) override
    {
        codes.push_back(code);
    }
    void onWillCommitForTransactionHelper(KXVMSettingsTransactionHelper *helper) override
    {
        events.push_back(std::string("will commit, pending ") +
                         (helper->commitIsPending() ? "yes" : "no"));
    }
    void onDidCommitForTransactionHelper(KXVMSettingsTransactionHelper *, bool success,
                                         NSError *error) override
    {
        events.push_back(std::string("did commit ") + (success ? "yes" : "no") +
                         (error != nullptr ? " " + error->localizedDescription() : ""));
    }

    NSView *view = nullptr;
    std::vector<int> codes;
    std::vector<std::string> events;
};

class KXVMSettingsTransactionHelperTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
        editor = new FakeEditor;
        editor->view = window->contentView();
        item = new FakeItem;
        helper = (new KXVMSettingsTransactionHelper)->initWithTransaction(item, editor);
    }
    void TearDown() override
    {
        helper->release();
        item->release();
        editor->release();
        window->close();
        window->release();
    }
    // The message of the sheet on the window, or "" without one.
    std::string SheetMessage() const
    {
        auto *panel = dynamic_cast<NSAlertPanel *>(window->attachedSheet());
        return panel != nullptr && panel->alert() != nullptr ? panel->alert()->messageText() : "";
    }
    bool Reported()
    {
        return user.runUntil([&] { return !editor->codes.empty(); });
    }

    NSAutoreleasePool pool;
    ScriptedUser user;
    NSWindow *window = nullptr;
    FakeEditor *editor = nullptr;
    FakeItem *item = nullptr;
    KXVMSettingsTransactionHelper *helper = nullptr;
};

// The apply prompt's answers, on an existing and on a new item.
TEST_F(KXVMSettingsTransactionHelperTest, ApplyPromptAnswers)
{
    const struct {
        const char *name;
        bool isNew;
        std::vector<int> answers;  // return codes, in order of the alerts
        int code;
        int commits, discards;
    } cases[] = {
        {"apply", false, {NSAlertFirstButtonReturn}, 0, 1, 0},
        {"cancel", false, {NSAlertSecondButtonReturn}, 3, 0, 0},
        {"forced dismissal", false, {9999}, 3, 0, 0},
        {"a code no button gives", false, {4711}, 3, 0, 0},
        {"discard", false, {NSAlertThirdButtonReturn}, 1, 0, 1},
        // Discarding a new item offers its removal instead.
        {"new, discard, remove",
         true,
         {NSAlertThirdButtonReturn, NSAlertFirstButtonReturn},
         2,
         0,
         0},
        {"new, discard, keep",
         true,
         {NSAlertThirdButtonReturn, NSAlertSecondButtonReturn},
         3,
         0,
         0},
        {"new, discard, forced", true, {NSAlertThirdButtonReturn, 9999}, 3, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        item->dirty = !c.isNew;
        item->fresh = c.isNew;
        for (int answer : c.answers) {
            user.answerWithCode(answer);
        }
        helper->promptAndValidateAndApply();
        EXPECT_EQ("Apply Changes?", SheetMessage());
        if (c.commits > 0) {
            ASSERT_TRUE(user.runUntil([&] { return item->target != nullptr; }));
            item->finishCommit(true);
        }
        ASSERT_TRUE(Reported());
        EXPECT_EQ(std::vector<int>{c.code}, editor->codes);
        EXPECT_EQ(c.commits, item->commits);
        EXPECT_EQ(c.discards, item->discards);
        EXPECT_EQ(0u, user.pendingAnswers());
        EXPECT_TRUE(user.unanswered().empty());
        EXPECT_EQ(nullptr, window->attachedSheet());
    }
}

// An item without changes closes at once, without asking.
TEST_F(KXVMSettingsTransactionHelperTest, NothingToApplyReportsCommittedWithoutAlert)
{
    helper->promptAndValidateAndApply();
    helper->validateAndApply();
    EXPECT_EQ((std::vector<int>{0, 0}), editor->codes);
    EXPECT_EQ(nullptr, window->attachedSheet());
    EXPECT_EQ(0, item->commits);
    // Each request ended the open edit with autocommit held.
    EXPECT_EQ((std::vector<bool>{true, false, true, false}), item->autocommitLog);
}

// Validation, a commit that cannot start, and commits that end either way.
TEST_F(KXVMSettingsTransactionHelperTest, ApplyOutcomes)
{
    const struct {
        const char *name;
        bool isNew;
        std::vector<std::string> invalid;
        bool starts;
        int finish;  // 0 none, 1 done, 2 aborted with an error, 3 aborted without one
        bool errorAlert;
        int code, discards;
        std::vector<std::string> events;
    } cases[] = {
        {"committed",
         false,
         {},
         true,
         1,
         false,
         0,
         0,
         {"will commit, pending yes", "did commit yes"}},
        {"invalid", false, {"Bad size.", "Bad path."}, true, 0, true, 4, 0, {}},
        {"cannot start", false, {}, false, 0, false, 4, 0, {"will commit, pending yes"}},
        {"aborted",
         false,
         {},
         true,
         2,
         true,
         4,
         1,
         {"will commit, pending yes", "did commit no The disk is locked."}},
        {"aborted, new item kept",
         true,
         {},
         true,
         2,
         true,
         4,
         0,
         {"will commit, pending yes", "did commit no The disk is locked."}},
        {"aborted without error",
         false,
         {},
         true,
         3,
         false,
         4,
         1,
         {"will commit, pending yes", "did commit no"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        item->dirty = true;
        item->fresh = c.isNew;
        item->validationErrors = c.invalid;
        item->commitStarts = c.starts;
        if (c.errorAlert) {
            user.answerAlert(0);
        }
        helper->validateAndApply();
        if (c.finish != 0) {
            EXPECT_TRUE(helper->commitIsPending());
            EXPECT_TRUE(editor->codes.empty());
            item->finishCommit(c.finish == 1,
                               c.finish == 2 ? FakeItem::Error("The disk is locked.") : nullptr);
        }
        EXPECT_FALSE(helper->commitIsPending());
        ASSERT_TRUE(Reported());
        EXPECT_EQ(std::vector<int>{c.code}, editor->codes);
        EXPECT_EQ(c.discards, item->discards);
        EXPECT_EQ(c.events, editor->events);
        EXPECT_EQ(c.invalid.empty() ? 1 : 0, item->commits);
        EXPECT_EQ(0u, user.pendingAnswers());
        EXPECT_TRUE(user.unanswered().empty());
    }
}

// Validation errors show together in one alert titled for the product.
TEST_F(KXVMSettingsTransactionHelperTest, ValidationErrorsShowInOneAlert)
{
    item->dirty = true;
    item->validationErrors = {"Bad size.", "Bad path."};
    helper->validateAndApply();
    auto *panel = dynamic_cast<NSAlertPanel *>(window->attachedSheet());
    ASSERT_NE(nullptr, panel);
    const std::string informative = panel->alert()->informativeText();
    EXPECT_NE(std::string::npos, panel->alert()->messageText().find("cannot apply these changes."));
    EXPECT_NE(std::string::npos, informative.find("Bad size."));
    EXPECT_NE(std::string::npos, informative.find("Bad path."));
    EXPECT_TRUE(editor->codes.empty());
    NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn);
    ASSERT_TRUE(Reported());
    EXPECT_EQ(std::vector<int>{4}, editor->codes);
    EXPECT_TRUE(item->dirty);
}

// The removal prompt names the item in quotation marks.
TEST_F(KXVMSettingsTransactionHelperTest, RemovalPromptNamesTheItem)
{
    helper->promptAndRemove();
    EXPECT_EQ("Are you sure you want to remove \"CD/DVD (IDE)\"?", SheetMessage());
    NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn);
    ASSERT_TRUE(Reported());
    EXPECT_EQ(std::vector<int>{2}, editor->codes);
}

// A field that will not give up the focus stops every request with code 4 and no alert.
TEST_F(KXVMSettingsTransactionHelperTest, OpenEditThatWillNotEndFails)
{
    auto *field = new StubbornField;
    field->initWithFrame(NSMakeRect(10, 10, 100, 22));
    window->contentView()->addSubview(field);
    field->stubborn = false;
    ASSERT_TRUE(window->makeFirstResponder(field));
    field->stubborn = true;
    item->dirty = true;
    helper->promptAndValidateAndApply();
    helper->validateAndApply();
    helper->promptAndRemove();
    EXPECT_EQ((std::vector<int>{4, 4, 4}), editor->codes);
    EXPECT_EQ(nullptr, window->attachedSheet());
    EXPECT_EQ(0, item->commits);
    EXPECT_EQ(field, window->firstResponder());

    // Once it lets go, the focus comes back to it after the edit was pushed.
    field->stubborn = false;
    item->dirty = false;
    helper->validateAndApply();
    EXPECT_EQ(0, editor->codes.back());
    EXPECT_EQ(field, window->firstResponder());
    field->stubborn = false;
    field->removeFromSuperview();
    field->release();
}

// With a sheet already up, the prompt runs application-modal and ends in the same handler.
TEST_F(KXVMSettingsTransactionHelperTest, AlertOverAnOpenSheetRunsModal)
{
    auto *other = static_cast<NSAlert *>((new NSAlert)->autorelease());
    other->setMessageText("Something else");
    other->beginSheetModalForWindow(window, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window->attachedSheet());
    item->dirty = true;
    user.answerAlert(2);  // Discard
    helper->promptAndValidateAndApply();
    EXPECT_EQ(std::vector<int>{1}, editor->codes);
    EXPECT_EQ(1, item->discards);
    EXPECT_EQ("Something else", SheetMessage());
    NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn);
}

}  // namespace
