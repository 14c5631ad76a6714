// The CD/DVD, display, other-devices and printers categories on a VM the host services manage:
// their statuses and rows as the ".rux" sets the devices, the editor each device gets, a
// serial port switched to printer data, a device kind no category claims, and the printer-data
// editor's way to the printers entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceFixedProxies.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDevices.h"
#include "kxDocumentDelegate.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryCDROM.h"
#include "kxVMSettingsCategoryOtherDevices.h"
#include "kxVMSettingsEditor.h"
#include "kxVMSettingsWindowController.h"

namespace {

using ombrix::test::kSettingsDevices;

// Drives one settings category at a time against a VM opened from ".rux" text. Show opens the VM,
// wraps it in a document and asks the registry function for a category by its type name. Tests
// then read statuses, select devices and inspect editors through List. The fixture holds the
// references to the document and the category, so the pointers Show and List hand out are borrowed
// and go stale at the next Show or Close.
class KXVMSettingsCategoryOtherDevicesTest : public ombrix::test::SettingsTest {
protected:
    // The category and document go first, because both were built on the VM that the base fixture
    // set up.
    void TearDown() override
    {
        Close();
        SettingsTest::TearDown();
    }
    // Takes things down in the reverse order of Show: the category's view, the category, then the
    // document, detached from its VM before its release. Null pointers are skipped and both are
    // reset at the end, so a second call, or one after a test has cleaned up by itself, does
    // nothing.
    void Close()
    {
        if (category != nullptr) {
            category->closeView();
            category->release();
        }
        if (document != nullptr) {
            document->setVm(nullptr);
            document->release();
        }
        category = nullptr;
        document = nullptr;
    }
    // Replaces whatever the previous call showed, so a test can go through several configurations.
    // Give each VM in one test its own name. The result may be null, which is why callers assert
    // on it.
    KXVMSettingsCategory *Show(const std::string &type, const std::string &cfg,
                               const std::string &name = "vm1")
    {
        Close();
        Open(cfg, {}, name);
        document = new DUIDocument;
        document->setVm(vm);
        category = KXVMSettingsCategoryCreate(type, document, nullptr);
        return category;
    }
    // Null when the current category is a single-device one, or when there is none.
    KXVMSettingsCategoryBaseMultiple *List() const
    {
        return dynamic_cast<KXVMSettingsCategoryBaseMultiple *>(category);
    }
    // Uses List() unchecked, so the category must be a list category. Rows come in deviceList
    // order, which callers sort before comparing.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (DUIVMDeviceProxy *device : List()->deviceList()) {
            rows.push_back(TextOrNil(device->key()) + ": " + List()->statusForVMItem(device));
        }
        return rows;
    }

    DUIDocument *document = nullptr;
    KXVMSettingsCategory *category = nullptr;
};

// Returns a copy of the configuration with the entries of the given devices cut out. The dot added
// to the name keeps "serial1" from also matching "serial10.present". Entries are expected to end
// in a newline.
std::string Without(std::string cfg, const std::vector<std::string> &devices)
{
    for (const std::string &device : devices) {
        size_t at;
        while ((at = cfg.find(device + ".")) != std::string::npos) {
            // The extra one takes the newline along, so no blank line stays behind: for
            // "serial0.present = "TRUE"" at offset 0 the newline is at 24 and 25 characters go.
            // The search then starts over until no entry of the device is left.
            cfg.erase(at, cfg.find('\n', at) - at + 1);
        }
    }
    return cfg;
}

