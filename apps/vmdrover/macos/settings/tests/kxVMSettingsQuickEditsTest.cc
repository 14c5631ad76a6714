// A user's quick run of edits in one settings window of a VM the host services manage: the
// memory stepped once and at once Add Hardware > Hard Disk, a size typed and Apply; both
// changes reach the ".rux" in order, with no error shown.
#include <gtest/gtest.h>

#include <string>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitStepper.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMDevices.h"
#include "kxDocumentDelegate.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryHardDisk.h"
#include "kxVMSettingsCategoryProcessorsAndRAM.h"
#include "kxVMSettingsTransactionHelper.h"
#include "kxVMSettingsWindowController.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::kSettingsDevices;

// The first button of the view's tree that sends the action.
NSButton *ButtonSending(NSView *view, const char *action)
{
    auto *button = dynamic_cast<NSButton *>(view);
    if (button != nullptr && button->action() == sel_registerName(action)) {
        // The view itself is tested before its subviews, and the walk goes depth first, so an
        // outer button wins over one nested deeper.
        return button;
    }
    for (NSView *subview : view->subviews()) {
        if (NSButton *found = ButtonSending(subview, action)) {
            return found;
        }
    }
    return nullptr;
}

// Opens a VM with a known memory size and joins document and delegate as the settings window needs
// them. The window itself is opened by the test, so the accessors below must cope with there being
// none.
class KXVMSettingsQuickEditsTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // The explicit 512 MB is the base the test compares the stepped size with.
        Open(kSettingsDevices + std::string("memsize = \"512\"\n"));
        document = new DUIDocument;
        document->setVm(vm);
        delegate = (new KXDocumentDelegate)->initWithDocument(document);
        document->setDelegate(delegate);
    }
    void TearDown() override
    {
        // The window goes first, while the document still has its VM and delegate; both are taken
        // away only after the wait.
        if (KXVMSettingsWindowController *controller = Controller()) {
            controller->window()->performClose(nullptr);
            // Controller() is asked first, so the old pointer is not touched once the document has
            // dropped the controller.
            Turn([&] { return Controller() == nullptr || !controller->window()->isVisible(); });
        }
        document->setVm(nullptr);
        document->actualClose();
        document->setDelegate(nullptr);
        delegate->release();
        SettingsTest::TearDown();
    }
    KXVMSettingsWindowController *Controller() const
    {
        return static_cast<KXVMSettingsWindowController *>(
            document->windowControllerForClass(KXVMSettingsWindowController::Class()));
    }
    template <class Category>
    Category *Shown() const
    {
        // Null without a window and also while another category is current, which lets a waiting
        // loop poll it until the wanted category appears.
        return Controller() != nullptr ? dynamic_cast<Category *>(Controller()->currentCategory())
                                       : nullptr;
    }

    ScriptedUser user;
    DUIDocument *document = nullptr;
    KXDocumentDelegate *delegate = nullptr;
};

TEST_F(KXVMSettingsQuickEditsTest, MemoryThenANewDiskAppliedAtOnceBothReachTheRux)
{
    // Taken before the first edit, so that both saves count towards the final wait.
    const int generation = Generation();
    KXVMSettingsWindowController::showSettingsWindowForDocument(document);
    KXVMSettingsWindowController *controller = Controller();
    ASSERT_NE(nullptr, controller);
    NSWindow *window = controller->window();
    controller->showSettingsCategory("PROCESSORS_RAM", true);
    auto *memory = Shown<KXVMSettingsCategoryProcessorsAndRAM>();
    ASSERT_NE(nullptr, memory);

    // One click on the stepper's upper arrow.
    NSStepper *stepper = memory->memoryStepperView();
    const NSRect arrows = stepper->bounds();
    // Three quarters of the height is the middle of the upper half, as y grows upwards here.
    user.click(window, stepper->convertPointToBase(
                           NSMakePoint(arrows.size.width / 2, arrows.size.height * 0.75)));
    // Read back instead of assumed, so the test does not depend on the stepper's increment.
    const unsigned stepped = memory->memorySizeMB();
    ASSERT_GT(stepped, 512u);
    // The user is quick: the memory's save has only just started.
    KXVMSettingsTransactionHelper *memoryHelper = memory->memoryTransactionHelper();
    // Going on only once the commit is pending makes the disk arrive during the memory's save,
    // which is the overlap under test.
    ASSERT_TRUE(Turn([&] { return memoryHelper->commitIsPending(); }));

    // At once Add Hardware > Hard Disk, a size of 1 GB typed, and Apply.
    ASSERT_TRUE(user.chooseMenuItemWithTag(controller->addDevicesMenu(), DUIVMDeviceTypeHardDisk));
    // The text field is part of the condition because the code after the wait uses category,
    // editor and field without checking them again.
    ASSERT_TRUE(Turn([&] {
        auto *disks = Shown<KXVMSettingsCategoryHardDisk>();
        auto *editor = disks != nullptr
                           ? dynamic_cast<KXVMSettingsEditorHardDisk *>(disks->settingsEditor())
                           : nullptr;
        return editor != nullptr && editor->diskSizeTextField() != nullptr;
    }));
    auto *editor = dynamic_cast<KXVMSettingsEditorHardDisk *>(
        Shown<KXVMSettingsCategoryHardDisk>()->settingsEditor());
    NSTextField *size = editor->diskSizeTextField();
    size->selectText(nullptr);
    size->clearText();
    size->insertText("1");
    size->sendAction();
    // Found by its action, so the button's title does not matter.
    NSButton *apply = ButtonSending(editor->editorView(), "apply:");
    ASSERT_NE(nullptr, apply);
    ASSERT_TRUE(apply->performClick());

    ASSERT_TRUE(Turn([&] {
        // One generation for the memory and one for the disk: starting at 5, the wait needs at
        // least 7. The helper must also have finished its commit.
        return Generation() >= generation + 2 && !editor->transactionHelper()->commitIsPending();
    })) << ::testing::PrintToString(user.unanswered());
    EXPECT_TRUE(user.unanswered().empty()) << ::testing::PrintToString(user.unanswered());
    ombrix::test::RuxEntries entries = Rux();
    EXPECT_EQ(std::to_string(stepped), entries["memsize"]);
    // The bundle's devices already hold ide0:0 and ide0:1, so the new disk lands on ide1:0.
    EXPECT_EQ("TRUE", entries["ide1:0.present"]) << "the new disk";
}

}  // namespace
