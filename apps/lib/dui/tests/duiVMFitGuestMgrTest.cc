// The fit-guest manager against the VM process stand-in, whose guest answers the fit requests
// by taking the monitors asked for (or stays silent, or refuses), and whose guest steps flip
// the full-screen hint. The time-out runs on a clock of the test's.
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cuiVMGuest.h"
#include "duiMKS.h"
#include "duiTopology.h"
#include "duiVMFitGuestMgr.h"
#include "foundationTimer.h"
#include "vmHome.h"

namespace {

using Rects = std::vector<NSRect>;

const SEL kAnswer = sel_registerName("fitGuestMgr:didFitGuest:didTimeOut:error:contextInfo:");

// The answers of the manager, by context number.
class Answers : public NSObject {
public:
    struct Answer {
        bool didFit;
        bool didTimeOut;
        bool error;
    };
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiVMFitGuestMgrTestAnswers", &NSObject::Class(),
            {{"fitGuestMgr:didFitGuest:didTimeOut:error:contextInfo:", "v@:@cc@^v",
              [](id self, NSInvocation &inv) {
                  const auto &a = inv.arguments();
                  static_cast<Answers *>(self)->got[(int)a[4].integer].push_back(
                      {a[1].integer != 0, a[2].integer != 0, a[3].object != nullptr});
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    size_t Count(int context) { return got[context].size(); }
    std::map<int, std::vector<Answer>> got;
};

void *Context(int n)
{
    return reinterpret_cast<void *>((intptr_t)n);
}

class KeyCounter : public NSObject {
public:
    void observeValueForKeyPath(const std::string &key, id) override { told[key]++; }
    std::map<std::string, int> told;
};

// Timers that fire when the test moves the clock on; each one is a real timer that the run
// loop itself never reaches.
class ManualClock {
public:
    ~ManualClock()
    {
        for (auto &t : timers) {
            t.second->invalidate();
            NSRelease(t.second);
        }
    }
    DUIFitGuestTimerScheduler Scheduler()
    {
        return [this](CFTimeInterval seconds, id target, SEL selector, id userInfo) {
            intervals.push_back(seconds);
            NSTimer *timer =
                NSTimer::scheduledTimerWithTimeInterval(1e9, target, selector, userInfo, false);
            timers.push_back({now + seconds, static_cast<NSTimer *>(timer->retain())});
            return timer;
        };
    }
    void Advance(CFTimeInterval seconds)
    {
        now += seconds;
        for (size_t i = 0; i < timers.size(); i++) {
            if (timers[i].first <= now + 1e-9 && timers[i].second->isValid()) {
                timers[i].second->fire();
            }
        }
    }
    std::vector<CFTimeInterval> intervals;

private:
    CFTimeInterval now = 0;
    std::vector<std::pair<CFTimeInterval, NSTimer *>> timers;
};

const NSRect kWide = NSMakeRect(0, 0, 1280, 800);
const NSRect kRight = NSMakeRect(1280, 0, 1024, 768);

class DuiVMFitGuestMgrTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        if (mgr != nullptr) {
            mgr->removeObserver(&counter, "canFitGuest");
        }
        NSRelease(answers);
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        VMHomeTest::TearDown();
    }
    // A running VM whose guest can set its resolution and, with topologyCap, its monitors; a
    // guest OS of several displays, at most two of them (the console geometry's limits).
    void Run(bool topologyCap, std::vector<std::string> switches = {})
    {
        switches.push_back("ombrix.test.consoleGeometry=1");
        switches.push_back("ombrix.test.guestState1=guest/caps/resolutionSet=1");
        switches.push_back(std::string("ombrix.test.guestState2=guest/caps/displayTopologySet=") +
                           (topologyCap ? "1" : "0"));
        switches.push_back("ombrix.test.guestState3=guest/caps/ghiFeatures/setFocusedWindow=1");
        bundle = MakeBundle("vm1", "guestOS = \"winxppro\"\n");
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, switches));
        vm = Face(bundle);
        vm->setPowerState(1, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
        mgr = vm->fitGuestMgr();
        ASSERT_NE(nullptr, mgr);
        ASSERT_TRUE(RunUntil([&] { return mgr->canFitGuest(); }));
        mgr->setTimerScheduler(clock.Scheduler());
        mgr->addObserver(&counter, "canFitGuest");
        answers = new Answers;
    }
    void Fit(const Rects &topology, int context)
    {
        mgr->fitGuest(topology, answers, kAnswer, Context(context));
    }
    bool Answered(int context)
    {
        return RunUntil([&] { return answers->Count(context) > 0; });
    }
    std::vector<std::string> Sent()
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            if (line.compare(0, 18, "mks resolutionSet ") == 0 ||
                line.compare(0, 22, "mks setDisplayTopology") == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    bool Logged(const std::string &line)
    {
        return RunUntil([&] { return VMHomeTest::Logged(bundle, line); });
    }
    // Plays the stand-in's guest step of the window and waits for its end.
    void Step(uint32 window)
    {
        bool ended = false;
        vm->adaptedVM()->GetGuest()->SetFocusedWindow(
            window, [&](bool, const cui::Error &) { ended = true; }, [&] { ended = true; });
        ASSERT_TRUE(RunUntil([&] { return ended; }));
    }

    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIVMFitGuestMgr *mgr = nullptr;
    Answers *answers = nullptr;
    KeyCounter counter;
    ManualClock clock;
};

// The second request is answered NO when the third arrives; the third goes to the guest once
// the first is answered. Then the guest holds the third's monitors, and asking for them in
// another order is answered NO without the guest.
TEST_F(DuiVMFitGuestMgrTest, OneRequestInFlightOneWaitingAndNoRequestForWhatTheGuestHas)
{
    ASSERT_NO_FATAL_FAILURE(Run(true));
    Fit({kWide}, 1);
    Fit({NSMakeRect(0, 0, 800, 600)}, 2);
    EXPECT_EQ(0u, answers->Count(2));
    Fit({kWide, kRight}, 3);
    ASSERT_EQ(1u, answers->Count(2));
    EXPECT_FALSE(answers->got[2][0].didFit);
    EXPECT_FALSE(answers->got[2][0].didTimeOut);
    EXPECT_EQ(0u, answers->Count(1));

    ASSERT_TRUE(Answered(3));
    ASSERT_EQ(1u, answers->Count(1));
    EXPECT_TRUE(answers->got[1][0].didFit);
    EXPECT_TRUE(answers->got[3][0].didFit);
    EXPECT_FALSE(answers->got[3][0].error);
    EXPECT_EQ((std::vector<std::string>{"mks setDisplayTopology #0001=0,0,1280,800",
                                        "mks setDisplayTopology #0001=0,0,1280,800 "
                                        "#0002=1280,0,1024,768"}),
              Sent());
    ASSERT_TRUE(RunUntil([&] { return vm->mks()->guestTopology() == Rects{kWide, kRight}; }));

    Fit({kRight, kWide}, 4);
    ASSERT_EQ(1u, answers->Count(4));
    EXPECT_FALSE(answers->got[4][0].didFit);
    EXPECT_EQ(2u, Sent().size());
    EXPECT_EQ((std::vector<CFTimeInterval>{5.0, 5.0}), clock.intervals);
}

// A silent guest: after 5 s the request times out, the next one goes ahead, and the late
// answer of the first reaches nobody.
TEST_F(DuiVMFitGuestMgrTest, ASilentGuestTimesOutAndItsLateAnswerIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Run(true, {"ombrix.test.fitAnswer1=silent"}));
    Fit({kWide}, 1);
    ASSERT_TRUE(Logged("fit request 1 setDisplayTopology: silent"));
    clock.Advance(4.9);
    EXPECT_EQ(0u, answers->Count(1));
    clock.Advance(0.1);
    ASSERT_EQ(1u, answers->Count(1));
    EXPECT_FALSE(answers->got[1][0].didFit);
    EXPECT_TRUE(answers->got[1][0].didTimeOut);
    EXPECT_EQ(nullptr, mgr->pendingFitGuestOperation());

