// The network adapter item: connection types and addresses as the ".rux" keeps them, the MAC
// address checks with their texts, editability and warnings by power state, added adapters,
// and custom bridges set up through the stand-in bridge daemon (peers/bridged), with the
// administrator right granted or refused by a scripted prompt.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "authorization.h"
#include "brtalk.h"
#include "config.h"
#include "duiDlgMgr.h"
#include "duiBridgedFixture.h"
#include "duiSettingsFixture.h"
#include "duiVMDeviceNICProxy.h"
#include "foundationError.h"
#include "id.h"
#include "logCapture.h"
#include "preference.h"
#include "productState.h"
#include "scriptedUser.h"
#include "vmdeviceNic.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RuxDiff;
using ombrix::test::RuxEntries;
using ombrix::test::SettingsTest;
using Keys = std::set<std::string>;

// A bridged adapter with a static address and a NAT one with a generated address.
const std::string kAdapters = std::string(ombrix::test::kSettingsDevices) +
                              "ethernet0.present = \"TRUE\"\n"
                              "ethernet0.connectionType = \"bridged\"\n"
                              "ethernet0.addressType = \"static\"\n"
                              "ethernet0.address = \"02:6b:4d:10:00:01\"\n"
                              "ethernet1.present = \"TRUE\"\n"
                              "ethernet1.connectionType = \"nat\"\n"
                              "ethernet1.addressType = \"generated\"\n"
                              "ethernet1.generatedAddress = \"02:6b:4d:2a:00:02\"\n";

// The same with the first adapter already on a custom bridge.
const std::string kCustomAdapter = std::string(ombrix::test::kSettingsDevices) +
                                   "ethernet0.present = \"TRUE\"\n"
                                   "ethernet0.connectionType = \"custom\"\n"
                                   "ethernet0.vnet = \"old-key\"\n"
                                   "ethernet0.bsdName = \"en1\"\n"
                                   "ethernet0.displayName = \"Wi-Fi\"\n";

// Answers of the administrator prompt, in order, and the prompts shown.
std::deque<bool> &gPromptAnswers = ombrix::test::AdministratorPrompt::Answers();
// Both names are references to lists that AdministratorPrompt owns, so they outlive a single test.
// TearDown resets the prompt for that reason.
std::vector<std::string> &gPrompts = ombrix::test::AdministratorPrompt::Shown();

// Adds to the settings fixture what adapter tests may need: owned items, host preferences, a
// bridge daemon and a window for errors. A test sets up just the parts it uses, and TearDown
// checks which of the optional ones exist before undoing them.
class DuiVMDeviceNICProxyTest : public SettingsTest {
protected:
    // Undoes the set-up while the virtual machine is still there: items go first, then the daemon,
    // the dialogs and the preferences. The base class comes last because the steps before it still
    // use vm.
    void TearDown() override
    {
        for (DUIVMDeviceNICProxy *item : items) {
            item->release();
        }
        items.clear();
        StopDaemon();
        if (dialogs != nullptr) {
            // The machine must be pointed back at the base fixture's dialogs before the window's
            // manager is released, or it would keep a pointer to a released object. The qualified
            // name is needed because this class has a member of the same name that hides the base
            // one.
            if (vm != nullptr && vm->adaptedVM() != nullptr) {
                vm->adaptedVM()->SetDlgMgr(&this->SettingsTest::dialogs);
            }
            dialogs->release();
            window->release();
        }
        ombrix::test::AdministratorPrompt::Reset();
        if (preferences) {
            Preference_Exit();
        }
        SettingsTest::TearDown();
    }

    // Each call creates another item for the key and keeps it until TearDown, so a test can use
    // the result in passing. Calling it again for the same key is how tests read back what the
    // configuration holds.
    DUIVMDeviceNICProxy *Nic(const std::string &key)
    {
        auto *item = Make<DUIVMDeviceNICProxy>(vm, key, "Network Adapter", 0, false);
        items.push_back(item);
        return item;
    }
    DUIVMDeviceNICProxy *Added()
    {
        DUIVMDeviceNICProxy *item = DUIVMDeviceNICProxy::addedNICWithEditableFactory(vm);
        if (item != nullptr) {
            // This reference balances the release in TearDown, which treats items from here and
            // from Nic() alike. A null result is passed on and not stored.
            item->retain();
            items.push_back(item);
        }
        return item;
    }

    // The host configuration with these lines; the bridge daemon's owner is the test's user.
    void HostSettings(const std::string &lines)
    {
        // A second call in one test has to shut the preferences down first, so that the
        // initialisation below reads the new lines. The address table relies on this when it
        // switches the prefix setting.
        if (preferences) {
            Preference_Exit();
        }
        std::string file = SettingsFile();
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Preference_Init runs. Opening it this way also replaces the lines of
        // an earlier call.
        std::ofstream(file) << lines << BRTALK_SOCKET_OWNER_SETTING << " = \"" << getuid()
                            << "\"\n";
        Preference_IDontWantPoll();
        Preference_Init();
        preferences = true;
    }

