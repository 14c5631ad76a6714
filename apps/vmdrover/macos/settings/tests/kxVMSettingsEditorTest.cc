// The editor base: its can-close answer while busy, without an item, and after each answer
// to the apply prompt; and, on a VM the host services manage, the power state changing under
// pending edits and under a new device, read back from the ".rux".
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDevices.h"
#include "kxSettingsFakeItem.h"
#include "kxVMSettingsEditor.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::FakeItem;
using ombrix::test::kSettingsDevices;

const char kNib[] = "kxTestSettingsEditor";

// The interface file of the tests' editors: one view.
void RegisterNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(kNib, [](id owner) {
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 200));
            static_cast<KXVMSettingsEditor *>(owner)->setEditorView(view);
            return std::vector<id>{view};
        });
    });
}

// Records the answers of can-close questions.
class CloseRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXTestCloseRecorder", &NSObject::Class(),
            {{"editorShouldClose:contextInfo:", "v@:c^v", [](id self, NSInvocation &inv) {
                  auto *r = static_cast<CloseRecorder *>(self);
                  r->answers.push_back(inv.arguments()[0].integer != 0);
                  r->contexts.push_back((void *)(intptr_t)inv.arguments()[1].integer);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static SEL Selector() { return sel_registerName("editorShouldClose:contextInfo:"); }
    std::vector<bool> answers;
    std::vector<void *> contexts;
};

// An editor's view in a window of its own.
struct Shown {
    explicit Shown(KXVMSettingsEditor *editor)
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(editor->editorView());
        window->makeKeyAndOrderFront(nullptr);
    }
    ~Shown()
    {
        window->close();
        window->release();
    }
    NSWindow *window;
};

class KXVMSettingsEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        RegisterNib();
        recorder = new CloseRecorder;
    }
    void TearDown() override { recorder->release(); }
    NSAutoreleasePool pool;
    ScriptedUser user;
    CloseRecorder *recorder = nullptr;
};

// Busy editors refuse at once; one without an item agrees at once; otherwise the apply
// prompt's answer decides.
TEST_F(KXVMSettingsEditorTest, CanCloseAnswers)
{
    const struct {
        const char *name;
        bool hasItem, dirty, sheet, actionPending;
        std::vector<int> answers;  // to the alerts
        bool commits;
        bool expected;
    } cases[] = {
        {"no item", false, false, false, false, {}, false, true},
        {"no item, action pending", false, false, false, true, {}, false, false},
        {"unchanged", true, false, false, false, {}, false, true},
        {"sheet up", true, true, true, false, {}, false, false},
        {"file panel pending", true, true, false, true, {}, false, false},
        {"apply", true, true, false, false, {NSAlertFirstButtonReturn}, true, true},
        {"cancel", true, true, false, false, {NSAlertSecondButtonReturn}, false, false},
        {"discard", true, true, false, false, {NSAlertThirdButtonReturn}, false, true},
        {"forced dismissal", true, true, false, false, {9999}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder->answers.clear();
        auto *item = new FakeItem;
        item->dirty = c.dirty;
        auto *editor = new KXVMSettingsEditor;
        editor->initWithEditedItem(c.hasItem ? item : nullptr, nullptr, kNib);
        Shown shown(editor);
        NSAlert *other = nullptr;
        if (c.sheet) {
            other = new NSAlert;
            other->beginSheetModalForWindow(shown.window, nullptr, nullptr, nullptr);
        }
        editor->setActionPending(c.actionPending);
        for (int answer : c.answers) {
            user.answerWithCode(answer);
        }
        int context = 0;
        editor->canCloseEditorWithDelegate(recorder, CloseRecorder::Selector(), &context);
        if (c.commits) {
            ASSERT_TRUE(user.runUntil([&] { return item->target != nullptr; }));
            item->finishCommit(true);
        }
        ASSERT_TRUE(user.runUntil([&] { return !recorder->answers.empty(); }));
        EXPECT_EQ(std::vector<bool>{c.expected}, recorder->answers);
        EXPECT_EQ(&context, recorder->contexts.back());
        EXPECT_EQ(0u, user.pendingAnswers());
        if (editor->transactionHelper() != nullptr) {
            EXPECT_EQ(nullptr, editor->transactionHelper()->contextInfo());
        }
        if (other != nullptr) {
            NSApp->endSheet(shown.window->attachedSheet(), NSAlertFirstButtonReturn);
            other->release();
        }
        editor->closeView();
        EXPECT_EQ(nullptr, editor->transactionHelper());
        editor->release();
        item->release();
    }
}

// The Apply button applies without a can-close question waiting; Cancel discards.
TEST_F(KXVMSettingsEditorTest, ApplyAndCancelActions)
{
    auto *item = new FakeItem;
    item->dirty = true;
    auto *editor = new KXVMSettingsEditor;
    editor->initWithEditedItem(item, nullptr, kNib);
    Shown shown(editor);
    NSSend(editor, sel_registerName("apply:"));
    ASSERT_NE(nullptr, item->target);
    EXPECT_EQ(nullptr, shown.window->attachedSheet()) << "applied without asking";
    item->finishCommit(true);
    EXPECT_TRUE(recorder->answers.empty());
    NSSend(editor, sel_registerName("cancel:"));
    EXPECT_EQ(1, item->discards);
    editor->closeView();
    editor->release();
    item->release();
}

class KXVMSettingsEditorVMTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        RegisterNib();
    }
    ScriptedUser user;
};

