// A VM's Dockers' application events: activation, hiding, quitting, reopening, key events,
// pinning, the shortcuts the manager forwards to a Docker, and the hidden focus window.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "cuiGuestAppMgr.h"
#include "../../../cui/tests/cuiVMTestClock.h"
#include "appKitApplication.h"
#include "appKitResponder.h"
#include "carbonProcesses.h"
#include "duiDlgMgr.h"
#include "duiDockerAppProxy.h"
#include "duiDockerHiddenWindowProxy.h"
#include "duiDockerRecorder.h"
#include "duiDockerWindowProxy.h"
#include "duiGuestApp.h"
#include "duiGuestAppList.h"
#include "duiGuestAppMgr.h"
#include "duiMKS.h"
#include "duiProxyAppPublisher.h"
#include "duiSeamworkTestMgr.h"
#include "foundationText.h"
#include "seamworkWindow.h"
#include "testSupport.h"
#include "vmProcess.h"
#include "vmipcPrefs.h"

namespace {

using ns::String;

constexpr const char *kEditor = "file:///guest/apps/editor";

// Idle child processes registered as applications in a process table of the test's own;
// killed when this goes.
class Processes {
public:
    ~Processes()
    {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ProcessSerialNumber Launch(const std::string &bundle)
    {
        const pid_t child = fork();
        if (child == 0) {
            for (;;) {
                pause();
            }
        }
        pids_.push_back(child);
        ProcessSerialNumber psn = {};
        EXPECT_EQ(noErr, GetProcessForPID(child, &psn));
        EXPECT_EQ(noErr, Carbon_RegisterApplication(child, bundle.c_str(), "/Applications/A.app",
                                                    false, false));
        return psn;
    }

private:
    ombrix::test::TempDir runtime_;
    ombrix::test::ScopedEnv table_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    std::vector<pid_t> pids_;
};

class DuiDockerAppProxyTest : public ombrix::test::DuiSeamworkTest {
protected:
    void SetUp() override
    {
        DuiSeamworkTest::SetUp();
        docker = new ombrix::test::DockerRecorder;
        docker->Start();
    }
    void TearDown() override
    {
        VMPrefsSetObjectForKey("pinnedApps", nullptr);
        DuiSeamworkTest::TearDown();
        apps.clear();
        docker->Stop();
        NSRelease(docker);
    }
    // Starts the VM; the manager's proxy listens under the VM identifier.
    void Begin(const std::vector<std::string> &switches = {}, const std::string &name = "vm1")
    {
        ASSERT_NO_FATAL_FAILURE(Start(false, true, switches, "", name));
        mgr->SetOnFlag(true);
        ASSERT_TRUE(RunUntil([&] { return mgr->GetDockerAppProxy() != nullptr; }));
        vmUUID = mgr->GetDockerAppProxy()->vmUUID();
        ASSERT_FALSE(vmUUID.empty());
    }
    dui::GuestApp *App(const std::string &uri)
    {
        cui::GuestAppMgr *m = vm->adaptedVM()->GetGuestAppMgr();
        apps.emplace_back(m->CreateGuestApp(uri.c_str(), "app", {}, "", false, 0));
        return static_cast<dui::GuestApp *>(apps.back().get());
    }
    dui::SeamworkWindow *Window(uint32 id, dui::GuestApp *app, bool minimized = false)
    {
        dui::SeamworkWindow *w = mgr->AddWindow(id);
        w->SetMinimized(minimized);
        w->MarkReady();
        w->SetGuestApp(app);
        return w;
    }
    // With a boolean key set when flag is given.
    void SendApp(const char *name, const char *execPath, const char *flag = nullptr)
    {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        if (execPath != nullptr) {
            info->setObject(String(execPath), "execPath");
        }
        if (flag != nullptr) {
            info->setObject(NSNumber::numberWithBool(true), flag);
        }
        docker->Send(name, vmUUID, info);
    }