    // Errors the item reports go to a window's dialogs, watched by a scripted user.
    void ShowDialogs()
    {
        // Needs an open virtual machine, because the last step hands the window's dialog manager
        // to vm. Call it after Open() and before the action whose error is to be seen.
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 800, 600), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        dialogs = DUIDlgMgrForWindow(window);
        vm->adaptedVM()->SetDlgMgr(dialogs->adaptedDlgMgr());
    }
    // The texts of the error sheet on the window ("" without one).
    std::string ErrorShown()
    {
        // The cast gives null both when there is no sheet and when the sheet is of another kind,
        // so tests can poll this while they wait for an error.
        auto *panel = dynamic_cast<NSAlertPanel *>(window->attachedSheet());
        if (panel == nullptr || panel->alert() == nullptr) {
            return "";
        }
        // Message and informative text are joined by one space, which is why the expected errors
        // are written as one string of two sentences.
        return panel->alert()->messageText() + " " + panel->alert()->informativeText();
    }

    // The stand-in daemon with its rules, ready at the bridge socket of the sandbox.
    void StartDaemon(const std::vector<std::string> &rules) { daemon.Start(home.dir(), rules); }
    void StopDaemon() { daemon.Stop(); }
    std::vector<std::string> Requests() { return daemon.Requests(); }
    bool UseAdministratorAuthorization() { return ombrix::test::UseAdministratorAuthorization(); }

    ScriptedUser user;
    // Holds one reference for each item that Nic() or Added() put here.
    std::vector<DUIVMDeviceNICProxy *> items;
    NSWindow *window = nullptr;
    // Stays null until ShowDialogs() runs, and TearDown uses that to tell whether the window and
    // its dialogs exist.
    DUIDlgMgr *dialogs = nullptr;
    ombrix::test::BridgeDaemon daemon;
    // Set once Preference_Init has run, so Preference_Exit is not called without it.
    bool preferences = false;
};

