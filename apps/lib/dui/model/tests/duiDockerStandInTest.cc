// The Docker proxies against the Docker stand-in (peers/docker) as a process of its own, with
// the VM run by peers/rux: a guest window in the Docker's surface, the Docker's quitting, and
// which Dockers hear a VM's notices.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../../peers/rux/ruxPattern.h"
#include "appleEvents.h"
#include "cuiGuestAppMgr.h"
#include "duiDnD.h"
#include "duiDockerAppProxy.h"
#include "duiDockerControllerProxy.h"
#include "duiDockerDnDProxy.h"
#include "duiDockerHiddenWindowProxy.h"
#include "duiDockerRecorder.h"
#include "duiDockerWindowProxy.h"
#include "duiGuestApp.h"
#include "duiMKS.h"
#include "duiMKSScreenMgr.h"
#include "duiSeamworkTestMgr.h"
#include "duiVM.h"
#include "duiVMKeyboardMouseConnection.h"
#include "foundationText.h"
#include "seamworkWindow.h"
#include "vmipc.h"

extern char **environ;

namespace {

using ns::String;

constexpr const char *kEditor = "file:///guest/apps/editor";

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One Docker process: a proxy bundle under root whose executable is a copy of the stand-in
// (the program finds its bundle from its own path), its records in root/records/NAME.app.
class DockerProcess {
public:
    using Runner = std::function<bool(const std::function<bool()> &)>;
    // runUntil runs the main loop until its condition holds, FALSE on a hang.
    DockerProcess(const std::string &root, const std::string &name, const std::string &vmUUID,
                  const std::string &uri, Runner runUntil)
        : runUntil_(std::move(runUntil))
    {
        namespace fs = std::filesystem;
        const std::string bundle = root + "/" + name + ".app";
        fs::create_directories(bundle + "/Contents/MacOS");
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.ombrix.test.docker."
            << name << "</string><key>DOVMUUID</key><string>" << vmUUID
            << "</string><key>DOGuestAppURI</key><string>" << uri << "</string></dict></plist>\n";
        const std::string exe = bundle + "/Contents/MacOS/" + name;
        std::error_code error;
        fs::create_hard_link(OMBRIX_DOCKER, exe, error);
        if (error) {
            fs::copy_file(OMBRIX_DOCKER, exe, error);
        }
        EXPECT_FALSE(error) << error.message();
        dir_ = root + "/records/" + name + ".app";
        const std::string env = "OMBRIX_DOCKER_DIR=" + root + "/records";
        std::vector<char *> envp;
        for (char **e = environ; *e != nullptr; e++) {
            if (strncmp(*e, "OMBRIX_DOCKER_DIR=", 18) != 0) {
                envp.push_back(*e);
            }
        }
        envp.push_back(const_cast<char *>(env.c_str()));
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(exe.c_str()), nullptr};
        EXPECT_EQ(0, posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()));
    }
    ~DockerProcess()
    {
        if (control_ >= 0) {
            close(control_);
        }
        if (pid_ > 0 && !Exited()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    const std::string &dir() const { return dir_; }
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(dir_ + "/log"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The log lines that start with prefix.
    std::vector<std::string> Lines(const std::string &prefix) const
    {
        std::vector<std::string> found;
        for (const std::string &line : Log()) {
            if (line.starts_with(prefix)) {
                found.push_back(line);
            }
        }
        return found;
    }
    bool WaitFor(const std::string &prefix, size_t count = 1)
    {
        return runUntil_([&] { return Lines(prefix).size() >= count; });
    }
    // Sends one control command and runs the loop until its answer came.
    std::string Command(const std::string &line)
    {
        if (control_ < 0 && !runUntil_([&] { return Connect(); })) {
            return "no control socket";
        }
        const std::string text = line + "\n";
        if (write(control_, text.data(), text.size()) != ssize_t(text.size())) {
            return "write failed";
        }
        std::string reply;
        runUntil_([&] {
            char c = 0;
            while (read(control_, &c, 1) == 1) {
                if (c == '\n') {
                    return true;
                }
                reply += c;
            }
            return false;
        });
        return reply;
    }
    bool Exited()
    {
        if (pid_ <= 0) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }

private:
    bool Connect()
    {
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_ + "/control";
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return false;
        }
        control_ = fd;
        return true;
    }

    Runner runUntil_;
    pid_t pid_ = -1;
    std::string dir_;
    int control_ = -1;
};

class DuiDockerStandInTest : public ombrix::test::DuiSeamworkTest {
protected:
    void SetUp() override
    {
        DuiSeamworkTest::SetUp();
        char pattern[] = "/tmp/dockerXXXXXX";  // short: the control socket's path is bounded
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
        recorder = new ombrix::test::DockerRecorder;
        recorder->Start();
        VMIPC_SetAllowIncomingMessages(true);
    }
    void TearDown() override
    {
        dockers.clear();
        DuiSeamworkTest::TearDown();
        apps.clear();
        // The endpoint goes once the main thread heard that its receiver thread ended.
        VMIPCMessageReceiver *receiver = VMIPC_Endpoint()->messageReceiver();
        NSRetain(receiver);
        VMIPC_SetAllowIncomingMessages(false);
        EXPECT_TRUE(Pump([&] { return receiver == nullptr || !receiver->isReceiving(); }));
        NSRelease(receiver);
        recorder->Stop();
        // What still holds the endpoint (the client processes' death watches) lets go on the
        // loops.
        const CFAbsoluteTime settled = CFAbsoluteTimeGetCurrent() + 0.5;
        Pump([&] { return CFAbsoluteTimeGetCurrent() >= settled; });
        NSRelease(recorder);
        std::filesystem::remove_all(root);
    }
    // A running Docker whose registrations the server holds; each Docker of a test has its
    // own guest application.
    DockerProcess *Docker(const std::string &name, const std::string &vmUUID,
                          const std::string &uri)
    {
        dockers.push_back(std::make_unique<DockerProcess>(
            root, name, vmUUID, uri,
            [this](const std::function<bool()> &done) { return Pump(done); }));
        DockerProcess *d = dockers.back().get();
        auto *server = static_cast<VMIPCServer *>(VMIPC_Endpoint());
        VMIPCMessage *probe =
            VMIPCMessage::messageWithName(String("shouldQuitDockerReply"), String(uri), nullptr);
        EXPECT_TRUE(Pump([&] {
            return d->Lines("start ").size() == 1 && !server->clientsForMessage(probe).empty();
        })) << testing::PrintToString(d->Log());
        return d;
    }
    // The main loop and the run loop that VMIPC delivers on, until done holds (a minute at
    // most).
    bool Pump(const std::function<bool()> &done)
    {
        const CFAbsoluteTime limit = CFAbsoluteTimeGetCurrent() + 60;
        while (!done() && CFAbsoluteTimeGetCurrent() < limit) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 2000);
            NSAutoreleasePool pool;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.002, true);
        }
        return done();
    }
    // Starts the VM with Seamwork on; the manager's application proxy listens.
    void Begin(const std::vector<std::string> &switches = {})
    {
        ASSERT_NO_FATAL_FAILURE(Start(false, true, switches));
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
    // Sends the Docker of the bundle the quit Apple event, with or without 'QfMA' true in
    // its 'prdt'.
    static OSStatus Quit(const std::string &name, bool fromMainApp)
    {
        const std::string id = "com.ombrix.test.docker." + name;
        AEDesc target = {typeNull, nullptr}, event = {typeNull, nullptr};
        AECreateDesc(typeApplicationBundleID, id.data(), Size(id.size()), &target);
        AECreateAppleEvent(kCoreEventClass, kAEQuitApplication, &target, kAutoGenerateReturnID,
                           kAnyTransactionID, &event);
        if (fromMainApp) {
            AEDesc props = {typeNull, nullptr};
            AECreateList(nullptr, 0, true, &props);
            const Boolean yes = true;
            AEPutKeyPtr(&props, AE_FOUR_CHAR('Q', 'f', 'M', 'A'), typeBoolean, &yes, sizeof yes);
            AEPutParamDesc(&event, keyAEPropData, &props);
            AEDisposeDesc(&props);
        }
        AppleEvent reply = {typeNull, nullptr};
        const OSStatus status = AESendMessage(&event, &reply, kAENoReply, kAEDefaultTimeout);
        AEDisposeDesc(&reply);
        AEDisposeDesc(&event);
        AEDisposeDesc(&target);
        return status;
    }

    std::string root;
    ombrix::test::DockerRecorder *recorder = nullptr;
    std::vector<std::unique_ptr<DockerProcess>> dockers;
    std::vector<std::unique_ptr<cui::GuestApp>> apps;
    std::string vmUUID;
};

