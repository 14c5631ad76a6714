// The list of bridgeable interfaces over a fixture of the kernel's interface folder and test
// values of the dynamic store: which services are listed, the best state and the menu order,
// link changes, removed and renamed services, and the change notices.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <string>
#include <vector>

#include "foundationNotificationCenter.h"
#include "scriptedUser.h"
#include "testSupport.h"
#include "vmNetworkInterfaceController.h"

namespace {

using ombrix::test::TempDir;

// Counts the change notices and the state observations it hears.
class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMNetworkTestListener", &NSObject::Class(),
                                      {{"changed:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Listener *>(self)->notices++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        seen.push_back(keyPath);
    }
    int notices = 0;
    std::vector<std::string> seen;
};

SCDictionaryRef Dict(std::initializer_list<std::pair<const char *, const char *>> strings,
                     std::initializer_list<std::pair<const char *, int64>> numbers = {})
{
    SCDictionaryRef d = SCDictionary_Create();
    for (const auto &[k, v] : strings) {
        SCDictionary_SetString(d, k, v);
    }
    for (const auto &[k, v] : numbers) {
        SCDictionary_SetNumber(d, k, v);
    }
    return d;
}

void SetTestValue(const std::string &key, SCDictionaryRef value)
{
    SCDynamicStore_SetTestValue(key.c_str(), value);
    SCDictionary_Release(value);
}

class VMNetworkInterfaceControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // name, link type, DEVTYPE, carrier
        const struct {
            const char *name, *type, *devtype, *carrier;
        } interfaces[] = {
            {"en0", "1", nullptr, "1"},    {"en1", "1", "wlan", "0"},
            {"bond0", "1", "bond", "1"},   {"en0.5", "1", "vlan", "0"},
            {"lo", "772", nullptr, "1"},   {"br0", "1", "bridge", "1"},
            {"ppp0", "512", nullptr, "1"}, {"fw0", "24", nullptr, "1"},
            {"vnic0", "1", nullptr, "1"},  {"vnic1", "1", nullptr, "1"},
        };
        for (const auto &i : interfaces) {
            root.write(std::string(i.name) + "/type", std::string(i.type) + "\n");
            root.write(std::string(i.name) + "/carrier", std::string(i.carrier) + "\n");
            root.write(
                std::string(i.name) + "/uevent",
                std::string("INTERFACE=") + i.name + "\n" +
                    (i.devtype != nullptr ? std::string("DEVTYPE=") + i.devtype + "\n" : ""));
        }
        SCDynamicStore_SetTestInterfaceRoot(root.path().c_str());
        // The other product's virtual adapters: one by its key, one by its name.
        SetTestValue("Setup:/Network/Service/vnic0",
                     Dict({{"UserDefinedName", "vnic0"}}, {{"ParallelsAdapterIndex", 0}}));
        SetTestValue("Setup:/Network/Service/vnic1/Interface",
                     Dict({{"DeviceName", "vnic1"},
                           {"Type", "Ethernet"},
                           {"UserDefinedName", "Parallels Host-Only Networking Adapter"}}));
        for (const char *name : {"gem-green", "gem-yellow", "gem-red", "gem-gray"}) {
            gems.push_back(static_cast<NSImage *>((new NSImage)->initWithSize(NSMakeSize(8, 8))));
            gems.back()->setName(name);
        }
        controller = (new VMNetworkInterfaceController)->init();
        NSNotificationCenter::defaultCenter()->addObserver(listener, sel_registerName("changed:"),
                                                           VMNetworkInterfacesChangedNotification,
                                                           controller);
    }
    void TearDown() override
    {
        NSNotificationCenter::defaultCenter()->removeObserver(listener);
        controller->release();
        listener->release();
        for (NSImage *gem : gems) {
            gem->release();
        }
        SCDynamicStore_ClearTestValues();
        SCDynamicStore_SetTestInterfaceRoot(nullptr);
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> names;
        for (VMNetworkInterface *i : controller->arrangedObjects()) {
            names.push_back(i->bsdName());
        }
        return names;
    }
    // The menu's order: the interfaces sorted with compare.
    std::vector<std::string> MenuOrder() const
    {
        std::vector<VMNetworkInterface *> sorted = controller->arrangedObjects();
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](VMNetworkInterface *a, VMNetworkInterface *b) { return a->compare(b) < 0; });
        std::vector<std::string> names;
        for (VMNetworkInterface *i : sorted) {
            names.push_back(i->localizedName());
        }
        return names;
    }
    void RunLoop()
    {
        user.runUntil([] { return false; }, 5);
    }

    TempDir root;
    NSAutoreleasePool pool;
    ScriptedUser user;
    std::vector<NSImage *> gems;
    Listener *listener = new Listener;
    VMNetworkInterfaceController *controller = nullptr;
};

