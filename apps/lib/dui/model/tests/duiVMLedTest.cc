// Device LEDs of a VM the VM process stand-in runs: states from the VM's activity nodes, a
// rebuild replacing every face, states outside the table, and the close.
#include <string>
#include <vector>

#include "duiVMLed.h"
#include "foundationNotificationCenter.h"
#include "vmHome.h"

namespace {

// Records LED face changes and the list notification in one sequence.
class LedRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiVMLedTestRecorder", &NSObject::Class(),
            {{"listChanged:", "v@:@", [](id self, NSInvocation &) {
                  static_cast<LedRecorder *>(self)->events.push_back("list");
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        events.push_back(keyPath);
    }
    std::vector<std::string> events;
};

class DuiVMLedTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        NSNotificationCenter::defaultCenter()->removeObserver(recorder);
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        recorder->release();
        VMHomeTest::TearDown();
    }
    void Run(const std::vector<std::string> &switches)
    {
        bundle = MakeBundle("vm1");
        Manage(bundle, switches);
        vm = Face(bundle);
        vm->setPowerState(1, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
        leds = vm->ledMgr();
        ASSERT_NE(nullptr, leds);
    }
    DUIVMLed *Disk() { return leds->ledForDeviceKey(NSString::stringWithUTF8String("ide0:0")); }

    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIVMLedMgr *leds = nullptr;
    LedRecorder *recorder = new LedRecorder;
};

TEST_F(DuiVMLedTest, TheDiskLedFollowsTheVMsActivity)
{
    Run({"ombrix.test.ledDev1=ide0:0:on"});
    ASSERT_NE(nullptr, Disk());
    ASSERT_TRUE(RunUntil([&] { return Disk()->state() == 0; }));
    EXPECT_EQ("ide0:0", Disk()->deviceKey()->UTF8String());
    EXPECT_NE(nullptr, Disk()->name());
    EXPECT_EQ(leds->ledCount(), (int)leds->leds()->count());
    std::vector<DUIVMLed *> forward = leds->objectEnumerator();
    std::vector<DUIVMLed *> backward = leds->reverseObjectEnumerator();
    EXPECT_EQ(forward, std::vector<DUIVMLed *>(backward.rbegin(), backward.rend()));
    EXPECT_EQ(nullptr, leds->ledForDeviceKey(NSString::stringWithUTF8String("ide9:9")));
}

// States the model hands the face outside 0-2 read as idle.
TEST_F(DuiVMLedTest, AStateOutsideTheTableReadsIdle)
{
    Run({});
    DUIVMLed *disk = Disk();
    ASSERT_NE(nullptr, disk);
    const struct {
        int given, shown;
    } cases[] = {{0, 0}, {2, 2}, {1, 1}, {3, 1}, {-1, 1}, {1 << 20, 1}};
    for (const auto &c : cases) {
        disk->adaptedVMLed()->SetState(c.given);
        EXPECT_EQ(c.shown, disk->state()) << c.given;
        EXPECT_EQ(c.shown, disk->adaptedVMLed()->GetState()) << c.given;
    }
}

// A device change rebuilds the list: every old face hears "DUIVMLedDestroyed" before the
// list's notification, and the new list holds new faces.
TEST_F(DuiVMLedTest, ADeviceChangeReplacesEveryFaceBeforeTheListIsAnnounced)
{
    Run({});
    DUIVMLed *old = Disk();
    ASSERT_NE(nullptr, old);
    old->retain();
    old->addObserver(recorder, DUIVMLedDestroyedKey);
    NSNotificationCenter::defaultCenter()->addObserver(recorder, sel_registerName("listChanged:"),
                                                       DUIVMLedMgrLedsChangedNotification, leds);
    vm->adaptedVM()->devicesChanged.emit();
    EXPECT_EQ((std::vector<std::string>{DUIVMLedDestroyedKey, "list"}), recorder->events);
    EXPECT_FALSE(old->adaptationIsValid());
    EXPECT_EQ(nullptr, old->name());
    ASSERT_NE(nullptr, Disk());
    EXPECT_NE(old, Disk());
    old->removeObserver(recorder, DUIVMLedDestroyedKey);
    old->release();
}

// The VM's close ends its LEDs and the manager's face (ASan: nothing is left behind).
TEST_F(DuiVMLedTest, TheCloseEndsTheLeds)
{
    Run({});
    DUIVMLed *disk = Disk();
    ASSERT_NE(nullptr, disk);
    disk->retain();
    leds->retain();
    delete vm->adaptedVM();
    EXPECT_FALSE(disk->adaptationIsValid());
    EXPECT_FALSE(leds->adaptationIsValid());
    EXPECT_EQ(0, leds->ledCount());
    EXPECT_EQ(nullptr, leds->leds());
    disk->release();
    leds->release();
}

}  // namespace
