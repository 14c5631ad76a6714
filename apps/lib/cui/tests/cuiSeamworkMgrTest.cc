// Seamwork mode of a VM the host services manage: the encodings, the border settings and the
// refusal texts, and entering and leaving the mode against the console service stand-in
// (peers/rux in console mode, reached through the daemon stand-in's relay).
#include <glib.h>
#include <string.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cnxInt.h"
#include "cnxPeer.h"
#include "cuiGuestAppMgr.h"
#include "cuiHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiTestSeamworkMgr.h"
#include "cuiVM.h"
#include "cuiTestDb.h"
#include "cuiVMStatus.h"
#include "cuiVMStatusDUDO.h"
#include "logCapture.h"
#include "pollRegistry.h"

namespace {

using ombrix::test::TestSeamworkMgr;

// Answers the manager's two questions about the VM from plain fields. Flipping canEnter tells the
// manager nothing by itself; a test that wants a running mode to notice has to emit
// canEnterSeamworkChanged as well.
class SeamworkVM : public cui::VM {
public:
    using cui::VM::VM;
    bool CanEnterSeamwork() override { return canEnter; }
    bool GetIsPaused() override { return paused; }

    bool canEnter = true;
    bool paused = false;
};

// At namespace level because the lambda put into SeamworkMgr::sleepBetweenAttempts captures
// nothing. SetUp sets it back to 0 for each test.
unsigned sleeps = 0;

// The console service stand-in, listening on a socket of its own.
class ConsoleService {
public:
    explicit ConsoleService(const std::string &script)
    {
        char tmpl[] = "/tmp/swcsXXXXXX";
        dir = mkdtemp(tmpl);
        socketPath = dir + "/mks";
        logPath = dir + "/log";
        pid = fork();
        if (pid == 0) {
            execl(OMBRIX_RUX, OMBRIX_RUX, "--console", socketPath.c_str(), "--console-script",
                  script.c_str(), "--console-log", logPath.c_str(), (char *)NULL);
            // Reached when execl fails. _exit leaves without running the exit handlers and stream
            // flushes that the child copied from the test process; the test then sees a service
            // that does not start listening.
            _exit(127);
        }
    }
    // The process has to be gone before its files are removed, and the files before the folder,
    // since rmdir takes only an empty one.
    ~ConsoleService()
    {
        Kill();
        unlink(socketPath.c_str());
        unlink(logPath.c_str());
        rmdir(dir.c_str());
    }
    bool Listening() { return Log().find("LISTENING") != std::string::npos; }
    // waitpid collects the child, so none is left as a zombie and the process has ended when this
    // returns. Setting pid to -1 makes a second call do nothing: a test may kill the service and
    // the destructor then calls this again.
    void Kill()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::string Log() const { return ombrix::test::ReadFile(logPath); }
    bool Has(const std::string &text) const { return Log().find(text) != std::string::npos; }
    // Reads the log once: the service may be writing it.
    size_t Count(const std::string &text) const
    {
        std::string log = Log();
        size_t n = 0;
        // The search goes on one character after the last match, so overlapping matches would
        // count too. Callers that need an exact line put its newline into the text.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            n++;
        }
        return n;
    }

    std::string dir;
    std::string socketPath;
    std::string logPath;
    pid_t pid = -1;
};

class CuiSeamworkMgrTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        // A write to a service that was killed then fails with an error, where the signal would
        // end the whole test program.
        signal(SIGPIPE, SIG_IGN);
        sleeps = 0;
        // Replaces the wait between connection attempts by a count, so ten failed attempts take no
        // real time.
        cui::SeamworkMgr::sleepBetweenAttempts = [](unsigned) { sleeps++; };
        UseDaemon("");
        std::string name = "vm1";
        cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        // Registers the configuration file with the host services and fills rootPath with the
        // database path under which the VM is reached.
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<SeamworkVM>(params);
        // The manager keeps using the VM it is given, so it is made after the VM and reset before
        // it in TearDown.
        mgr = std::make_unique<TestSeamworkMgr>(vm.get());
        TestSeamworkMgr *m = mgr.get();  // also while it is destroyed
        // The raw pointer m is used because unique_ptr::reset clears mgr before it deletes the
        // object: a signal emitted by the destructor would find mgr null, while m still points to
        // the manager being destroyed.
        mgr->onChanged.connect([this, m] { changes.push_back(m->IsOn()); });
        mgr->noWindows.connect([this] { noWindows++; });
    }
    void TearDown() override
    {
        mgr.reset();
        vm.reset();
        service.reset();
        CnxResetAuthdPath();
        CuiHostModelTest::TearDown();
    }
    // The local daemon stand-in with these options.
    void UseDaemon(const std::string &options)
    {
        // May be called again within a test: the path set last is the one the next connection
        // uses. StartService relies on this to replace the daemon without a relay that SetUp
        // installed.
        Cnx_SetAuthdPath(ombrix::test::WriteLocalDaemon(daemonDir, options, "authdlog").c_str());
    }
    void StartService(const std::string &script)
    {
        service = std::make_unique<ConsoleService>(script);
        // The relay is set up once the socket accepts connections. A failed ASSERT returns from
        // this function alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
        // well.
        ASSERT_TRUE(RunUntil([&] { return service->Listening(); })) << service->Log();
        UseDaemon("--relay mks=" + service->socketPath);
    }
    void SetNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    std::string DialogText()
    {
        return dialogs.dialogs().empty() ? "" : std::string(dialogs.dialogs().back()->text.c_str());
    }

    ombrix::test::TempDir daemonDir;
    ombrix::test::TestDlgMgr dialogs;
    std::string cfgPath;
    std::string vmRoot;
    std::unique_ptr<SeamworkVM> vm;
    std::unique_ptr<TestSeamworkMgr> mgr;
    std::unique_ptr<ConsoleService> service;
    std::vector<bool> changes;
    int noWindows = 0;
};

// The service logs the number of encodings and then the encodings in hex, in the order sent. The
// first six are the same in both lists; turning both options off removes the last five here and
// puts 58424f78 at the end, so 11 become 7.
const char kDefaultEncodings[] =
    "SetEncodings 11 58424f70 58424f79 58424f6c 58424f6d 58424f6e 58424f6f 58424f6b 58424f01 "
    "58424f64 58424f65 58424f66";
const char kMacEncodings[] =
    "SetEncodings 7 58424f70 58424f79 58424f6c 58424f6d 58424f6e 58424f6f 58424f78";

// The encodings and the pixel format reach the service before its first update request is
// answered; the service's windows become the manager's.
TEST_F(CuiSeamworkMgrTest, OnSendsTheEncodingsAndThePixelFormatAndTakesTheWindows)
{
    // With hostBitsPerPixel and hostDepth both 0 the manager sends no pixel format at all, which
    // is why the first two cases expect none.
    struct Case {
        const char *name;
        bool sharedFramebuffer, cursor;
        uint8 bitsPerPixel, depth;
        const char *encodings;
        const char *pixelFormat;  // null: none is sent
    } cases[] = {
        {"defaults", true, true, 0, 0, kDefaultEncodings, nullptr},
        {"both options off", false, false, 0, 0, kMacEncodings, nullptr},
        {"a host format", true, true, 32, 24, kDefaultEncodings, "SetPixelFormat 32 24 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartService("windows"));
        // One manager serves all three cases, so what it recorded in the previous round is dropped
        // before it is turned on again.
        changes.clear();
        mgr->created.clear();
        mgr->SetUseSharedFramebuffer(c.sharedFramebuffer);
        mgr->SetUseCursor(c.cursor);
        mgr->hostBitsPerPixel = c.bitsPerPixel;
        mgr->hostDepth = c.depth;
        ombrix::test::LogCapture warnings;
        ASSERT_TRUE(mgr->On());
        // The change is signalled before On returns, without a turn of the loop.
        EXPECT_EQ(std::vector<bool>{true}, changes);
        // The second request follows the update that announced the windows.
        ASSERT_TRUE(RunUntil([&] { return service->Count("UpdateRequest 1 0 0 640 480\n") == 2; }))
            << service->Log() << warnings.text();
        std::string log = service->Log();
        EXPECT_NE(std::string::npos, log.find(std::string(c.encodings) + "\n")) << log;
        EXPECT_EQ(c.pixelFormat != nullptr, log.find("SetPixelFormat") != std::string::npos);
        if (c.pixelFormat != nullptr) {
            // The format has to come first: the service answers an update request in whatever
            // format is in force when it arrives.
            EXPECT_LT(log.find(c.pixelFormat), log.find("UpdateRequest")) << log;
        }
        EXPECT_EQ((std::vector<uint32>{7, 9}), mgr->created);
        EXPECT_EQ((std::vector<std::string>{"640x480 32 0"}), mgr->modes);
        mgr->modes.clear();
        mgr->Off();
        EXPECT_EQ((std::vector<bool>{true, false}), changes);
        EXPECT_EQ(0u, mgr->WindowCount());
        // Waits for the service to note the closed connection before it is destroyed, because its
        // log file goes with it.
        ASSERT_TRUE(RunUntil([&] { return service->Has("CLOSED"); }));
        service.reset();
    }
}

// The list itself, for front ends that read it.
TEST_F(CuiSeamworkMgrTest, TheEncodingListFollowsTheTwoOptions)
{
    // Read without a connection: the list is computed from the two options alone, so it can be
    // asked for while the mode is off.
    EXPECT_EQ(11u, mgr->GetVNCEncodings().size());
    mgr->SetUseSharedFramebuffer(false);
    mgr->SetUseCursor(false);
    std::vector<int32> mac = mgr->GetVNCEncodings();
    ASSERT_EQ(7u, mac.size());
    EXPECT_EQ(0x58424F78, mac.back());
}

TEST_F(CuiSeamworkMgrTest, OnWhileOnSendsNothingAndEmitsNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartService("none"));
    ASSERT_TRUE(mgr->On());
    // The opening exchange has to be over before the log is copied, or a late line of the first On
    // would look like traffic of the second.
    ASSERT_TRUE(RunUntil([&] { return service->Has("UpdateRequest"); }));
    ombrix::test::LogCapture log;
    std::string before = service->Log();
    // Being on already counts as success: the call returns true, and the unchanged log and the
    // single entry in changes show that it did nothing more.
    EXPECT_TRUE(mgr->On());
    EXPECT_TRUE(log.contains("On: This VM is already in seamwork, bailing out\n"));
    EXPECT_EQ(std::vector<bool>{true}, changes);
    EXPECT_EQ(before, service->Log());
}

