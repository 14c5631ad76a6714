// A VM's Dockers' application events: hiding, quitting, reopening, and the shortcuts the
// manager forwards to a Docker.
#include <memory>
#include <string>
#include <vector>

#include "cuiGuestAppMgr.h"
#include "duiDockerAppProxy.h"
#include "duiDockerRecorder.h"
#include "duiDockerWindowProxy.h"
#include "duiGuestApp.h"
#include "duiSeamworkTestMgr.h"
#include "foundationText.h"
#include "seamworkWindow.h"

namespace {

using ns::String;

constexpr const char *kEditor = "file:///guest/apps/editor";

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
        DuiSeamworkTest::TearDown();
        apps.clear();
        docker->Stop();
        NSRelease(docker);
    }
    // Starts the VM; the manager's proxy listens under the VM identifier.
    void Begin()
    {
        ASSERT_NO_FATAL_FAILURE(Start());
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
    void SendApp(const char *name, const char *execPath)
    {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        if (execPath != nullptr) {
            info->setObject(String(execPath), "execPath");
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

}  // namespace