    std::vector<std::unique_ptr<cui::GuestApp>> apps;
    ombrix::test::DockerRecorder *docker = nullptr;
    std::string vmUUID;
};

// Hiding or showing one Docker is told to every Docker of the same VM, and only to them.
TEST_F(DuiDockerAppProxyTest, HideAndUnhideGoToTheVMsDockers)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    SendApp("appWillHide", kEditor);
    SendApp("appWillUnhide", nullptr);
    docker->Send("appWillHide", "another-vm", nullptr);
    EXPECT_EQ(1u, docker->Count("hideDocker", vmUUID));
    EXPECT_EQ(1u, docker->Count("unhideDocker", vmUUID));
    EXPECT_EQ(0u, docker->Count("hideDocker", "another-vm"));
    EXPECT_EQ(2u, docker->messages.size());
}

// Without windows the Docker may quit at once; with one, it is told to wait and the guest
// is asked to close the window.
TEST_F(DuiDockerAppProxyTest, ShouldQuitDockerClosesTheAppsWindowsFirst)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    SendApp("shouldQuitDocker", kEditor);
    EXPECT_EQ((std::vector<std::string>{"shouldQuitDockerReply shouldTerminate=1"}),
              docker->Texts(kEditor));
    docker->Clear();
    Window(5, App(kEditor));
    Window(6, App("file:///guest/apps/other"));
    SendApp("shouldQuitDocker", kEditor);
    EXPECT_EQ((std::vector<std::string>{"shouldQuitDockerReply shouldTerminate=0"}),
              docker->Texts(kEditor));
    std::vector<std::string> closed = Sent("closeWindow", 1);
    ASSERT_EQ(1u, closed.size());
    EXPECT_EQ("seamwork closeWindow window=5", closed[0]);
}

// Reopening an application whose windows are all minimized restores only the lowest ID.
TEST_F(DuiDockerAppProxyTest, ReopenWithAllMinimizedRestoresTheLowestID)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    dui::GuestApp *app = App(kEditor);
    std::vector<uint32> restored;
    for (uint32 id : {9u, 4u, 7u}) {
        dui::SeamworkWindow *w = Window(id, app, true);
        w->unminimizeRequested.connect([&restored, id] { restored.push_back(id); });
    }
    SendApp("appShouldHandleReopen", kEditor);
    EXPECT_EQ(std::vector<uint32>{4}, restored);
}

// A Docker that starts late hears of its application's ready windows again, not of others.
TEST_F(DuiDockerAppProxyTest, RequestWindowsAnnouncesTheAppsReadyWindowsAgain)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    dui::SeamworkWindow *mine = Window(5, App(kEditor));
    Window(6, App("file:///guest/apps/other"));
    dui::SeamworkWindow *unready = mgr->AddWindow(7);
    unready->SetGuestApp(App(kEditor));
    docker->Clear();
    SendApp("requestWindows", kEditor);
    EXPECT_EQ((std::vector<std::string>{"setGuestApp execPath=" + std::string(kEditor) +
                                        " windowUUID=" + mine->GetDockerWindowProxy()->uuid() +
                                        " rect={{0, 0}, {0, 0}} isMinimized=0"}),
              docker->Texts(vmUUID));
}

// A host shortcut for a guest application reaches that application's Docker.
TEST_F(DuiDockerAppProxyTest, AShortcutIsForwardedToTheAppsDocker)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    mgr->OnEmitShortcut("Copy", sel_registerName("copy:"), kEditor);
    EXPECT_EQ((std::vector<std::string>{"keyboardShortcut selector=copy: shortcutID=Copy"}),
              docker->Texts(kEditor));
}

// An application coming forward through its Docker raises its shown windows in z-order, or
// only its key window when the Docker asks for that.
TEST_F(DuiDockerAppProxyTest, AnActiveDockerRaisesItsAppsWindows)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    dui::GuestApp *app = App(kEditor);
    dui::SeamworkWindow *key = Window(1, app);
    Window(2, app);
    Window(3, app, true);
    Window(4, App("file:///guest/apps/other"));
    mgr->SetStack({2, 4, 1, 3});
    SendApp("appDidBecomeActive", kEditor);
    key->OnDockerDidBecomeKey();
    SendApp("appDidBecomeActive", kEditor, "activationForKeyWindowOnly");
    EXPECT_EQ((std::vector<std::string>{
                  "seamwork setTopWindowGroup windows/#1/window=2 windows/#2/window=1",
                  "seamwork setTopWindowGroup windows/#1/window=1"}),
              Sent("setTopWindowGroup", 2));
}