TEST_F(CuiSeamworkMgrTest, AGuestWithoutWindowsIsReportedOnceAfterThreeSeconds)
{
    ASSERT_NO_FATAL_FAILURE(StartService("none"));
    ASSERT_TRUE(mgr->On());
    EXPECT_EQ(0, noWindows);
    // The three seconds pass in real time here. The report does not end the mode: IsOn is still
    // true afterwards.
    ASSERT_TRUE(RunUntil([&] { return noWindows > 0; }));
    EXPECT_EQ(1, noWindows);
    EXPECT_TRUE(mgr->IsOn());
}

// Windows arrive before the timer runs out: nothing is reported. The same update brings the
// keyboard lights, announced once, and frame-buffer areas, handed over as one damage region.
TEST_F(CuiSeamworkMgrTest, OneUpdateBringsWindowsLightsAndDamage)
{
    int ledChanges = 0;
    mgr->ledStateChanged.connect([&] { ledChanges++; });
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
    ASSERT_TRUE(mgr->On());
    // The damage is handed over at the end of the update, so once it is there the windows and the
    // lights of the same update have been taken in too.
    ASSERT_TRUE(RunUntil([&] { return !mgr->damages.empty(); }));
    EXPECT_EQ(2u, mgr->WindowCount());
    EXPECT_EQ(5u, mgr->GetLedState());
    EXPECT_EQ(1, ledChanges);
    // The two frame-buffer areas and the areas of the two windows that appeared.
    EXPECT_EQ(std::vector<std::string>{"1,2,310,220"}, mgr->damages);
    // Off deletes both windows, yet noWindows stays 0: the signal stands for a guest without
    // windows while the mode is on, not for the manager's own clearing.
    mgr->Off();
    EXPECT_EQ(0, noWindows);
}

TEST_F(CuiSeamworkMgrTest, AKilledServiceTurnsTheModeOffOnceAndDeletesEveryWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
    ASSERT_TRUE(mgr->On());
    // Waits for both windows first, so that the kill hits a running mode with something to delete.
    ASSERT_TRUE(RunUntil([&] { return mgr->WindowCount() == 2; }));
    ombrix::test::LogCapture log;
    service->Kill();
    // The manager learns of the death through its socket, so the loop has to run until the error
    // arrives; the mode is still on right after Kill.
    ASSERT_TRUE(RunUntil([&] { return !mgr->IsOn(); }));
    EXPECT_TRUE(log.contains("OnAsockError: Exiting seamwork due to asock error\n")) << log.text();
    EXPECT_EQ((std::vector<bool>{true, false}), changes);
    EXPECT_EQ((std::vector<uint32>{7, 9}), *mgr->deleted);
    EXPECT_EQ(0, noWindows);
}

// Whatever the service does wrong, the mode ends once and the next On starts afresh.
TEST_F(CuiSeamworkMgrTest, AServiceThatMisbehavesEndsTheModeOnce)
{
    // The warnings tell two paths apart: bytes that the decoder cannot read end the mode as a VNC
    // error, a connection that breaks off as an asock error. Both have to give the same single
    // change to off.
    struct Case {
        const char *script;
        const char *warning;
    } cases[] = {
        {"garbage", "OnVNCError: Exiting seamwork due to VNC error"},
        {"cut", "OnAsockError: Exiting seamwork due to asock error"},
        {"hangup", "OnAsockError: Exiting seamwork due to asock error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_NO_FATAL_FAILURE(StartService(c.script));
        changes.clear();
        ombrix::test::LogCapture log;
        // On itself succeeds in each case, because the trouble arrives later, through the loop.
        ASSERT_TRUE(mgr->On());
        ASSERT_TRUE(RunUntil([&] { return !mgr->IsOn(); }));
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
        EXPECT_EQ((std::vector<bool>{true, false}), changes);
        EXPECT_EQ(0u, mgr->WindowCount());
        service.reset();
    }
}

// A pixel format the decoder cannot express fails On after the connect: the connection is
// closed, not left reading while the mode is off.
TEST_F(CuiSeamworkMgrTest, AFailedPixelFormatClosesTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(StartService("none"));
    // 7 bits per pixel is the format that the decoder refuses; 0 would skip the format altogether
    // and On would succeed.
    mgr->hostBitsPerPixel = 7;
    mgr->hostDepth = 7;
    ombrix::test::LogCapture log;
    EXPECT_FALSE(mgr->On());
    EXPECT_TRUE(
        log.contains("SendVNCSetPixelFormat failed unexpectedly in cui::SeamworkMgr::On\n"));
    EXPECT_FALSE(mgr->IsOn());
    // No change is signalled, since the mode was not reached. A VM that cannot enter is treated
    // differently: there a change to off is emitted although the mode was off before.
    EXPECT_TRUE(changes.empty());
    // The connection was already open when the format failed, so the service sees it close, but it
    // sees no SetPixelFormat.
    ASSERT_TRUE(RunUntil([&] { return service->Has("CLOSED"); })) << service->Log();
    EXPECT_FALSE(service->Has("SetPixelFormat"));
}

TEST_F(CuiSeamworkMgrTest, TenFailedAttemptsLeaveTheModeOff)
{
    // The daemon closes the connection at its greeting, so every attempt fails before the console
    // service would be reached; none is started here.
    UseDaemon("--greeting-fault close");
    ombrix::test::LogCapture log;
    EXPECT_FALSE(mgr->On());
    for (unsigned attempt = 1; attempt <= 10; attempt++) {
        EXPECT_TRUE(log.contains("On: CreateConnection failed unexpectedly (attempt #" +
                                 std::to_string(attempt) + ")\n"))
            << attempt;
    }
    EXPECT_FALSE(log.contains("(attempt #11)"));
    // Ten sleeps for ten attempts: the manager sleeps after the last failure as well, not just
    // between two attempts.
    EXPECT_EQ(10u, sleeps);
    EXPECT_TRUE(changes.empty());
}

TEST_F(CuiSeamworkMgrTest, AnAuthServiceThatCannotBeStartedKeepsTheModeOff)
{
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
    // Both flags are needed for the refusal: the service is not installed, and the request to
    // start it fails. With authStarts true the same manager gets through, so the earlier failure
    // leaves nothing behind that would stop a later On.
    mgr->authInstalled = false;
    mgr->authStarts = false;
    ombrix::test::LogCapture log;
    EXPECT_FALSE(mgr->On());
    EXPECT_TRUE(log.contains("On: Unable to start the authd service, not going into seamwork\n"));
    EXPECT_TRUE(changes.empty());
    // Started on request, the service is reached.
    mgr->authStarts = true;
    EXPECT_TRUE(mgr->On());
    EXPECT_TRUE(RunUntil([&] { return service->Has("CONNECT"); }));
}

TEST_F(CuiSeamworkMgrTest, AVMThatCannotEnterIsToldWithoutAConnection)
{
    vm->canEnter = false;
    EXPECT_FALSE(mgr->On());
    // A false is emitted although the mode was not on, so a front end that has already shown the
    // mode can go back.
    EXPECT_EQ(std::vector<bool>{false}, changes);
    // An empty daemon log shows that no connection was tried: the VM is asked before the daemon.
    EXPECT_EQ("", ombrix::test::ReadFile(daemonDir.file("authdlog")));
}

TEST_F(CuiSeamworkMgrTest, TheModeEndsWhenTheVMStopsAllowingIt)
{
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
    ASSERT_TRUE(mgr->On());
    ASSERT_TRUE(RunUntil([&] { return mgr->WindowCount() == 2; }));
    vm->canEnter = false;
    // Handled inside the emit: the mode is off and the windows are deleted on the next lines
    // without a turn of the loop.
    vm->canEnterSeamworkChanged.emit();
    EXPECT_FALSE(mgr->IsOn());
    EXPECT_EQ((std::vector<uint32>{7, 9}), *mgr->deleted);
    // A second Off finds the mode off already and emits nothing, so changes keeps its two entries.
    mgr->Off();
    EXPECT_EQ((std::vector<bool>{true, false}), changes);
}

TEST_F(CuiSeamworkMgrTest, DestroyingTheManagerWhileOnClosesAndDeletesTheWindows)
{
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
    ASSERT_TRUE(mgr->On());
    ASSERT_TRUE(RunUntil([&] { return mgr->WindowCount() == 2; }));
    // A second owner for the list, because the destructor still writes into it and the test reads
    // it after the manager is gone.
    std::shared_ptr<std::vector<uint32>> deleted = mgr->deleted;
    mgr.reset();
    EXPECT_EQ((std::vector<uint32>{7, 9}), *deleted);
    EXPECT_EQ((std::vector<bool>{true, false}), changes);
    ASSERT_TRUE(RunUntil([&] { return service->Has("CLOSED"); }));
}

// A BIOS UUID whose hash has the given low bits.
std::string UuidWithHashBits(unsigned bits)
{
    // Appends 0, 1, 2 and so on until the low three bits of g_str_hash are the wanted ones. bits
    // has to be from 0 to 7: a larger value cannot equal a number masked with 7, and the search
    // would not end.
    for (int i = 0;; i++) {
        std::string text = "56 4d 12 34 56 78 9a bc-de f0 12 34 56 78 9a " + std::to_string(i);
        if ((g_str_hash(text.c_str()) & 7) == bits) {
            return text;
        }
    }
}

// A VM whose status back-end reads an in-process database the test writes as the VM process
// would; it has no guest back-end.
// Hands out a default application; the test registers the others.
class WindowAppsMgr : public cui::GuestAppMgr {
public:
    using cui::GuestAppMgr::CreateAndAddGuestApp;
    using cui::GuestAppMgr::GuestAppMgr;
    // Gives the window whose program is not registered something to show; the guest application
    // test reaches it with /usr/bin/other.
    cui::GuestApp *CreateDefaultGuestApp() override
    {
        return new cui::GuestApp(GetVM(), cui::GuestApp::GetDefaultURI(), "Default", {}, "", true,
                                 0);
    }
};

// A VM for tests without host services: status, pause state and guest system come from fields that
// the test sets, and dialogs go to the object it passes in. The dialogs have to outlive the VM,
// which keeps a plain pointer.
class SettingsVM : public cui::VM {
public:
    explicit SettingsVM(const std::string &path, ombrix::test::TestDlgMgr *dialogs)
        : cui::VM(path.c_str()), mDialogs(dialogs)
    {
    }
    // Null until the fixture fills status. The status object needs a pointer to the VM, so it
    // cannot be made before it.
    cui::VMStatus *GetStatus() override { return status.get(); }
    cui::DlgMgr *GetDlgMgr() override { return mDialogs; }
    bool GetIsPaused() override { return paused; }
    cui::GuestOSInfo GetGuestOS() override { return guestOS; }
    cui::GuestAppMgr *CreateGuestAppMgr() override { return new WindowAppsMgr(this); }

    std::unique_ptr<cui::VMStatusDUDO> status;
    bool paused = false;
    cui::GuestOSInfo guestOS;

private:
    ombrix::test::TestDlgMgr *mDialogs;
};

// Feeds a manager from an in-process database in place of a running VM. A value written with Set
// reaches the status object through the loop, so tests write first and then run db.RunUntil on the
// state they expect.
class CuiSeamworkMgrSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written before the VM and its status object exist, so it is there when they first read
        // the database.
        ASSERT_EQ(DUDO_S_OK, Set("rux/hwVersion", "7"));
        vm = std::make_unique<SettingsVM>(kVM, &dialogs);
        vm->status = std::make_unique<cui::VMStatusDUDO>(db.root, vm.get());
        mgr = std::make_unique<TestSeamworkMgr>(vm.get());
        mgr->bordersChanged.connect([this] { bordersChanged++; });
        Cnx_SetAuthdPath(ombrix::test::WriteLocalDaemon(daemonDir, "", "authdlog").c_str());
    }
    void TearDown() override
    {
        // The reverse of the order in SetUp, since the manager uses the VM.
        mgr.reset();
        vm.reset();
        CnxResetAuthdPath();
    }
    DudoRet Set(const std::string &rel, const std::string &value)
    {
        return db.Set(kVM + rel, value);
    }
    std::string DialogText()
    {
        return dialogs.dialogs().empty() ? "" : std::string(dialogs.dialogs().back()->text.c_str());
    }

    // Ends with a slash, so the names passed to Set start without one.
    const std::string kVM = "/vm/#seamwork/";
    ombrix::test::CuiTestDb db{true, MainPoll()};
    ombrix::test::TempDir daemonDir;
    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<SettingsVM> vm;
    std::unique_ptr<TestSeamworkMgr> mgr;
    int bordersChanged = 0;
};

