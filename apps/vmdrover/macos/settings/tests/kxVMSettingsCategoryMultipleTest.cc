// The device-list category base on a VM the host services manage: its rows, the selection
// that moves only when the shown editor agrees, the editor following removals, the add and
// remove buttons with the VM's power state, and the add menu of several device types.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitResponder.h"
#include "appKitTableView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "appKitOpenPanel.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDevices.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditor.h"
#include "logCapture.h"
#include "nsTextOrNil.h"
#include "scriptedUser.h"
#include "vmContextualActionButton.h"

using ombrix::test::TextOrNil;

namespace {

using ombrix::test::kSettingsDevices;

const char kNib[] = "kxTestDeviceEditor";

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

// A category built on the base as the concrete ones are: the device types it lists are the
// test's.
class DeviceCategory : public KXVMSettingsCategoryBaseMultiple {
public:
    explicit DeviceCategory(std::vector<int> types) : types_(std::move(types)) {}
    std::string categoryType() const override { return "OTHER_DEVICES"; }
    bool categoryMatchesItem(id item) const override
    {
        auto *device = dynamic_cast<DUIVMDeviceProxy *>(item);
        return device != nullptr &&
               std::find(types_.begin(), types_.end(), device->deviceType()) != types_.end();
    }
    std::vector<int> supportedDeviceTypes() const override { return types_; }
    std::string name() override { return "Devices"; }
    std::string icon() override { return "settings-category-other"; }
    std::string status() override
    {
        const std::string text = std::to_string(deviceList().size()) + " devices";
        setCachedStatus(text);
        return text;
    }
    std::string statusForVMItem(DUIVMItem *item) override
    {
        return "status of " + TextOrNil(item->key());
    }
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override
    {
        auto *editor = new KXVMSettingsEditor;
        editor->initWithEditedItem(item->transaction(), document(), kNib);
        made.push_back(TextOrNil(item->key()));
        return static_cast<KXVMSettingsEditor *>(editor->autorelease());
    }
    std::vector<std::string> made;  // the keys editors were made for

private:
    std::vector<int> types_;
};

// The settings controller's part a category uses: the Add Hardware menu.
class MenuOwner : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXTestMenuOwner", &NSObject::Class(),
            {{"addDevicesMenu", "@@:", [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<MenuOwner *>(self)->menu);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    MenuOwner()
    {
        menu = (new NSMenu)->initWithTitle("");
        for (const auto &[tag, title] :
             std::vector<std::pair<int, const char *>>{{DUIVMDeviceTypeCDROM, "CD/DVD Drive"},
                                                       {DUIVMDeviceTypeFloppy, "Floppy Drive"},
                                                       {DUIVMDeviceTypeParallel, "Parallel Port"},
                                                       {DUIVMDeviceTypeSerial, "Serial Port"}}) {
            auto *item =
                (new NSMenuItem)->initWithTitle(title, sel_registerName("onAddDevice:"), "");
            item->setTag(tag);
            item->setTarget(this);
            menu->addItem(item);
            item->release();
        }
    }
    NSMenu *menu;

protected:
    ~MenuOwner() override { menu->release(); }
};

class KXVMSettingsCategoryMultipleTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        RegisterNib();
    }
    void TearDown() override
    {
        Close();
        SettingsTest::TearDown();
    }
    void Close()
    {
        if (category != nullptr) {
            category->closeView();
            category->release();
        }
        if (window != nullptr) {
            window->close();
            window->release();
        }
        if (document != nullptr) {
            document->setVm(nullptr);
            document->release();
        }
        category = nullptr;
        window = nullptr;
        document = nullptr;
    }
    // The category's view in a window, as the settings window shows it.
    void Show(const std::string &cfg, std::vector<int> types, id controller = nullptr,
              const std::string &name = "vm1")
    {
        Close();
        Open(cfg, {}, name);
        document = new DUIDocument;
        document->setVm(vm);
        category = new DeviceCategory(std::move(types));
        category->initWithDocument(document, controller);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 620, 380), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        window->makeKeyAndOrderFront(nullptr);
    }
    std::vector<std::string> Keys()
    {
        std::vector<std::string> keys;
        for (DUIVMDeviceProxy *device : category->deviceList()) {
            keys.push_back(TextOrNil(device->key()));
        }
        return keys;
    }
    long Selected()
    {
        NSTableView *table = category->deviceTableView();
        return table->numberOfSelectedRows() == 0 ? -1 : *table->selectedRowIndexes().begin();
    }
    std::string EditedKey()
    {
        KXVMSettingsEditor *editor = category->settingsEditor();
        return editor != nullptr && editor->editedItem() != nullptr
                   ? TextOrNil(editor->editedItem()->key())
                   : "none";
    }
    // A click on the row, as the user picks a device.
    void ClickRow(long row)
    {
        NSTableView *table = category->deviceTableView();
        user.click(window, table->convertPointToBase(NSMakePoint(20, row * 38 + 19)));
    }
    DUIDocument *document = nullptr;
    DeviceCategory *category = nullptr;
    NSWindow *window = nullptr;
    ScriptedUser user;
};

