// The observable VM against a VM the host services manage and the VM process stand-in runs:
// the power road key by key, the resume progress, the close, settings written to the ".rux",
// the sound device, and values from the VM process outside their tables.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audioSource.h"
#include "cuiVMPower.h"
#include "duiProgress.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "duiController.h"
#include "duiGuestAppMgr.h"
#include "duiMKS.h"
#include "duiMKSScreenMgr.h"
#include "duiSeamworkMgr.h"
#include "duiVMFitGuestMgr.h"
#include "duiVMKeyboardMouseConnection.h"
#include "vmHome.h"

namespace {

// Records each notification of its keys with the value a getter gives at that moment.
class KeyRecorder : public NSObject {
public:
    using Reader = std::function<std::string()>;
    void Watch(NSObject *object, const std::string &key, Reader read)
    {
        readers[key] = std::move(read);
        object->addObserver(this, key);
        watched.push_back({object, key});
    }
    void Unwatch()
    {
        for (auto &[object, key] : watched) {
            object->removeObserver(this, key);
        }
        watched.clear();
    }
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        events.push_back(keyPath + "=" + (readers[keyPath] ? readers[keyPath]() : ""));
    }
    std::vector<std::string> Of(const std::string &key) const
    {
        std::vector<std::string> values;
        for (const std::string &e : events) {
            if (e.compare(0, key.size() + 1, key + "=") == 0) {
                values.push_back(e.substr(key.size() + 1));
            }
        }
        return values;
    }

    std::vector<std::string> events;
    std::map<std::string, Reader> readers;
    std::vector<std::pair<NSObject *, std::string>> watched;
};

// A delegate that counts what it was sent.
class Delegate : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiVMTestDelegate", &NSObject::Class(),
                                      {{"done:", "v@:@",
                                        [](id self, NSInvocation &) {
                                            static_cast<Delegate *>(self)->dones++;
                                            return NSArgument();
                                        }},
                                       {"aborted:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Delegate *>(self)->aborts++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    ~Delegate() override { invalidateTrackableProxy(); }
    int dones = 0;
    int aborts = 0;
    DUITrackableProxySlot proxy;
};

std::string Int(int v)
{
    return std::to_string(v);
}

// No two equal values in a row: each change is told once.
std::vector<std::string> Collapsed(const std::vector<std::string> &values)
{
    std::vector<std::string> out;
    for (const std::string &v : values) {
        if (out.empty() || out.back() != v) {
            out.push_back(v);
        }
    }
    return out;
}

class DuiVMTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        recorder.Unwatch();
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        vm = nullptr;
        VMHomeTest::TearDown();
    }
    void Open(const std::vector<std::string> &switches, const std::string &cfgLines = "")
    {
        bundle = MakeBundle("vm1", cfgLines);
        Manage(bundle, switches);
        vm = Face(bundle);
    }
    void WatchPower()
    {
        recorder.Watch(vm, "powerState", [this] { return Int(vm->powerState()); });
        recorder.Watch(vm, "pendingPowerState", [this] { return Int(vm->pendingPowerState()); });
        recorder.Watch(vm, "isPowerStateTransitioning",
                       [this] { return Int(vm->isPowerStateTransitioning()); });
    }
    bool Reaches(int state)
    {
        return RunUntil(
            [&] { return vm->powerState() == state && !vm->isPowerStateTransitioning(); });
    }
    size_t PowerRequests(const std::string &state)
    {
        return LoggedStarting(bundle, "power request " + state);
    }

    Bundle bundle;
    DUIVM *vm = nullptr;
    KeyRecorder recorder;
};