TEST_F(CuiSeamworkMgrSettingsTest, TheBorderColourFollowsTheBiosUuidUnlessACustomOneIsSet)
{
    // The index is the low three bits of the UUID's hash, which is why the loop asks
    // UuidWithHashBits for a text for each of 0 to 7.
    const cui::Color table[8] = {{245, 102, 102}, {114, 159, 207}, {250, 181, 81},
                                 {175, 218, 133}, {182, 158, 180}, {162, 225, 242},
                                 {226, 185, 119}, {230, 101, 200}};
    for (unsigned bits = 0; bits < 8; bits++) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/uuid/bios", UuidWithHashBits(bits)));
        // The UUID alone is no border setting: a border setting makes the manager read again.
        int before = bordersChanged;
        // The value switches between 1 and 0 from one pass to the next, so each write changes the
        // setting and the manager reads the colour again. The UUID is written first so that this
        // reading finds it.
        ASSERT_EQ(DUDO_S_OK,
                  Set("rux/cfgState/val/seamwork/showBorders", bits % 2 == 0 ? "1" : "0"));
        ASSERT_TRUE(db.RunUntil([&] { return bordersChanged > before; }));
        EXPECT_EQ(bits % 2 == 0, mgr->GetShowBorders());
        EXPECT_EQ(table[bits], mgr->GetBorderColor()) << mgr->GetBorderColor().ToString().c_str();
    }
    // Every window is redrawn, in window order, when the settings are read again.
    DynBuf none = {};
    mgr->UpdateSeamworkWindowAdd(9, none, none);
    mgr->UpdateSeamworkWindowAdd(4, none, none);
    // The colour is stored before the switch that puts it in use. #102030 is 16, 32, 48 in
    // decimal.
    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/seamwork/customColor", "#102030"));
    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/seamwork/useCustomColor", "1"));
    ASSERT_TRUE(db.RunUntil([&] { return mgr->GetBorderColor() == cui::Color(16, 32, 48); }));
    ASSERT_GE(mgr->redrawn.size(), 2u);
    // The two writes may cause more than one round of redrawing, so the last two entries are
    // compared. The windows were added as 9 and 4 but are redrawn as 4 and 9, by id.
    EXPECT_EQ((std::vector<uint32>{4, 9}),
              std::vector<uint32>(mgr->redrawn.end() - 2, mgr->redrawn.end()));
    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/seamwork/showBadges", "1"));
    ASSERT_TRUE(db.RunUntil([&] { return mgr->GetShowBadges(); }));
}

// Moves points by (100, 200) and boxes by (1000, 2000); counts its own destruction.
class ShiftingConverter : public cui::SeamworkCoordinateConverting {
public:
    explicit ShiftingConverter(int *destroyed) : mDestroyed(destroyed) {}
    ~ShiftingConverter() override { (*mDestroyed)++; }
    void GuestToHostPoint(const int32 in[2], int32 out[2]) override
    {
        out[0] = in[0] + 100;
        out[1] = in[1] + 200;
    }
    void HostToGuestPoint(const int32 in[2], int32 out[2]) override
    {
        out[0] = in[0] - 100;
        out[1] = in[1] - 200;
    }
    void GuestToHostRect(const _Box &in, _Box &out) override { out = Moved(in, 1); }
    void HostToGuestRect(const _Box &in, _Box &out) override { out = Moved(in, -1); }

private:
    // Works on a copy and changes the four edges alone; the other fields of the box travel along
    // unchanged, as the byte comparison in the next test requires.
    static _Box Moved(_Box box, int sign)
    {
        box.x1 += sign * 1000;
        box.x2 += sign * 1000;
        box.y1 += sign * 2000;
        box.y2 += sign * 2000;
        return box;
    }
    int *mDestroyed;
};