// The guest window announced to its application's Docker is drawn into that Docker's
// surface with the guest's pixels of its rectangle; its frame reaches the Docker once, as
// the synchronous "setFrame" right after its updates were turned off, and never before the
// Docker connected the window.
TEST_F(DuiDockerStandInTest, AGuestWindowShowsInTheDockersSurface)
{
    ASSERT_NO_FATAL_FAILURE(Begin({"ombrix.test.screen0=0:0:1280:800:primary"}));
    DUIMKS *mks = vm->mks();
    ASSERT_NE(nullptr, mks);
    ASSERT_TRUE(RunUntil([&] { return mks->present(); }));
    mks->adaptedMKS()->presentChanged.emit();
    ASSERT_TRUE(RunUntil([&] { return vm->mksScreenMgr()->screenWithID(-1) != nullptr; }));
    // The guest's screen size comes from the VM after the screen: a draw before it only
    // clears the window, and the Docker would wait for a draw that never comes.
    DUIMKSScreen *screen = vm->mksScreenMgr()->screenWithID(-1);
    ASSERT_TRUE(RunUntil([&] { return screen->size().width > 0 && screen->size().height > 0; }));
    face->setBoundingBox(NSMakeRect(0, 0, 1280, 800));
    DockerProcess *editor = Docker("Editor", vmUUID, kEditor);
    DockerProcess *other = Docker("Other", vmUUID, "file:///guest/apps/other");
    dui::SeamworkWindow *w = mgr->AddWindow(3);
    w->SetRect(_Box{10, 20, 110, 70});
    const std::string uuid = w->GetDockerWindowProxy()->uuid();
    w->MarkReady();
    w->SetGuestApp(App(kEditor));
    ASSERT_TRUE(Pump([&] { return w->GetDockerWindowProxy()->isConnected(); }))
        << testing::PrintToString(editor->Log());
    std::string escaped = uuid;
    for (size_t at; (at = escaped.find(' ')) != std::string::npos;) {
        escaped.replace(at, 1, "%20");
    }
    ASSERT_EQ("ok", editor->Command("draw " + escaped));
    ASSERT_TRUE(editor->WaitFor("drawn " + uuid)) << testing::PrintToString(editor->Log());

    const std::string surface = ReadAll(editor->dir() + "/" + uuid + ".surface");
    std::istringstream header(surface);
    uint32 width = 0, height = 0;
    header >> width >> height;
    ASSERT_EQ(100u, width);
    ASSERT_EQ(50u, height);
    const size_t start = surface.find('\n') + 1;
    ASSERT_EQ(start + size_t(width) * height * 4, surface.size());
    std::vector<uint32> pixels(size_t(width) * height);
    memcpy(pixels.data(), surface.data() + start, pixels.size() * sizeof(uint32));
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 49}, {99, 49}, {31, 17}}) {
        EXPECT_EQ(rux::TestPatternPixel(-1, 10 + x, 20 + y), pixels[y * width + x])
            << x << "," << y;
    }

    // What the Docker heard of the window, in order.
    std::vector<std::string> heard;
    for (const std::string &line : editor->Log()) {
        if (line.find(" " + uuid) != std::string::npos) {
            heard.push_back(line);
        }
    }
    auto at = [&](const std::string &prefix) {
        return std::find_if(heard.begin(), heard.end(),
                            [&](const std::string &l) { return l.starts_with(prefix); });
    };
    const auto connect = at("sent connectWindow " + uuid);
    const auto frame = at("recv setFrame " + uuid);
    ASSERT_NE(heard.end(), connect) << testing::PrintToString(heard);
    ASSERT_NE(heard.end(), frame) << testing::PrintToString(heard);
    EXPECT_LT(connect, frame);
    EXPECT_EQ("recv setFrame " + uuid + " rect={{10, 730}, {100, 50}}", *frame);
    EXPECT_EQ("recv setScreenUpdatesDisabled " + uuid + " disabled=1", *(frame - 1));
    EXPECT_EQ(1u, editor->Lines("recv setFrame ").size());
    // The other application's Docker heard the announcement and opened nothing.
    EXPECT_EQ(1u, other->Lines("recv setGuestApp ").size());
    EXPECT_TRUE(other->Lines("sent connectWindow").empty());
    mgr->DeleteWindow(3);
}