const int kPortTypes[] = {DUIVMDeviceTypeFloppy, DUIVMDeviceTypeSerial, DUIVMDeviceTypeParallel};

// One row per matched device in the device list's order, with the connection gem and the
// two lines the subclass gives; the title column draws with the two-line cell.
TEST_F(KXVMSettingsCategoryMultipleTest, RowsOfTheMatchedDevices)
{
    Show(kSettingsDevices, {std::begin(kPortTypes), std::end(kPortTypes)});
    const std::vector<std::string> keys = Keys();
    ASSERT_EQ(3u, keys.size());
    for (const std::string &key : {"floppy0", "serial0", "parallel0"}) {
        EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), key)) << key;
    }
    NSTableView *table = category->deviceTableView();
    ASSERT_EQ(3, table->numberOfRows());
    NSTableColumn *title = table->tableColumnWithIdentifier("title_and_status");
    ASSERT_NE(nullptr, title);
    EXPECT_NE(nullptr, dynamic_cast<KXVMSettingsTitleAndStatusCell *>(title->dataCell()));
    for (long row = 0; row < 3; row++) {
        DUIVMDeviceProxy *device = category->deviceList()[row];
        auto *value = dynamic_cast<NSDictionary *>(table->objectValueForCell(title, row));
        ASSERT_NE(nullptr, value);
        EXPECT_EQ(TextOrNil(device->name()),
                  TextOrNil(dynamic_cast<NSString *>(value->objectForKey("title"))));
        EXPECT_EQ("status of " + keys[row],
                  TextOrNil(dynamic_cast<NSString *>(value->objectForKey("status"))));
        id gem = table->objectValueForCell(table->tableColumnWithIdentifier("connected"), row);
        EXPECT_EQ(device->alwaysConnected() ? "gem-green" : "gem-red", gem->description());
    }
    EXPECT_EQ(nullptr, table->objectValueForCell(title, 3));
    EXPECT_EQ(-1, Selected());
    EXPECT_EQ("none", EditedKey());
}

// A click opens the row's editor; a busy editor (a file panel pending) refuses and the row
// returns to it; once free the selection moves. A device of another category, as an action
// of another process may name, changes nothing.
TEST_F(KXVMSettingsCategoryMultipleTest, SelectionWaitsForTheEditor)
{
    Show(kSettingsDevices, {std::begin(kPortTypes), std::end(kPortTypes)});
    const std::vector<std::string> keys = Keys();
    ClickRow(1);
    EXPECT_EQ(1, Selected());
    EXPECT_EQ(keys[1], EditedKey());
    ASSERT_NE(nullptr, category->settingsEditor()->editorView()->superview());
    EXPECT_EQ(category->editorBox(), category->settingsEditor()->editorView()->superview());

    KXVMSettingsEditor *busy = category->settingsEditor();
    busy->setActionPending(true);
    ClickRow(2);
    EXPECT_EQ(1, Selected()) << "the row went back to the busy editor";
    EXPECT_EQ(busy, category->settingsEditor());
    category->selectEditedItem(category->deviceList()[0]);
    EXPECT_EQ(1, Selected());
    EXPECT_EQ(busy, category->settingsEditor());

    busy->setActionPending(false);
    ClickRow(2);
    EXPECT_EQ(2, Selected());
    EXPECT_EQ(keys[2], EditedKey());
    category->selectEditedItem(category->deviceList()[0]);
    EXPECT_EQ(0, Selected());
    EXPECT_EQ(keys[0], EditedKey());
    EXPECT_EQ(3u, category->made.size());

    ombrix::test::LogCapture log;
    category->selectEditedItem(vm->devices()->deviceForKey(String("sound")));
    category->selectEditedItem(nullptr);
    EXPECT_EQ(0, Selected());
    EXPECT_EQ(keys[0], EditedKey());
    EXPECT_TRUE(log.contains("is not listed")) << log.text();
}