TEST_F(CuiSeamworkMgrSettingsTest, CoordinatesAreTheConverterOrTheIdentity)
{
    int destroyed = 0;
    // Declared after destroyed, and therefore destroyed before it: the converter's destructor
    // still has a counter to write to.
    TestSeamworkMgr converting(vm.get(), new ShiftingConverter(&destroyed));
    _Box box;
    // memset also clears padding between the fields, which the memcmp below compares along with
    // them.
    memset(&box, 0, sizeof box);
    box.x1 = 1;
    box.y1 = 2;
    box.x2 = 30;
    box.y2 = 40;
    box.info.type = 7;
    box.info.ROPFill.rop = 0x11;
    box.info.ROPFill.color = 0x22;
    const int32 point[2] = {5, 6};
    struct Case {
        const char *name;
        cui::SeamworkMgr *mgr;
        int32 dx, dy, bx, by;
    } cases[] = {
        {"no converter", mgr.get(), 0, 0, 0, 0},
        {"a converter", &converting, 100, 200, 1000, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32 host[2], guest[2];
        // Guest to host and back again. With the converter the point 5, 6 becomes 105, 206 and the
        // box edge x1 goes from 1 to 1001; without one both stay as they are.
        c.mgr->GuestToHostPoint(point, host);
        c.mgr->HostToGuestPoint(host, guest);
        EXPECT_EQ(5 + c.dx, host[0]);
        EXPECT_EQ(6 + c.dy, host[1]);
        EXPECT_EQ(5, guest[0]);
        EXPECT_EQ(6, guest[1]);
        _Box hostBox = {}, guestBox = {};
        c.mgr->GuestToHostRect(box, hostBox);
        c.mgr->HostToGuestRect(hostBox, guestBox);
        EXPECT_EQ(1 + c.bx, hostBox.x1);
        EXPECT_EQ(40 + c.by, hostBox.y2);
        // The type and the fill values set above have to come back too, not just the edges.
        EXPECT_EQ(0, memcmp(&box, &guestBox, sizeof box)) << "the box comes back whole";
    }
    // Both managers are still alive here, so using the converter must not have deleted it.
    EXPECT_EQ(0, destroyed);
}

TEST_F(CuiSeamworkMgrSettingsTest, TheManagerDeletesItsConverter)
{
    int destroyed = 0;
    auto converting =
        std::make_unique<TestSeamworkMgr>(vm.get(), new ShiftingConverter(&destroyed));
    // The converter was passed as a plain pointer; the manager takes ownership and the caller must
    // not delete it.
    converting.reset();
    EXPECT_EQ(1, destroyed);
}

TEST_F(CuiSeamworkMgrSettingsTest, TheRefusalTextListsItsReasonsInOrder)
{
    const std::string reasons = "The virtual machine cannot enter Seamwork mode because:\n\n";
    const std::string team = "- It is in a team.\n";
    const std::string paused = "- It is currently paused.\n";
    const std::string resolution = "- The guest operating system's resolution cannot be changed.\n";
    const std::string oldWindows =
        "- Seamwork in a Windows guest requires Windows 2000 or later.\n";
    const std::string check =
        "Check that Seamwork is supported for this guest operating system "
        "and that the latest version of Ombrix Tools is installed.\n";
    // The reasons appear in a fixed order: team, old Windows, resolution, paused. The advice about
    // Ombrix Tools follows only when the resolution is the sole reason. The family is compared
    // without regard to case: "Windows" and "windows" both lead to the check of the version key,
    // where WINNT is too old and winXPPro is not.
    struct Case {
        const char *name;
        bool team, paused;
        const char *family, *key;
        std::string text;
    } cases[] = {
        // The resolution reason keeps the suggestion; every other clears it.
        {"resolution only", false, false, "linux", "other", reasons + resolution + "\n" + check},
        {"team and paused", true, true, "linux", "other",
         reasons + team + resolution + paused + "\n"},
        {"old windows", false, false, "Windows", "WINNT", reasons + oldWindows + resolution + "\n"},
        {"new windows", false, false, "windows", "winXPPro", reasons + resolution + "\n" + check},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/inVMTeam", c.team ? "1" : "0"));
        // The team flag comes through the database and needs turns of the loop, while the pause
        // state and guest system are plain fields that apply at once.
        ASSERT_TRUE(db.RunUntil([&] { return vm->GetStatus()->GetInVMTeam() == c.team; }));
        vm->paused = c.paused;
        vm->guestOS.family = c.family;
        vm->guestOS.key = c.key;
        mgr->ShowEnterSeamworkFailedMessage();
        EXPECT_EQ(c.text, DialogText());
    }
}

}  // namespace

// ---- key and pointer events, as the console service receives them ----