// Empty until refreshed (unknown); then the Ethernet, Wi-Fi, bond and VLAN services without
// the other product's adapters, bridges, modems or FireWire; the best state is active; the
// menu puts the active ones first, by name.
TEST_F(VMNetworkInterfaceControllerTest, TheListHoldsThePhysicalServicesInTheirOrder)
{
    EXPECT_TRUE(controller->arrangedObjects().empty());
    EXPECT_EQ(VMNetworkInterfaceUnknown, controller->mostActiveState());
    controller->refreshInterfaces();
    EXPECT_EQ(1, listener->notices);
    EXPECT_EQ((std::vector<std::string>{"bond0", "en0", "en0.5", "en1"}), Listed());
    EXPECT_EQ(VMNetworkInterfaceActive, controller->mostActiveState());
    EXPECT_EQ((std::vector<std::string>{"bond0", "en0", "en0.5", "en1"}), MenuOrder());
    EXPECT_EQ(VMNetworkInterfaceInactive, controller->interfaceForBsdName("en1")->state());
    EXPECT_EQ(nullptr, controller->interfaceForBsdName("ppp0"));
    EXPECT_EQ(gems[0], controller->interfaceForBsdName("en0")->stateImage());
    EXPECT_EQ(gems[3], VMNetworkInterface::imageForState(3));
    EXPECT_EQ(nullptr, VMNetworkInterface::imageForState(4));
    EXPECT_EQ(nullptr, VMNetworkInterface::imageForState(-1));

    // A refresh with one inactive interface left: its state is the best one.
    for (const char *gone : {"bond0", "en0", "en0.5"}) {
        SCDynamicStore_SetTestValue((std::string("Setup:/Network/Service/") + gone).c_str(),
                                    nullptr);
    }
    controller->refreshInterfaces();
    EXPECT_EQ(std::vector<std::string>{"en1"}, Listed());
    EXPECT_EQ(VMNetworkInterfaceInactive, controller->mostActiveState());
}

// The cable comes out of en0: its state goes from active to inactive, its image from green to
// red, observers of both hear it and the change is announced; the link of an interface
// whose service was removed takes it out of the list.
TEST_F(VMNetworkInterfaceControllerTest, LinkChangesArriveThroughTheRunLoop)
{
    controller->refreshInterfaces();
    VMNetworkInterface *en0 = controller->interfaceForBsdName("en0");
    ASSERT_NE(nullptr, en0);
    en0->addObserver(listener, "state");
    en0->addObserver(listener, "stateImage");
    const int before = listener->notices;
    SetTestValue("State:/Network/Interface/en0/Link", Dict({}, {{"Active", 0}}));
    EXPECT_EQ(VMNetworkInterfaceActive, en0->state());  // not before the run loop turns
    RunLoop();
    EXPECT_EQ(VMNetworkInterfaceInactive, en0->state());
    EXPECT_EQ(gems[2], en0->stateImage());
    EXPECT_EQ((std::vector<std::string>{"state", "stateImage"}), listener->seen);
    EXPECT_EQ(before + 1, listener->notices);
    en0->removeObserver(listener, "state");
    en0->removeObserver(listener, "stateImage");

    // A link key without "Active" changes nothing but is announced.
    SetTestValue("State:/Network/Interface/bond0/Link", Dict({}));
    RunLoop();
    EXPECT_EQ(VMNetworkInterfaceActive, controller->interfaceForBsdName("bond0")->state());
    EXPECT_EQ(before + 2, listener->notices);

    SCDynamicStore_SetTestValue("Setup:/Network/Service/bond0", nullptr);
    SCDynamicStore_SetTestValue("Setup:/Network/Service/bond0/Interface", nullptr);
    SetTestValue("State:/Network/Interface/bond0/Link", Dict({}, {{"Active", 1}}));
    RunLoop();
    EXPECT_EQ((std::vector<std::string>{"en0", "en0.5", "en1"}), Listed());

    // A link of an unlisted interface with a service adds it.
    SetTestValue("Setup:/Network/Service/bond0/Interface",
                 Dict({{"DeviceName", "bond0"}, {"Type", "Bond"}}));
    SetTestValue("Setup:/Network/Service/bond0", Dict({{"UserDefinedName", "Team"}}));
    SetTestValue("State:/Network/Interface/bond0/Link", Dict({}, {{"Active", 1}}));
    RunLoop();
    ASSERT_NE(nullptr, controller->interfaceForBsdName("bond0"));
    EXPECT_EQ("Team", controller->interfaceForBsdName("bond0")->localizedName());
}