TEST_F(DuiVMDeviceNICProxyTest, ConnectionTypesAreSavedAsTheirKeysAndNamed)
{
    Open(kAdapters);
    // The order counts. The adapter starts as bridged, so that case comes after others: each step
    // has to change the type, or the diff would not contain the key. The custom type 3 is left to
    // the bridge tests, since it needs a network key.
    const struct {
        int hostIF;
        const char *saved;
        const char *name;
    } cases[] = {
        {1, "nat", "NAT"},
        {2, "hostonly", "Host Only"},
        {0, "bridged", "Bridged"},
        {5, "pvn", "Unknown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saved);
        // A new item per case starts from what the previous case saved, so its editable is not
        // older than the file.
        DUIVMDeviceNICProxy *nic = Nic("ethernet0");
        RuxDiff diff = Saved(nic, [&] { nic->setHostIF(c.hostIF); });
        EXPECT_EQ(Keys{"ethernet0.connectionType"}, diff.Keys());
        EXPECT_EQ(c.saved, Rux()["ethernet0.connectionType"]);
        DUIVMDeviceNICProxy *again = Nic("ethernet0");
        EXPECT_EQ(c.hostIF, again->hostIF()) << "read back from the configuration";
        EXPECT_EQ(c.name, TextOrNil(again->hostIFName()));
        // Reading through the key must agree with the getter, and the value arrives boxed as a
        // number.
        auto *number = static_cast<NSNumber *>(again->valueForKey("hostIF"));
        ASSERT_NE(nullptr, number);
        EXPECT_EQ(c.hostIF, number->intValue());
    }
    EXPECT_EQ("network", TextOrNil(Nic("ethernet0")->imageName()));
    EXPECT_EQ("statusbar-network", TextOrNil(Nic("ethernet0")->statusBarImageName()));
}

TEST_F(DuiVMDeviceNICProxyTest, StaticAndGeneratedAddressesAsTheRuxKeepsThem)
{
    Open(kAdapters);
    DUIVMDeviceNICProxy *first = Nic("ethernet0");
    EXPECT_EQ("02:6b:4d:10:00:01", TextOrNil(first->staticAddress()));
    // The address is stored as given: the upper-case B stays upper case in the file.
    RuxDiff diff = Saved(first, [&] { first->setStaticAddress(String("02:6B:4D:10:00:09")); });
    EXPECT_EQ(Keys{"ethernet0.address"}, diff.Keys());
    EXPECT_EQ("02:6B:4D:10:00:09", Rux()["ethernet0.address"]);

    DUIVMDeviceNICProxy *second = Nic("ethernet1");
    EXPECT_EQ(nullptr, second->staticAddress()) << "a generated address is not static";
    EXPECT_EQ("02:6b:4d:2a:00:02", TextOrNil(second->address()));
    // Going from generated to static touches three keys: the type changes, the address is added
    // and the generated one is removed. A leftover generated address would show up as a missing
    // key in this diff.
    diff = Saved(second, [&] { second->setStaticAddress(String("02:6b:4d:11:00:01")); });
    EXPECT_EQ((Keys{"ethernet1.addressType", "ethernet1.address", "ethernet1.generatedAddress"}),
              diff.Keys());
    EXPECT_EQ("static", Rux()["ethernet1.addressType"]);
    EXPECT_EQ("02:6b:4d:11:00:01", Rux()["ethernet1.address"]);
    // Counting the key shows that it is gone, where comparing its value could not tell a removed
    // key from an empty one.
    EXPECT_EQ(0u, Rux().count("ethernet1.generatedAddress"));

    // Empty goes back to a generated address and clears it.
    diff = Saved(second, [&] { second->setStaticAddress(String("")); });
    EXPECT_EQ("generated", Rux()["ethernet1.addressType"]);
    EXPECT_EQ(0u, Rux().count("ethernet1.address"));
    EXPECT_EQ("", Rux()["ethernet1.generatedAddress"]);
    EXPECT_EQ(nullptr, Nic("ethernet1")->staticAddress());
    EXPECT_EQ("", TextOrNil(Nic("ethernet1")->address()));

    // nil as the plain address is stored as "" (a fresh item: the first one's editable is
    // older than the second one's saves).
    first = Nic("ethernet0");
    diff = Saved(first, [&] { first->setAddress(nullptr); });
    EXPECT_EQ(Keys{"ethernet0.address"}, diff.Keys());
    EXPECT_EQ("", Rux()["ethernet0.address"]);
    EXPECT_EQ(nullptr, Nic("ethernet0")->staticAddress()) << "static but empty";
}

// Every answer of the address check and its text, with and without other prefixes allowed.
TEST_F(DuiVMDeviceNICProxyTest, AddressValidationTable)
{
    Open(kAdapters);
    const char *badFormat = "Address should be in the format 00:23:45:67:89:AB.";
    const char *range = "Address should be between 02:6B:4D:00:00:00 and 02:6B:4D:3F:FF:FF.";
    const char *reserved = "Address cannot start with 02:6B:4D:C0.";
    const char *multicast = "The first byte of the address cannot be odd.";
    const char *duplicate = "The address is already in use for this virtual machine.";
    // With other prefixes allowed, an address under 02:6B:4D is refused for a fourth byte of C0,
    // while 40 and C1 pass. With them prohibited the fourth byte may not exceed 3F, so
    // 02:6b:4d:40:00:00, one past the top of the range, fails. The range text then replaces the
    // reserved one for C0, but an odd first byte such as 03 or FF gives the multicast text in both
    // modes.
    const struct {
        const char *address;
        const char *allowed;     // suggestion, nullptr for valid
        const char *prohibited;  // with "vnet.prohibitOtherOUI"
    } cases[] = {
        {"", nullptr, nullptr},
        {"02:6b:4d:10:00:07", nullptr, nullptr},
        {"02:6B:4D:3F:FF:FF", nullptr, nullptr},
        {"02:6b:4d:00:00:00", nullptr, nullptr},
        {"02:6b:4d:10:00:01", nullptr, nullptr},  // its own address
        {"02:6b:4d:c0:00:01", reserved, range},
        {"02:6B:4D:C0:FF:FF", reserved, range},
        {"02:6b:4d:c1:00:01", nullptr, range},
        {"02:6b:4d:40:00:00", nullptr, range},
        {"12:34:56:78:9a:bc", nullptr, range},
        {"03:6b:4d:10:00:01", multicast, multicast},
        {"ff:ff:ff:ff:ff:ff", multicast, multicast},
        {"02:6b:4d:10:00", badFormat, badFormat},
        {"02:6b:4d:10:00:01:02", badFormat, badFormat},
        {"02:6b:4d:10:00:01 ", badFormat, badFormat},
        {"02-6b-4d-10-00-01", badFormat, badFormat},
        {"02:6b:4d:10:00:100", badFormat, badFormat},
        {"02:6b:4d:10:00:zz", badFormat, badFormat},
        {"02:6b:4d::00:01", badFormat, badFormat},
        {"02:6B:4D:2A:00:02", duplicate, duplicate},  // the other adapter's, case ignored
    };
    for (bool prohibit : {false, true}) {
        HostSettings(prohibit ? "vnet.prohibitOtherOUI = \"TRUE\"\n" : "");
        // Made after HostSettings() so that the item works under the setting of this pass. The
        // next check confirms that the setting has arrived before the table depends on it.
        DUIVMDeviceNICProxy *nic = Nic("ethernet0");
        EXPECT_EQ(prohibit, nic->prohibitOtherOUI());
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.address) + (prohibit ? " prohibited" : " allowed"));
            const char *suggestion = prohibit ? c.prohibited : c.allowed;
            NSString *address = String(c.address);
            NSError *error = nullptr;
            EXPECT_EQ(suggestion == nullptr, nic->validateStaticAddress(&address, &error));
            // A valid address must leave the error pointer as it was, so null here also shows that
            // no error was created on the way.
            if (suggestion == nullptr) {
                EXPECT_EQ(nullptr, error);
                continue;
            }
            ASSERT_NE(nullptr, error);
            EXPECT_EQ("DUIErrorDomain", error->domain());
            EXPECT_EQ(0, error->code());
            EXPECT_EQ("Invalid MAC address.", error->localizedDescription());
            id text = error->userInfo()->objectForKey(NSLocalizedRecoverySuggestionErrorKey);
            ASSERT_NE(nullptr, text);
            EXPECT_EQ(suggestion, text->description());
        }
        // No address at all counts as valid, and the caller may pass null for the error.
        NSString *none = nullptr;
        EXPECT_TRUE(nic->validateStaticAddress(&none, nullptr));
        // Without an error pointer the refusal has to come through the return value alone.
        NSString *bad = String("x");
        EXPECT_FALSE(nic->validateStaticAddress(&bad, nullptr)) << "no error pointer";
    }
}