// On, suspend, resume, off through the user's command: each power state told once, every key
// in the order the VM went.
TEST_F(DuiVMTest, ThePowerRoadIsToldKeyByKeyInOrder)
{
    Open({"ombrix.test.slowSuspendMs=200"});
    WatchPower();
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    vm->setPowerState(3, false);
    ASSERT_TRUE(RunUntil([&] { return vm->pendingPowerState() == 3; }));
    ASSERT_TRUE(Reaches(3));
    ASSERT_TRUE(RunUntil([&] { return ProcessGone(bundle); }));
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));

    std::vector<std::string> told = recorder.Of("powerState");
    EXPECT_EQ(Collapsed(told), told) << "a power state told twice";
    // On, then suspended, then on again (a resume may pass through off), then off.
    std::vector<std::string> states = recorder.Of("powerState");
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ("1", states.front());
    auto suspended = std::find(states.begin(), states.end(), "3");
    ASSERT_NE(states.end(), suspended);
    EXPECT_NE(states.end(), std::find(suspended, states.end(), "1"));
    EXPECT_EQ("2", states.back());
    std::vector<std::string> pending = recorder.Of("pendingPowerState");
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ("1", pending.front());
    EXPECT_NE(pending.end(), std::find(pending.begin(), pending.end(), "3"));
    EXPECT_EQ("2", pending.back());
    std::vector<std::string> moving = recorder.Of("isPowerStateTransitioning");
    ASSERT_FALSE(moving.empty());
    EXPECT_EQ("0", moving.back());
    EXPECT_NE(moving.end(), std::find(moving.begin(), moving.end(), "1"));
    EXPECT_EQ(1u, PowerRequests("suspended"));
}

