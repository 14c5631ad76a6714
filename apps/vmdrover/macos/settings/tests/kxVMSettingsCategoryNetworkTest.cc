// The Network category on a VM the host services manage, with the host's interfaces from a
// fixture of the kernel's interface folder and bridges from the stand-in bridge daemon
// (peers/bridged): the statuses, the pop-up for each stored connection kind, bridging to a
// host interface (the daemon's key saved in the ".rux"), the administrator right refused and
// granted, and the connection-kind buttons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiBridgedFixture.h"
#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitControls.h"
#include "appKitPopUpButton.h"
#include "appKitWindow.h"
#include "brtalk.h"
#include "duiDocument.h"
#include "duiVMDeviceNICProxy.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryNetwork.h"
#include "preference.h"
#include "productState.h"
#include "systemConfiguration.h"
#include "testSupport.h"
#include "vmButtonGroup.h"

namespace {

using ombrix::test::kSettingsDevices;
using ombrix::test::RuxEntries;
using Keys = std::set<std::string>;

const std::string kNat = std::string(kSettingsDevices) +
                         "ethernet0.present = \"TRUE\"\n"
                         "ethernet0.connectionType = \"nat\"\n"
                         "ethernet0.startConnected = \"TRUE\"\n";

std::string Custom(const std::string &bsdName, const std::string &displayName)
{
    return std::string(kSettingsDevices) +
           "ethernet0.present = \"TRUE\"\n"
           "ethernet0.startConnected = \"TRUE\"\n"
           "ethernet0.connectionType = \"custom\"\n"
           "ethernet0.vnet = \"old-key\"\n"
           "ethernet0.bsdName = \"" +
           bsdName + "\"\nethernet0.displayName = \"" + displayName + "\"\n";
}

std::deque<bool> &gPromptAnswers = ombrix::test::AdministratorPrompt::Answers();
std::vector<std::string> &gPrompts = ombrix::test::AdministratorPrompt::Shown();

// The answer a can-close question got.
class CloseAnswer : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXTestNetworkCloseAnswer", &NSObject::Class(),
            {{"answer:context:", "v@:c^v", [](id self, NSInvocation &inv) {
                  static_cast<CloseAnswer *>(self)->answer =
                      inv.arguments()[0].integer != 0 ? 1 : 0;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int answer = -1;
};

class KXVMSettingsCategoryNetworkTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // en0 has a link, en1 (Wi-Fi) none; the menu lists en0 first.
        for (const auto &[name, devtype, carrier] :
             std::vector<std::tuple<std::string, std::string, std::string>>{{"en0", "", "1"},
                                                                            {"en1", "wlan", "0"}}) {
            interfaces.write(name + "/type", "1\n");
            interfaces.write(name + "/carrier", carrier + "\n");
            interfaces.write(
                name + "/uevent",
                "INTERFACE=" + name + "\n" + (devtype.empty() ? "" : "DEVTYPE=" + devtype + "\n"));
        }
        SCDynamicStore_SetTestInterfaceRoot(interfaces.path().c_str());
    }
    void TearDown() override
    {
        Close();
        daemon.Stop();
        ombrix::test::AdministratorPrompt::Reset();
        if (preferences) {
            Preference_Exit();
        }
        SCDynamicStore_SetTestInterfaceRoot(nullptr);
        SettingsTest::TearDown();
    }
    void Close()
    {
        if (category != nullptr) {
            category->closeView();
            category->release();
            window->close();
            window->release();
            document->setVm(nullptr);
            document->release();
        }
        category = nullptr;
        window = nullptr;
        document = nullptr;
    }
    // The category in a window with the first adapter's editor.
    void Show(const std::string &cfg, const std::string &name = "vm1")
    {
        Close();
        Open(cfg, {}, name);
        document = new DUIDocument;
        document->setVm(vm);
        category = static_cast<KXVMSettingsCategoryNetwork *>(
            KXVMSettingsCategoryCreate("NETWORK", document, nullptr));
        ASSERT_NE(nullptr, category);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 720, 420), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
    }
    KXVMSettingsEditorNetwork *Edit(long row = 0)
    {
        if (row >= (long)category->deviceList().size()) {
            return nullptr;
        }
        category->selectDevice(category->deviceList()[row]);
        auto *editor = dynamic_cast<KXVMSettingsEditorNetwork *>(category->settingsEditor());
        if (editor != nullptr) {
            editor->editorView();
        }
        return editor;
    }
    std::vector<std::string> Titles(KXVMSettingsEditorNetwork *editor)
    {
        std::vector<std::string> titles;
        for (NSMenuItem *item : editor->bridgedInterfacesPopUp()->itemArray()) {
            titles.push_back(item->title());
        }
        return titles;
    }
    long Index(KXVMSettingsEditorNetwork *editor, const std::string &title)
    {
        std::vector<std::string> titles = Titles(editor);
        auto it = std::find(titles.begin(), titles.end(), title);
        return it == titles.end() ? -1 : it - titles.begin();
    }