TEST_F(DuiVMDeviceNICProxyTest, GeneratedAddressesCarryTheProductPrefix)
{
    Open(kAdapters);
    DUIVMDeviceNICProxy *nic = Nic("ethernet0");
    // Repeated because one address could land in the expected range by chance.
    for (int i = 0; i < 50; i++) {
        std::string address = TextOrNil(nic->generateAddress());
        // Six two-digit bytes and five colons make 17 characters. This stops the test on a wrong
        // length, so the substr calls below stay inside the string.
        ASSERT_EQ(17u, address.size()) << address;
        EXPECT_EQ("02:6b:4d:", address.substr(0, 9));
        // Characters 9 and 10 are the fourth byte: in 02:6b:4d:2a:00:02 they are "2a", which is 42
        // and lies between 0x20 (32) and 0x3F (63). The upper bound matches the top of the range
        // that the address check accepts when other prefixes are prohibited.
        unsigned fourth = (unsigned)strtoul(address.substr(9, 2).c_str(), nullptr, 16);
        EXPECT_GE(fourth, 0x20u) << address;
        EXPECT_LE(fourth, 0x3Fu) << address;
        NSString *text = String(address);
        // A generated address has to pass the same check as one typed by the user, including the
        // test for duplicates within the machine.
        EXPECT_TRUE(nic->validateStaticAddress(&text, nullptr)) << address;
    }
}

TEST_F(DuiVMDeviceNICProxyTest, EditabilityAndWarningsByPowerState)
{
    Open(kAdapters);
    DUIVMDeviceNICProxy *off = Nic("ethernet0");
    for (const char *key : {"hostIF", "custom", "staticAddress", "startConnected"}) {
        EXPECT_TRUE(off->isEditableProperty(key)) << key;
    }
    // The opposite of the static address: connecting is a matter for a running machine, so this
    // key is refused while off and allowed after power-on.
    EXPECT_FALSE(off->isEditableProperty("connected"));
    EXPECT_EQ(nullptr, off->warnings());
    EXPECT_EQ(nullptr, off->staticAddressWarning());
    // Observers of the device keys are told by the item itself when the model changes, so
    // automatic notification is off for them. A plain property such as bsdName keeps the automatic
    // kind.
    for (const std::string &key : DUIVMDeviceNICProxy::deviceKeys()) {
        EXPECT_FALSE(off->automaticallyNotifiesObserversForKey(key)) << key;
    }
    EXPECT_TRUE(off->automaticallyNotifiesObserversForKey("bsdName"));

    PowerOn();
    // The connection type stays editable while running, but the MAC address does not, and
    // staticAddressWarning() supplies the reason that goes with the refusal.
    DUIVMDeviceNICProxy *on = Nic("ethernet0");
    EXPECT_TRUE(on->isEditableProperty("hostIF"));
    EXPECT_TRUE(on->isEditableProperty("custom"));
    EXPECT_FALSE(on->isEditableProperty("staticAddress"));
    EXPECT_TRUE(on->isEditableProperty("connected"));
    EXPECT_EQ("The MAC address cannot be changed until the virtual machine is powered off.",
              TextOrNil(on->staticAddressWarning()));
    EXPECT_EQ(
        "Additional network devices cannot be added until the virtual machine is powered "
        "off.",
        TextOrNil(on->warnings()));

    vm->setPowerState(3, false);
    ASSERT_TRUE(Reaches(3));
    // The suspended text begins with the same sentence as the running one and adds how to get to a
    // powered-off machine, as a suspended one has to be resumed before it can be shut down.
    DUIVMDeviceNICProxy *suspended = Nic("ethernet0");
    EXPECT_EQ(
        "The MAC address cannot be changed until the virtual machine is powered off. To "
        "make this change, first resume the virtual machine and then shut it down.",
        TextOrNil(suspended->staticAddressWarning()));
    EXPECT_FALSE(suspended->isEditableProperty("staticAddress"));
}

TEST_F(DuiVMDeviceNICProxyTest, FurtherModelKindsWarn)
{
    Open(kAdapters +
         "ethernet2.present = \"TRUE\"\n"
         "ethernet2.connectionType = \"pvn\"\n"
         "ethernet2.pvnID = \"p1\"\n");
    DUIVMDeviceNICProxy *pvn = Nic("ethernet2");
    EXPECT_EQ(5, pvn->hostIF());
    EXPECT_EQ("Unknown", TextOrNil(pvn->hostIFName()));
    // The machine is off here, a state in which the bridged adapter of the previous test has no
    // warning, so this text comes from the connection type alone.
    EXPECT_EQ(
        "This network adaptor may not work properly. Choose one of the available network "
        "configurations.",
        TextOrNil(pvn->warnings()));
}

