// The settings categories' registry on a VM the host services manage: which category edits
// each kind of item (and what an item from elsewhere gives), creation by type with unknown
// types, and the single-item base following its item through the VM's device list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitNib.h"
#include "duiDocument.h"
#include "duiVMBootOrder.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDeviceRemovableProxy.h"
#include "duiVMDevices.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditor.h"
#include "logCapture.h"

namespace {

using ombrix::test::kSettingsDevices;

const std::string kWithNIC = std::string(kSettingsDevices) +
                             "ethernet0.present = \"TRUE\"\n"
                             "ethernet0.connectionType = \"nat\"\n"
                             "scsi0.present = \"TRUE\"\n";

// The sound card's category, as a category of one item is built.
class SoundCategory : public KXVMSettingsCategoryBaseSingle {
public:
    std::string categoryType() const override { return "SOUND"; }
    bool categoryMatchesItem(id item) const override
    {
        return dynamic_cast<DUIVMDeviceSoundProxy *>(item) != nullptr;
    }
    std::string name() override { return "Sound"; }
    std::string icon() override { return "settings-category-sound"; }
    std::string status() override { return vmItem() != nullptr ? "present" : "none"; }
    std::string editorNibName() const override { return "kxTestSoundEditor"; }
    std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *) const override
    {
        return {"startConnected"};
    }
    static KXVMSettingsCategory *Make(DUIDocument *document, id controller)
    {
        return (new SoundCategory)->initWithDocument(document, controller);
    }
};

// Counts a category's "status" and "warnings" changes.
class Watcher : public NSObject {
public:
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        (keyPath == "status" ? statusChanges : warningChanges)++;
    }
    int statusChanges = 0;
    int warningChanges = 0;
};

class KXVMSettingsCategoryTest : public ombrix::test::SettingsTest {
protected:
    std::vector<KXVMSettingsCategoryClass> registered_;
    void SetUp() override
    {
        SettingsTest::SetUp();
        registered_ = KXVMSettingsCategoryClasses();
        NSNibRegisterBuilder("kxTestSoundEditor", [](id owner) {
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 200));
            static_cast<KXVMSettingsEditor *>(owner)->setEditorView(view);
            return std::vector<id>{view};
        });
    }
    void TearDown() override
    {
        // The categories registered before, as the next test expects them.
        for (const KXVMSettingsCategoryClass &c : registered_) {
            KXVMSettingsCategoryRegister(c.type, c.create);
        }
        if (document != nullptr) {
            document->setVm(nullptr);
            document->release();
        }
        SettingsTest::TearDown();
    }
    void OpenDocument(const std::string &cfg)
    {
        Open(cfg);
        document = new DUIDocument;
        document->setVm(vm);
    }
    DUIDocument *document = nullptr;
};

// Each kind of item finds its category; a device kind without one of its own goes to
// OTHER_DEVICES; an object that is no settings item, or nil, gives the browser.
TEST_F(KXVMSettingsCategoryTest, TypeForEachItem)
{
    OpenDocument(kWithNIC);
    DUIVMDevices *devices = vm->devices();
    const struct {
        const char *key;
        const char *type;
    } cases[] = {
        {"ide0:0", "HARD_DISK"},        {"ide0:1", "CDROM"},
        {"floppy0", "OTHER_DEVICES"},   {"serial0", "OTHER_DEVICES"},
        {"parallel0", "OTHER_DEVICES"}, {"sound", "SOUND"},
        {"ethernet0", "NETWORK"},
    };
    for (const auto &c : cases) {
        DUIVMDeviceProxy *device = devices->deviceForKey(String(c.key));
        ASSERT_NE(nullptr, device) << c.key;
        EXPECT_EQ(c.type, KXVMSettingsCategoryTypeForItem(device)) << c.key;
    }
    for (DUIVMDeviceProxy *device : devices->objectEnumerator()) {
        EXPECT_NE(KXVMSettingsCategoryBrowser, KXVMSettingsCategoryTypeForItem(device))
            << "every device has a category: " << TextOrNil(device->key());
    }
    EXPECT_EQ("USB", KXVMSettingsCategoryTypeForItem(devices->usbController()));
    // A device kind without a category of its own.
    auto *scsi =
        Make<DUIVMDeviceSCSIProxy>(vm, "scsi0", "SCSI", DUIVMDeviceTypeSCSIController, true);
    EXPECT_EQ("OTHER_DEVICES", KXVMSettingsCategoryTypeForItem(scsi));
    scsi->release();
    EXPECT_EQ("ADVANCED", KXVMSettingsCategoryTypeForItem(vm->bootOrderItem()));

    ombrix::test::LogCapture log;
    auto *stranger = new NSObject;
    EXPECT_EQ(KXVMSettingsCategoryBrowser, KXVMSettingsCategoryTypeForItem(stranger));
    EXPECT_EQ(KXVMSettingsCategoryBrowser, KXVMSettingsCategoryTypeForItem(nullptr));
    stranger->release();
    EXPECT_TRUE(log.contains("no settings category edits NSObject")) << log.text();
}