    // The host configuration names the test's user as the bridge daemon's owner.
    void HostSettings()
    {
        std::string file = SettingsFile();
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << BRTALK_SOCKET_OWNER_SETTING << " = \"" << getuid() << "\"\n";
        Preference_IDontWantPoll();
        Preference_Init();
        preferences = true;
    }
    // The stand-in daemon with its rules, ready at the bridge socket of the sandbox.
    void StartDaemon(const std::vector<std::string> &rules)
    {
        HostSettings();
        daemon.Start(home.dir(), rules);
    }
    std::vector<std::string> Requests() { return daemon.Requests(); }
    // Runs the run loop for a fifth of a second, so that a save would have landed.
    void Settle()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        RunUntil([&] { return std::chrono::steady_clock::now() >= end; });
    }
    // The editor's connection to the daemon is up once its greeting was answered.
    bool Connected()
    {
        bool greeted = RunUntil([&] {
            std::vector<std::string> sent = Requests();
            return !sent.empty() && sent[0].rfind("HELLO", 0) == 0;
        });
        Settle();
        return greeted;
    }
    ombrix::test::TempDir interfaces;
    DUIDocument *document = nullptr;
    KXVMSettingsCategoryNetwork *category = nullptr;
    NSWindow *window = nullptr;
    ombrix::test::BridgeDaemon daemon;
    bool preferences = false;
};