TEST_F(DuiVMDeviceNICProxyTest, OldHardwareLeavesTheKeysToTheBase)
{
    // Swaps the version line at the very start of a copy of the configuration. That works only
    // while the shared device text begins with exactly this line, and the assertion below stops
    // the test if the version did not become 3.
    Open(std::string(kAdapters).replace(0, strlen("virtualHW.version = \"7\""),
                                        "virtualHW.version = \"3\""));
    ASSERT_EQ(3, vm->hardwareVersion());
    DUIVMDeviceNICProxy *old = Nic("ethernet0");
    // Both keys are editable on newer hardware with the machine off, so the refusal here is due to
    // the version and not to the power state.
    EXPECT_FALSE(old->isEditableProperty("hostIF"));
    EXPECT_FALSE(old->isEditableProperty("staticAddress"));
    EXPECT_EQ(
        "These settings cannot be changed unless the virtual hardware is upgraded. To "
        "upgrade the virtual hardware, select Virtual Machine > Upgrade Virtual Machine.",
        TextOrNil(old->warnings()));
}

TEST_F(DuiVMDeviceNICProxyTest, AnAddedAdapterIsSavedAtOnceWithItsOwnKeys)
{
    Open(kAdapters);
    // Taken before the adapter is added, because adding saves without a separate commit and a
    // later snapshot could already contain the new keys.
    RuxEntries before = Rux();
    DUIVMDeviceNICProxy *added = Added();
    ASSERT_NE(nullptr, added);
    // Keys count from zero and names from one: ethernet0 and ethernet1 are taken, so the new
    // adapter is ethernet2 and "Network Adapter 3".
    EXPECT_EQ("ethernet2", TextOrNil(added->key()));
    EXPECT_EQ("Network Adapter 3", TextOrNil(added->name()));
    EXPECT_FALSE(added->isConnected());
    // The save finishes later than the call. The file is waited for first, then the item, which
    // may still count as new when the file already has the key.
    ASSERT_TRUE(RunUntil([&] { return Rux()["ethernet2.present"] == "TRUE"; }));
    ASSERT_TRUE(RunUntil([&] { return !added->isNew(); }));
    RuxDiff diff = ombrix::test::DiffRux(before, Rux());
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the key begins with "ethernet2.".
    for (const std::string &key : diff.Keys()) {
        EXPECT_EQ(0u, key.rfind("ethernet2.", 0)) << key << ": only the new adapter's keys";
    }
    // A fresh item: the added one reopened its editable right after its save, which can be
    // read before the new generation arrives.
    DUIVMDeviceNICProxy *again = Nic("ethernet2");
    RuxDiff set = Saved(again, [&] { again->setHostIF(2); });
    EXPECT_EQ(Keys{"ethernet2.connectionType"}, set.Keys());
    EXPECT_EQ("hostonly", Rux()["ethernet2.connectionType"]);
}

TEST_F(DuiVMDeviceNICProxyTest, NoAdapterIsAddedToAFullList)
{
    std::string cfg = ombrix::test::kSettingsDevices;
    // Ten adapters, ethernet0 to ethernet9, fill the list.
    for (int i = 0; i < 10; i++) {
        cfg += "ethernet" + std::to_string(i) + ".present = \"TRUE\"\n";
    }
    Open(cfg);
    // An unchanged generation shows that the refused addition did not save anything either.
    int generation = Generation();
    EXPECT_EQ(nullptr, DUIVMDeviceNICProxy::addedNICWithEditableFactory(vm));
    EXPECT_EQ(generation, Generation());
}

TEST_F(DuiVMDeviceNICProxyTest, AModelChangeAnnouncesTheDeviceKeys)
{
    Open(kAdapters);
    DUIVMDeviceNICProxy *nic = Nic("ethernet0");
    // An observer that records which key paths it is told about. Being a set, it does not show how
    // often a key was announced.
    struct Told : NSObject {
        void observeValueForKeyPath(const std::string &keyPath, id) override
        {
            keys.insert(keyPath);
        }
        Keys keys;
    } told;
    ASSERT_NE(nullptr, nic->deviceNIC());
    for (const std::string &key : DUIVMDeviceNICProxy::deviceKeys()) {
        nic->addObserver(&told, key);
    }
    // Drops anything recorded while the observers were being added, so the set holds just what the
    // model change causes.
    told.keys.clear();
    // The model is changed directly, past the item's own setter, so the notices can only come from
    // the item following its model. One change of the connection type must announce all three
    // keys, since the comparison is with the whole set.
    nic->deviceNIC()->SetHostIF(1);
    EXPECT_EQ((Keys{"hostIF", "custom", "staticAddress"}), told.keys);
    nic->discard();
    // The observer is a local object, while the item lives on until TearDown, so leaving it
    // registered would leave the item with a dangling pointer.
    for (const std::string &key : DUIVMDeviceNICProxy::deviceKeys()) {
        nic->removeObserver(&told, key);
    }
}