// The list holds the fourteen types in order; creation by type uses the registered class,
// and a type nobody has (from another process's action) is logged and gives the browser.
TEST_F(KXVMSettingsCategoryTest, CreationByType)
{
    std::vector<std::string> types;
    for (const KXVMSettingsCategoryClass &c : KXVMSettingsCategoryClasses()) {
        types.push_back(c.type);
    }
    EXPECT_EQ((std::vector<std::string>{"BROWSER", "CDROM", "DISPLAY", "HARD_DISK", "NETWORK",
                                        "OTHER_DEVICES", "PRINTERS", "PROCESSORS_RAM", "SHARING",
                                        "SOUND", "USB", "AUTOSAVE", "APPLICATIONS", "ADVANCED"}),
              types);
    EXPECT_FALSE(KXVMSettingsCategoryRegister("NO_SUCH", SoundCategory::Make));

    OpenDocument(kSettingsDevices);
    ASSERT_TRUE(KXVMSettingsCategoryRegister("SOUND", SoundCategory::Make));
    const struct {
        const char *type;
        bool logged;
    } cases[] = {{"SOUND", false}, {"HARD_DISK\n", true}, {"", true}, {"../../etc", true}};
    for (const auto &c : cases) {
        ombrix::test::LogCapture log;
        KXVMSettingsCategory *category = KXVMSettingsCategoryCreate(c.type, document, nullptr);
        ASSERT_NE(nullptr, category) << c.type;
        EXPECT_EQ(document, category->document());
        EXPECT_EQ(c.logged ? "BROWSER" : "SOUND", category->categoryType()) << c.type;
        EXPECT_EQ(c.logged, log.contains("unknown settings category")) << c.type;
        category->closeView();
        category->release();
    }
    // A listed type whose category has not registered makes nothing.
    KXVMSettingsCategoryFactory applications = nullptr;
    for (const KXVMSettingsCategoryClass &c : KXVMSettingsCategoryClasses()) {
        if (c.type == std::string("APPLICATIONS")) {
            applications = c.create;
        }
    }
    ASSERT_TRUE(KXVMSettingsCategoryRegister("APPLICATIONS", nullptr));
    ombrix::test::LogCapture log;
    EXPECT_EQ(nullptr, KXVMSettingsCategoryCreate("APPLICATIONS", document, nullptr));
    EXPECT_TRUE(log.contains("not available")) << log.text();
    KXVMSettingsCategoryRegister("APPLICATIONS", applications);
}

// The single-item base: its editor edits the item's transaction, a change of a status key
// path announces "status", and the item's removal leaves no item and tells the editor.
TEST_F(KXVMSettingsCategoryTest, SingleItemFollowsTheDeviceList)
{
    OpenDocument(kSettingsDevices);
    auto *category = static_cast<SoundCategory *>(SoundCategory::Make(document, nullptr));
    DUIVMDeviceProxy *sound = vm->devices()->deviceForKey(String("sound"));
    ASSERT_EQ(sound, category->vmItem());
    EXPECT_EQ("present", category->status());
    ASSERT_NE(nullptr, category->view());
    ASSERT_NE(nullptr, category->settingsEditor());
    EXPECT_EQ(sound->transaction(), category->settingsEditor()->editedItem());

    auto *watcher = new Watcher;
    category->addObserver(watcher, "status");
    DUISetAutocommitDisabled(true);
    static_cast<DUIVMDeviceRemovableProxy *>(sound)->setStartConnected(false);
    DUISetAutocommitDisabled(false);
    EXPECT_GE(watcher->statusChanges, 1) << "a status key path changed";
    sound->discard();

    const int before = watcher->statusChanges;
    vm->devices()->removeDevice(sound);
    ASSERT_TRUE(RunUntil([&] { return category->vmItem() == nullptr; }));
    EXPECT_GT(watcher->statusChanges, before);
    EXPECT_EQ("none", category->status());
    EXPECT_EQ(nullptr, category->settingsEditor()->editedItem());
    EXPECT_EQ(nullptr, category->settingsEditor()->transactionHelper());
    category->removeObserver(watcher, "status");
    watcher->release();
    category->closeView();
    EXPECT_EQ(nullptr, category->settingsEditor());
    category->release();
}

}  // namespace