// Each firing of the model's request signal is one change of "pendingPowerState" and one of
// "isPowerStateTransitioning", also when the value stays, so the firing that ends a request
// reaches observers: the last of each tells the state reached and no transition.
TEST_F(DuiVMTest, EveryRequestSignalIsOneChangeOfEachKey)
{
    Open({"ombrix.test.slowSuspendMs=200"});
    WatchPower();
    int fired = 0;
    sigc::connection counting =
        vm->adaptedVM()->GetPower()->requestedStateChanged.connect([&] { fired++; });
    const struct {
        const char *name;
        int request;
        int state;
    } cases[] = {{"power-on", 1, 1}, {"suspend", 3, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fired = 0;
        recorder.events.clear();
        vm->setPowerState(c.request, false);
        ASSERT_TRUE(Reaches(c.state));
        // Late firings of the request, if any, are counted too.
        auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        RunUntil([&] { return std::chrono::steady_clock::now() > settle; });
        EXPECT_GE(fired, 2);
        std::vector<std::string> pending = recorder.Of("pendingPowerState");
        std::vector<std::string> moving = recorder.Of("isPowerStateTransitioning");
        EXPECT_EQ((size_t)fired, pending.size());
        EXPECT_EQ((size_t)fired, moving.size());
        ASSERT_FALSE(pending.empty());
        ASSERT_FALSE(moving.empty());
        EXPECT_EQ(Int(c.state), pending.back());
        EXPECT_EQ("0", moving.back());
    }
    counting.disconnect();
}

// A power-on of a running VM, or a resume of one, sends nothing: the next request the VM
// process hears is the power-off.
TEST_F(DuiVMTest, PowerOnWhileOnSendsNothing)
{
    Open({});
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    vm->setPowerState(1, false);
    vm->setPowerState(4, false);
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
    EXPECT_EQ(1u, PowerRequests("poweredOn"));
    EXPECT_EQ(1u, PowerRequests("poweredOff"));
}

// Powering on a suspended VM shows the blocking "Resuming..." until the request ends.
TEST_F(DuiVMTest, AResumeShowsItsBlockingProgressUntilTheRequestEnds)
{
    Open({});
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    vm->setPowerState(3, false);
    ASSERT_TRUE(Reaches(3));
    ASSERT_TRUE(RunUntil([&] { return ProcessGone(bundle); }));
    DUIProgressMgr *progresses = vm->progressMgr();
    ASSERT_NE(nullptr, progresses);
    ASSERT_TRUE(progresses->activeProgresses().empty());

    vm->setPowerState(1, 2);
    ASSERT_EQ(1u, progresses->activeProgresses().size());
    DUIProgress *shown = progresses->activeProgresses()[0];
    EXPECT_TRUE(shown->isBlocking());
    EXPECT_FALSE(shown->isCancellable());
    EXPECT_EQ("Resuming...", shown->text()->UTF8String());
    ASSERT_TRUE(Reaches(1));
    ASSERT_TRUE(RunUntil([&] { return progresses->activeProgresses().empty(); }));
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
}

// A resume the VM process refuses (the process started for it answers with an error) ends
// its progress too; the delegate hears the abort.
TEST_F(DuiVMTest, ARefusedResumeEndsItsProgress)
{
    Open({});
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    vm->setPowerState(3, false);
    ASSERT_TRUE(Reaches(3));
    ASSERT_TRUE(RunUntil([&] { return ProcessGone(bundle); }));
    ASSERT_EQ(DUDO_S_OK, SetVMSwitches(bundle.cfgPath, {"ombrix.test.fault=answerError"}));
    DUIProgressMgr *progresses = vm->progressMgr();
    auto *delegate = new Delegate;
    vm->setPowerState(1, 2, delegate, sel_registerName("aborted:"), sel_registerName("done:"),
                      NSMutableDictionary::dictionary());
    ASSERT_EQ(1u, progresses->activeProgresses().size());
    ASSERT_TRUE(RunUntil([&] { return delegate->dones + delegate->aborts > 0; }));
    EXPECT_EQ(1, delegate->aborts);
    EXPECT_TRUE(progresses->activeProgresses().empty());
    delegate->release();
}

// A console face set on the VM is its mks and brings the keyboard and mouse connection; the
// face it replaced loses its console model; the same face set again keeps its model; clearing
// it ends the model and the connection.
TEST_F(DuiVMTest, TheConsoleFaceBringsTheKeyboardAndMouseConnection)
{
    Open({});
    DUIMKS *first = static_cast<DUIMKS *>(NSRetain(vm->mks()));
    ASSERT_NE(nullptr, first);
    DUIMKS *console = static_cast<DUIMKS *>(NSRetain(DUIMKS::mksWithVMClient(nullptr, vm)));
    ASSERT_NE(nullptr, console);
    vm->setMks(console);
    EXPECT_EQ(console, vm->mks());
    EXPECT_FALSE(first->adaptationIsValid());
    first->release();
    DUIVMKeyboardMouseConnection *keys = vm->keyboardMouseConnection();
    ASSERT_NE(nullptr, keys);
    EXPECT_EQ(keys, vm->keyboardMouseConnection());
    EXPECT_FALSE(keys->canSendKey());  // powered off

    vm->setMks(console);
    EXPECT_TRUE(console->adaptationIsValid());
    EXPECT_EQ(console, vm->mks());
    vm->setMks(nullptr);
    EXPECT_EQ(nullptr, vm->mks());
    EXPECT_FALSE(console->adaptationIsValid());
    EXPECT_EQ(nullptr, vm->keyboardMouseConnection());
    pool.reset();
    pool.emplace();
    EXPECT_EQ(1, console->retainCount());
    console->release();
}

// Closing with a console set ends the console model while the VM still answers, and lets the
// face go (ASan: the model is not left behind nor deleted after its VM).
TEST_F(DuiVMTest, ClosingWithAConsoleEndsIt)
{
    Open({});
    DUIMKS *console = static_cast<DUIMKS *>(NSRetain(DUIMKS::mksWithVMClient(nullptr, vm)));
    vm->setMks(console);
    ASSERT_NE(nullptr, vm->keyboardMouseConnection());
    delete vm->adaptedVM();
    EXPECT_FALSE(console->adaptationIsValid());
    EXPECT_EQ(nullptr, vm->mks());
    pool.reset();
    pool.emplace();
    EXPECT_EQ(1, console->retainCount());
    EXPECT_EQ(1, vm->retainCount());
    console->release();
}

// A power-off from the user's command asks first only when told to: declined, the VM stays on
// and no error is shown; accepted, it goes off; untold, it goes off with no question.
TEST_F(DuiVMTest, APowerOffAsksOnlyWhenToldTo)
{
    Open({});
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    vm->setPowerState(2, true);
    ASSERT_EQ(1u, dialogs.dialogs().size());
    ASSERT_TRUE(dialogs.Escape(0));
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    EXPECT_EQ(1u, dialogs.dialogs().size());
    EXPECT_EQ(1, vm->powerState());
    EXPECT_EQ(0u, PowerRequests("poweredOff"));

    vm->setPowerState(2, true);
    ASSERT_EQ(2u, dialogs.dialogs().size());
    ASSERT_TRUE(dialogs.Answer(1, 0));
    ASSERT_TRUE(Reaches(2));
    ASSERT_TRUE(RunUntil([&] { return ProcessGone(bundle); }));

    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
    EXPECT_EQ(2u, dialogs.dialogs().size());
}

// The close: "destroyed" is told first while the VM still answers; afterwards every getter is
// neutral, the pending request's delegate hears nothing and the face lives on with its owner.
TEST_F(DuiVMTest, ClosingTellsDestroyedFirstThenAnswersNeutralValues)
{
    Open({});
    bool validWhenTold = false;
    recorder.Watch(vm, "destroyed", [&] {
        validWhenTold = vm->adaptationIsValid() && vm->name() != nullptr;
        return std::string();
    });
    auto *delegate = new Delegate;
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    vm->setPowerState(1, 2, delegate, sel_registerName("aborted:"), sel_registerName("done:"),
                      context);
    // The request's check of the VM's files is answered (aborted) as the VM goes, which gives
    // back its hold on the context.
    delete vm->adaptedVM();
    ASSERT_EQ(1u, recorder.Of("destroyed").size());
    EXPECT_TRUE(validWhenTold);
    EXPECT_FALSE(vm->adaptationIsValid());

    EXPECT_EQ(2, vm->powerState());
    EXPECT_EQ(2, vm->pendingPowerState());
    EXPECT_EQ(5, vm->toolsVersionStatus());
    EXPECT_EQ(3, vm->toolsRunningStatus());
    EXPECT_EQ(2, vm->toolsLastInstallStatus());
    EXPECT_EQ(2, vm->powerOption(1));
    EXPECT_EQ(0, vm->lastViewMode());
    EXPECT_EQ(-1, vm->backgroundJobProgress());
    EXPECT_EQ(0, vm->powerOnActionState());
    EXPECT_FALSE(vm->isPowerOnEnabled());
    EXPECT_EQ(nullptr, vm->name());
    EXPECT_EQ(nullptr, vm->filename());
    EXPECT_EQ(nullptr, vm->readmeFilenames());
    EXPECT_EQ(nullptr, vm->guestOSInfo());
    EXPECT_EQ(nullptr, vm->ledMgr());
    EXPECT_EQ(nullptr, vm->screenshot());
    EXPECT_EQ(nullptr, vm->progressMgr());
    EXPECT_EQ(nullptr, vm->createEditable());
    vm->setName(nullptr);
    vm->setPowerState(1, false);

    // The test's reference is the last one now.
    pool.reset();
    pool.emplace();
    EXPECT_EQ(1, vm->retainCount());
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    // The power request is answered once, as aborted.
    EXPECT_EQ(0, delegate->dones);
    EXPECT_EQ(1, delegate->aborts);
    delegate->release();
}

// Dropping every outside reference does not free the face while its VM lives (ASan checks
// the calls after the drop).
TEST_F(DuiVMTest, TheFaceLivesAsLongAsItsVM)
{
    Open({});
    {
        NSAutoreleasePool pool;
        vm->release();
    }
    EXPECT_TRUE(vm->adaptationIsValid());
    EXPECT_EQ("vm1", vm->name()->UTF8String());
    vm->retain();
}

// Reading a change-only key ends the process; observing it does not read it.
TEST_F(DuiVMTest, ChangeOnlyKeysAreNeverRead)
{
    Open({});
    recorder.Watch(vm, "action", {});
    recorder.Watch(vm, "powerOption", {});
    vm->incrementCuiBusyCount();
    vm->decrementCuiBusyCount();
    EXPECT_GE(recorder.Of("action").size(), 2u);
    EXPECT_DEATH(vm->valueForKey("destroyed"), "NOT_REACHED");
}

// A nil name is written as "", read back from the configuration file; observers hear of it.
TEST_F(DuiVMTest, ANilNameIsWrittenEmpty)
{
    Open({});
    recorder.Watch(vm, "name", {});
    vm->setName(nullptr);
    ASSERT_TRUE(RunUntil([&] { return FileHasLine(bundle.cfgPath, "displayName = \"\""); }));
    ASSERT_TRUE(RunUntil([&] { return !recorder.Of("name").empty(); }));
}

// Two settings changed one right after the other, before the first is saved: both are saved,
// neither refused as stale by the other's save, whether the host services or the VM process
// holds the configuration.
TEST_F(DuiVMTest, ASecondChangeRightAfterTheFirstIsSavedToo)
{
    Open({});
    const struct {
        bool running;
        int viewMode;
        bool allDisplays;
        const char *modeLine, *displaysLine;
    } cases[] = {
        {false, 2, true, "gui.viewModeAtPowerOn = \"fullscreen\"",
         "gui.fullScreenOnAllHostDisplays = \"TRUE\""},
        {true, 3, false, "gui.viewModeAtPowerOn = \"seamwork\"",
         "gui.fullScreenOnAllHostDisplays = \"FALSE\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.running ? "running" : "powered off");
        if (c.running) {
            vm->setPowerState(1, false);
            ASSERT_TRUE(Reaches(1));
        }
        auto *delegate = new Delegate;
        SEL aborted = sel_registerName("aborted:"), done = sel_registerName("done:");
        vm->setLastViewMode(c.viewMode, delegate, aborted, done,
                            NSMutableDictionary::dictionary());
        vm->setFullScreenOnAllHostDisplays(c.allDisplays, delegate, aborted, done,
                                           NSMutableDictionary::dictionary());
        ASSERT_TRUE(RunUntil([&] { return delegate->dones + delegate->aborts == 2; }));
        EXPECT_EQ(2, delegate->dones);
        EXPECT_TRUE(RunUntil([&] {
            return FileHasLine(bundle.cfgPath, c.modeLine) &&
                   FileHasLine(bundle.cfgPath, c.displaysLine);
        })) << ombrix::test::ReadFile(bundle.cfgPath);
        delegate->release();
    }
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
}

// A change of the default sound device writes the host's device into the VM's sound node,
// which the VM process reads.
TEST_F(DuiVMTest, ADefaultSoundDeviceChangeWritesTheSoundNode)
{
    AudioDeviceFixture audio;
    audio.Add("Speakers", true, false);
    audio.Add("Mic", false, true);
    Open({});
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIControllerDefaultSoundOutputDeviceDidChangeNotification, nullptr);
    ASSERT_TRUE(RunUntil(
        [&] { return Get(bundle.vmRoot + "rux/autodetect/#_sound/hostdev") == "Speakers|Mic"; }));
    ASSERT_TRUE(RunUntil([&] { return Logged(bundle, "sound hostdev: Speakers|Mic"); }));
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
}

// The eject goes to the guest of a running VM with the host drive's number.
TEST_F(DuiVMTest, AnEjectReachesTheGuestWithTheHostDrivesNumber)
{
    Open({});
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    vm->sendEjectForHostCDROMNumber(2);
    ASSERT_TRUE(RunUntil([&] { return Logged(bundle, "guest ejectCDROM hostCDROMNumber=2"); }));
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
}

// A power back-end that reports what the test sets.
class ScriptedPower : public cui::VMPower {
public:
    bool CanPowerOn() override { return true; }
    bool CanPowerOff() override { return true; }
    bool CanReset() override { return true; }
    bool CanSuspend() override { return true; }
    int GetState() override { return state; }
    bool IsChanging() override { return false; }
    int GetRequestedState() override { return state; }
    void SetPowerOptions(const cui::AbortSlot &, const cui::DoneSlot &) override {}
    void DoPowerOp(int, int, bool, const cui::AbortSlot &, const cui::DoneSlot &) override {}
    void GetScreenshot(const cui::AbortSlot &, const cui::ScreenshotsSlot &) override {}
    int state = 2;
};

// A power state outside the table (it comes from the VM process) reads as powered off.
TEST_F(DuiVMTest, APowerStateOutsideTheTableReadsPoweredOff)
{
    Open({});
    auto power = std::make_unique<ScriptedPower>();
    ScriptedPower *scripted = power.get();
    vm->adaptedVM()->SetPower(std::move(power));
    const struct {
        int model, face;
    } cases[] = {{1, 1}, {3, 3}, {6, 6}, {0, 2}, {7, 2}, {-1, 2}, {1 << 30, 2}};
    for (const auto &c : cases) {
        scripted->state = c.model;
        EXPECT_EQ(c.face, vm->powerState()) << c.model;
        EXPECT_EQ(c.face, vm->pendingPowerState()) << c.model;
    }
}

// The console and Seamwork faces answer the VM's own models; the console is made with the
// face.
TEST_F(DuiVMTest, CompanionFacesAnswerTheVMsOwnModels)
{
    Open({});
    dui::VM *model = vm->adaptedVM();
    ASSERT_NE(nullptr, vm->mksScreenMgr());
    EXPECT_EQ(model->GetMKSScreenMgr(), vm->mksScreenMgr()->adaptedScreenMgr());
    DUISeamworkMgr *seamwork = vm->seamworkMgr();
    ASSERT_NE(nullptr, seamwork);
    EXPECT_EQ(seamwork, vm->seamworkMgr());
    EXPECT_EQ(model->GetSeamworkMgr(), seamwork->adaptedSeamworkMgr());
    EXPECT_FALSE(vm->isInSeamwork());
    DUIGuestAppMgr *apps = vm->guestAppMgr();
    ASSERT_NE(nullptr, apps);
    EXPECT_EQ(model->GetGuestAppMgr(), apps->adaptedGuestAppMgr());
    ASSERT_NE(nullptr, vm->fitGuestMgr());
    EXPECT_EQ(vm, vm->fitGuestMgr()->vm());
    ASSERT_NE(nullptr, vm->mks());
    EXPECT_EQ(model->GetMKS(), vm->mks()->adaptedMKS());
    EXPECT_NE(nullptr, vm->keyboardMouseConnection());
    EXPECT_FALSE(vm->isBootCamp());
}

// The Seamwork manager's mode change is the key "inSeamwork"; its no-window signal is posted.
TEST_F(DuiVMTest, SeamworkSignalsReachTheFace)
{
    Open({});
    recorder.Watch(vm, "inSeamwork", [this] { return Int(vm->isInSeamwork()); });
    auto *listener = new Delegate;
    NSNotificationCenter::defaultCenter()->addObserver(listener, sel_registerName("done:"),
                                                       DUIVMSeamworkNoWindowNotification, vm);
    dui::SeamworkMgr *seamwork = vm->seamworkMgr()->adaptedSeamworkMgr();
    seamwork->onChanged.emit();
    seamwork->noWindows.emit();
    EXPECT_EQ((std::vector<std::string>{"0"}), recorder.Of("inSeamwork"));
    EXPECT_EQ(1, listener->dones);
    NSNotificationCenter::defaultCenter()->removeObserver(listener);
    listener->release();
}

// After the close the companion getters are nil, faces held elsewhere are invalid, and the
// fit-guest manager no longer holds the VM's face (ASan: nothing of the VM is read after).
TEST_F(DuiVMTest, ClosingEndsTheCompanionFaces)
{
    Open({});
    DUIMKSScreenMgr *screens = static_cast<DUIMKSScreenMgr *>(NSRetain(vm->mksScreenMgr()));
    DUIGuestAppMgr *apps = static_cast<DUIGuestAppMgr *>(NSRetain(vm->guestAppMgr()));
    DUIVMFitGuestMgr *fit = static_cast<DUIVMFitGuestMgr *>(NSRetain(vm->fitGuestMgr()));
    delete vm->adaptedVM();
    EXPECT_EQ(nullptr, vm->mksScreenMgr());
    EXPECT_EQ(nullptr, vm->seamworkMgr());
    EXPECT_EQ(nullptr, vm->guestAppMgr());
    EXPECT_EQ(nullptr, vm->fitGuestMgr());
    EXPECT_EQ(nullptr, vm->keyboardMouseConnection());
    EXPECT_FALSE(vm->isInSeamwork());
    EXPECT_EQ(nullptr, screens->adaptedScreenMgr());
    EXPECT_FALSE(apps->adaptationIsValid());
    EXPECT_EQ(nullptr, fit->vm());
    pool.reset();
    pool.emplace();
    EXPECT_EQ(1, vm->retainCount());
    NSRelease(screens);
    NSRelease(apps);
    NSRelease(fit);
}

TEST(DuiVMPowerOpTest, MapsExactlyTheSixRequests)
{
    for (int r = 1; r <= 6; r++) {
        EXPECT_EQ(r, DUIVMPowerOpFromState(r));
    }
    EXPECT_DEATH(DUIVMPowerOpFromState(0), "NOT_REACHED");
    EXPECT_DEATH(DUIVMPowerOpFromState(7), "NOT_REACHED");
}

}  // namespace