// The daemon answers the first request: the network key lands as a custom bridge.
TEST_F(DuiVMDeviceNICProxyTest, ACustomBridgeStoresItsNetworkKey)
{
    Open(kAdapters);
    HostSettings("");
    ShowDialogs();
    // The daemon answers a create request with status 200 and a network key, and that same key is
    // expected in ethernet0.vnet below.
    StartDaemon({"CREA=reply:200:zvnet-en1"});
    DUIVMDeviceNICProxy *nic = Nic("ethernet0");
    // Keeps the two names pending instead of saving each one. They then reach the file together
    // with the connection type and the key, which is why the diff below, taken from a snapshot
    // made after they were set, lists four keys.
    DUISetAutocommitDisabled(true);
    nic->setBsdName(String("en1"));
    nic->setDisplayName(String("Wi-Fi"));
    DUISetAutocommitDisabled(false);
    RuxEntries before = Rux();
    nic->setCustomHostIF();
    // The request and its answer run through the event loop, so the file is polled. The item is
    // waited for separately because it may still be dirty when the file is already written.
    ASSERT_TRUE(RunUntil([&] { return Rux()["ethernet0.vnet"] == "zvnet-en1"; }));
    ASSERT_TRUE(RunUntil([&] { return !nic->isDirty(); }));
    EXPECT_EQ((Keys{"ethernet0.connectionType", "ethernet0.vnet", "ethernet0.bsdName",
                    "ethernet0.displayName"}),
              ombrix::test::DiffRux(before, Rux()).Keys());
    EXPECT_EQ("custom", Rux()["ethernet0.connectionType"]);
    EXPECT_EQ("en1", Rux()["ethernet0.bsdName"]);
    EXPECT_EQ("Wi-Fi", Rux()["ethernet0.displayName"]);
    DUIVMDeviceNICProxy *again = Nic("ethernet0");
    EXPECT_EQ(3, again->hostIF());
    EXPECT_EQ("zvnet-en1", TextOrNil(again->customZIRizKey()));
    // For a custom bridge the name shown is the stored display name and not a fixed one such as
    // "Bridged".
    EXPECT_EQ("Wi-Fi", TextOrNil(again->hostIFName()));
    EXPECT_FALSE(nic->isRequestPending());
    std::vector<std::string> requests = Requests();
    // One connection carries a greeting with id 0 and then the create with id 1. Only the first 11
    // characters of the greeting are compared, up to the space after its id.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("HELLO id=0 ", requests[0].substr(0, 11));
    EXPECT_EQ("CREA id=1 =en1 AuthToken=<token>", requests[1]);
    EXPECT_EQ("", ErrorShown());
    EXPECT_TRUE(user.unanswered().empty());
}

// The daemon refuses the plain request; the right is asked for with the prompt text, refused
// once (one failure text, nothing changed), then granted (the key stored).
TEST_F(DuiVMDeviceNICProxyTest, ARefusedRightShowsTheFailureTextOnce)
{
    Open(kAdapters);
    if (!UseAdministratorAuthorization()) {
        GTEST_SKIP() << "needs root and an administrators' group";
    }
    HostSettings("");
    ShowDialogs();
    // The three answers are used up in order across two attempts. The first attempt takes one 403
    // and ends when the prompt is refused. The second takes the other 403, is granted the right,
    // and its repeated request gets the key.
    StartDaemon({"CREA=reply:403", "CREA=reply:403", "CREA=reply:200:zkey-2"});
    DUIVMDeviceNICProxy *nic = Nic("ethernet0");
    DUISetAutocommitDisabled(true);
    nic->setBsdName(String("en1"));
    nic->setDisplayName(String("Wi-Fi"));
    DUISetAutocommitDisabled(false);
    // One answer per attempt: the first prompt is refused and the second granted.
    gPromptAnswers = {false, true};
    LogCapture log;
    nic->setCustomHostIF();
    ASSERT_TRUE(RunUntil([&] { return !ErrorShown().empty(); }));
    EXPECT_EQ("Could not connect to custom bridged NIC Wi-Fi. The device will use Bridged.",
              ErrorShown());
    EXPECT_TRUE(log.contains("Custom bridged NIC validation for en1 failed.\n"));
    std::string prompt = "system.privilege.admin|" + std::string(ProductState_GetName()) +
                         " needs to create a bridge for Wi-Fi.";
    EXPECT_EQ(std::vector<std::string>{prompt}, gPrompts);
    std::vector<std::string> sent = Requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("CREA id=1 =en1 AuthToken=<token>", sent[1]) << "a refused right sends nothing";
    // The item is back on bridged, the type it had in the configuration.
    EXPECT_EQ(0, nic->hostIF());
    EXPECT_EQ(1u, user.unanswered().size()) << "one dialog";

    // Tries again on the same item. The plain request is sent and refused once more before the
    // prompt appears, so this attempt adds two requests, with ids 2 and 3.
    nic->setCustomHostIF();
    ASSERT_TRUE(RunUntil([&] { return Rux()["ethernet0.vnet"] == "zkey-2"; }));
    EXPECT_EQ(2u, gPrompts.size());
    std::vector<std::string> requests = Requests();
    // A single greeting for both attempts shows that the connection was kept after the first
    // failure.
    ASSERT_EQ(4u, requests.size()) << "a greeting and three creates";
    EXPECT_EQ("CREA id=2 =en1 AuthToken=<token>", requests[2]);
    EXPECT_EQ("CREA id=3 =en1 AuthToken=<token>", requests[3]);
    // The sheet of the first attempt was never answered, so it still counts. A total of one means
    // that the successful attempt did not add another.
    EXPECT_EQ(1u, user.unanswered().size()) << "no second dialog";
    EXPECT_EQ("custom", Rux()["ethernet0.connectionType"]);
}