// A Docker's flags change without Command ends window cycling; with Command down the cycle
// goes on.
TEST_F(DuiDockerAppProxyTest, ADockersKeyEventReleasingCommandEndsACycle)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    dui::GuestApp *app = App(kEditor);
    Window(1, app);
    Window(2, app);
    mgr->SetStack({1, 2});
    const struct {
        unsigned modifiers;
        bool cycling;
    } cases[] = {{NSEventModifierFlagCommand, true}, {0, false}};
    for (const auto &c : cases) {
        mgr->OnEmitShortcut("CycleWindow", nullptr, kEditor);
        ASSERT_TRUE(mgr->IsCycling());
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(NSNumber::numberWithInt(NSEventTypeFlagsChanged), "eventType");
        info->setObject(NSNumber::numberWithLongLong(c.modifiers), "modifiers");
        info->setObject(NSNumber::numberWithInt(55), "keyCode");
        info->setObject(String(kEditor), "execPath");
        docker->Send("keyEvent", vmUUID, info);
        EXPECT_EQ(c.cycling, mgr->IsCycling()) << c.modifiers;
    }
}

// A Docker pins and unpins its application in the VM's guest application list.
TEST_F(DuiDockerAppProxyTest, ADockerPinsAndUnpinsItsApp)
{
    ASSERT_NO_FATAL_FAILURE(Begin({"ombrix.test.guestState1=guest/caps/seamworkFeatures/seamwork=1",
                                   "ombrix.test.ghiMenu1=VMGuestAllHandlers:Word,Calc"}));
    ASSERT_TRUE(RunUntil([&] { return vm->adaptedVM()->GetGuest()->GetCanSeamwork(); }));
    bool refreshed = false;
    vm->guestAppMgr()->adaptedGuestAppMgr()->RefreshList(
        cui::GuestAppMgr::appsToPublish,
        [&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); }, [&] { refreshed = true; });
    ASSERT_TRUE(RunUntil([&] { return refreshed; }));
    DUIGuestAppList *list = vm->guestAppMgr()->guestAppList();
    auto pinned = [&] {
        std::vector<std::string> uris;
        NSArray *stored = list->pinnedApps();
        for (CFIndex i = 0; stored != nullptr && i < stored->count(); i++) {
            uris.push_back(ns::Text(
                dynamic_cast<NSString *>(static_cast<NSObject *>(stored->objectAtIndex(i)))));
        }
        return uris;
    };
    SendApp("addPinnedApp", "/menu/Calc");
    SendApp("addPinnedApp", "/menu/Word");
    EXPECT_EQ((std::vector<std::string>{"/menu/Calc", "/menu/Word"}), pinned());
    SendApp("removePinnedApp", "/menu/Calc");
    EXPECT_EQ((std::vector<std::string>{"/menu/Word"}), pinned());
}

// While the mode is on and nothing holds the keyboard, the default application's Docker is
// asked for an invisible key window, which holds a use of that application. Its key changes
// drive the grab; when it resigns it is closed and the use given back, and the grab goes
// once the release delay has passed. The manager closes the one it holds when it goes.
TEST_F(DuiDockerAppProxyTest, TheHiddenWindowHoldsTheKeyboardWhileNoWindowDoes)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(RunUntil([&] { return vm->mks() != nullptr; }));
    ManualClock clock;
    auto *app =
        static_cast<dui::GuestApp *>(vm->adaptedVM()->GetGuestAppMgr()->GetDefaultGuestApp());
    ASSERT_NE(nullptr, app);
    const uint32 uses = app->GetUseCount();
    mgr->SetOnFlag(false);
    mgr->EnsureKeyboardFocusWindow();
    EXPECT_EQ(nullptr, mgr->GetHiddenWindow());
    mgr->SetOnFlag(true);
    docker->Clear();
    mgr->EnsureKeyboardFocusWindow();
    DUIDockerHiddenWindowProxy *hidden = mgr->GetHiddenWindow();
    ASSERT_NE(nullptr, hidden);
    const std::string uuid = hidden->uuid();
    EXPECT_EQ(uses + 1, app->GetUseCount());
    const std::string request =
        "setGuestApp execPath=x-ombrix-guestapp://default "
        "forceKeyWindow=1 windowUUID=" +
        uuid + " rect={{0, 0}, {0, 0}}";
    // A Docker starting late hears of it again while it is not connected.
    SendApp("requestWindows", dui::SeamworkMgr::kDefaultGuestAppURI);
    EXPECT_EQ((std::vector<std::string>{request, request}), docker->Texts(vmUUID));

    docker->Send("didBecomeKey", uuid, nullptr);
    EXPECT_TRUE(mgr->HasKeyboardFocus());
    EXPECT_TRUE(RunUntil([&] { return vm->mks()->grabState() == 2; }));
    mgr->EnsureKeyboardFocusWindow();
    EXPECT_EQ(hidden, mgr->GetHiddenWindow());
    EXPECT_EQ(uses + 1, app->GetUseCount());

    docker->Clear();
    docker->Send("didResignKey", uuid, nullptr);
    EXPECT_EQ(nullptr, mgr->GetHiddenWindow());
    EXPECT_EQ(uses, app->GetUseCount());
    EXPECT_EQ((std::vector<std::string>{"closeWindow windowUUID=" + uuid}), docker->Texts(vmUUID));
    EXPECT_FALSE(mgr->HasKeyboardFocus());
    clock.Advance(dui::SeamworkMgr::kFocusReleaseDelayMs);
    EXPECT_TRUE(RunUntil([&] { return vm->mks()->grabState() == 1; }));

    mgr->EnsureKeyboardFocusWindow();
    ASSERT_NE(nullptr, mgr->GetHiddenWindow());
    const std::string last = mgr->GetHiddenWindow()->uuid();
    docker->Clear();
    mgr = new ombrix::test::DuiTestSeamworkMgr(vm->adaptedVM(), face);
    face->setAdaptedSeamworkMgr(mgr);
    EXPECT_EQ(1u, docker->Count("closeWindow", vmUUID));
    EXPECT_EQ((std::vector<std::string>{"closeWindow windowUUID=" + last}), docker->Texts(vmUUID));
}