// Names, icons, statuses and rows of both list categories for the devices the ".rux" names.
TEST_F(KXVMSettingsCategoryOtherDevicesTest, ListStatusesAndRows)
{
    // Adds a second drive beside ide0:1, so the "autoDetect" case has to strip ide0:1 to leave one
    // drive.
    const std::string autoDrive = std::string(kSettingsDevices) +
                                  "ide1:0.present = \"TRUE\"\n"
                                  "ide1:0.deviceType = \"cdrom-raw\"\n"
                                  "ide1:0.autodetect = \"TRUE\"\n";
    const struct {
        const char *name;
        const char *type;
        std::string cfg;
        const char *title;
        const char *icon;
        // The two categories summarize differently. A lone CD drive lends the category its own row
        // status and only several are counted, while the other devices are counted even when there
        // is just one.
        const char *status;
        // Written in sorted order, since the test sorts the actual rows.
        std::vector<std::string> rows;
    } cases[] = {
        {"oneImage",
         "CDROM",
         kSettingsDevices,
         "CDs & DVDs",
         "settings-category-cdrom",
         "Not auto detect",
         {"ide0:1: Not auto detect"}},
        {"autoDetect",
         "CDROM",
         Without(autoDrive, {"ide0:1"}),
         "CDs & DVDs",
         "settings-category-cdrom",
         "Auto detect",
         {"ide1:0: Auto detect"}},
        {"twoDrives",
         "CDROM",
         autoDrive,
         "CDs & DVDs",
         "settings-category-cdrom",
         "2 CD & DVD drives",
         {"ide0:1: Not auto detect", "ide1:0: Auto detect"}},
        {"noDrive",
         "CDROM",
         Without(kSettingsDevices, {"ide0:1"}),
         "CDs & DVDs",
         "settings-category-cdrom",
         "None",
         {}},
        {"ports",
         "OTHER_DEVICES",
         kSettingsDevices,
         "Other Devices",
         "settings-category-otherdevices",
         "3 devices",
         {"floppy0: File: f.flp", "parallel0: File: p.txt", "serial0: File: s0.txt"}},
        {"floppyAndSerial",
         "OTHER_DEVICES",
         Without(kSettingsDevices, {"parallel0"}),
         "Other Devices",
         "settings-category-otherdevices",
         "2 devices",
         {"floppy0: File: f.flp", "serial0: File: s0.txt"}},
        {"floppyAlone",
         "OTHER_DEVICES",
         Without(kSettingsDevices, {"parallel0", "serial0"}),
         "Other Devices",
         "settings-category-otherdevices",
         "1 device",
         {"floppy0: File: f.flp"}},
        // The VM keeps a floppy drive without a file.
        {"floppyWithoutFile",
         "OTHER_DEVICES",
         Without(kSettingsDevices, {"parallel0", "serial0", "floppy0"}),
         "Other Devices",
         "settings-category-otherdevices",
         "1 device",
         {"floppy0: Unknown"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, Show(c.type, c.cfg, c.name));
        // Has to hold before Rows, which dereferences List() without a check.
        ASSERT_NE(nullptr, List());
        EXPECT_EQ(c.type, category->categoryType());
        EXPECT_EQ(c.title, category->name());
        EXPECT_EQ(c.icon, category->icon());
        EXPECT_EQ(c.status, category->status());
        std::vector<std::string> rows = Rows();
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(c.rows, rows);
    }
}

// Each device gets its editor class, interface file and file-panel prompt.
TEST_F(KXVMSettingsCategoryOtherDevicesTest, EditorByDevice)
{
    // All cases share this text. It holds a serial port writing to a file and one for printer
    // data, so the two serial rows show that the backend, not the device kind alone, picks the
    // editor.
    const std::string printing = std::string(kSettingsDevices) +
                                 "serial1.present = \"TRUE\"\n"
                                 "serial1.fileType = \"thinprint\"\n";
    const struct {
        const char *type;
        const char *key;
        const char *editorClass;
        const char *prompt;  // nullptr: not a file-backed editor
    } cases[] = {
        {"CDROM", "ide0:1", "KXVMSettingsEditorFileBackend", ""},
        {"OTHER_DEVICES", "floppy0", "KXVMSettingsEditorFileBackend",
         "Choose a floppy image file."},
        {"OTHER_DEVICES", "serial0", "KXVMSettingsEditorFileBackend",
         "Create a file to save the output of the virtual serial port."},
        {"OTHER_DEVICES", "parallel0", "KXVMSettingsEditorFileBackend",
         "Create a file to save the output of the virtual parallel port."},
        {"OTHER_DEVICES", "serial1", "KXVMSettingsEditorSerialThinPrint", nullptr},
    };
    int made = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_NE(nullptr, Show(c.type, printing, "vm" + std::to_string(++made)));
        // Looked up after Show, because each case opens a new VM with its own device proxies.
        DUIVMDeviceProxy *device = vm->devices()->deviceForKey(String(c.key));
        ASSERT_NE(nullptr, device);
        List()->selectDevice(device);
        KXVMSettingsEditor *editor = List()->settingsEditor();
        ASSERT_NE(nullptr, editor);
        // Compares the exact class name, where a dynamic_cast would also accept a subclass.
        EXPECT_STREQ(c.editorClass, editor->classInfo().name());
        EXPECT_EQ(device, editor->editedItem());
        ASSERT_NE(nullptr, editor->editorView()) << "its interface file loads";
        auto *files = dynamic_cast<KXVMSettingsEditorFileBackend *>(editor);
        // The cast must succeed exactly for the rows that have a prompt, so the printer-data
        // editor must not be a kind of file editor.
        EXPECT_EQ(c.prompt != nullptr, files != nullptr);
        if (files != nullptr) {
            EXPECT_EQ(c.prompt, files->openPanelMessage());
            EXPECT_NE(nullptr, files->openPanelPopUp());
        }
    }
}