    Fit({kWide, kRight}, 2);
    ASSERT_TRUE(Answered(2));
    EXPECT_TRUE(Logged("fit request 1 held back: late done"));
    EXPECT_TRUE(answers->got[2][0].didFit);
    EXPECT_FALSE(answers->got[2][0].didTimeOut);
    ASSERT_TRUE(RunUntil([&] { return vm->mks()->guestTopology() == Rects{kWide, kRight}; }));
    clock.Advance(10);
    EXPECT_EQ(1u, answers->Count(1));
    EXPECT_EQ(1u, answers->Count(2));
}

// Without the topology capability the first rect's size goes as a resolution, truncated; an
// empty topology on that route never reaches the guest; a refusal comes back with its error.
// More monitors than the guest takes go the same way, as a resolution.
TEST_F(DuiVMFitGuestMgrTest, TheResolutionRouteSendsTheFirstRect)
{
    ASSERT_NO_FATAL_FAILURE(Run(false, {"ombrix.test.fitAnswer2=refuse"}));
    EXPECT_FALSE(mgr->canUseSetTopologyAPIForTopology({kWide}));
    Fit({NSMakeRect(0, 0, 1279.9, 800.7), kRight}, 1);
    ASSERT_TRUE(Answered(1));
    EXPECT_TRUE(answers->got[1][0].didFit);
    Fit({}, 2);
    ASSERT_EQ(1u, answers->Count(2));
    EXPECT_FALSE(answers->got[2][0].didFit);
    Fit({NSMakeRect(0, 0, 640, 480)}, 3);
    ASSERT_TRUE(Answered(3));
    EXPECT_FALSE(answers->got[3][0].didFit);
    EXPECT_TRUE(answers->got[3][0].error);
    EXPECT_EQ(
        (std::vector<std::string>{"mks resolutionSet 1279 x 800", "mks resolutionSet 640 x 480"}),
        Sent());
    ASSERT_TRUE(RunUntil([&] { return vm->mks()->guestTopology() == Rects{{0, 0, 1279, 800}}; }));
}

// Topologies no guest could show: every request gets exactly one answer and nothing
// crashes; the guest takes only monitors within an int.
TEST_F(DuiVMFitGuestMgrTest, BadTopologiesEachGetOneAnswer)
{
    ASSERT_NO_FATAL_FAILURE(Run(true));
    const CGFloat big = 2147483648.0;  // 2^31
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    Rects many;
    for (int i = 0; i < 64; i++) {
        many.push_back(NSMakeRect(i * 100, 0, 100, 100));
    }
    const std::vector<Rects> bad = {
        {NSMakeRect(0, 0, 0, 0)},
        {NSMakeRect(0, 0, -640, -480)},
        {NSMakeRect(0, 0, big, big)},
        {NSMakeRect(-big, -big, big, big), NSMakeRect(big, 0, 10, 10)},
        {NSMakeRect(nan, nan, nan, nan)},
        many,
    };
    for (size_t i = 0; i < bad.size(); i++) {
        Fit(bad[i], int(i + 1));
        ASSERT_TRUE(Answered(int(i + 1))) << i;
    }
    for (size_t i = 0; i < bad.size(); i++) {
        EXPECT_EQ(1u, answers->Count(int(i + 1))) << i;
    }
    // 64 monitors are more than the guest takes: they went as the first one's resolution.
    EXPECT_EQ("mks resolutionSet 100 x 100", Sent().back());
    EXPECT_TRUE(DUITopologyNeedsPowerOff(vm, many));
}

// The full-screen hint: turning on lowers canFitGuest with a notification, and a request
// then gets NO without the guest; turning off raises it silently.
TEST_F(DuiVMFitGuestMgrTest, TheFullScreenHintLowersAndRaisesCanFitGuest)
{
    ASSERT_NO_FATAL_FAILURE(Run(true, {"ombrix.test.guestStep1=1:mks/guestHints/fullscreen=1",
                                       "ombrix.test.guestStep2=2:mks/guestHints/fullscreen=0"}));
    ASSERT_NO_FATAL_FAILURE(Step(1));
    ASSERT_TRUE(RunUntil([&] { return !mgr->canFitGuest(); }));
    EXPECT_EQ(1, counter.told["canFitGuest"]);
    Fit({kWide}, 1);
    ASSERT_EQ(1u, answers->Count(1));
    EXPECT_FALSE(answers->got[1][0].didFit);
    EXPECT_TRUE(Sent().empty());

    ASSERT_NO_FATAL_FAILURE(Step(2));
    ASSERT_TRUE(RunUntil([&] { return mgr->canFitGuest(); }));
    EXPECT_EQ(1, counter.told["canFitGuest"]);
}

// A powered-off VM needs no power-off for any topology, while a running one does for more
// monitors than its guest takes; the tools question does not depend on the power state.
// Nothing can be fitted while the VM is off.
TEST_F(DuiVMFitGuestMgrTest, APoweredOffVMNeedsNoPowerOffAndFitsNothing)
{
    bundle = MakeBundle("vm1", "guestOS = \"winxppro\"\n");
    ASSERT_NO_FATAL_FAILURE(Manage(bundle, {"ombrix.test.consoleGeometry=1"}));
    vm = Face(bundle);
    const Rects three = {kWide, kRight, NSMakeRect(2304, 0, 640, 480)};
    const Rects leftOfOrigin = {NSMakeRect(-1280, 0, 1280, 1024), kWide};
    EXPECT_FALSE(DUITopologyNeedsPowerOff(vm, three));
    EXPECT_TRUE(DUITopologyNeedsToolsUpdate(vm, leftOfOrigin));
    EXPECT_FALSE(DUITopologyNeedsToolsUpdate(vm, {NSMakeRect(-1280, 0, 1280, 1024)}));
    mgr = vm->fitGuestMgr();
    ASSERT_NE(nullptr, mgr);
    EXPECT_FALSE(mgr->canFitGuest());
    answers = new Answers;
    Fit({kWide}, 1);
    ASSERT_EQ(1u, answers->Count(1));
    EXPECT_FALSE(answers->got[1][0].didFit);

    vm->setPowerState(1, false);
    ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
    ASSERT_TRUE(RunUntil([&] { return DUITopologyNeedsPowerOff(vm, three); }));
    mgr = nullptr;  // the counter never observed it
}

}  // namespace