// A window's Docker comes forward with its front window once the last request of a burst has
// waited its moment, and only while its window is connected and the guest holds the keyboard.
TEST_F(DuiDockerAppProxyTest, AWindowsDockerComesForwardAfterTheLastRequest)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ManualClock clock;
    Processes processes;
    const ProcessSerialNumber psn = processes.Launch("com.example.proxy.editor");
    dui::GuestApp *app = App(kEditor);
    app->GetPeer()->setProxyAppProcess(VMProcess::processWithSerialNumber(psn));
    dui::SeamworkWindow *connected = Window(1, app);
    dui::SeamworkWindow *unconnected = Window(2, app);
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSNumber::numberWithInt(41), "windowID");
    info->setObject(NSNumber::numberWithInt(42), "surfaceID");
    docker->Send("connectWindow", connected->GetDockerWindowProxy()->uuid(), info);
    ASSERT_TRUE(connected->GetDockerWindowProxy()->isConnected());
    auto front = [&] {
        ProcessSerialNumber f = {};
        return GetFrontProcess(&f) == noErr &&
               ProcessSerialNumber_ToInt64(&f) == ProcessSerialNumber_ToInt64(&psn);
    };
    const struct {
        const char *step;
        bool key;
        std::vector<dui::SeamworkWindow *> requests;
        unsigned wait;
        bool front;
    } steps[] = {
        {"without the keyboard", false, {connected}, 10, false},
        {"the last of a burst unconnected", true, {connected, unconnected}, 10, false},
        {"before the moment", true, {connected}, 9, false},
        {"at the moment", true, {}, 1, true},
    };
    for (const auto &step : steps) {
        if (step.key != connected->IsKey()) {
            step.key ? connected->OnDockerDidBecomeKey() : connected->OnDockerDidResignKey();
        }
        for (dui::SeamworkWindow *w : step.requests) {
            mgr->ActivateWindowApp(w);
        }
        clock.Advance(step.wait);
        EXPECT_EQ(step.front, front()) << step.step;
    }
    connected->OnDockerDidResignKey();
}

