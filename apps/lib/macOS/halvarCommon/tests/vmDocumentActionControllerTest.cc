// The VM menu actions of a document whose VM the host services manage and the VM process
// stand-in runs: what is enabled without a VM model or a snapshot, the check marks of the
// network items, the removable device's connection and physical backing by power state (a
// change while off read back from the ".rux"), the interface delegate's share, and a
// forwarding delegate ending the action.
#include <string>
#include <vector>

#include "appKitOpenPanel.h"
#include "duiAction.h"
#include "duiHostMgr.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDevices.h"
#include "foundationText.h"
#include "ruxDiff.h"
#include "vmDeviceMenuManager.h"
#include "vmDocumentActionController.h"
#include "vmDocumentHome.h"

using ns::String;

namespace {

// The interface delegate: answers the device menu manager and records what it is asked; with
// handles set it also takes every action itself, as the helper application's does.
class UIDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Makes a handler that notes its label, followed by the first argument's description if
        // there is one: "settings" for a selector without arguments, "category SHARING" for one
        // with a string. The returned handler keeps only the pointer to the label, so labels have
        // to be string literals, which outlive it.
        auto record = [](const char *what) {
            return [what](id self, NSInvocation &inv) {
                // Valid for a HandlingDelegate too, which inherits these handlers through its
                // class record.
                auto *d = static_cast<UIDelegate *>(self);
                id object = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
                d->calls.push_back(std::string(what) +
                                   (object != nullptr ? " " + object->description() : ""));
                return NSArgument();
            };
        };
        // Built at the first call and kept for the life of the process. The handlers therefore
        // capture no delegate and reach the current one through self.
        static const NSClassInfo info(
            "VMDocumentActionControllerTestUIDelegate", &NSObject::Class(),
            {{"deviceMenuManager", "@@:",
              [](id self, NSInvocation &) {
                  // Null until Make has set the manager.
                  return NSArgument::Object(static_cast<UIDelegate *>(self)->manager);
              }},
             {"delegateShowVMSettings", "v@:", record("settings")},
             {"delegateShowSettingsForDevice:", "v@:@",
              [](id self, NSInvocation &inv) {
                  // The controller hands over the VM item itself and not its "device/..." string,
                  // so the handler notes the item's key. An object of another kind is recorded as
                  // "(nil)" and shows up in the comparison.
                  auto *item = dynamic_cast<DUIVMItem *>(inv.arguments()[0].object);
                  static_cast<UIDelegate *>(self)->calls.push_back(
                      "device settings " + (item ? item->key()->UTF8String() : "(nil)"));
                  return NSArgument();
              }},
             {"delegateShowSettingsForCategory:", "v@:@", record("category")},
             {"takeSnapshot", "v@:", record("takeSnapshot")}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    VMDeviceMenuManager *manager = nullptr;
    // In the order of the calls, which TheDelegatesShare compares as a whole.
    std::vector<std::string> calls;
};

class HandlingDelegate : public UIDelegate {
public:
    static const NSClassInfo &Class()
    {
        // UIDelegate's class as the parent keeps its answers, the device menu manager among them,
        // and adds handleAction: to them.
        static const NSClassInfo info(
            "VMDocumentActionControllerTestHandlingDelegate", &UIDelegate::Class(),
            {{"handleAction:", "c@:@", [](id self, NSInvocation &inv) {
                  auto *action = static_cast<DUIAction *>(inv.arguments()[0].object);
                  static_cast<HandlingDelegate *>(self)->calls.push_back(
                      "handle " + action->description());
                  // The nonzero result tells the controller that the action has been dealt with,
                  // so it does nothing further itself.
                  return NSArgument::Integer(1);
              }}});
        return info;
    }
    // Needed besides the static Class(): without this override an instance would report
    // UIDelegate's record, and handleAction: would not be found on it.
    const NSClassInfo &classInfo() const override { return Class(); }
};

const char kDevices[] = "ide1:0.present = \"TRUE\"\n"
                        "ide1:0.deviceType = \"cdrom-image\"\n"
                        "ide1:0.fileName = \"disc.iso\"\n"
                        "ide1:0.startConnected = \"FALSE\"\n"
                        "floppy0.present = \"TRUE\"\n"
                        "floppy0.fileType = \"file\"\n"
                        "floppy0.fileName = \"f.flp\"\n"
                        "ethernet0.present = \"TRUE\"\n"
                        "ethernet0.connectionType = \"pvn\"\n";

class VMDocumentActionControllerTest : public VMDocumentTest {
protected:
    void SetUp() override
    {
        VMDocumentTest::SetUp();
        hostMgr = (new DUIHostMgr)->init();
        // Installed before the document is started, so that the VM is opened through this host
        // manager.
        cui::SetHostMgr(hostMgr->adaptedHostMgr());
        StartDocument("vm1", {}, kDevices);
        // The drive's image exists, so that a change of the drive passes validation and saves.
        const std::string folder = bundle.cfgPath.substr(0, bundle.cfgPath.rfind('/') + 1);
        FILE *image = fopen((folder + "disc.iso").c_str(), "w");
        ASSERT_NE(nullptr, image);
        fclose(image);
    }
    void TearDown() override
    {
        // A test that brought the VM to state 1 leaves it there, so it is taken to state 2 and
        // waited for before the base fixture dismantles the document. vm is null in the test that
        // never completes the open.
        if (vm != nullptr && vm->powerState() != 2 && vm->powerState() != 3) {
            vm->setPowerState(2, false);
            Reaches(2);
        }
        VMDocumentTest::TearDown();
    }
    void BeforeHomeTearDown() override
    {
        // Released in the reverse order of Make: the controller was built on the document and the
        // delegate, and the delegate points at the manager. The base host manager is put back
        // before hostMgr goes.
        NSRelease(controller);
        NSRelease(manager);
        NSRelease(delegate);
        cui::SetHostMgr(hosts.get());
        NSRelease(hostMgr);
    }
    void Make(UIDelegate *d)
    {
        // The fixture takes over the caller's reference and releases it in the teardown, so a test
        // passes a fresh delegate and does not release it. Make is meant to be called once per
        // test, since a second call would overwrite the pointers without releasing them.
        delegate = d;
        manager = (new VMDeviceMenuManager)->initWithDocument(document);
        // Set before the controller exists, so that whenever it asks the delegate for
        // deviceMenuManager there is one to turn "device/ide1:0" into an item.
        delegate->manager = manager;
        controller = (new VMDocumentActionController)->initWithDocument(document, delegate);
    }
    DUIAction *On(const char *selector, const char *device = nullptr)
    {
        // Builds the same form the menu items carry as their represented object: "ide1:0" becomes
        // "device/ide1:0". Without a device the action has no object.
        NSString *object = device != nullptr ? String(std::string("device/") + device) : nullptr;
        return DUIActionMake(sel_registerName(selector), object, 0);
    }
    void Perform(const char *selector, const char *device = nullptr)
    {
        // Goes by selector, as a menu item would, with an action that carries the same selector
        // and the object.
        controller->performSelector(sel_registerName(selector), On(selector, device));
    }
    // Reads the file anew at each call, so a Wait around it sees a save as soon as it reaches the
    // disk.
    ombrix::test::RuxEntries Rux() { return ombrix::test::ReadRux(bundle.cfgPath); }
    DUIVMDeviceBackedProxy *Device(const char *key)
    {
        // Null for an unknown key and for a device that has no backing; the tests use it on the
        // CD/DVD and floppy drives.
        return dynamic_cast<DUIVMDeviceBackedProxy *>(vm->devices()->deviceForKey(String(key)));
    }

    DUIHostMgr *hostMgr = nullptr;
    VMDeviceMenuManager *manager = nullptr;
    UIDelegate *delegate = nullptr;
    VMDocumentActionController *controller = nullptr;
};

}  // namespace

TEST_F(VMDocumentActionControllerTest, WithoutAVMModelEverythingIsDisabled)
{
    // CompleteOpen is left out on purpose: the document exists but has no VM model yet.
    Make(new UIDelegate);
    for (const char *selector :
         {"showVMSettings:", "takeSnapshot:", "revertToParentSnapshot:", "showSnapshots:",
          "toggleRemovableDevice:", "toggleUSBDevice:", "useNATBackend:", "browseForFile:",
          "addSharedFolder:", "showSharedFolderInGuest:"}) {
        // Every action names a device the configuration holds, so the refusal comes from the
        // missing model and not from a missing object.
        EXPECT_FALSE(controller->enabledStateForAction(On(selector, "ide1:0"))) << selector;
    }
    // Titles still have to be answered without a model, because the menu is drawn then too.
    EXPECT_EQ(controller->menuTitleForAction(On("takeSnapshot:"))->UTF8String(),
              "Take Snapshot...");
    EXPECT_EQ(controller->menuTitleForAction(On("showVMSettings:"))->UTF8String(), "Settings...");
}

TEST_F(VMDocumentActionControllerTest, EnabledStatesAndCheckMarksWithAVM)
{
    CompleteOpen(document);
    Make(new UIDelegate);
    // The device is part of the answer: toggleRemovableDevice: is enabled for ide1:0 and disabled
    // when the action names none. ethernet0 is on a private network, so the custom item is the
    // checked one and cannot be chosen again, while the four other attachments are enabled and
    // unchecked.
    const struct {
        const char *selector;
        const char *device;
        bool enabled;
        int state;
    } cases[] = {
        {"showVMSettings:", nullptr, true, 0},
        {"takeSnapshot:", nullptr, true, 0},
        {"revertToParentSnapshot:", nullptr, false, 0},  // no snapshot
        {"toggleRemovableDevice:", "ide1:0", true, 0},
        {"toggleRemovableDevice:", nullptr, false, 0},  // no device named
        {"useNATBackend:", "ethernet0", true, 0},
        {"useBridgedBackend:", "ethernet0", true, 0},
        {"useHostOnlyBackend:", "ethernet0", true, 0},
        {"useCustomZIRizBackend:", "ethernet0", true, 0},
        {"useCustomNICBackend:", "ethernet0", false, 1},  // hostIF 5: only the custom item
        {"toggleSharedFoldersEnabled:", nullptr, true, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(controller->enabledStateForAction(On(c.selector, c.device)), c.enabled)
            << c.selector << " " << (c.device ? c.device : "");
        // Asked for disabled actions too, as a disabled item can still be checked;
        // useCustomNICBackend: is such a case.
        EXPECT_EQ(controller->stateForAction(On(c.selector, c.device)), c.state) << c.selector;
    }
}

TEST_F(VMDocumentActionControllerTest, DevicesWhileTheVMIsOff)
{
    CompleteOpen(document);
    Make(new UIDelegate);
    // The toggle is relative, so the expectations below hold only if the drive begins at FALSE.
    ASSERT_FALSE(Device("ide1:0")->startConnected());  // as the ".rux" has it
    // A CD/DVD drive: only connect-at-power-on changes.
    Perform("toggleRemovableDevice:", "ide1:0");
    EXPECT_TRUE(Device("ide1:0")->startConnected());
    EXPECT_FALSE(Device("ide1:0")->isConnected());
    // The model changes at once, but the file is written later, so the test polls the ".rux" and
    // does not read it just once.
    EXPECT_TRUE(Wait([&] { return Rux()["ide1:0.startConnected"] == "TRUE"; }));
    // A second change right after the first one's save is saved too.
    Perform("toggleRemovableDevice:", "ide1:0");
    EXPECT_FALSE(Device("ide1:0")->startConnected());
    EXPECT_TRUE(Wait([&] { return Rux()["ide1:0.startConnected"] == "FALSE"; }));
    // Physical: the automatic choice while off.
    Perform("usePhysicalBackend:", "ide1:0");
    // Compare the running VM in the next test, where the same action picks a named host device and
    // autoDetect is false.
    EXPECT_TRUE(Device("ide1:0")->usesPhysicalBackend());
    EXPECT_TRUE(Device("ide1:0")->autoDetect());
}

TEST_F(VMDocumentActionControllerTest, DevicesWhileTheVMRuns)
{
    CompleteOpen(document);
    Make(new UIDelegate);
    vm->setPowerState(1, false);
    // The next toggle takes the running path only if the VM has really reached this state.
    ASSERT_TRUE(Reaches(1));
    Perform("toggleRemovableDevice:", "ide1:0");
    EXPECT_TRUE(Device("ide1:0")->startConnected());
    // The setting is changed in the model at once, whereas the connection is reported back by the
    // VM process, so it is waited for.
    EXPECT_TRUE(Wait([&] { return Device("ide1:0")->isConnected(); }));
    // Physical while running: the drive's own host device, not the automatic choice.
    Perform("usePhysicalBackend:", "ide1:0");
    EXPECT_TRUE(Device("ide1:0")->usesPhysicalBackend());
    EXPECT_FALSE(Device("ide1:0")->autoDetect());
    EXPECT_EQ(Device("ide1:0")->physicalBackend()->UTF8String(), "cdrom0");
    // The floppy drive asks for "floppy0", but its model never uses a host floppy drive: it
    // keeps its image.
    Perform("usePhysicalBackend:", "floppy0");
    EXPECT_FALSE(Device("floppy0")->usesPhysicalBackend());
    EXPECT_TRUE(Device("floppy0")->usesFileBackend());
    EXPECT_FALSE(Device("floppy0")->autoDetect());
}

TEST_F(VMDocumentActionControllerTest, TheDelegatesShare)
{
    CompleteOpen(document);
    Make(new UIDelegate);
    Perform("showVMSettings:");
    Perform("showDeviceSettings:", "floppy0");
    // Called directly because its object is the bare category name; Perform would put "device/" in
    // front of it.
    controller->showSettingsCategory(
        DUIActionMake(sel_registerName("showSettingsCategory:"), String("SHARING"), 0));
    Perform("takeSnapshot:");
    Perform("showRollback:");  // not answered: nothing happens
    // Four entries for five actions, as showRollback: adds none. The floppy entry shows that
    // "device/floppy0" was resolved to the item before the delegate was asked.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"settings", "device settings floppy0",
                                                         "category SHARING", "takeSnapshot"}));
}

