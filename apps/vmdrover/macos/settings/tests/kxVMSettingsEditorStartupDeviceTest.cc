// The startup-device editor on a VM the host services manage: which devices it offers and
// in which order, the cell of the current startup device, and a click on a device written to
// the ".rux" boot order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitMatrix.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMDevices.h"
#include "kxVMDevicesBrowserButtonCell.h"
#include "kxVMSettingsEditorStartupDevice.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::kSettingsDevices;

// Two drives of each kind and two adapters beside the bundle's disk.
const std::string kTwoOfEach = std::string(kSettingsDevices) +
                               "ide1:0.present = \"TRUE\"\n"
                               "ide1:0.deviceType = \"cdrom-image\"\n"
                               "ide1:0.fileName = \"disc.iso\"\n"
                               "floppy1.present = \"TRUE\"\n"
                               "floppy1.fileType = \"file\"\n"
                               "floppy1.fileName = \"f.flp\"\n"
                               "ethernet0.present = \"TRUE\"\n"
                               "ethernet0.connectionType = \"nat\"\n"
                               "ethernet1.present = \"TRUE\"\n"
                               "ethernet1.connectionType = \"hostonly\"\n";

class KXVMSettingsEditorStartupDeviceTest : public ombrix::test::SettingsTest {
protected:
    void Show(const std::string &cfg)
    {
        Open(cfg);
        document = new DUIDocument;
        document->setVm(vm);
        editor = static_cast<KXVMSettingsEditorStartupDevice *>(
            KXVMSettingsEditorStartupDevice::editorForDocument(document)->retain());
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 460, 200), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(editor->editorView());
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        if (editor != nullptr) {
            editor->closeView();
            editor->release();
            window->close();
            window->release();
            document->setVm(nullptr);
            document->release();
        }
        SettingsTest::TearDown();
    }
    std::vector<std::string> OfferedKeys() const
    {
        std::vector<std::string> keys;
        NSMatrix *matrix = editor->deviceMatrix();
        for (int c = 0; c < matrix->numberOfColumns(); c++) {
            auto *cell = dynamic_cast<KXVMDevicesBrowserButtonCell *>(matrix->cellAtRow(0, c));
            keys.push_back(cell != nullptr ? TextOrNil(cell->device()->key()) : "(no cell)");
        }
        return keys;
    }
    std::string SelectedKey() const
    {
        auto *cell =
            dynamic_cast<KXVMDevicesBrowserButtonCell *>(editor->deviceMatrix()->selectedCell());
        return cell != nullptr ? TextOrNil(cell->device()->key()) : "(none)";
    }

    ScriptedUser user;
    DUIDocument *document = nullptr;
    KXVMSettingsEditorStartupDevice *editor = nullptr;
    NSWindow *window = nullptr;
};

// Every disk, the first CD/DVD and floppy drive and every adapter, one row of 110 x 80
// cells; the current startup device's cell is selected.
TEST_F(KXVMSettingsEditorStartupDeviceTest, OffersTheBootableDevices)
{
    Show(kTwoOfEach + "bios.bootOrder = \"CDROM,HDD\"\n");
    EXPECT_EQ((std::vector<std::string>{"ide0:0", "ide0:1", "floppy0", "ethernet0", "ethernet1"}),
              OfferedKeys());
    NSMatrix *matrix = editor->deviceMatrix();
    EXPECT_EQ(1, matrix->numberOfRows());
    EXPECT_EQ(NSMakeSize(5 * 110, 80), matrix->frame().size);
    EXPECT_EQ("ide0:1", SelectedKey());
    EXPECT_EQ("CD/DVD", editor->selectedItemName());
    EXPECT_EQ("Startup Device", editor->name());

    // A new adapter joins the row as the device list announces it; the selection stays.
    ASSERT_NE(nullptr, vm->devices()->addDevice(DUIVMDeviceTypeNIC));
    EXPECT_TRUE(RunUntil([&] { return OfferedKeys().size() == 6; }));
    EXPECT_EQ("ethernet2", OfferedKeys().back());
    EXPECT_EQ("ide0:1", SelectedKey());
}

// A startup device the editor does not offer (the second CD/DVD drive) selects nothing.
TEST_F(KXVMSettingsEditorStartupDeviceTest, AnUnofferedStartupDeviceSelectsNothing)
{
    Show(kTwoOfEach + "bios.bootOrder = \"ethernet7,HDD\"\n");
    EXPECT_EQ("(none)", SelectedKey());
    EXPECT_EQ("", editor->selectedItemName());
}

// A click on an adapter's button makes it the startup device in the ".rux".
TEST_F(KXVMSettingsEditorStartupDeviceTest, AClickReachesTheBootOrder)
{
    Show(kTwoOfEach + "bios.bootOrder = \"HDD,CDROM\"\nbios.hddOrder = \"ide0:0\"\n");
    ASSERT_EQ("ide0:0", SelectedKey());
    NSMatrix *matrix = editor->deviceMatrix();
    const NSRect frame = matrix->cellFrameAtRow(0, 3);  // ethernet0, in sight
    const NSPoint inWindow = matrix->convertPointToBase(
        NSMakePoint(frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2));
    const int generation = Generation();
    user.click(window, inWindow);
    EXPECT_EQ("ethernet0", SelectedKey());
    EXPECT_EQ("Network Adapter NAT", editor->selectedItemName());
    ASSERT_TRUE(RunUntil([&] { return Generation() > generation; }));
    EXPECT_EQ("ethernet0,HDD,CDROM", Rux()["bios.bootOrder"]);
}

}  // namespace
