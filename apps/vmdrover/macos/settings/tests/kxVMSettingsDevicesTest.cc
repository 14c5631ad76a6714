// The settings pieces that act on a VM the host services manage: the startup-device cell's
// names for each kind of boot device, and the transaction helper removing a device, read
// back from the ".rux".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMDeviceProxy.h"
#include "duiVMDevices.h"
#include "kxVMDevicesBrowserButtonCell.h"
#include "kxVMSettingsTransactionHelper.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::kSettingsDevices;

const std::string kWithNIC = std::string(kSettingsDevices) +
                             "ethernet0.present = \"TRUE\"\n"
                             "ethernet0.connectionType = \"nat\"\n"
                             "ethernet0.addressType = \"generated\"\n";

class Editor : public NSObject, public KXVMSettingsTransactionHelperDelegate {
public:
    id transactionHelperDelegateObject() override { return this; }
    NSView *viewForTransactionHelper(KXVMSettingsTransactionHelper *) override { return view; }
    DUIDocument *documentForTransactionHelper(KXVMSettingsTransactionHelper *) override
    {
        return document;
    }
    void onValidateAndApplyDone(int code, KXVMSettingsTransactionHelper *) override
    {
        codes.push_back(code);
    }
    NSView *view = nullptr;
    DUIDocument *document = nullptr;
    std::vector<int> codes;
};

class KXVMSettingsDevicesTest : public ombrix::test::SettingsTest {};

// Each boot device's cell: a network adapter shows its network type, a hard disk its bus,
// the drives only their kind.
TEST_F(KXVMSettingsDevicesTest, BootDeviceCellNames)
{
    Open(kWithNIC);
    DUIVMDevices *devices = vm->devices();
    const struct {
        const char *key;
        const char *name, *description, *display;
        const char *image;  // the icon's name: the device's image name in lower case
    } cases[] = {
        {"ethernet0", "Network Adapter", "NAT", "Network Adapter NAT", "settings-category-network"},
        {"ide0:0", "Hard Disk", "IDE Disk", "Hard Disk IDE Disk", "settings-category-harddisk"},
        {"ide0:1", "CD/DVD", "", "CD/DVD", "settings-category-cdrom"},
        {"floppy0", "Floppy", "", "Floppy", "settings-category-floppy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        DUIVMDeviceProxy *device = devices->deviceForKey(String(c.key));
        ASSERT_NE(nullptr, device);
        auto *cell = new KXVMDevicesBrowserButtonCell;
        cell->setDevice(device);
        EXPECT_EQ(c.name, cell->deviceName());
        EXPECT_EQ(c.description, cell->deviceDescription());
        EXPECT_EQ(c.display, cell->displayName());
        // The shipped picture at the list's size, until an image takes that name.
        NSImage *shipped = cell->icon();
        ASSERT_NE(nullptr, shipped) << c.image << " is not shipped";
        EXPECT_EQ(NSMakeSize(32, 32), shipped->size());
        auto *image = (new NSImage)->initWithSize(NSMakeSize(128, 128));
        image->setName(c.image);
        NSImage *icon = cell->icon();
        EXPECT_EQ(image, icon) << TextOrNil(device->imageName());
        EXPECT_EQ(NSMakeSize(32, 32), image->size());
        image->release();
        cell->setState(NSOnState);
        EXPECT_TRUE(cell->isActive());
        cell->setState(NSOffState);
        EXPECT_FALSE(cell->isActive());
        cell->release();
    }
}

// In the matrix (a flipped view) the icon's top is 10 points below the cell's top and the
// name starts 46 points down; the description follows directly.
TEST_F(KXVMSettingsDevicesTest, BootDeviceCellLayout)
{
    auto *cell = new KXVMDevicesBrowserButtonCell;
    const NSRect frame = NSMakeRect(110, 80, 110, 80);
    KXVMDevicesBrowserButtonCell::Layout flipped = cell->layoutForFrame(frame, true);
    EXPECT_EQ(NSMakeRect(149, 90, 32, 32), flipped.icon);
    EXPECT_EQ(126, flipped.name.origin.y);
    EXPECT_EQ(110, flipped.name.size.width);
    EXPECT_EQ(flipped.name.origin.y + flipped.name.size.height, flipped.description.origin.y);
    EXPECT_EQ(160, cell->layoutForFrame(frame, false).icon.origin.y);
    cell->release();
}

// Removing a stored device through the helper takes exactly its keys out of the ".rux".
TEST_F(KXVMSettingsDevicesTest, RemoveThroughTheHelperWritesTheRux)
{
    Open(kWithNIC);
    auto *document = new DUIDocument;
    document->setVm(vm);
    auto *window = (new NSWindow)
                       ->initWithContentRect(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled,
                                             NSBackingStoreBuffered, false);
    auto *editor = new Editor;
    editor->view = window->contentView();
    editor->document = document;
    DUIVMDeviceProxy *floppy = vm->devices()->deviceForKey(String("floppy0"));
    ASSERT_NE(nullptr, floppy);
    auto *helper = (new KXVMSettingsTransactionHelper)->initWithTransaction(floppy, editor);
    ScriptedUser user;
    user.answerAlert(0);  // Remove
    const ombrix::test::RuxEntries before = Rux();
    helper->promptAndRemove();
    ASSERT_TRUE(user.runUntil([&] { return !editor->codes.empty(); }));
    ASSERT_TRUE(RunUntil([&] { return Rux()["floppy0.present"] != "TRUE"; }));
    EXPECT_EQ(std::vector<int>{2}, editor->codes);
    const ombrix::test::RuxDiff diff = ombrix::test::DiffRux(before, Rux());
    EXPECT_TRUE(diff.added.empty());
    for (const std::string &key : diff.Keys()) {
        EXPECT_EQ(0u, key.rfind("floppy0.", 0)) << key;
    }
    EXPECT_TRUE(diff.removed.count("floppy0.fileName") == 1 ||
                diff.changed.count("floppy0.present") == 1);
    EXPECT_EQ(nullptr, vm->devices()->deviceForKey(String("floppy0")));
    helper->release();
    editor->release();
    window->close();
    window->release();
    document->setVm(nullptr);
    document->release();
}

}  // namespace