// A VM dialog brings the application forward while one of the VM's Dockers is the active
// application, not while another application is, and not once the VM has no dialog left.
TEST_F(DuiDockerAppProxyTest, AVMDialogBringsTheApplicationForwardFromItsDocker)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    // The VM's dialog manager, as its document gives it one.
    cui::DlgMgr *before = vm->adaptedVM()->GetDlgMgr();
    NSHolder<DUIDlgMgr> owned =
        NSHolder<DUIDlgMgr>::Adopt((new DUIDlgMgr)->initWithWindow(nullptr));
    vm->adaptedVM()->SetDlgMgr(owned.get()->adaptedDlgMgr());
    struct Restore {
        cui::VM *vm;
        cui::DlgMgr *before;
        ~Restore() { vm->SetDlgMgr(before); }
    } restore{vm->adaptedVM(), before};
    DUIDlgMgr *dialogs = vm->dlgMgr();
    ASSERT_EQ(owned.get(), dialogs);
    Processes processes;
    const ProcessSerialNumber docker = processes.Launch(dui::proxyApp::VMPrefix(vmUUID) + ".12345");
    const ProcessSerialNumber other = processes.Launch("com.example.other");

    NSApp->deactivate();
    ASSERT_EQ(noErr, SetFrontProcess(&other));
    auto *sheet = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 400, 200), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, false);
    void *handle = dialogs->beginSheet(sheet, nullptr, nullptr, nullptr);
    sheet->release();
    ASSERT_TRUE(dialogs->hasDialog());
    EXPECT_FALSE(NSApp->isActive()) << "another application is active";

    ASSERT_EQ(noErr, SetFrontProcess(&docker));
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIDlgMgrDidDialogDisplayNotification, dialogs);
    EXPECT_TRUE(NSApp->isActive()) << "the VM's Docker is active";

    NSApp->deactivate();
    dialogs->endSheet(handle, 0);
    ASSERT_FALSE(dialogs->hasDialog());
    EXPECT_FALSE(NSApp->isActive()) << "no dialog left";
}

// Only the VM's own dialog manager's notices bring the application forward: another VM's
// manager, heard before the VM had its manager and after, and a notice of no manager, are
// passed over even while the VM has a dialog and its Docker is the active application.
TEST_F(DuiDockerAppProxyTest, AnotherVMsDialogNoticeLeavesTheApplicationBehind)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    cui::DlgMgr *before = vm->adaptedVM()->GetDlgMgr();
    NSHolder<DUIDlgMgr> own = NSHolder<DUIDlgMgr>::Adopt((new DUIDlgMgr)->initWithWindow(nullptr));
    NSHolder<DUIDlgMgr> other =
        NSHolder<DUIDlgMgr>::Adopt((new DUIDlgMgr)->initWithWindow(nullptr));
    Processes processes;
    const ProcessSerialNumber docker = processes.Launch(dui::proxyApp::VMPrefix(vmUUID) + ".12345");
    std::vector<void *> sheets;
    for (DUIDlgMgr *dialogs : {own.get(), other.get()}) {
        auto *sheet = (new NSWindow)
                          ->initWithContentRect(NSMakeRect(0, 0, 400, 200), NSWindowStyleMaskTitled,
                                                NSBackingStoreBuffered, false);
        sheets.push_back(dialogs->beginSheet(sheet, nullptr, nullptr, nullptr));
        sheet->release();
        ASSERT_TRUE(dialogs->hasDialog());
    }
    // The VM's own comes after the Seamwork manager and after its dialog, as a document
    // gives the VM one later: no notice of it has been heard yet.
    vm->adaptedVM()->SetDlgMgr(own.get()->adaptedDlgMgr());
    struct Restore {
        cui::VM *vm;
        cui::DlgMgr *before;
        ~Restore() { vm->SetDlgMgr(before); }
    } restore{vm->adaptedVM(), before};
    ASSERT_EQ(own.get(), vm->dlgMgr());

    const struct {
        const char *step;
        DUIDlgMgr *poster;
        const char *notice;
        bool active;
    } steps[] = {
        {"another VM's, before the VM's own was heard", other.get(),
         DUIDlgMgrDidDialogDisplayNotification, false},
        {"another VM's dialog gone", other.get(), DUIDlgMgrDidDialogDestroyNotification, false},
        {"the VM's own", own.get(), DUIDlgMgrDidDialogDisplayNotification, true},
        {"another VM's, after the VM's own", other.get(), DUIDlgMgrDidDialogDisplayNotification,
         false},
        {"of no manager", nullptr, DUIDlgMgrDidDialogDisplayNotification, false},
        {"the VM's own dialog gone", own.get(), DUIDlgMgrDidDialogDestroyNotification, true},
    };
    for (const auto &s : steps) {
        NSApp->deactivate();
        ASSERT_EQ(noErr, SetFrontProcess(&docker));
        NSNotificationCenter::defaultCenter()->postNotificationName(s.notice, s.poster);
        EXPECT_EQ(s.active, NSApp->isActive()) << s.step;
    }
    NSApp->deactivate();
    own.get()->endSheet(sheets[0], 0);
    other.get()->endSheet(sheets[1], 0);
}

}  // namespace