// Hiding a Docker of VM A hides every Docker of A and none of VM B's.
TEST_F(DuiDockerStandInTest, HideDockerReachesOnlyTheDockersOfItsVM)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    DockerProcess *a1 = Docker("A1", vmUUID, kEditor);
    DockerProcess *a2 = Docker("A2", vmUUID, "file:///guest/apps/other");
    DockerProcess *b = Docker("B", "another-vm", "file:///guest/apps/third");
    ASSERT_EQ("ok", a1->Command("post appWillHide @vm execPath=s:" + std::string(kEditor)));
    ASSERT_TRUE(a1->WaitFor("recv hideDocker " + vmUUID));
    ASSERT_TRUE(a2->WaitFor("recv hideDocker " + vmUUID));
    // The server sends in order: B's own notice comes after anything it was sent before.
    VMIPC_PostMessage("hideDocker", "another-vm", nullptr);
    ASSERT_TRUE(b->WaitFor("recv hideDocker another-vm"));
    EXPECT_EQ(1u, b->Lines("recv hideDocker").size()) << testing::PrintToString(b->Log());
}

// A quit from the main application ends the Docker at once; a quit of the user's asks first,
// and the Docker ends only while its application has no guest window left.
TEST_F(DuiDockerStandInTest, TheDockerQuitsAsAskedOrAfterAskingTheMainApplication)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    const struct {
        const char *what;
        bool fromMainApp;
        bool windowOpen;
        bool ends;
        const char *logged;
    } cases[] = {
        {"main application", true, true, true, "quit QfMA"},
        {"user, no window", false, false, true, "exit"},
        {"user, a window open", false, true, false, "recv shouldQuitDockerReply"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("Q") + char('0' + (&c - cases));
        const std::string uri = std::string(kEditor) + "/" + name;
        DockerProcess *d = Docker(name, vmUUID, uri);
        dui::SeamworkWindow *w = nullptr;
        if (c.windowOpen) {
            w = mgr->AddWindow(7);
            w->MarkReady();
            w->SetGuestApp(App(uri));
        }
        ASSERT_EQ(noErr, Quit(name, c.fromMainApp));
        EXPECT_TRUE(d->WaitFor(c.logged)) << testing::PrintToString(d->Log());
        if (c.ends) {
            EXPECT_TRUE(Pump([&] { return d->Exited(); }));
        } else {
            EXPECT_EQ("recv shouldQuitDockerReply " + uri + " shouldTerminate=0",
                      d->Lines("recv shouldQuitDockerReply").back());
            EXPECT_FALSE(d->Exited());
            EXPECT_EQ(std::vector<std::string>{"seamwork closeWindow window=7"},
                      Sent("closeWindow", 1));
        }
        if (w != nullptr) {
            mgr->DeleteWindow(7);
        }
    }
}