// The VM powering on while the apply prompt is up ends it as Cancel, refuses the close and
// drops the edits; a new port is removed and never reaches the ".rux".
TEST_F(KXVMSettingsEditorVMTest, PowerStateChangeDiscardsEditsAndRemovesNewDevice)
{
    Open();
    auto *document = new DUIDocument;
    document->setVm(vm);
    auto *recorder = new CloseRecorder;
    DUIVMDevices *devices = vm->devices();

    // An existing drive with an edit pending.
    auto *floppy = dynamic_cast<DUIVMDeviceFloppyProxy *>(devices->deviceForKey(String("floppy0")));
    ASSERT_NE(nullptr, floppy);
    auto *floppyEditor = new KXVMSettingsEditor;
    floppyEditor->initWithEditedItem(floppy, document, kNib);
    auto *floppyShown = new Shown(floppyEditor);
    DUISetAutocommitDisabled(true);
    floppy->setFileBackend(String("other.flp"));
    DUISetAutocommitDisabled(false);
    ASSERT_TRUE(floppy->isDirty());

    // A new port, pending until it has a file.
    const ombrix::test::RuxEntries before = Rux();
    DUIVMDeviceProxy *cd = devices->addDevice(DUIVMDeviceTypeSerial);
    ASSERT_NE(nullptr, cd);
    ASSERT_TRUE(cd->isNew());
    const std::string cdKey = TextOrNil(cd->key());
    auto *cdEditor = new KXVMSettingsEditor;
    cdEditor->initWithEditedItem(cd, document, kNib);
    Shown cdShown(cdEditor);

    // The floppy editor is asked to close and shows "Apply Changes?".
    floppyEditor->canCloseEditorWithDelegate(recorder, CloseRecorder::Selector(), nullptr);
    ASSERT_NE(nullptr, floppyShown->window->attachedSheet());

    PowerOn();
    ASSERT_TRUE(user.runUntil([&] { return !recorder->answers.empty(); }));
    EXPECT_EQ(std::vector<bool>{false}, recorder->answers);
    EXPECT_EQ(nullptr, floppyShown->window->attachedSheet());
    EXPECT_FALSE(floppy->isDirty());
    EXPECT_EQ(nullptr, devices->pendingNewDevice());
    EXPECT_EQ(nullptr, devices->deviceForKey(String(cdKey)));
    EXPECT_TRUE(ombrix::test::DiffRux(before, Rux()).Keys().empty())
        << "neither the edit nor the new port was saved";

    delete floppyShown;
    floppyEditor->closeView();
    floppyEditor->release();
    cdEditor->closeView();
    cdEditor->release();
    recorder->release();
    document->setVm(nullptr);
    document->release();
}

}  // namespace