// A serial port switched to printer data changes its row and, selected again, gets the
// printer-data editor; that editor's button opens the settings window at the printers entry.
TEST_F(KXVMSettingsCategoryOtherDevicesTest, ASerialPortForPrinterData)
{
    // Set up by hand because Show gives its document no delegate, and here one is in place before
    // the category is made.
    Open(kSettingsDevices);
    document = new DUIDocument;
    document->setVm(vm);
    auto *delegate = (new KXDocumentDelegate)->initWithDocument(document);
    document->setDelegate(delegate);
    category = KXVMSettingsCategoryCreate("OTHER_DEVICES", document, nullptr);
    ASSERT_NE(nullptr, category);
    category->view();
    // Finds the port anew on each call, so checks after the save do not rely on the proxy found
    // before it. The cast leaves null as null, which the wait below tests before asking for a
    // status.
    auto serial = [&] {
        return static_cast<DUIVMDeviceSerialProxy *>(
            vm->devices()->deviceForKey(String("serial0")));
    };
    List()->selectDevice(serial());
    ASSERT_NE(nullptr, dynamic_cast<KXVMSettingsEditorFileBackend *>(List()->settingsEditor()));

    // Held in a variable so that the proxy given to Saved is the very one the lambda changes.
    DUIVMDeviceSerialProxy *port = serial();
    Saved(port, [&] {
        port->startAutocommit();
        port->setUsesThinPrintBackend(true);
        port->endAutocommit();
    });
    EXPECT_EQ("thinprint", Rux()["serial0.fileType"]);
    // The saved file already has the new value here, but the device list may catch up later, so
    // the row is waited for.
    ASSERT_TRUE(RunUntil([&] {
        return serial() != nullptr && List()->statusForVMItem(serial()) == "For printer data";
    }));
    // serial0 is still the selected device. Going through the floppy makes the next selection a
    // real change, so the editor is chosen again for the new backend.
    List()->selectDevice(vm->devices()->deviceForKey(String("floppy0")));
    List()->selectDevice(serial());
    auto *printing = dynamic_cast<KXVMSettingsEditorSerialThinPrint *>(List()->settingsEditor());
    ASSERT_NE(nullptr, printing);
    ASSERT_NE(nullptr, printing->editorView());

    printing->onEditPrinterSettings(nullptr);
    auto *controller = static_cast<KXVMSettingsWindowController *>(
        document->windowControllerForClass(KXVMSettingsWindowController::Class()));
    ASSERT_NE(nullptr, controller);
    ASSERT_NE(nullptr, controller->currentCategory());
    EXPECT_EQ("PRINTERS", controller->currentCategory()->categoryType());
    auto *printers = dynamic_cast<KXVMSettingsCategoryBaseSingle *>(controller->currentCategory());
    ASSERT_NE(nullptr, printers);
    EXPECT_NE(nullptr, dynamic_cast<DUIVMDevicePrintersProxy *>(printers->vmItem()));

    // The category goes while its document still has the VM, and the delegate is detached before
    // its release. Clearing both members keeps TearDown from releasing them a second time.
    category->closeView();
    category->release();
    category = nullptr;
    document->setVm(nullptr);
    document->actualClose();
    document->setDelegate(nullptr);
    delegate->release();
    document->release();
    document = nullptr;
}