// The hidden window asks the default application's Docker for an invisible key window,
// takes the keyboard when the Docker makes it key, tells its owner when it resigns, ignores
// key changes once the Docker let go of it, and is dropped by the Docker on close.
TEST_F(DuiDockerStandInTest, TheHiddenWindowFollowsTheDockersKeyWindow)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    constexpr const char *kDefault = "x-ombrix-guestapp://default";
    DockerProcess *d = Docker("Default", vmUUID, kDefault);
    auto *hidden = (new DUIDockerHiddenWindowProxy)->initWithSeamworkMgr(mgr, String(vmUUID));
    const std::string uuid = hidden->uuid();
    ASSERT_EQ(36u, uuid.size());
    int resigned = 0;
    hidden->keyResigned.connect([&] { resigned++; });
    hidden->setGuestApp(String(kDefault));
    ASSERT_TRUE(Pump([&] { return hidden->isConnected() && hidden->hasKeyboardFocus(); }))
        << testing::PrintToString(d->Log());
    EXPECT_EQ("recv setGuestApp " + vmUUID + " execPath=" + kDefault +
                  " forceKeyWindow=1 rect={{0, 0}, {0, 0}} windowUUID=" + uuid,
              d->Lines("recv setGuestApp").at(0));
    EXPECT_EQ(0, resigned);

    ASSERT_EQ("ok", d->Command("resign " + uuid));
    ASSERT_TRUE(Pump([&] { return resigned == 1; }));
    EXPECT_FALSE(hidden->hasKeyboardFocus());

    // Once disconnected, a key change is not applied; the reconnection after it shows that
    // it arrived.
    ASSERT_EQ("ok", d->Command("post disconnectWindow " + uuid));
    ASSERT_EQ("ok", d->Command("key " + uuid));
    ASSERT_EQ("ok", d->Command("post connectWindow " + uuid + " windowID=i:5 surfaceID=i:6"));
    ASSERT_TRUE(Pump([&] { return hidden->windowID() == 5; }));
    EXPECT_FALSE(hidden->hasKeyboardFocus());

    hidden->close();
    EXPECT_FALSE(hidden->isConnected());
    ASSERT_TRUE(d->WaitFor("recv closeWindow " + vmUUID + " windowUUID=" + uuid));
    EXPECT_EQ("error no window " + uuid, d->Command("key " + uuid));
    NSRelease(hidden);
}