// Each way the set-up fails ends in one failure text; an adapter already on a custom bridge
// is then set not to connect at power-on, any other keeps its connection type.
struct FailedSetUp {
    // Also serves as the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    bool custom;  // the adapter is on a custom bridge already
    bool daemon;  // a daemon listens
    std::vector<std::string> rules;
    const char *bsd;
    const char *display;
    // The whole sheet text. Its ending follows the custom flag: "will use Bridged" for an adapter
    // not yet on a custom bridge, "will be disconnected" for one that is.
    const char *text;
    const char *logged;
};

// Two cases run without a daemon and differ in the log: NoDaemon reports the failed connection,
// CustomAlready the failed validation of en1. NotFoundTwice supplies two 404 answers and still
// expects a single failure text.
const FailedSetUp kFailedSetUps[] = {
    {"NoDaemon",
     false,
     false,
     {},
     "en1",
     "",
     "Could not connect to custom bridged NIC. The device will use Bridged.",
     "Could not connect to ziriz-bridge.\n"},
    {"NoHostInterface",
     false,
     true,
     {},
     "",
     "Wi-Fi",
     "Could not connect to custom bridged NIC Wi-Fi. The device will use Bridged.",
     "Could not find a bsdName for the custom bridged NIC.\n"},
    {"NotFoundTwice",
     false,
     true,
     {"CREA=reply:404", "CREA=reply:404"},
     "en1",
     "",
     "Could not connect to custom bridged NIC. The device will use Bridged.",
     "Custom bridged NIC validation for en1 failed.\n"},
    {"ClosedBeforeAnswering",
     false,
     true,
     {"CREA=close"},
     "en1",
     "Wi-Fi",
     "Could not connect to custom bridged NIC Wi-Fi. The device will use Bridged.",
     "Custom bridged NIC validation for en1 failed.\n"},
    {"SuccessWithoutAKey",
     false,
     true,
     {"CREA=reply:200:"},
     "en1",
     "",
     "Could not connect to custom bridged NIC. The device will use Bridged.",
     "Custom bridged NIC validation for en1 failed.\n"},
    {"GreetingRefused",
     false,
     true,
     {"HELLO=close"},
     "en1",
     "",
     "Could not connect to custom bridged NIC. The device will use Bridged.",
     "Custom bridged NIC validation for en1 failed.\n"},
    {"CustomAlready",
     true,
     false,
     {},
     "en1",
     "Wi-Fi",
     "Could not connect to custom bridged NIC Wi-Fi. The device will be disconnected.",
     "Custom bridged NIC validation for en1 failed.\n"},
};

// GoogleTest finds this through the parameter's namespace and prints the case name in failures.
// Without it the struct would be shown as raw bytes.
void PrintTo(const FailedSetUp &c, std::ostream *out)
{
    *out << c.name;
}

// Adds the parameter to the existing fixture, so these cases share its helpers and its teardown.
class DuiVMDeviceNICFailedSetUpTest : public DuiVMDeviceNICProxyTest,
                                      public ::testing::WithParamInterface<FailedSetUp> {};

TEST_P(DuiVMDeviceNICFailedSetUpTest, EndsInOneFailureText)
{
    const FailedSetUp &c = GetParam();
    Open(c.custom ? kCustomAdapter : kAdapters);
    HostSettings("");
    ShowDialogs();
    if (c.daemon) {
        StartDaemon(c.rules);
    }
    DUIVMDeviceNICProxy *nic = Nic("ethernet0");
    DUISetAutocommitDisabled(true);
    nic->setBsdName(String(c.bsd));
    nic->setDisplayName(String(c.display));
    DUISetAutocommitDisabled(false);
    // The names set above are still pending at this point. The later check for an empty diff
    // therefore also shows that a failed set-up does not save them.
    RuxEntries before = Rux();
    // Has to exist before the set-up starts, or a line logged during the call would be missed.
    LogCapture log;
    nic->setCustomHostIF();
    ASSERT_TRUE(RunUntil([&] { return !ErrorShown().empty(); }));
    EXPECT_EQ(c.text, ErrorShown());
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    if (c.custom) {
        // An adapter already on a custom bridge keeps its type and its old network key. What
        // changes is that it no longer connects at power-on, and this is saved, so the file is
        // polled for it.
        ASSERT_TRUE(RunUntil([&] { return Rux()["ethernet0.startConnected"] == "FALSE"; }));
        EXPECT_EQ("custom", Rux()["ethernet0.connectionType"]);
        EXPECT_EQ("old-key", Rux()["ethernet0.vnet"]);
    } else {
        // Any other adapter stays on bridged, and since that is what the file already says, there
        // is nothing to write.
        EXPECT_EQ(0, nic->hostIF());
        EXPECT_EQ(Keys{}, ombrix::test::DiffRux(before, Rux()).Keys()) << "nothing saved";
    }
    EXPECT_EQ(1u, user.unanswered().size()) << "one dialog";
}