// A device kind no category claims is listed here with the plain editor and "Unknown".
TEST_F(KXVMSettingsCategoryOtherDevicesTest, AnUnclaimedDeviceKind)
{
    ASSERT_NE(nullptr, Show("OTHER_DEVICES", kSettingsDevices));
    // Made directly for the test, which owns it and releases it at the end. The category is
    // therefore asked about it by argument instead of through a selection.
    auto *scsi =
        Make<DUIVMDeviceSCSIProxy>(vm, "scsi0", "SCSI", DUIVMDeviceTypeSCSIController, true);
    EXPECT_TRUE(List()->categoryMatchesItem(scsi));
    // The counterexample: a CD drive belongs to the CDROM category, so it must not be listed here
    // too.
    EXPECT_FALSE(List()->categoryMatchesItem(vm->devices()->deviceForKey(String("ide0:1"))));
    EXPECT_EQ("Unknown", List()->statusForVMItem(scsi));
    EXPECT_TRUE(List()->statusKeyPathsForVMItem(scsi).empty());
    KXVMSettingsEditor *editor = List()->editorForVMItem(scsi);
    ASSERT_NE(nullptr, editor);
    EXPECT_STREQ("KXVMSettingsEditor", editor->classInfo().name());
    EXPECT_NE(nullptr, editor->editorView());
    // The view is closed while the device it edits still exists.
    editor->closeView();
    scsi->release();
}

// The single-device categories' statuses follow their device's settings, saved in the
// ".rux"; without the device they show "Unknown" and "None".
TEST_F(KXVMSettingsCategoryOtherDevicesTest, DisplayAndPrintersStatuses)
{
    ASSERT_NE(nullptr, Show("DISPLAY", kSettingsDevices));
    auto *single = dynamic_cast<KXVMSettingsCategoryBaseSingle *>(category);
    ASSERT_NE(nullptr, single);
    EXPECT_EQ("Display", category->name());
    EXPECT_EQ("settings-category-display", category->icon());
    auto *display = dynamic_cast<DUIVMDeviceDisplayProxy *>(single->vmItem());
    ASSERT_NE(nullptr, display);
    ASSERT_NE(nullptr, category->view()) << "the editor's interface file loads";
    // The starting value is read, not assumed, and the test flips it: from false, the status goes
    // from "3D disabled" to "3D enabled".
    const bool was = display->accel3D();
    EXPECT_EQ(was ? "3D enabled" : "3D disabled", category->status());
    Saved(display, [&] { display->setAccel3D(!was); });
    EXPECT_EQ(was ? "3D disabled" : "3D enabled", category->status());

    // Closes the display category and its VM's document, so the display pointers above must not be
    // used from here on.
    ASSERT_NE(nullptr, Show("PRINTERS", kSettingsDevices, "vm2"));
    single = dynamic_cast<KXVMSettingsCategoryBaseSingle *>(category);
    EXPECT_EQ("Printers", category->name());
    EXPECT_EQ("settings-category-printers", category->icon());
    auto *printers = dynamic_cast<DUIVMDevicePrintersProxy *>(single->vmItem());
    ASSERT_NE(nullptr, printers);
    ASSERT_NE(nullptr, category->view());
    EXPECT_EQ("Disabled", category->status());
    Saved(printers, [&] { printers->setEnabled(true); });
    // Match default is read rather than set, so either start works. If it is false, the status is
    // "Enabled" now and "Enabled, match default" after the flip below.
    const std::string enabled = printers->matchDefault() ? "Enabled, match default" : "Enabled";
    EXPECT_EQ(enabled, category->status());
    const bool match = printers->matchDefault();
    Saved(printers, [&] { printers->setMatchDefault(!match); });
    EXPECT_EQ(match ? "Enabled" : "Enabled, match default", category->status());

    // A document without its VM has neither device.
    Close();
    // Stored in the member so that TearDown releases it, while the categories made in the loop are
    // local and released there.
    document = new DUIDocument;
    for (const auto &[type, status] : std::vector<std::pair<std::string, std::string>>{
             {"PRINTERS", "Unknown"}, {"DISPLAY", "None"}}) {
        KXVMSettingsCategory *empty = KXVMSettingsCategoryCreate(type, document, nullptr);
        ASSERT_NE(nullptr, empty) << type;
        EXPECT_EQ(status, empty->status()) << type;
        empty->closeView();
        empty->release();
    }
}

}  // namespace