// The Docker that claims the drag view gets the guest's drag starts, and no other Docker
// does; the feedback goes to every Docker of the VM, a missing file list as no key. Once the
// main application's own view takes the drag view, nothing goes to the Docker.
TEST_F(DuiDockerStandInTest, DragsGoToTheDockerThatHoldsTheView)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    const std::string a = "file:///guest/apps/dragA", b = "file:///guest/apps/dragB";
    DockerProcess *holder = Docker("DragA", vmUUID, a);
    DockerProcess *other = Docker("DragB", vmUUID, b);
    DUIDockerDnDProxy *proxy = vm->dnd()->dockerDnDProxy();
    ASSERT_NE(nullptr, proxy);
    ASSERT_EQ("ok", holder->Command("post dnd.setView @vm guestAppPath=s:" + a + " hasView=b:1"));
    ASSERT_TRUE(Pump([&] { return proxy->hasView(); }));
    EXPECT_EQ(a, proxy->guestAppPathWithView());

    proxy->startDragWithRTFText(nullptr, String("hello"));
    proxy->updateSourceFileList(std::nullopt);
    proxy->updateDragOperationEffect(NSDragOperationCopy);
    for (DockerProcess *d : {holder, other}) {
        ASSERT_TRUE(d->WaitFor("recv dnd.updateDragOperationEffect " + vmUUID));
        EXPECT_EQ(std::vector<std::string>{"recv dnd.updateSourceFileList " + vmUUID},
                  d->Lines("recv dnd.updateSourceFileList"));
    }
    EXPECT_EQ(std::vector<std::string>{"recv dnd.dragText " + a + " plainText=hello"},
              holder->Lines("recv dnd.dragText"));
    EXPECT_TRUE(other->Lines("recv dnd.dragText").empty()) << testing::PrintToString(other->Log());

    auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
    vm->dnd()->setView(view);
    EXPECT_FALSE(proxy->hasView());
    proxy->startDragWithRTFText(nullptr, String("again"));
    proxy->updateDragOperationEffect(NSDragOperationNone);
    ASSERT_TRUE(holder->WaitFor("recv dnd.updateDragOperationEffect " + vmUUID, 2));
    EXPECT_EQ(1u, holder->Lines("recv dnd.dragText").size());
    vm->dnd()->setView(nullptr);
    NSRelease(view);
}