// Leaving a row whose device has pending edits asks "Apply Changes?": Apply writes them to
// the ".rux" and moves on, Cancel keeps the row and the edits, Don't Apply drops them and
// moves on.
TEST_F(KXVMSettingsCategoryMultipleTest, LeavingARowWithPendingEdits)
{
    const struct {
        const char *name;
        int answer;
        bool moves;
        bool written;
    } cases[] = {
        {"apply", NSAlertFirstButtonReturn, true, true},
        {"cancel", NSAlertSecondButtonReturn, false, false},
        {"discard", NSAlertThirdButtonReturn, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Show(kSettingsDevices, {std::begin(kPortTypes), std::end(kPortTypes)}, nullptr, c.name);
        home.dir().write(std::string("Virtual Machines/") + c.name + ".ombrixvm/other.flp", "x");
        const std::vector<std::string> keys = Keys();
        const long floppyRow = std::find(keys.begin(), keys.end(), "floppy0") - keys.begin();
        const long otherRow = floppyRow == 0 ? 1 : 0;
        ClickRow(floppyRow);
        ASSERT_EQ("floppy0", EditedKey());
        auto *floppy = dynamic_cast<DUIVMDeviceBackedProxy *>(category->deviceList()[floppyRow]);
        ASSERT_NE(nullptr, floppy);
        DUISetAutocommitDisabled(true);
        floppy->setFileBackend(String("other.flp"));
        DUISetAutocommitDisabled(false);
        ASSERT_TRUE(floppy->isDirty());
        const ombrix::test::RuxEntries before = Rux();

        user.answerWithCode(c.answer);
        ClickRow(otherRow);
        // The alert ends on the window's run loop; applying then waits for the host services'
        // save.
        ASSERT_TRUE(user.runUntil([&] { return window->attachedSheet() == nullptr; }));
        ASSERT_TRUE(RunUntil([&] {
            return user.pendingAnswers() == 0 && window->attachedSheet() == nullptr &&
                   (!c.moves || EditedKey() == keys[otherRow]);
        }));
        EXPECT_TRUE(user.unanswered().empty());
        EXPECT_EQ(c.moves ? otherRow : floppyRow, Selected());
        EXPECT_EQ(c.moves ? keys[otherRow] : "floppy0", EditedKey());
        if (c.written) {
            ASSERT_TRUE(
                RunUntil([&] { return !ombrix::test::DiffRux(before, Rux()).Keys().empty(); }));
            const ombrix::test::RuxDiff diff = ombrix::test::DiffRux(before, Rux());
            EXPECT_EQ((std::set<std::string>{"floppy0.fileName"}), diff.Keys());
            EXPECT_EQ("other.flp", Rux()["floppy0.fileName"]);
        } else {
            EXPECT_TRUE(ombrix::test::DiffRux(before, Rux()).Keys().empty());
            EXPECT_EQ(!c.moves, floppy->isDirty()) << "Cancel keeps the edit";
        }
    }
}

// Removing the selected device drops its editor and selects the row now at its index, or
// the last row when it was the last; the last removal leaves no row and no editor. Each
// removal reaches the ".rux".
TEST_F(KXVMSettingsCategoryMultipleTest, RemovalMovesTheSelection)
{
    const std::string kOnlySerial =
        "virtualHW.version = \"7\"\n"
        "serial0.present = \"TRUE\"\n"
        "serial0.fileType = \"file\"\n"
        "serial0.fileName = \"s0.txt\"\n";
    const struct {
        const char *name;
        const std::string &cfg;
        std::vector<int> types;
        long select;
        long after;  // -1: none
    } cases[] = {{"first", kSettingsDevices, {std::begin(kPortTypes), std::end(kPortTypes)}, 0, 0},
                 {"last", kSettingsDevices, {std::begin(kPortTypes), std::end(kPortTypes)}, 2, 1},
                 {"only", kOnlySerial, {DUIVMDeviceTypeSerial}, 0, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.cfg, c.types, nullptr, c.name);
        category->selectDevice(category->deviceList()[c.select]);
        ASSERT_EQ(c.select, Selected());
        const std::vector<std::string> before = Keys();
        const std::string gone = before[c.select];
        vm->devices()->removeDevice(category->deviceList()[c.select]);
        ASSERT_TRUE(RunUntil([&] { return Keys().size() == before.size() - 1; }));
        ASSERT_TRUE(RunUntil([&] { return Rux()[gone + ".present"] != "TRUE"; }));
        EXPECT_EQ(c.after, Selected());
        EXPECT_EQ(c.after < 0 ? "none" : Keys()[c.after], EditedKey());
        EXPECT_EQ(std::to_string(before.size() - 1) + " devices", category->cachedStatus());
    }
}

// The add button of one device type follows canAddDevice:, adds a device selected in its
// new editor, and adds nothing while the editor refuses to close; the remove button needs a
// selected row and a powered-off VM.
TEST_F(KXVMSettingsCategoryMultipleTest, AddAndRemoveButtons)
{
    Show(kSettingsDevices, {DUIVMDeviceTypeSerial});
    NSButton *add = category->addButton();
    NSButton *remove = category->removeButton();
    ASSERT_EQ(1u, category->deviceList().size());
    EXPECT_EQ(vm->devices()->canAddDevice(DUIVMDeviceTypeSerial), add->isEnabled());
    ASSERT_TRUE(add->isEnabled());
    EXPECT_FALSE(remove->isEnabled()) << "no row selected";

    category->selectDevice(category->deviceList()[0]);
    EXPECT_TRUE(remove->isEnabled());
    category->settingsEditor()->setActionPending(true);
    add->performClick();
    EXPECT_EQ(1u, category->deviceList().size()) << "the editor refused";
    category->settingsEditor()->setActionPending(false);

    add->performClick();
    ASSERT_EQ(2u, category->deviceList().size());
    DUIVMDeviceProxy *added = vm->devices()->pendingNewDevice();
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(1, Selected());
    EXPECT_EQ(added, category->deviceList()[1]);
    EXPECT_EQ(TextOrNil(added->key()), EditedKey());
    EXPECT_FALSE(add->isEnabled()) << "one new device at a time";
    EXPECT_TRUE(category->settingsEditor()->editedItem()->isNew());
    category->settingsEditor()->cancel(nullptr);
    ASSERT_TRUE(RunUntil([&] { return category->deviceList().size() == 1; }));
    EXPECT_TRUE(add->isEnabled());

    category->selectDevice(category->deviceList()[0]);
    PowerOn();
    ASSERT_TRUE(RunUntil([&] { return !remove->isEnabled(); }));
    EXPECT_EQ(0, Selected());
}

// With several types the add button pops up a menu of the settings controller's items for
// those types (titles, action and target kept), wider for its arrow, the remove button moved.
TEST_F(KXVMSettingsCategoryMultipleTest, AddMenuOfSeveralTypes)
{
    auto *owner = new MenuOwner;
    Show(kSettingsDevices, {DUIVMDeviceTypeFloppy, DUIVMDeviceTypeSerial, DUIVMDeviceTypeParallel},
         owner);
    auto *add = dynamic_cast<VMContextualActionButton *>(category->addButton());
    ASSERT_NE(nullptr, add);
    ASSERT_NE(nullptr, add->menu());
    EXPECT_EQ(32, add->frame().size.width);
    EXPECT_EQ(52, category->removeButton()->frame().origin.x);
    const struct {
        int tag;
        const char *title;
    } expected[] = {{DUIVMDeviceTypeFloppy, "Floppy Drive"},
                    {DUIVMDeviceTypeSerial, "Serial Port"},
                    {DUIVMDeviceTypeParallel, "Parallel Port"}};
    const std::vector<NSMenuItem *> &items = add->menu()->itemArray();
    ASSERT_EQ(3u, items.size());
    for (size_t i = 0; i < items.size(); i++) {
        EXPECT_EQ(expected[i].tag, items[i]->tag());
        EXPECT_EQ(expected[i].title, items[i]->title());
        EXPECT_EQ(sel_registerName("onAddDevice:"), items[i]->action());
        EXPECT_EQ(owner, items[i]->target());
    }
    const size_t before = category->deviceList().size();
    category->onAddDevice(add);
    EXPECT_EQ(before, category->deviceList().size()) << "the button itself adds nothing";
    category->closeView();
    category->release();
    category = nullptr;
    owner->release();
}

// The CD/DVD drives' category with the file-backed editor: a new drive switched to an image
// brings up the file panel, and while it is up neither another row nor leaving the category
// is allowed; the panel cancelled, the drive is gone from the table and the ".rux".
TEST_F(KXVMSettingsCategoryMultipleTest, APendingFilePanelHoldsTheSelection)
{
    class DriveCategory : public DeviceCategory {
    public:
        DriveCategory() : DeviceCategory({DUIVMDeviceTypeCDROM}) {}
        KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override
        {
            return KXVMSettingsEditorFileBackend::editorForVMItem(item, document());
        }
    };
    Open(kSettingsDevices);
    ClearHostDevices();
    document = new DUIDocument;
    document->setVm(vm);
    category = new DriveCategory;
    category->initWithDocument(document, nullptr);
    window = (new NSWindow)
                 ->initWithContentRect(NSMakeRect(0, 0, 620, 380), NSWindowStyleMaskTitled,
                                       NSBackingStoreBuffered, false);
    window->contentView()->addSubview(category->view());
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_EQ(1u, category->deviceList().size());
    const ombrix::test::RuxEntries before = Rux();

    // Held back from saving at once, as while the settings window edits it.
    DUISetAutocommitDisabled(true);
    category->addButton()->performClick();
    DUISetAutocommitDisabled(false);
    ASSERT_EQ(2u, category->deviceList().size());
    EXPECT_EQ(1, Selected());
    auto *editor = dynamic_cast<KXVMSettingsEditorFileBackend *>(category->settingsEditor());
    ASSERT_NE(nullptr, editor);
    ASSERT_TRUE(editor->editedItem()->isNew());
    const std::string key = EditedKey();
    editor->setBackendType(2);
    ASSERT_TRUE(editor->selectFileBackendPending());
    ASSERT_TRUE(user.runUntil([&] { return window->attachedSheet() != nullptr; }));

    ClickRow(0);
    EXPECT_EQ(1, Selected());
    EXPECT_EQ(editor, category->settingsEditor());
    int answers = 0, yes = 0;
    struct Recorder : public NSObject {
        static const NSClassInfo &Class()
        {
            static const NSClassInfo info(
                "KXTestMultipleCloseRecorder", &NSObject::Class(),
                {{"answer:contextInfo:", "v@:c^v", [](id self, NSInvocation &inv) {
                      auto *r = static_cast<Recorder *>(self);
                      (*r->answers)++;
                      *r->yes += inv.arguments()[0].integer != 0;
                      return NSArgument();
                  }}});
            return info;
        }
        const NSClassInfo &classInfo() const override { return Class(); }
        int *answers = nullptr;
        int *yes = nullptr;
    };
    auto *recorder = new Recorder;
    recorder->answers = &answers;
    recorder->yes = &yes;
    category->canCloseViewWithDelegate(recorder, sel_registerName("answer:contextInfo:"), nullptr);
    EXPECT_EQ(1, answers);
    EXPECT_EQ(0, yes);

    // The user cancels the panel.
    NSApp->endSheet(window->attachedSheet(), NSCancelButton);
    ASSERT_TRUE(user.runUntil([&] { return category->deviceList().size() == 1; }));
    EXPECT_EQ(nullptr, vm->devices()->deviceForKey(String(key)));
    EXPECT_EQ(0, Selected());
    EXPECT_NE(key, EditedKey());
    EXPECT_TRUE(ombrix::test::DiffRux(before, Rux()).Keys().empty());
    category->canCloseViewWithDelegate(recorder, sel_registerName("answer:contextInfo:"), nullptr);
    EXPECT_EQ(2, answers);
    EXPECT_EQ(1, yes) << "free again";
    recorder->release();
}

}  // namespace