TEST_F(VMDocumentActionControllerTest, AForwardingDelegateEndsTheAction)
{
    CompleteOpen(document);
    Make(new HandlingDelegate);
    // Taken before any action, to be compared once both have been handed over.
    ombrix::test::RuxEntries before = Rux();
    Perform("showVMSettings:");
    // Built by hand to pass 4 as the last argument, where Perform passes 0.
    controller->performSelector(
        sel_registerName("showDeviceSettings:"),
        DUIActionMake(sel_registerName("showDeviceSettings:"), String("device/floppy0"), 4));
    // One entry for each action. Had the controller gone on after handleAction:, the inherited
    // handlers would have added "settings" and "device settings floppy0", making four.
    EXPECT_EQ(delegate->calls.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(delegate->calls[0].rfind("handle ", 0), 0u);
    EXPECT_NE(delegate->calls[1].find("showDeviceSettings:"), std::string::npos);
    EXPECT_NE(delegate->calls[1].find("device/floppy0"), std::string::npos);
    EXPECT_EQ(Rux(), before);
}

TEST_F(VMDocumentActionControllerTest, TheChosenImageIsTakenOnlyOnOK)
{
    CompleteOpen(document);
    Make(new UIDelegate);
    DUIVMDeviceBackedProxy *cd = Device("ide1:0");
    // The drive begins with disc.iso as its file backing, so usesFileBackend would be true from
    // the start. Switching to the physical drive first makes the change visible.
    Perform("usePhysicalBackend:", "ide1:0");
    ASSERT_TRUE(cd->usesPhysicalBackend());
    const std::string image = home.dir().write("images/other.iso", "");
    // The order matters: code 0 comes first and has to leave the physical drive in place. After
    // code 1 the drive uses the file, and a cancelled panel could no longer be told from an
    // accepted one.
    const struct {
        int returnCode;
        bool taken;
    } cases[] = {{0, false}, {1, true}};
    for (const auto &c : cases) {
        NSOpenPanel *panel = NSOpenPanel::openPanel();
        panel->setFilename(image);
        // The panel is never shown; its end handler is called directly with the file name already
        // set, so only the return code differs between the two passes.
        controller->browseForFileDidEnd(panel, c.returnCode, cd);
        EXPECT_EQ(cd->usesFileBackend(), c.taken) << c.returnCode;
        // With code 0 the path may be null or an earlier one, as long as it is not the chosen
        // image.
        EXPECT_EQ(cd->fileBackend() != nullptr && cd->fileBackend()->UTF8String() == image, c.taken)
            << c.returnCode;
    }
}