// The category's status by its adapters, and each adapter's row.
TEST_F(KXVMSettingsCategoryNetworkTest, StatusByAdapters)
{
    const struct {
        const char *name;
        std::string cfg;
        const char *status;
        std::vector<std::string> rows;
    } cases[] = {
        {"none", kSettingsDevices, "None", {}},
        {"nat", kNat, "NAT", {"NAT"}},
        {"notConnected",
         std::string(kSettingsDevices) +
             "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"hostonly\"\n"
             "ethernet0.startConnected = \"FALSE\"\n",
         "Not connected",
         {"Host Only"}},
        {"custom", Custom("en1", "Wi-Fi"), "Wi-Fi", {"Wi-Fi"}},
        {"two",
         kNat + "ethernet1.present = \"TRUE\"\nethernet1.connectionType = \"bridged\"\n",
         "2 network adapters",
         {"NAT", "Bridged"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.cfg, c.name);
        EXPECT_EQ("Network", category->name());
        EXPECT_EQ(c.status, category->status());
        std::vector<std::string> rows;
        for (DUIVMDeviceProxy *device : category->deviceList()) {
            rows.push_back(category->statusForVMItem(device));
        }
        EXPECT_EQ(c.rows, rows);
    }
}

// What the pop-up and the buttons show for each stored connection; a bridge to an interface
// the host no longer lists gets an item of its own, and opening the page saves nothing.
TEST_F(KXVMSettingsCategoryNetworkTest, ThePopUpShowsTheStoredConnection)
{
    const struct {
        const char *name;
        std::string cfg;
        std::vector<std::string> titles;
        long selected;
        int tag;
    } cases[] = {
        {"nat", kNat, {"Autodetect", "", "en0", "en1"}, 0, 1},
        {"bridgedByName", Custom("en1", "en1"), {"Autodetect", "", "en0", "en1"}, 3, 0},
        {"bridgedByBsdName", Custom("en0", "Ethernet"), {"Autodetect", "", "en0", "en1"}, 2, 0},
        {"gone", Custom("en9", "Old Dock"), {"Autodetect", "", "en0", "en1", "Old Dock"}, 4, 0},
        {"goneWithoutName",
         Custom("en9", ""),
         {"Autodetect", "", "en0", "en1", "Unrecognized Network Device: en9"},
         4,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.cfg, c.name);
        const int generation = Generation();
        KXVMSettingsEditorNetwork *editor = Edit();
        ASSERT_NE(nullptr, editor);
        EXPECT_EQ(c.titles, Titles(editor));
        EXPECT_EQ(c.selected, editor->bridgedInterfacesPopUp()->indexOfSelectedItem());
        EXPECT_EQ(c.tag, editor->hostIFButtonGroup()->selectedTag());
        Settle();
        EXPECT_EQ(generation, Generation()) << "nothing saved";
        if (c.tag == 0) {
            EXPECT_EQ("old-key", Rux()["ethernet0.vnet"]) << "the key stays";
        }
    }
}

// Choosing an interface asks the daemon for its bridge; while the answer is out the page
// cannot be left; the key the daemon gave is saved as a custom bridge.
TEST_F(KXVMSettingsCategoryNetworkTest, BridgingStoresTheDaemonsKey)
{
    Show(kNat);
    StartDaemon({"CREA=reply:200:zvnet-en1"});
    KXVMSettingsEditorNetwork *editor = Edit();
    ASSERT_NE(nullptr, editor);
    ASSERT_TRUE(Connected());
    RuxEntries before = Rux();
    ASSERT_TRUE(editor->bridgedInterfacesPopUp()->chooseItemAtIndex(Index(editor, "en1")));
    ASSERT_TRUE(editor->nicProxy()->isRequestPending());
    auto *answer = new CloseAnswer;
    category->canCloseViewWithDelegate(answer, sel_registerName("answer:context:"), nullptr);
    EXPECT_EQ(0, answer->answer) << "refused while the look-up is pending";
    answer->release();

    ASSERT_TRUE(RunUntil([&] { return Rux()["ethernet0.vnet"] == "zvnet-en1"; }));
    EXPECT_EQ((Keys{"ethernet0.connectionType", "ethernet0.vnet", "ethernet0.bsdName",
                    "ethernet0.displayName"}),
              ombrix::test::DiffRux(before, Rux()).Keys());
    EXPECT_EQ("custom", Rux()["ethernet0.connectionType"]);
    EXPECT_EQ("en1", Rux()["ethernet0.bsdName"]);
    EXPECT_EQ("en1", Rux()["ethernet0.displayName"]);
    std::vector<std::string> requests = Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("CREA id=1 =en1 AuthToken=<token>", requests[1]);
    EXPECT_FALSE(editor->nicProxy()->isRequestPending());
    EXPECT_EQ(0, editor->hostIFButtonGroup()->selectedTag()) << "custom shows as bridged";
    EXPECT_EQ("en1", editor->bridgedInterfacesPopUp()->titleOfSelectedItem());
}

// No bridge found: the creation asks for the administrator right; refused, the adapter stays
// as it was and the pop-up goes back; granted, the new bridge's key is saved.
TEST_F(KXVMSettingsCategoryNetworkTest, ARefusedRightRestoresThePopUp)
{
    Show(kNat);
    if (!ombrix::test::UseAdministratorAuthorization()) {
        GTEST_SKIP() << "needs root and an administrators' group";
    }
    StartDaemon({"CREA=reply:404", "CREA=reply:404", "CREA=reply:200:zkey-2"});
    KXVMSettingsEditorNetwork *editor = Edit();
    ASSERT_NE(nullptr, editor);
    ASSERT_TRUE(Connected());
    const int generation = Generation();
    gPromptAnswers = {false, true};
    ASSERT_TRUE(editor->bridgedInterfacesPopUp()->chooseItemAtIndex(Index(editor, "en1")));
    ASSERT_TRUE(RunUntil([&] { return !gPrompts.empty(); }));
    ASSERT_TRUE(
        RunUntil([&] { return editor->bridgedInterfacesPopUp()->indexOfSelectedItem() == 0; }));
    EXPECT_EQ(
        std::vector<std::string>{"system.privilege.admin|" + std::string(ProductState_GetName()) +
                                 " needs to create a bridge for en1."},
        gPrompts);
    EXPECT_EQ(2u, Requests().size()) << "a refused right sends nothing";
    EXPECT_EQ(generation, Generation());
    EXPECT_EQ("nat", Rux()["ethernet0.connectionType"]);

    ASSERT_TRUE(editor->bridgedInterfacesPopUp()->chooseItemAtIndex(Index(editor, "en1")));
    ASSERT_TRUE(RunUntil([&] { return Rux()["ethernet0.vnet"] == "zkey-2"; }));
    EXPECT_EQ("custom", Rux()["ethernet0.connectionType"]);
    std::vector<std::string> requests = Requests();
    ASSERT_EQ(4u, requests.size()) << "a greeting, a look-up, a look-up and a creation";
    EXPECT_EQ(2u, gPrompts.size());
}

// Without the daemon no answer can come: the pop-up goes back at once.
TEST_F(KXVMSettingsCategoryNetworkTest, NoDaemonLeavesThePopUpOnTheSetting)
{
    Show(kNat);
    KXVMSettingsEditorNetwork *editor = Edit();
    ASSERT_NE(nullptr, editor);
    const int generation = Generation();
    ASSERT_TRUE(editor->bridgedInterfacesPopUp()->chooseItemAtIndex(Index(editor, "en0")));
    EXPECT_EQ(0, editor->bridgedInterfacesPopUp()->indexOfSelectedItem());
    Settle();
    EXPECT_EQ(generation, Generation());
}

// The buttons: bridged while a custom bridge is stored keeps it (nothing saved), host-only is
// saved; "Autodetect" clears the bridge in one save, its key and names leaving the
// configuration with it; a generated address is saved as static.
TEST_F(KXVMSettingsCategoryNetworkTest, ButtonsAndAutodetect)
{
    Show(Custom("en1", "Wi-Fi"));
    KXVMSettingsEditorNetwork *editor = Edit();
    ASSERT_NE(nullptr, editor);
    VMButtonGroup *group = editor->hostIFButtonGroup();
    DUIVMDeviceNICProxy *nic = editor->nicProxy();
    EXPECT_EQ(0, group->selectedTag());

    int generation = Generation();
    editor->setValueForKey(NSNumber::numberWithInt(0), "displayHostIF");
    editor->setValueForKey(nullptr, "displayHostIF");
    Settle();
    EXPECT_EQ(generation, Generation());
    EXPECT_EQ(3, nic->hostIF());

    Saved(nic, [&] { group->buttonWithTag(2)->setState(NSOnState); });
    EXPECT_EQ("hostonly", Rux()["ethernet0.connectionType"]);
    EXPECT_EQ(2, editor->displayHostIF());

    Show(Custom("en1", "Wi-Fi"), "vm2");
    editor = Edit();
    ASSERT_NE(nullptr, editor);
    group = editor->hostIFButtonGroup();
    nic = editor->nicProxy();
    generation = Generation();
    ombrix::test::RuxDiff diff =
        Saved(nic, [&] { ASSERT_TRUE(editor->bridgedInterfacesPopUp()->chooseItemAtIndex(0)); });
    EXPECT_EQ(generation + 1, Generation()) << "one save";
    EXPECT_EQ((Keys{"ethernet0.connectionType", "ethernet0.vnet", "ethernet0.bsdName",
                    "ethernet0.displayName"}),
              diff.Keys());
    EXPECT_EQ("bridged", Rux()["ethernet0.connectionType"]);
    for (const char *key : {"ethernet0.vnet", "ethernet0.bsdName", "ethernet0.displayName"}) {
        EXPECT_EQ(0u, Rux().count(key)) << key;
    }
    EXPECT_EQ(0, nic->hostIF());
    for (NSString *value : {nic->bsdName(), nic->displayName(), nic->customZIRizKey()}) {
        EXPECT_EQ("", TextOrNil(value));
    }
    EXPECT_EQ(0, group->selectedTag());

    Saved(nic, [&] { editor->generateStaticAddress(nullptr); });
    EXPECT_EQ("static", Rux()["ethernet0.addressType"]);
    EXPECT_EQ("02:6b:4d:", Rux()["ethernet0.address"].substr(0, 9));
}

// The MAC address field shows the adapter's static address (nothing while it is generated),
// stores an address typed into it when the editing ends, follows the Generate button, and
// keeps a typed address the adapter's check refuses out of the configuration.
TEST_F(KXVMSettingsCategoryNetworkTest, TheMACAddressFieldStoresWhatIsTypedIntoIt)
{
    Show(kNat);
    KXVMSettingsEditorNetwork *editor = Edit();
    ASSERT_NE(nullptr, editor);
    NSTextField *field = editor->macAddressField();
    ASSERT_NE(nullptr, field);
    DUIVMDeviceNICProxy *nic = editor->nicProxy();
    EXPECT_EQ("", field->stringValue());
    const std::string typed = ns::Text(nic->generateAddress());
    const auto type = [&](const std::string &text) {
        field->setEditable(true);
        field->selectText(nullptr);
        ASSERT_NE(nullptr, field->currentEditor());
        field->clearText();
        field->insertText(text);
    };
    type(typed);
    Settle();
    EXPECT_EQ(0u, Rux().count("ethernet0.address")) << "nothing stored while typing";
    Saved(nic, [&] { field->endEditing(); });
    EXPECT_EQ("static", Rux()["ethernet0.addressType"]);
    EXPECT_EQ(typed, Rux()["ethernet0.address"]);
    EXPECT_EQ(typed, field->stringValue());

    Saved(nic, [&] { editor->generateStaticAddress(nullptr); });
    EXPECT_EQ(Rux()["ethernet0.address"], field->stringValue()) << "the field follows";

    const std::string kept = Rux()["ethernet0.address"];
    const int generation = Generation();
    type("01:00:5E:00:00:01");  // multicast
    field->endEditing();
    Settle();
    EXPECT_EQ(generation, Generation());
    EXPECT_EQ(kept, Rux()["ethernet0.address"]);
    EXPECT_EQ(kept, field->stringValue()) << "the field shows the stored address again";
}

}  // namespace