INSTANTIATE_TEST_SUITE_P(Ways, DuiVMDeviceNICFailedSetUpTest, ::testing::ValuesIn(kFailedSetUps),
                         [](const ::testing::TestParamInfo<FailedSetUp> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(DuiVMDeviceNICProxyTest, OneConnectionServesRepeatedConnectsAndCancelsAreSafe)
{
    Open(kAdapters);
    HostSettings("");
    // The daemon accepts the create request but does not answer it, so the request stays pending
    // until the test cancels it.
    StartDaemon({"CREA=silent"});
    DUIVMDeviceNICProxy *nic = Nic("ethernet0");
    // Collects what the callbacks report. They are static functions that find this object through
    // the data pointer, so it has to outlive the connection, which is closed at the end of the
    // test.
    struct Calls {
        std::vector<uint32> states;
        int aborts = 0;
        static void State(void *data, uint32 status)
        {
            static_cast<Calls *>(data)->states.push_back(status);
        }
        // This callback and the next are needed to make the calls but record nothing, as the test
        // reads the closing from the daemon's log and expects no answer to the create.
        static void Closed(void *) {}
        static void Created(void *, uint32, const char *, const uint8 *, size_t, const char *) {}
        static void Aborted(void *data, const char *) { static_cast<Calls *>(data)->aborts++; }
    } calls;
    nic->cancelRequest();  // nothing pending: nothing happens
    EXPECT_FALSE(
        nic->createBridgeForAdapter("en1", nullptr, false, &calls, Calls::Created, Calls::Aborted))
        << "no connection";
    ASSERT_TRUE(nic->connectWithContext(&calls, Calls::State, Calls::Closed));
    // The first connection reports its state later, through the event loop.
    ASSERT_TRUE(RunUntil([&] { return calls.states.size() == 1; }));
    // The connection already exists, so the state is reported again before the call returns. That
    // is why the two entries are compared without waiting.
    EXPECT_TRUE(nic->connectWithContext(&calls, Calls::State, Calls::Closed));
    EXPECT_EQ((std::vector<uint32>{1, 1}), calls.states) << "the second at once";
    ASSERT_TRUE(
        nic->createBridgeForAdapter("en1", nullptr, false, &calls, Calls::Created, Calls::Aborted));
    EXPECT_TRUE(nic->isRequestPending());
    // Refused because the request for en1 is still pending, and the request count below confirms
    // that nothing was sent for en2.
    EXPECT_FALSE(
        nic->createBridgeForAdapter("en2", nullptr, false, &calls, Calls::Created, Calls::Aborted))
        << "one request at a time";
    // Waits until the daemon has logged both the greeting and the create, so the cancel meets a
    // request that was really sent.
    ASSERT_TRUE(RunUntil([&] { return Requests().size() == 2; }));
    nic->cancelRequest();
    EXPECT_FALSE(nic->isRequestPending());
    // The abort callback has run by the time cancelRequest() returns. The second cancel finds
    // nothing pending and must not call it again.
    EXPECT_EQ(1, calls.aborts);
    nic->cancelRequest();
    EXPECT_EQ(1, calls.aborts);
    nic->closeConnection();
    // Closing twice is allowed. The daemon's third entry is the one "closed", and a second
    // connection would have left a greeting of its own in the log.
    nic->closeConnection();
    ASSERT_TRUE(RunUntil([&] { return Requests().size() == 3; }));
    EXPECT_EQ("HELLO id=0", Requests()[0].substr(0, 10));
    EXPECT_EQ("closed", Requests()[2]) << "one connection, closed once";
}

// A network key of the daemon's with quotes and a line break is stored as one value.
TEST_F(DuiVMDeviceNICProxyTest, AHostileNetworkKeyStaysOneValue)
{
    Open(kAdapters);
    HostSettings("");
    // The key contains a quote, a line break and text that looks like a configuration entry.
    // Written out unescaped it would add an ethernet0.present line with the value FALSE to the
    // file.
    StartDaemon({"CREA=reply:200:k\"ey\nethernet0.present = \"FALSE"});
    DUIVMDeviceNICProxy *nic = Nic("ethernet0");
    DUISetAutocommitDisabled(true);
    nic->setBsdName(String("en1"));
    DUISetAutocommitDisabled(false);
    nic->setCustomHostIF();
    // Waits for the connection type, which shows that the key was accepted and the custom bridge
    // saved.
    ASSERT_TRUE(RunUntil([&] { return Rux()["ethernet0.connectionType"] == "custom"; }));
    // The adapter's own entry still says TRUE, so the line break in the key did not start a new
    // entry. The next check reads the key back through a new item and expects it unchanged, so the
    // escaping done on writing must be undone on reading.
    EXPECT_EQ("TRUE", Rux()["ethernet0.present"]);
    EXPECT_EQ("k\"ey\nethernet0.present = \"FALSE", TextOrNil(Nic("ethernet0")->customZIRizKey()));
}

}  // namespace