// Renaming a service renames its entry and announces it; keys of other kinds are ignored.
TEST_F(VMNetworkInterfaceControllerTest, ARenamedServiceRenamesItsEntry)
{
    controller->refreshInterfaces();
    const int before = listener->notices;
    SetTestValue("Setup:/Network/Service/en0", Dict({{"UserDefinedName", "Office LAN"}}));
    RunLoop();
    EXPECT_EQ("Office LAN", controller->interfaceForBsdName("en0")->localizedName());
    EXPECT_EQ("Office LAN", controller->interfaceForBsdName("en0")->description());
    EXPECT_EQ(before + 1, listener->notices);
    controller->onKeysChanged({"State:/Network/Global/IPv4", "Setup:/Network/Service/none"});
    EXPECT_EQ(before + 1, listener->notices);
}

// Equal by BSD name whatever the names and states; described by name, else BSD name.
TEST(VMNetworkInterface, EqualityAndDescription)
{
    NSAutoreleasePool pool;
    auto *a = (new VMNetworkInterface)->initWithBsdName("en0", "Ethernet", 0);
    auto *b = (new VMNetworkInterface)->initWithBsdName("en0", "Other", 2);
    auto *c = (new VMNetworkInterface)->initWithBsdName("en1", "Ethernet", 0);
    auto *d = (new VMNetworkInterface)->initWithBsdName("en2", "", 0);
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_FALSE(a->isEqual(c));
    EXPECT_FALSE(a->isEqual(NSString::stringWithUTF8String("en0")));
    EXPECT_EQ("en2", d->description());
    EXPECT_LT(a->compare(b), 0);  // better state first
    EXPECT_EQ(0, a->compare(c));
    EXPECT_GT(a->compare(d), 0);  // then by name
    for (VMNetworkInterface *i : {a, b, c, d}) {
        i->release();
    }
}

}  // namespace

namespace {

// In a network namespace of its own (with its own sysfs as the interface folder), a veth
// pair made after the controller started appears in its list through the kernel's link
// messages, inactive while down, and its carrier arriving when both ends come up makes it
// active. Runs in a child; skipped where namespaces cannot be made.
TEST(VMNetworkInterfaceControllerNamespace, AVethAppearsAndItsCarrierArrives)
{
    const int pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto fail = [](const char *what) {
            fprintf(stderr, "%s\n", what);
            _exit(1);
        };
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            _exit(77);
        }
        char dir[] = "/tmp/vmnetns-XXXXXX";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mkdtemp(dir) == nullptr || mount("sysfs", dir, "sysfs", 0, nullptr) != 0) {
            _exit(77);
        }
        SCDynamicStore_SetTestInterfaceRoot((std::string(dir) + "/class/net").c_str());
        NSAutoreleasePool pool;
        auto *controller = (new VMNetworkInterfaceController)->init();
        controller->refreshInterfaces();
        if (!controller->arrangedObjects().empty()) {
            fail("a new namespace lists interfaces");
        }
        auto runUntil = [&](const std::function<bool()> &done) {
            for (int i = 0; i < 100 && !done(); i++) {
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
            }
            return done();
        };
        if (system("ip link add vmva type veth peer name vmvb") != 0) {
            _exit(77);
        }
        if (!runUntil([&] { return controller->interfaceForBsdName("vmva") != nullptr; })) {
            fail("the new veth did not appear");
        }
        if (controller->interfaceForBsdName("vmva")->state() != VMNetworkInterfaceInactive) {
            fail("a veth that is down is not inactive");
        }
        if (system("ip link set vmva up && ip link set vmvb up") != 0) {
            fail("ip link set up failed");
        }
        if (!runUntil([&] {
                VMNetworkInterface *va = controller->interfaceForBsdName("vmva");
                return va != nullptr && va->state() == VMNetworkInterfaceActive;
            })) {
            fail("the carrier did not arrive");
        }
        controller->release();
        umount(dir);
        rmdir(dir);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no network namespace or veth here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