// The Docker's pointer over its window during a host drag reaches the guest at the guest
// point of the Seamwork manager: the float host point cut to whole pixels, less the bounding
// box's origin, its height counted from the box's top; the button state as the Docker gave
// it.
TEST_F(DuiDockerStandInTest, ADockersDragPointerReachesTheGuestAtItsGuestPoint)
{
    std::vector<std::string> switches = {"ombrix.test.dndTakeDrag=4,5"};
    int n = 0;
    for (const char *node :
         {"dndGuestVersion=3", "guestCapable=1", "hostCapable=1", "dndEnable=1", "ghCapable=1"}) {
        switches.push_back("ombrix.test.guestState" + std::to_string(++n) + "=rux/dnd/cap/" + node);
    }
    ASSERT_NO_FATAL_FAILURE(Begin(switches));
    cui::dnd::DnD *model = vm->adaptedVM()->GetDnD();
    ASSERT_NE(nullptr, model);
    ASSERT_TRUE(RunUntil([&] { return model->GetState() == cui::dnd::DnD::kReady; }));
    face->setBoundingBox(NSMakeRect(100, 50, 1280, 800));
    // The drag-and-drop object, and with it the drag proxy, is made with the VM's first
    // Seamwork window: the Docker's window that the pointer is over.
    ASSERT_NE(nullptr, mgr->AddWindow(4));
    ASSERT_NE(nullptr, vm->dnd()->dockerDnDProxy());
    const std::string uri = "file:///guest/apps/dropTarget";
    DockerProcess *d = Docker("Target", vmUUID, uri);
    ASSERT_EQ("ok", d->Command("post dnd.targetDragEnterExternal @vm " +
                               std::string(NSStringPboardType) + "=s:dropped"));
    ASSERT_TRUE(Pump([&] { return model->GetState() == cui::dnd::DnD::kHGDragging; }))
        << model->GetState();

    const struct {
        const char *hostX, *hostY;
        bool down;
        const char *guest;  // the agent's record
    } cases[] = {
        {"300.7", "250.2", true, "x=200 y=600 buttonMask=1"},
        {"100", "849", true, "x=0 y=1 buttonMask=1"},
        {"1379.9", "50", false, "x=1279 y=800 buttonMask=0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.hostX) + "," + c.hostY);
        ASSERT_EQ("ok",
                  d->Command(std::string("post dnd.targetMouseUpdate @vm hostX=f:") + c.hostX +
                             " hostY=f:" + c.hostY + " down=b:" + (c.down ? "1" : "0")));
        const std::string record = "dnd mouseV3 " + std::string(c.guest) + " ";
        auto count = [&] {
            size_t found = 0;
            for (const std::string &line : ReadLines(bundle.logPath)) {
                found += line.starts_with(record);
            }
            return found;
        };
        ASSERT_TRUE(Pump([&] { return count() > 0; }))
            << testing::PrintToString(ReadLines(bundle.logPath));
        EXPECT_EQ(1u, count());
    }
    mgr->DeleteWindow(4);
}

// A VM without a BIOS UUID has no application proxy: the application events of a Docker
// whose bundle names no VM (so posted with no object) go unanswered, and nothing breaks.
TEST_F(DuiDockerStandInTest, AVMWithoutAnIdentifierHasNoApplicationProxy)
{
    ASSERT_NO_FATAL_FAILURE(Open(ombrix::test::kSettingsDevices));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    face = vm->seamworkMgr();
    mgr = new ombrix::test::DuiTestSeamworkMgr(vm->adaptedVM(), face);
    face->setAdaptedSeamworkMgr(mgr);
    mgr->SetOnFlag(true);
    ASSERT_TRUE(vm->adaptedVM()->GetStatus()->GetUuidBios().empty());
    EXPECT_EQ(nullptr, mgr->GetDockerAppProxy());
    EXPECT_EQ(nullptr, face->dockerAppProxy());

    const std::string uri = "file:///guest/apps/nameless";
    DockerProcess *d = Docker("Nameless", "", uri);
    for (const char *name :
         {"appWillHide", "appWillUnhide", "shouldQuitDocker", "requestWindows", "bringAllToFront",
          "appDidBecomeActive", "appShouldHandleReopen", "keyEvent"}) {
        ASSERT_EQ("ok", d->Command(std::string("post ") + name + " @vm execPath=s:" + uri));
    }
    // The Docker's messages are handled in the order sent: once the last is heard, the ones
    // before it were.
    ASSERT_EQ("ok", d->Command("post keyboardShortcut - selector=s:fence"));
    ASSERT_TRUE(Pump([&] { return recorder->Count("keyboardShortcut", "") == 1; }));
    EXPECT_EQ(1u, recorder->messages.size()) << testing::PrintToString(recorder->Texts(""));
    EXPECT_EQ(nullptr, mgr->GetDockerAppProxy());
    EXPECT_FALSE(d->Exited());
    EXPECT_TRUE(d->Lines("recv ").empty()) << testing::PrintToString(d->Log());
}

// A Docker's quit request that the application refuses (documents stay open) is answered
// once with "shouldTerminate" false, each time.
TEST_F(DuiDockerStandInTest, ARefusedQuitFromADockerIsAnsweredOnceEachTime)
{
    DockerProcess *d = Docker("Quitter", "some-vm", "file:///guest/apps/quitter");
    auto *proxy = new DUIDockerControllerProxy;
    proxy->connect();
    auto *delegate = new ombrix::test::RefusingDelegate;
    id before = NSApp->delegate();
    NSApp->setDelegate(delegate);
    for (size_t round = 1; round <= 2; round++) {
        ASSERT_EQ("ok", d->Command("post systemQuit -"));
        ASSERT_TRUE(d->WaitFor("recv systemQuitReply - shouldTerminate=0", round)) << round;
        EXPECT_EQ(int(round), delegate->asks);
    }
    // Messages reach the Docker in the order posted: a further answer would come before this.
    VMIPC_PostMessage("hideDocker", "some-vm", nullptr);
    ASSERT_TRUE(d->WaitFor("recv hideDocker some-vm"));
    EXPECT_EQ(2u, d->Lines("recv systemQuitReply").size());
    NSApp->setDelegate(before);
    NSRelease(delegate);
    proxy->disconnect();
    NSRelease(proxy);
}

// A Docker's key event reaches the VM's keyboard with its guest application, and with the
// empty one when it names none.
TEST_F(DuiDockerStandInTest, AKeyEventWithoutExecPathStillReachesTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    const std::string uri = "file:///guest/apps/keys";
    DockerProcess *d = Docker("Keys", vmUUID, uri);
    DUIVMKeyboardMouseConnection *keys = vm->keyboardMouseConnection();
    ASSERT_NE(nullptr, keys);
    auto last = [&] { return ns::Text(keys->lastGuestAppURI()); };
    ASSERT_EQ("ok", d->Command("post keyEvent @vm eventType=i:10 keyCode=i:0 execPath=s:" + uri));
    ASSERT_TRUE(Pump([&] { return last() == uri; })) << last();
    ASSERT_EQ("ok", d->Command("post keyEvent @vm eventType=i:11 keyCode=i:0"));
    EXPECT_TRUE(Pump([&] { return last().empty(); })) << last();
}

}  // namespace