TEST_F(CuiSeamworkMgrTest, KeyAndPointerEventsReachTheServiceAsTheirBytes)
{
    ASSERT_NO_FATAL_FAILURE(StartService("none"));
    ASSERT_TRUE(mgr->On());
    // Events are sent once the opening exchange is done, so the service is ready to log them.
    ASSERT_TRUE(RunUntil([&] { return service->Has("UpdateRequest"); }));
    mgr->SendKeyEvent(0x1E, true);
    ASSERT_TRUE(RunUntil([&] { return service->Has("OBX "); })) << service->Log();
    // The 08 counts the eight bytes of the whole message; 1E is the key code passed in and the 01
    // after it says that the key is down.
    EXPECT_TRUE(service->Has("OBX 7F 00 00 08 00 1E 01 00\n")) << service->Log();

    // Positions are scaled so that the last pixel gives FFFF: 960 * 65535 / 1919 is 32784, or 8010
    // in hex, rounded down. Points outside are moved to the edge, and a screen one pixel wide
    // gives 0, where the divisor would be 0. The wheel counts steps of 120 rounded away from zero:
    // 1 gives 1, 121 gives 2, -241 gives -3. Buttons are bits: 1 and 3 make 05, 2 and 4 make 0A.
    struct Case {
        const char *name;
        uint16 width, height;
        int32 x, y;
        int16 wheel;
        bool b1, b2, b3, b4;
        const char *fields;  // bytes 4-11 and 20-23
    } cases[] = {
        {"last column and row", 1920, 1080, 1919, 1079, 0, false, false, false, false,
         "00 00 FF FF 00 00 FF FF 00 00 00 00"},
        {"origin", 1920, 1080, 0, 0, 0, false, false, false, false,
         "00 00 00 00 00 00 00 00 00 00 00 00"},
        {"middle", 1920, 1080, 960, 540, 0, false, false, false, false,
         "00 00 80 10 00 00 80 1D 00 00 00 00"},
        {"one pixel wide", 1, 1, 500, 7, 0, false, false, false, false,
         "00 00 00 00 00 00 00 00 00 00 00 00"},
        {"left of and above the screen", 1920, 1080, -5, -1, 0, false, false, false, false,
         "00 00 00 00 00 00 00 00 00 00 00 00"},
        {"right of and below the screen", 1920, 1080, 70000, 2000, 0, false, false, false, false,
         "00 00 FF FF 00 00 FF FF 00 00 00 00"},
        {"wheel 1", 1920, 1080, 0, 0, 1, false, false, false, false,
         "00 00 00 00 00 00 00 00 00 01 00 00"},
        {"wheel 120", 1920, 1080, 0, 0, 120, false, false, false, false,
         "00 00 00 00 00 00 00 00 00 01 00 00"},
        {"wheel 121", 1920, 1080, 0, 0, 121, false, false, false, false,
         "00 00 00 00 00 00 00 00 00 02 00 00"},
        {"wheel -1", 1920, 1080, 0, 0, -1, false, false, false, false,
         "00 00 00 00 00 00 00 00 FF FF 00 00"},
        {"wheel -240", 1920, 1080, 0, 0, -240, false, false, false, false,
         "00 00 00 00 00 00 00 00 FF FE 00 00"},
        {"wheel -241", 1920, 1080, 0, 0, -241, false, false, false, false,
         "00 00 00 00 00 00 00 00 FF FD 00 00"},
        {"buttons 1 and 3", 1920, 1080, 0, 0, 0, true, false, true, false,
         "00 00 00 00 00 00 00 00 00 00 00 05"},
        {"buttons 2 and 4", 1920, 1080, 0, 0, 0, false, true, false, true,
         "00 00 00 00 00 00 00 00 00 00 00 0A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mgr->SetDisplaySize(c.width, c.height);
        // Some cases expect the same line as an earlier one, so the count shows that this event
        // has arrived before the log is searched.
        size_t before = service->Count("OBX ");
        mgr->SendMouseEvent(c.x, c.y, c.wheel, c.b1, c.b2, c.b3, c.b4);
        ASSERT_TRUE(RunUntil([&] { return service->Count("OBX ") == before + 1; }));
        // fields holds twelve bytes of three characters each, the last without its space. The
        // first 24 characters are the eight position bytes; the fixed bytes 12 to 19 go between
        // them and the wheel and buttons. 0x18 is the length of the whole message, 24 bytes.
        std::string f = c.fields;
        std::string expected =
            "OBX 7F 01 00 18 " + f.substr(0, 24) + "00 00 00 01 00 00 00 01 " + f.substr(24) + "\n";
        EXPECT_TRUE(service->Has(expected)) << expected << service->Log();
    }
    mgr->Off();
}

// ---- the window stream and the window model, fed as the decoder would ----

int64 testNow = 0;

// A buffer holding text and its NUL, as the decoder hands it over.
class TextBuf {
public:
    // An empty text leaves the buffer at size 0, without even a NUL. With terminated false the
    // text ends at its last character.
    explicit TextBuf(const std::string &text = "", bool terminated = true)
    {
        DynBuf_Init(&buf);
        if (!text.empty()) {
            DynBuf_Append(&buf, text.c_str(), text.size() + (terminated ? 1 : 0));
        }
    }
    ~TextBuf() { DynBuf_Destroy(&buf); }
    DynBuf buf;
};

// Calls the manager's update functions directly, with no connection behind it. A test adds
// windows, sets their state, gives the z-order and then ends the update; the manager does its
// ordering on the host at that last step and records it in stackCalls. The window clock is
// testNow, which tests move by hand, while Poll timers still run in real time.
class CuiSeamworkWindowsTest : public CuiSeamworkMgrSettingsTest {
protected:
    void SetUp() override
    {
        CuiSeamworkMgrSettingsTest::SetUp();
        testNow = 1000000000;
        // currentTime is a static shared by all windows, so the old function is kept and put back
        // in TearDown. Otherwise later tests would see a clock that stands still.
        savedClock = cui::SeamworkWindow::currentTime;
        cui::SeamworkWindow::currentTime = [] { return testNow; };
        // Marks the mode as on without connecting, so that the updates are handled as in a running
        // mode.
        mgr->SetOnFlag(true);
        mgr->noWindows.connect([this] { noWindows++; });
    }
    void TearDown() override
    {
        // The base class goes first: it destroys the manager and its windows while the test clock
        // is still in place.
        CuiSeamworkMgrSettingsTest::TearDown();
        cui::SeamworkWindow::currentTime = savedClock;
    }
    // The new manager has no pending raises and no windows, but the handlers connected in SetUp
    // belonged to the old one: noWindows and bordersChanged no longer count after this.
    void FreshManager()
    {
        mgr = std::make_unique<TestSeamworkMgr>(vm.get());
        mgr->SetOnFlag(true);
    }
    // The path names the window and exec the program; each window added here belongs to
    // /usr/bin/app, which the guest application test registers under that name.
    void Add(uint32 id)
    {
        TextBuf path("/win/" + std::to_string(id)), exec("/usr/bin/app");
        mgr->UpdateSeamworkWindowAdd(id, path.buf, exec.buf);
    }
    // Makes ready windows that overlap: id 2 covers 20,0 to 120,50 and id 3 covers 30,0 to 130,50.
    // The calls made while they were first ordered are dropped, so a test sees just its own.
    void AddShown(std::initializer_list<uint32> ids)
    {
        for (uint32 id : ids) {
            Add(id);
            mgr->UpdateSeamworkWindowRect(id, (int32)id * 10, 0, 100, 50);
            mgr->UpdateSeamworkWindowDesktop(id, 0);
        }
        EndUpdate();
        mgr->stackCalls.clear();
    }
    void ZOrder(std::vector<uint32> ids)
    {
        // The ids go from the top window down. Nothing is restacked yet; that waits for
        // OnUpdateComplete.
        mgr->UpdateSeamworkZOrder(ids.data(), (uint32)ids.size());
    }
    // Ends the update with an empty damage region. The region belongs to the caller, who destroys
    // it after the call.
    void EndUpdate()
    {
        _Region *damage = Region_Create(nullptr, 0);
        mgr->OnUpdateComplete(damage);
        Region_Destroy(damage);
    }
    std::vector<uint32> HostStack() const { return {mgr->hostStack.begin(), mgr->hostStack.end()}; }
    static std::string Box(const _Box &b)
    {
        return std::to_string(b.x1) + "," + std::to_string(b.y1) + "," + std::to_string(b.x2) +
               "," + std::to_string(b.y2);
    }

    int64 (*savedClock)() = nullptr;
    int noWindows = 0;
};

TEST_F(CuiSeamworkWindowsTest, WindowsOfOneUpdateAreOrderedFrontNewestFirstThenRestacked)
{
    for (uint32 id : {1, 2, 3}) {
        Add(id);
    }
    ZOrder({2, 3, 1});
    EndUpdate();
    // Ordering 3, 2 and 1 to the front in turn leaves 1 on top. The z-order 2, 3, 1 is then built
    // from the bottom up: 3 goes above 1, then 2 above 3.
    EXPECT_EQ((std::vector<std::string>{"front 3", "front 2", "front 1", "above 3 1", "above 2 3",
                                        "restacked"}),
              mgr->stackCalls);
    EXPECT_EQ((std::vector<uint32>{2, 3, 1}), HostStack());
    EXPECT_TRUE(mgr->Find(1)->IsReady());
}

TEST_F(CuiSeamworkWindowsTest, AWindowAddedAndRemovedBeforeTheEndIsSkippedButRestacks)
{
    Add(4);
    // Four zeros mean that the guest's window is gone. It is deleted at once, so the end of the
    // update finds the id on its list of new windows but no window for it.
    mgr->UpdateSeamworkWindowRect(4, 0, 0, 0, 0);
    EXPECT_EQ(0u, mgr->WindowCount());
    EXPECT_EQ((std::vector<uint32>{4}), *mgr->deleted);
    EndUpdate();
    EXPECT_EQ((std::vector<std::string>{"restacked"}), mgr->stackCalls);
}

TEST_F(CuiSeamworkWindowsTest, ANewMinimizedWindowIsReadyButNotOrderedFront)
{
    Add(6);
    // State 1 is minimized. The window still becomes ready at the end of the update, so being
    // ready does not mean being shown.
    mgr->UpdateSeamworkWindowState(6, 1);
    EndUpdate();
    EXPECT_TRUE(mgr->Find(6)->IsReady());
    EXPECT_EQ((std::vector<std::string>{"restacked"}), mgr->stackCalls);
}

// Boxes come from the guest's values; the last window's removal while on is announced.
TEST_F(CuiSeamworkWindowsTest, RectanglesSaturateAndAllZeroRemovesTheWindow)
{
    // The right and bottom edges are sums that stop at the limits of int32: INT32_MAX - 1 + 100
    // gives INT32_MAX, and INT32_MIN - 1 stays INT32_MIN. The first case has three zeros and a
    // width of 1, and keeps its window: removal needs four zeros.
    struct Case {
        int32 x, y, w, h;
        const char *box;
    } cases[] = {
        {0, 0, 1, 0, "0,0,1,0"},
        {10, 20, 300, 200, "10,20,310,220"},
        {INT32_MAX - 1, INT32_MAX - 5, 100, 100, "2147483646,2147483642,2147483647,2147483647"},
        {INT32_MIN, INT32_MIN, -1, -1, "-2147483648,-2147483648,-2147483648,-2147483648"},
    };
    AddShown({5});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        mgr->UpdateSeamworkWindowRect(5, c.x, c.y, c.w, c.h);
        EXPECT_EQ(c.box, Box(mgr->Find(5)->GetRect()));
    }
    mgr->UpdateSeamworkWindowRect(99, 0, 0, 0, 0);  // unknown: nothing
    EXPECT_EQ(0, noWindows);
    mgr->UpdateSeamworkWindowRect(5, 0, 0, 0, 0);
    EXPECT_EQ(0u, mgr->WindowCount());
    // The manager is on and this was its last window, so the signal comes at once, not after the
    // timer of a fresh start.
    EXPECT_EQ(1, noWindows);
}

TEST_F(CuiSeamworkWindowsTest, DesktopMinusOneMakesTheWindowStickyAndKeepsItsDesktop)
{
    AddShown({5});
    TestSeamworkMgr::Window *w = mgr->Find(5);
    mgr->UpdateSeamworkWindowDesktop(5, 1);
    mgr->UpdateSeamworkWindowDesktop(5, -1);
    EXPECT_TRUE(w->IsSticky());
    // Makes 3 the active desktop. The window was put on desktop 1 but reports 3 as long as it is
    // sticky; a real desktop number then ends that.
    mgr->SetDesktopConfig({}, 3);
    EXPECT_EQ(3, w->GetDesktop());  // a sticky window follows the active desktop
    mgr->UpdateSeamworkWindowDesktop(5, 2);
    EXPECT_FALSE(w->IsSticky());
    EXPECT_EQ(2, w->GetDesktop());
}

TEST_F(CuiSeamworkWindowsTest, StateFiveMinimizesCancelsItsRaiseAndSetsTopmost)
{
    AddShown({3, 9});
    // 9 is on top of 3, so raising 3 cannot be done at once and stays pending.
    ZOrder({9, 3});
    EndUpdate();
    mgr->UpdateSeamworkWindowState(3, 2);  // focused
    mgr->RaiseWindows({3});
    ASSERT_EQ(1u, mgr->PendingRaises().size());
    // The state is a set of bits: 1 minimized, 2 focused, 4 topmost. 5 is 1 + 4, so the focus
    // given by 2 above is taken away in the same call.
    mgr->UpdateSeamworkWindowState(3, 5);
    TestSeamworkMgr::Window *w = mgr->Find(3);
    EXPECT_TRUE(w->IsMinimized());
    EXPECT_FALSE(w->IsFocused());
    EXPECT_TRUE(w->IsTopmost());
    EXPECT_TRUE(mgr->PendingRaises().empty());
}

