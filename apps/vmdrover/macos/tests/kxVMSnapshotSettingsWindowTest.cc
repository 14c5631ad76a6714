// The SnapWarden settings sheet on a VM the host services manage: the editor above the Done
// bar, the warning strip that grows the sheet while the VM cannot take snapshots, Done with a
// refused maximum leaving the sheet up, and Done with a good one ending it and saving.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitApplication.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "duiDocument.h"
#include "duiVM.h"
#include "kxVMSettingsEditorAutosave.h"
#include "kxVMSnapshotSettingsWindowController.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::kSettingsDevices;

const char kTiers[] =
    "snapshot.numRollingTiers = \"1\"\n"
    "rollingTier0.uid = \"1\"\n"
    "rollingTier0.interval = \"1800\"\n"
    "rollingTier0.maximum = \"4\"\n"
    "rollingTier0.live = \"TRUE\"\n"
    "rollingTier0.clientFlags = \"8\"\n"
    "rollingTier0.displayName = \"SnapWarden Snapshot\"\n";

class KXVMSnapshotSettingsWindowTest : public ombrix::test::SettingsTest {
protected:
    void Begin()
    {
        Open(kSettingsDevices + std::string(kTiers));
        document = new DUIDocument;
        document->setVm(vm);
        parent = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 700, 500), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        parent->makeKeyAndOrderFront(nullptr);
        controller =
            KXVMSnapshotSettingsWindowController::beginSheetModalForWindow(parent, document);
        controller->retain();
        ASSERT_EQ(controller->window(), parent->attachedSheet());
    }
    void TearDown() override
    {
        if (controller != nullptr) {
            if (parent->attachedSheet() != nullptr) {
                NSApp->endSheet(parent->attachedSheet(), 0);
            }
            controller->release();
            parent->close();
            parent->release();
            document->setVm(nullptr);
            document->release();
        }
        SettingsTest::TearDown();
    }
    bool Turn(const std::function<bool()> &done)
    {
        return RunUntil([&] {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
            return done();
        });
    }
    KXVMSettingsEditorAutosave *Editor() const
    {
        auto *category =
            dynamic_cast<KXVMSettingsCategoryBaseSingle *>(controller->currentCategory());
        return category != nullptr
                   ? dynamic_cast<KXVMSettingsEditorAutosave *>(category->settingsEditor())
                   : nullptr;
    }
    NSSize EditorSize() const { return controller->currentCategory()->view()->frame().size; }

    ScriptedUser user;
    DUIDocument *document = nullptr;
    NSWindow *parent = nullptr;
    KXVMSnapshotSettingsWindowController *controller = nullptr;
};

// Without a warning: from the bottom the bar and the editor, the sheet as wide as the editor.
// A VM that can no longer take snapshots warns, and the sheet grows by the strip.
TEST_F(KXVMSnapshotSettingsWindowTest, TheWarningStripGrowsTheSheet)
{
    Begin();
    ASSERT_NE(nullptr, Editor());
    const NSSize editor = EditorSize();
    const CGFloat bar = controller->buttonsView()->frame().size.height;
    NSWindow *sheet = controller->window();
    EXPECT_EQ(NSMakeSize(editor.width, bar + editor.height), sheet->frame().size);
    EXPECT_EQ(nullptr, controller->warningView()->superview());
    EXPECT_EQ(NSMakeRect(0, bar, editor.width, editor.height),
              controller->currentCategory()->view()->frame());
    EXPECT_EQ(NSMakeRect(0, 0, editor.width, bar), controller->buttonsView()->frame());

    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (bundle.vmRoot + "rux/readOnlyCfg").c_str(), TRUE));
    ASSERT_TRUE(Turn([&] { return !vm->canTakeSnapshot(); }));
    // The item does not announce its warnings by itself; the category passes the change on.
    controller->currentCategory()->willChangeValueForKey("warnings");
    controller->currentCategory()->didChangeValueForKey("warnings");
    const std::string warning = controller->warningTextField()->stringValue();
    EXPECT_EQ(
        "SnapWarden is not available for this virtual machine because it cannot take "
        "snapshots.",
        warning);
    const CGFloat text = controller->warningTextField()->frame().size.height;
    const CGFloat icon = controller->warningImageView()->frame().size.height;
    const CGFloat strip =
        std::max(text, icon) + KXVMSnapshotSettingsWindowController::kWarningPadding;
    EXPECT_EQ(NSMakeSize(editor.width, bar + editor.height + strip), sheet->frame().size);
    EXPECT_EQ(NSMakeRect(0, bar + editor.height, editor.width, strip),
              controller->warningView()->frame());
    EXPECT_EQ(sheet->contentView(), controller->warningView()->superview());
}

// Done with a maximum the field refuses leaves the sheet up; with a good one the sheet ends
// and the maximum is saved.
TEST_F(KXVMSnapshotSettingsWindowTest, DoneWithARefusedMaximumStays)
{
    Begin();
    KXVMSettingsEditorAutosave *editor = Editor();
    ASSERT_NE(nullptr, editor);
    editor->retain();
    KXVMAutosaveMaximumField *field = editor->maxTextField();
    field->selectText(nullptr);
    field->clearText();
    field->insertText("500");
    controller->doneButton()->performClick();
    EXPECT_EQ(controller->window(), parent->attachedSheet());
    EXPECT_EQ(4, editor->maximum());

    const int generation = Generation();
    field->clearText();
    field->insertText("9");
    controller->doneButton()->performClick();
    EXPECT_EQ(nullptr, parent->attachedSheet());
    // The sheet's end closed the editor, which applied the pending maximum at once.
    EXPECT_FALSE(editor->applyScheduled());
    ASSERT_TRUE(Turn([&] { return Generation() > generation; }));
    ombrix::test::RuxEntries rux = Rux();
    int kept = 0;
    for (const char *key :
         {"rollingTier0.maximum", "rollingTier1.maximum", "rollingTier2.maximum"}) {
        kept += atoi(rux[key].c_str());
    }
    EXPECT_EQ(9, kept);
    editor->release();
    // The item's end of the save.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    Turn([&] { return std::chrono::steady_clock::now() >= end; });
}

}  // namespace
