// The USB Devices category on a VM the host services manage, whose VM process stand-in
// publishes two USB devices: "N/A" and the placeholder while off, the devices of the running
// VM listed and connected or disconnected through their check boxes, and a VM without a
// controller offered one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitControls.h"
#include "appKitTableView.h"
#include "appKitWindow.h"
#include "cuiVMDeviceMgr.h"
#include "duiDocument.h"
#include "duiVMUSBDevices.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryUSB.h"
#include "vmTableView.h"

namespace {

using ombrix::test::kSettingsDevices;

// Drives the category and its editor against a single VM, first off and then running, or off and
// lacking a controller. Show opens the VM, hands it to a document and from that builds the
// category, its window and the editor; TearDown takes them apart again. Results that depend on the
// VM are awaited with RunUntil, since they do not arrive within the call that causes them. Cell
// reads what the table is given to draw, while VMShows asks the VM's device manager, so a toggle
// is judged by its effect on the VM and not by the table.
const std::vector<std::string> kUSB = {
    "ombrix.test.usb1=Stick:1-2:1024:0:connected:3:info",
    "ombrix.test.usb2=Camera:1-3:256:0:disconnected:0:info",
};
const char kPlaceholder[] = "To view a list of USB devices the virtual machine must be powered on.";

class KXVMSettingsCategoryUSBTest : public ombrix::test::SettingsTest {
protected:
    void Show(const std::string &cfg, const std::vector<std::string> &switches = {})
    {
        Open(cfg, switches);
        document = new DUIDocument;
        document->setVm(vm);
        // The cast is unchecked, so the type string "USB" has to keep yielding this very category
        // class. The null check below only catches a factory that returns nothing.
        category = static_cast<KXVMSettingsCategoryUSB *>(
            KXVMSettingsCategoryCreate("USB", document, nullptr));
        ASSERT_NE(nullptr, category);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 460, 260), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        editor = static_cast<KXVMSettingsEditorUSB *>(category->settingsEditor());
        ASSERT_NE(nullptr, editor);
    }
    void TearDown() override
    {
        // category stays null if Show never got as far as making one, and then there is no window
        // to close either. The VM is detached from the document before the base fixture takes its
        // turn.
        if (category != nullptr) {
            category->closeView();
            category->release();
            window->close();
            window->release();
            document->setVm(nullptr);
            document->release();
        }
        SettingsTest::TearDown();
    }
    // A missing value becomes "(nil)", which keeps it distinct from a cell holding an empty
    // string.
    std::string Cell(const char *column, long row)
    {
        NSTableView *table = editor->usbDevicesTableView();
        id value = table->objectValueForCell(table->tableColumnWithIdentifier(column), row);
        return value != nullptr ? value->description() : "(nil)";
    }
    // The bounds check comes first, so a list that is still too short gives false and a
    // surrounding RunUntil keeps polling.
    bool VMShows(size_t index, bool connected)
    {
        unsigned n = 0;
        auto records = vm->adaptedVM()->GetDeviceMgr()->GetUSBDevices(n);
        return index < records.size() && records[index].connected == connected;
    }

    DUIDocument *document = nullptr;
    KXVMSettingsCategoryUSB *category = nullptr;
    KXVMSettingsEditorUSB *editor = nullptr;
    NSWindow *window = nullptr;
};

TEST_F(KXVMSettingsCategoryUSBTest, TheRunningVMsDevicesToggleThroughTheirCheckBoxes)
{
    Show(kSettingsDevices, kUSB);
    ASSERT_NE(nullptr, category->vmItem());
    EXPECT_EQ("USB Devices", category->name());
    EXPECT_EQ("N/A", category->status());
    EXPECT_EQ(kPlaceholder, editor->usbDevicesTableView()->placeholderString());
    EXPECT_TRUE(editor->removeUSBControllerButton()->isEnabled());

    PowerOn();
    ASSERT_TRUE(RunUntil([&] { return category->status() == "2 devices"; }));
    EXPECT_TRUE(
        RunUntil([&] { return editor->usbDevicesTableView()->placeholderString().empty(); }));
    EXPECT_FALSE(editor->removeUSBControllerButton()->isEnabled());
    NSTableView *table = editor->usbDevicesTableView();
    // Status, placeholder and rows are awaited separately, so the test does not depend on which is
    // updated first. The row count is fatal because the cells below are read by index.
    ASSERT_TRUE(RunUntil([&] { return table->numberOfRows() == 2; }));
    EXPECT_EQ("Stick", Cell("name", 0));
    EXPECT_EQ("Camera", Cell("name", 1));
    EXPECT_EQ("usb-generic", Cell("icon", 1));
    EXPECT_EQ("0", Cell("connected", 1));
    EXPECT_EQ("(nil)", Cell("name", 5)) << "a row outside the list";

    NSTableColumn *connected = table->tableColumnWithIdentifier("connected");
    EXPECT_TRUE(editor->shouldEditTableColumn(connected, 1));
    EXPECT_FALSE(editor->shouldEditTableColumn(table->tableColumnWithIdentifier("name"), 1));
    // Each call reverses the published state: Camera in row 1 starts disconnected and is switched
    // on, Stick in row 0 starts connected and is switched off.
    editor->setObjectValue(NSNumber::numberWithBool(true), connected, 1);
    EXPECT_TRUE(RunUntil([&] { return VMShows(1, true); }));
    editor->setObjectValue(NSNumber::numberWithBool(false), connected, 0);
    EXPECT_TRUE(RunUntil([&] { return VMShows(0, false); }));
    // A row outside the list goes nowhere.
    editor->setObjectValue(NSNumber::numberWithBool(true), connected, 7);

    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
    EXPECT_TRUE(RunUntil([&] { return category->status() == "N/A"; }));
}

TEST_F(KXVMSettingsCategoryUSBTest, AVMWithoutAControllerIsOfferedOne)
{
    std::string cfg = kSettingsDevices;
    // The newline goes too, leaving the key absent rather than set to another value. If the text
    // were not found, erase would throw on npos, so the test cannot run by mistake with a
    // controller present.
    cfg.erase(cfg.find("usb.present = \"TRUE\"\n"), strlen("usb.present = \"TRUE\"\n"));
    Show(cfg);
    EXPECT_EQ(nullptr, category->vmItem());
    EXPECT_EQ("No USB controller", category->status());
    EXPECT_EQ("kxVMUSBEditorAddAccessory", category->editorNibName());
    ASSERT_NE(nullptr, editor->addUSBControllerButton());
    ASSERT_TRUE(editor->addUSBControllerButton()->isEnabled());
    // Read before the click, so that the wait can tell a later generation from the current one.
    const int generation = Generation();
    editor->addUSBControllerButton()->performClick();
    ASSERT_TRUE(
        RunUntil([&] { return Generation() > generation && category->vmItem() != nullptr; }));
    EXPECT_EQ("TRUE", Rux()["usb.present"]);
    EXPECT_EQ("kxVMUSBEditorAccessory", category->editorNibName());
    EXPECT_EQ("N/A", category->status());
}

}  // namespace