TEST_F(CuiSeamworkWindowsTest, ZOrdersAndPendingRaises)
{
    // Windows that are unknown, minimized or topmost take no part in the stacking. In the first
    // case 7 is unknown and 9 minimized, which leaves 3 with no neighbour to go above. In the
    // second, 4 is topmost, so 9 and 3 count as the top two and match the raises; in the third, 8
    // lies over them, so the raises go on waiting.
    struct Case {
        const char *name;
        std::vector<uint32> known, minimized, topmost, pending, zorder;
        std::vector<std::string> calls;  // at the end of the update
        bool stillPending;
    } cases[] = {
        {"only one window takes part", {3, 9}, {9}, {}, {}, {7, 3, 9}, {"restacked"}, false},
        {"raise matched below an always-on-top window",
         {3, 4, 8, 9},
         {},
         {4},
         {3, 9},
         {4, 9, 3, 8},
         {"front 3", "front 9", "above 3 8", "above 9 3", "restacked"},
         false},
        {"raise blocked by another window",
         {3, 8, 9},
         {},
         {},
         {3, 9},
         {8, 9, 3},
         {"above 9 3", "above 8 9", "restacked"},
         true},
        {"a repeated window keeps its first place",
         {1, 2},
         {},
         {},
         {},
         {2, 1, 1},
         {"above 2 1", "restacked"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so that windows and pending raises of the last one play no
        // part.
        FreshManager();
        for (uint32 id : c.known) {
            Add(id);
        }
        for (uint32 id : c.minimized) {
            mgr->UpdateSeamworkWindowState(id, 1);
        }
        for (uint32 id : c.topmost) {
            mgr->UpdateSeamworkWindowState(id, 4);
        }
        // Takes the new windows through their first ordering with an empty z-order. No window is
        // known to be on top afterwards, so the raises below stay pending until the case's own
        // z-order arrives.
        ZOrder({});
        EndUpdate();
        mgr->stackCalls.clear();
        if (!c.pending.empty()) {
            mgr->RaiseWindows({c.pending.begin(), c.pending.end()});
            EXPECT_EQ(c.pending.size(), mgr->PendingRaises().size());
        }
        ZOrder(c.zorder);
        EndUpdate();
        EXPECT_EQ(c.calls, mgr->stackCalls);
        EXPECT_EQ(c.stillPending, !mgr->PendingRaises().empty());
    }
}

TEST_F(CuiSeamworkWindowsTest, RaisingTheTopWindowOrdersItFrontAtOnce)
{
    AddShown({1, 2});
    ZOrder({2, 1});
    EndUpdate();
    mgr->stackCalls.clear();
    // 2 is already the guest's top window, so there is nothing to wait for: it is ordered front
    // inside the call and no raise is recorded.
    mgr->RaiseWindows({2});
    EXPECT_EQ((std::vector<std::string>{"front 2", "restacked"}), mgr->stackCalls);
    EXPECT_TRUE(mgr->PendingRaises().empty());
}

TEST_F(CuiSeamworkWindowsTest, RaisesTheGuestDoesNotHonourAreForgottenAfterFiveSeconds)
{
    AddShown({1, 2});
    ZOrder({1, 2});
    EndUpdate();
    mgr->RaiseWindows({2});
    ASSERT_EQ(1u, mgr->PendingRaises().size());
    // Runs the loop in real time until the timer drops the raise; testNow has no part in it.
    ASSERT_TRUE(db.RunUntil([&] { return mgr->PendingRaises().empty(); }));
    mgr->stackCalls.clear();
    ZOrder({2, 1});  // too late: no raise is matched any more
    EndUpdate();
    // 2 is on top as was asked, but without a pending raise this is an ordinary restacking, with
    // no "front 2".
    EXPECT_EQ((std::vector<std::string>{"above 2 1", "restacked"}), mgr->stackCalls);
}

// Damage goes to the top window first; a lower window gets only what lies outside it.
TEST_F(CuiSeamworkWindowsTest, DamageIsHandedOutFromTheTopDown)
{
    AddShown({1, 2});  // 1 at 10,0-110,50; 2 at 20,0-120,50
    ZOrder({2, 1});
    EndUpdate();
    _Region *damage = Region_Create(nullptr, 0);
    _Box box = {};
    box.x1 = 0;
    box.y1 = 0;
    box.x2 = 200;
    box.y2 = 10;
    Region_OpRect(damage, damage, &box, Region_Union);
    mgr->damageParts.clear();
    mgr->OnUpdateComplete(damage);
    // The damage runs from 0 to 200. Window 2 is on top and takes 20 to 120; of window 1, from 10
    // to 110, just 10 to 20 is left uncovered.
    EXPECT_EQ((std::vector<std::string>{"2:20,0,120,10", "1:10,0,20,10"}), mgr->damageParts);
    EXPECT_EQ("0,0,200,10", Box(damage->extents));  // what lies on no window stays
    // What remains is 0 to 10 and 120 to 200: two rectangles whose extents still span the whole
    // width. The region passed in is changed by the call.
    EXPECT_EQ(2, Region_NumRects(damage));
    Region_Destroy(damage);
}

TEST_F(CuiSeamworkWindowsTest, WhenOneOfTwoDraggedWindowsStopsBothLoseTheFlag)
{
    AddShown({1, 2, 3});
    TestSeamworkMgr::Window *one = mgr->Find(1), *two = mgr->Find(2);
    one->SetDragging(true);
    two->SetDragging(true);
    // Window 1 now covers 15 to 115, which overlaps window 3 at 30 to 130.
    mgr->UpdateSeamworkWindowRect(1, 15, 0, 100, 50);  // same size: a move
    EXPECT_EQ(2u, mgr->DraggingCount());
    // Far past the move timeout, so the block on window 3 comes from lying in the region of the
    // drag, not from a recent move.
    testNow += 10 * cui::SeamworkWindow::WINDOW_UPDATE_MOVE_TIMEOUT;
    EXPECT_TRUE(mgr->Find(3)->GetBlockUpdate());  // lies under the moved window
    one->SetDragging(false);
    EXPECT_FALSE(one->IsDragging());
    EXPECT_FALSE(two->IsDragging());
    EXPECT_EQ(0u, mgr->DraggingCount());
    // The end of a move holds updates back a little longer as well; this lets that time pass
    // before all three are expected to be free.
    testNow += 10 * cui::SeamworkWindow::WINDOW_UPDATE_MOVE_TIMEOUT;
    for (uint32 id : {1u, 2u, 3u}) {
        EXPECT_FALSE(mgr->Find(id)->GetBlockUpdate()) << id;
    }
}

TEST_F(CuiSeamworkWindowsTest, AWindowTheGuestMovesDuringAnotherDragIsDraggedWithIt)
{
    AddShown({1, 2});
    mgr->Find(1)->SetDragging(true);
    mgr->UpdateSeamworkWindowRect(1, 12, 0, 100, 50);
    // Nobody marked window 2 as dragged. The guest moved it while window 1 was being dragged, and
    // that alone gives it the flag.
    mgr->UpdateSeamworkWindowRect(2, 30, 0, 100, 50);
    EXPECT_TRUE(mgr->Find(2)->IsDragging());
    EXPECT_EQ(2u, mgr->DraggingCount());
}

TEST_F(CuiSeamworkWindowsTest, ATitleWithBadBytesKeepsTheOldOne)
{
    AddShown({1});
    // C3 starts a two-byte UTF-8 character, but 28 cannot be its second byte. The empty buffer has
    // no NUL and counts as invalid too.
    TextBuf good("Editor"), bad("Ed\xC3\x28it"), empty;
    mgr->UpdateSeamworkWindowTitle(1, good.buf);
    EXPECT_EQ("Editor", std::string(mgr->Find(1)->title.c_str()));
    for (TextBuf *b : {&bad, &empty}) {
        ombrix::test::LogCapture warnings;
        mgr->UpdateSeamworkWindowTitle(1, b->buf);
        EXPECT_TRUE(warnings.contains("UpdateSeamworkWindowTitle: Got invalid UTF-8 data"))
            << warnings.text();
        EXPECT_EQ("Editor", std::string(mgr->Find(1)->title.c_str()));
    }
}

TEST_F(CuiSeamworkWindowsTest, TwoDesktopSwitchesWithinTheRefreshTimeRedrawOnce)
{
    AddShown({1, 2});
    int changed = 0;
    mgr->activeDesktopChanged.connect([&] { changed++; });
    mgr->redrawn.clear();
    mgr->SetActiveDesktop(2);
    testNow += 100000;
    // The same desktop again still signals and sets a new switch time, but the redraw is put off
    // and the two calls share it.
    mgr->SetActiveDesktop(2);
    EXPECT_EQ(2, changed);
    EXPECT_EQ(testNow, mgr->GetLastDesktopSwitchTime());
    EXPECT_TRUE(mgr->redrawn.empty());
    // A marker due after any refresh of either call.
    bool marker = false;
    // Poll timers run in real time, so moving testNow would not bring the refresh. When the marker
    // has run, a second refresh would have shown up in redrawn as well.
    Poll_CB_RTime([](void *done) { *static_cast<bool *>(done) = true; }, &marker, 450000, FALSE,
                  nullptr);
    ASSERT_TRUE(db.RunUntil([&] { return marker; }));
    EXPECT_EQ((std::vector<uint32>{1, 2}), mgr->redrawn);
    // Sets the active desktop along with the configuration without emitting activeDesktopChanged,
    // so the count stays at 2.
    mgr->SetDesktopConfig({}, 3);
    EXPECT_EQ(3, mgr->GetActiveDesktop());
    EXPECT_EQ(2, changed);
}

TEST_F(CuiSeamworkWindowsTest, EndingTheModeForgetsThePendingRaises)
{
    AddShown({1, 2});
    ZOrder({1, 2});
    EndUpdate();
    mgr->RaiseWindows({2});
    mgr->SetActiveDesktop(1);
    // Called with a raise and a desktop refresh both still waiting on timers; neither may act on
    // windows that are now gone.
    mgr->Off();
    EXPECT_TRUE(mgr->PendingRaises().empty());
    EXPECT_EQ(0u, mgr->WindowCount());
}

// ---- one window's model ----

TEST_F(CuiSeamworkWindowsTest, AWindowGetsItsGuestApplicationOrTheDefaultOne)
{
    // The cast holds because SettingsVM::CreateGuestAppMgr makes a WindowAppsMgr. The application
    // is registered before the window is added, so the window finds it by its program path.
    auto *apps = static_cast<WindowAppsMgr *>(vm->GetGuestAppMgr());
    cui::GuestApp *known = apps->CreateAndAddGuestApp("/usr/bin/app", "App", {}, "", true, 0);
    Add(1);
    EXPECT_EQ(known, mgr->Find(1)->GetGuestApp());
    // A VM without a guest aspect cannot ask for another application.
    TextBuf path("/win/2"), exec("/usr/bin/other");
    mgr->UpdateSeamworkWindowAdd(2, path.buf, exec.buf);
    ASSERT_NE(nullptr, mgr->Find(2)->GetGuestApp());
    EXPECT_TRUE(mgr->Find(2)->GetGuestApp()->IsDefault());
}

TEST_F(CuiSeamworkWindowsTest, ANewWindowKnowsNothingYet)
{
    // Made directly on the stack, so the manager does not list this window; it serves to look at
    // one window's state by itself.
    TestSeamworkMgr::Window w(mgr.get(), 8);
    bool value = true;
    EXPECT_EQ(-1, w.GetType());
    EXPECT_EQ(-1, w.GetDesktop());
    // The return value tells whether the attribute is known. When it is not, the output is left
    // alone, as the true set above shows.
    EXPECT_FALSE(w.GetAttribute(0, &value));
    EXPECT_TRUE(value);
    EXPECT_EQ(cui::SeamworkWindow::NONE, w.GetLastDragType());
    EXPECT_FALSE(w.IsReady());
    int ready = 0;
    w.ready.connect([&] { ready++; });
    w.MarkReady();
    // The signal is given once: marking a ready window again emits nothing.
    w.MarkReady();
    EXPECT_EQ(1, ready);
}

TEST_F(CuiSeamworkWindowsTest, AttributesOutsideTheRangeAreIgnoredAndOthersAlwaysSignal)
{
    TestSeamworkMgr::Window w(mgr.get(), 8);
    std::vector<std::string> signals;
    w.attributeWillChange.connect([&](int a, bool v) {
        signals.push_back("will " + std::to_string(a) + " " + std::to_string(v));
    });
    w.attributeChanged.connect([&](int a, bool v) {
        signals.push_back("did " + std::to_string(a) + " " + std::to_string(v));
    });
    // 27 and -1 lie outside the range and are dropped before either signal.
    w.SetAttribute(27, true);
    w.SetAttribute(-1, true);
    EXPECT_TRUE(signals.empty());
    w.SetAttribute(5, false);
    // The same value a second time is signalled again; the window does not compare it with the old
    // one. Each change gives "will" before "did".
    w.SetAttribute(5, false);
    EXPECT_EQ((std::vector<std::string>{"will 5 0", "did 5 0", "will 5 0", "did 5 0"}), signals);
    bool value = true;
    // Known and false are two things: the call returns true because the attribute has been set,
    // and value carries the false.
    EXPECT_TRUE(w.GetAttribute(5, &value));
    EXPECT_FALSE(value);
    EXPECT_FALSE(w.GetAttribute(27, &value));
}

TEST_F(CuiSeamworkWindowsTest, DragTypesFollowTheRectanglesOfADrag)
{
    TestSeamworkMgr::Window w(mgr.get(), 8);
    // Every box starts at y 0. The parameter w is the width and hides the window of the same name
    // inside the lambda.
    auto rect = [](int32 x, int32 w, int32 h) {
        _Box b = {};
        b.x1 = x;
        b.x2 = x + w;
        b.y2 = h;
        return b;
    };
    w.SetRect(rect(0, 100, 50));
    w.SetRect(rect(5, 100, 50));
    EXPECT_EQ(cui::SeamworkWindow::NONE, w.GetLastDragType());  // not dragging
    // The type comes from the size: an unchanged size is a move, a changed one a resize, even if
    // the window did both before. The first step repeats the box that is already set and still
    // counts as a move. Stopping the drag puts the type back to NONE.
    struct Step {
        const char *name;
        bool dragging;
        _Box box;
        cui::SeamworkWindow::DragType type;
    } steps[] = {
        {"start", true, rect(5, 100, 50), cui::SeamworkWindow::MOVE},
        {"move", true, rect(9, 100, 50), cui::SeamworkWindow::MOVE},
        {"resize", true, rect(9, 120, 50), cui::SeamworkWindow::RESIZE},
        {"move again", true, rect(20, 120, 50), cui::SeamworkWindow::MOVE},
        {"stop", false, rect(20, 120, 50), cui::SeamworkWindow::NONE},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        w.SetDragging(s.dragging);
        w.SetRect(s.box);
        EXPECT_EQ(s.type, w.GetLastDragType());
    }
    int changed = 0;
    w.draggingChanged.connect([&] { changed++; });
    // The drag has ended already, so there is no change to signal.
    w.SetDragging(false);
    EXPECT_EQ(0, changed);
}

// Which reason holds updates back, in the order the checks run.
TEST_F(CuiSeamworkWindowsTest, UpdatesAreHeldBackForTheirReasons)
{
    const int64 MOVE = cui::SeamworkWindow::WINDOW_UPDATE_MOVE_TIMEOUT;
    const int64 MINIMIZE = cui::SeamworkWindow::WINDOW_UPDATE_MINIMIZE_TIMEOUT;
    // Each timed reason is tried on both sides of its limit: one microsecond before it updates are
    // blocked, at the limit they pass. A drag blocks only for its moves: while resizing, updates
    // go through at once. Setting the sticky flag makes the window follow the active desktop, so
    // the desktop 4 stored before no longer blocks it.
    struct Case {
        const char *name;
        std::function<void(cui::SeamworkWindow &)> setup;
        int64 later;  // microseconds after the setup
        bool blocked;
    } cases[] = {
        {"nothing", [](cui::SeamworkWindow &) {}, 0, false},
        {"minimized", [](cui::SeamworkWindow &w) { w.SetMinimized(true); }, 0, true},
        {"on another desktop", [](cui::SeamworkWindow &w) { w.SetDesktop(4); }, 0, true},
        {"sticky on another desktop",
         [](cui::SeamworkWindow &w) {
             w.SetDesktop(4);
             w.SetSticky(true);
         },
         0, false},
        {"minimize attempt just now",
         [](cui::SeamworkWindow &w) { w.SetLastMinimizeAttemptTime(testNow); }, MINIMIZE - 1, true},
        {"minimize attempt long ago",
         [](cui::SeamworkWindow &w) { w.SetLastMinimizeAttemptTime(testNow); }, MINIMIZE, false},
        {"a move drag just ended",
         [](cui::SeamworkWindow &w) {
             w.SetDragging(true);
             w.RecordMove();
             w.SetDragging(false);
         },
         MOVE - 1, true},
        {"a move drag ended long ago",
         [](cui::SeamworkWindow &w) {
             w.SetDragging(true);
             w.RecordMove();
             w.SetDragging(false);
         },
         MOVE, false},
        {"moving",
         [](cui::SeamworkWindow &w) {
             w.SetDragging(true);
             w.RecordMove();
         },
         MOVE - 1, true},
        {"dragging, last move long ago",
         [](cui::SeamworkWindow &w) {
             w.SetDragging(true);
             w.RecordMove();
         },
         MOVE, false},
        {"resizing",
         [](cui::SeamworkWindow &w) {
             w.SetDragging(true);
             _Box b = {};
             b.x2 = 7;
             w.SetRect(b);
         },
         0, false},
        {"under a dragged window",
         [](cui::SeamworkWindow &w) { w.SetIntersectsDragMoveRegion(true); }, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the active desktop and the window's on the same number, so that a block can come
        // just from what the case sets up.
        mgr->SetDesktopConfig({}, 0);
        TestSeamworkMgr::Window w(mgr.get(), 8);
        w.SetDesktop(0);
        c.setup(w);
        testNow += c.later;
        EXPECT_EQ(c.blocked, w.GetBlockUpdate());
        // Ends a drag that the setup left running, while the window still exists; the manager
        // keeps count of dragged windows across the cases.
        w.PrepareForRemoval();
    }
    // Just after a desktop switch every window waits.
    TestSeamworkMgr::Window w(mgr.get(), 8);
    // The window sits on the desktop that becomes active, so the time since the switch is the sole
    // reason to wait.
    w.SetDesktop(2);
    mgr->SetActiveDesktop(2);
    testNow += cui::SeamworkWindow::WINDOW_UPDATE_DESKTOP_SWITCH_TIMEOUT - 1;
    EXPECT_TRUE(w.GetBlockUpdate());
    testNow += 1;
    EXPECT_FALSE(w.GetBlockUpdate());
}

TEST_F(CuiSeamworkWindowsTest, DamageOnACornerEdgeCountsAsAMoveStep)
{
    TestSeamworkMgr::Window w(mgr.get(), 8);
    _Box rect = {};
    rect.x1 = 10;
    rect.y1 = 10;
    rect.x2 = 50;
    rect.y2 = 40;
    w.SetRect(rect);
    w.SetDragging(true);
    _Box touching = {};
    // Starts exactly at the window's lower right corner, 50,40. Sharing that one corner is enough;
    // the other box starts one pixel further right and does not count.
    touching.x1 = 50;
    touching.y1 = 40;
    touching.x2 = 60;
    touching.y2 = 45;
    _Box apart = touching;
    apart.x1 = 51;
    struct Case {
        const char *name;
        _Box damage;
        cui::SeamworkWindow::DragType type;
    } cases[] = {{"apart", apart, cui::SeamworkWindow::NONE},
                 {"touching the corner", touching, cui::SeamworkWindow::MOVE}};
    // The box that lies apart has to come first: once a move is recorded the type stays MOVE, and
    // the other case could not show NONE.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        _Region *damage = Region_Create(&c.damage, 0);
        w.CheckDragMove(damage);
        Region_Destroy(damage);
        EXPECT_EQ(c.type, w.GetLastDragType());
    }
    // The move step's timer asks for a redraw 600 ms later.
    mgr->redrawn.clear();
    ASSERT_TRUE(db.RunUntil([&] { return !mgr->redrawn.empty(); }));
    // The window leaves the stack next, so its drag is ended while the manager can still be told.
    w.PrepareForRemoval();
}

TEST_F(CuiSeamworkWindowsTest, PreparingForRemovalDropsShapeDragAndFocus)
{
    TestSeamworkMgr::Window w(mgr.get(), 8);
    _Box box = {0, 0, 5, 5, {}};
    _Region *shape = Region_Create(&box, 0);
    w.SetRegion(shape);
    // The caller destroys its region right after SetRegion, so the window has to work with a copy
    // of its own.
    Region_Destroy(shape);
    w.SetDragging(true);
    w.SetFocused(true);
    int dragging = 0, focused = 0;
    // Connected after the flags were set, so each counter sees just the one change made by the
    // removal.
    w.draggingChanged.connect([&] { dragging++; });
    w.focusedChanged.connect([&] { focused++; });
    w.PrepareForRemoval();
    EXPECT_EQ(nullptr, w.GetRegion());
    EXPECT_FALSE(w.IsDragging());
    EXPECT_FALSE(w.IsFocused());
    EXPECT_EQ(1, dragging);
    EXPECT_EQ(1, focused);
}

// The badge stays inside every window wider than itself.
TEST_F(CuiSeamworkWindowsTest, TheBadgeStaysInsideTheWindow)
{
    // In the narrow window the badge is centred: (150 - 40) / 2 is 55. The y is 5 below the top of
    // the shape, or of the window without one: 8 + 5 is 13. The last two cases are pulled back
    // inside: a shape that runs past the right edge gives 300 - 40 = 260, and a badge of 200 on a
    // shape of 100 would start at -40 and is put at 0.
    struct Case {
        const char *name;
        int32 width;
        _Box shape;  // x2 == 0: no shape
        int badgeWidth;
        int x, y;
    } cases[] = {
        {"narrow window: centred", 150, {}, 40, 55, 5},
        {"wide window", 600, {}, 40, 440, 5},
        {"shape narrower than the window", 600, {30, 8, 330, 100, {}}, 40, 150, 13},
        {"shape beyond the right edge", 300, {250, 0, 900, 10, {}}, 40, 260, 5},
        {"badge wider than the shape", 300, {10, 0, 110, 10, {}}, 200, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestSeamworkMgr::Window w(mgr.get(), 8);
        _Box rect = {};
        rect.x2 = c.width;
        rect.y2 = 300;
        w.SetRect(rect);
        if (c.shape.x2 != 0) {
            _Box shapeBox = c.shape;
            _Region *shape = Region_Create(&shapeBox, 0);
            w.SetRegion(shape);
            Region_Destroy(shape);
        }
        int x = -1, y = -1;
        w.GetBadgePosition(c.badgeWidth, &x, &y);
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
        // Checked for each case apart from the exact position. It can hold because no badge in the
        // table is wider than its window.
        EXPECT_GE(x, 0);
        EXPECT_LE(x + c.badgeWidth, c.width);
        w.PrepareForRemoval();
    }
}

// A whole update from the service: new windows ordered front newest first, then restacked.
TEST_F(CuiSeamworkMgrTest, AnUpdateOfTheServiceBuildsTheWindowModel)
{
    ASSERT_NO_FATAL_FAILURE(StartService("stack"));
    ASSERT_TRUE(mgr->On());
    // The second request goes out after the first update has been handled, so the whole model is
    // in place by then.
    ASSERT_TRUE(RunUntil([&] { return service->Count("UpdateRequest") == 2; })) << service->Log();
    EXPECT_EQ((std::vector<uint32>{1, 2, 3, 4}), mgr->created);
    // 4 is created and removed within the same update, which leaves three windows and no "front
    // 4".
    EXPECT_EQ((std::vector<uint32>{4}), *mgr->deleted);
    ASSERT_EQ(3u, mgr->WindowCount());
    // 3 is minimized: never ordered front, left out of the restacking.
    EXPECT_EQ((std::vector<std::string>{"front 2", "front 1", "above 2 1", "restacked"}),
              mgr->stackCalls);
    EXPECT_EQ("Notes", std::string(mgr->Find(1)->title.c_str()));
    EXPECT_TRUE(mgr->Find(3)->IsMinimized());
    EXPECT_TRUE(mgr->Find(3)->IsTopmost());
    EXPECT_TRUE(mgr->Find(2)->IsSticky());
    EXPECT_EQ("20,0,120,100", std::to_string(mgr->Find(2)->GetRect().x1) + "," +
                                  std::to_string(mgr->Find(2)->GetRect().y1) + "," +
                                  std::to_string(mgr->Find(2)->GetRect().x2) + "," +
                                  std::to_string(mgr->Find(2)->GetRect().y2));
    mgr->Off();
}

// A guest without the global offset cannot take a display left of the origin; the user hears
// it once, and only when asked to be told.
TEST_F(CuiSeamworkWindowsTest, ATopologyTheToolsCannotTakeIsRefusedAndToldOnce)
{
    vm->guestOS.multimonSupported = true;
    // One display starts at x -1280. Without a global offset the guest cannot place it, but the
    // first case has the same display alone and passes: the check concerns topologies of more than
    // one.
    const std::vector<cui::Rect> leftOfOrigin = {{-1280, 0, 0, 1024}, {0, 0, 1920, 1080}};
    struct Case {
        const char *name;
        std::vector<cui::Rect> topology;
        bool can;
    } cases[] = {
        {"one display", {{-1280, 0, 0, 1024}}, true},
        {"two displays right of the origin", {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}, true},
        {"a display left of the origin", leftOfOrigin, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.can, mgr->CanGuestSetTopology(c.topology, false));
        EXPECT_EQ(!c.can, log.contains("CanGuestSetTopology: IsToolsUpgradeNeededForTopology is "
                                       "true, falling back to single-monitor mode"));
        // The VM is not powered on, so the question of a power-off is answered early and no
        // topology here needs one.
        EXPECT_TRUE(log.contains("IsPowerOffNeededForTopology: VM is not powered on"));
        EXPECT_TRUE(mgr->CanGuestSetTopologyWithoutPowerOff(c.topology));
    }
    EXPECT_TRUE(dialogs.dialogs().empty());  // showMessage false used nothing up
    // The first refusal that is allowed to show a message uses up the one warning; the same call
    // below is refused again but adds no dialog.
    EXPECT_FALSE(mgr->CanGuestSetTopology(leftOfOrigin, true));
    ASSERT_EQ(1u, dialogs.dialogs().size());
    EXPECT_EQ("warning", dialogs.dialogs()[0]->kind);
    EXPECT_EQ(0u, DialogText().find("To use multiple displays in Seamwork mode, Ombrix Tools"))
        << DialogText();
    EXPECT_FALSE(mgr->CanGuestSetTopology(leftOfOrigin, true));
    EXPECT_EQ(1u, dialogs.dialogs().size());
    vm->guestOS.multimonSupported = false;  // a guest of one display takes any topology
    EXPECT_TRUE(mgr->CanGuestSetTopology(leftOfOrigin, true));
}
