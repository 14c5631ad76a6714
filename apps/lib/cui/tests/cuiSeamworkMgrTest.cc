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
#include "cuiHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiTestSeamworkMgr.h"
#include "cuiVM.h"
#include "cuiTestDb.h"
#include "cuiVMStatus.h"
#include "cuiVMStatusDUDO.h"
#include "logCapture.h"

namespace {

using ombrix::test::TestSeamworkMgr;

class SeamworkVM : public cui::VM {
public:
    using cui::VM::VM;
    bool CanEnterSeamwork() override { return canEnter; }
    bool GetIsPaused() override { return paused; }

    bool canEnter = true;
    bool paused = false;
};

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
            _exit(127);
        }
    }
    ~ConsoleService()
    {
        Kill();
        unlink(socketPath.c_str());
        unlink(logPath.c_str());
        rmdir(dir.c_str());
    }
    bool Listening() { return Log().find("LISTENING") != std::string::npos; }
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
        signal(SIGPIPE, SIG_IGN);
        sleeps = 0;
        cui::SeamworkMgr::sleepBetweenAttempts = [](unsigned) { sleeps++; };
        UseDaemon("");
        std::string name = "vm1";
        cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<SeamworkVM>(params);
        mgr = std::make_unique<TestSeamworkMgr>(vm.get());
        TestSeamworkMgr *m = mgr.get();  // also while it is destroyed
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
        Cnx_SetAuthdPath(ombrix::test::WriteLocalDaemon(daemonDir, options, "authdlog").c_str());
    }
    void StartService(const std::string &script)
    {
        service = std::make_unique<ConsoleService>(script);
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

const char kDefaultEncodings[] =
    "SetEncodings 11 58424f70 58424f79 58424f6c 58424f6d 58424f6e 58424f6f 58424f6b 58424f01 "
    "58424f64 58424f65 58424f66";
const char kMacEncodings[] =
    "SetEncodings 7 58424f70 58424f79 58424f6c 58424f6d 58424f6e 58424f6f 58424f78";

// The encodings and the pixel format reach the service before its first update request is
// answered; the service's windows become the manager's.
TEST_F(CuiSeamworkMgrTest, OnSendsTheEncodingsAndThePixelFormatAndTakesTheWindows)
{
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
        changes.clear();
        mgr->created.clear();
        mgr->SetUseSharedFramebuffer(c.sharedFramebuffer);
        mgr->SetUseCursor(c.cursor);
        mgr->hostBitsPerPixel = c.bitsPerPixel;
        mgr->hostDepth = c.depth;
        ombrix::test::LogCapture warnings;
        ASSERT_TRUE(mgr->On());
        EXPECT_EQ(std::vector<bool>{true}, changes);
        // The second request follows the update that announced the windows.
        ASSERT_TRUE(RunUntil([&] { return service->Count("UpdateRequest 1 0 0 640 480\n") == 2; }))
            << service->Log() << warnings.text();
        std::string log = service->Log();
        EXPECT_NE(std::string::npos, log.find(std::string(c.encodings) + "\n")) << log;
        EXPECT_EQ(c.pixelFormat != nullptr, log.find("SetPixelFormat") != std::string::npos);
        if (c.pixelFormat != nullptr) {
            EXPECT_LT(log.find(c.pixelFormat), log.find("UpdateRequest")) << log;
        }
        EXPECT_EQ((std::vector<uint32>{7, 9}), mgr->created);
        EXPECT_EQ((std::vector<std::string>{"640x480 32 0"}), mgr->modes);
        mgr->modes.clear();
        mgr->Off();
        EXPECT_EQ((std::vector<bool>{true, false}), changes);
        EXPECT_EQ(0u, mgr->WindowCount());
        ASSERT_TRUE(RunUntil([&] { return service->Has("CLOSED"); }));
        service.reset();
    }
}

// The list itself, for front ends that read it.
TEST_F(CuiSeamworkMgrTest, TheEncodingListFollowsTheTwoOptions)
{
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
    ASSERT_TRUE(RunUntil([&] { return service->Has("UpdateRequest"); }));
    ombrix::test::LogCapture log;
    std::string before = service->Log();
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
    ASSERT_TRUE(RunUntil([&] { return !mgr->damages.empty(); }));
    EXPECT_EQ(2u, mgr->WindowCount());
    EXPECT_EQ(5u, mgr->GetLedState());
    EXPECT_EQ(1, ledChanges);
    EXPECT_EQ(std::vector<std::string>{"1,2,12,12"}, mgr->damages);
    mgr->Off();
    EXPECT_EQ(0, noWindows);
}

TEST_F(CuiSeamworkMgrTest, AKilledServiceTurnsTheModeOffOnceAndDeletesEveryWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
    ASSERT_TRUE(mgr->On());
    ASSERT_TRUE(RunUntil([&] { return mgr->WindowCount() == 2; }));
    ombrix::test::LogCapture log;
    service->Kill();
    ASSERT_TRUE(RunUntil([&] { return !mgr->IsOn(); }));
    EXPECT_TRUE(log.contains("OnAsockError: Exiting seamwork due to asock error\n")) << log.text();
    EXPECT_EQ((std::vector<bool>{true, false}), changes);
    EXPECT_EQ((std::vector<uint32>{7, 9}), *mgr->deleted);
    EXPECT_EQ(0, noWindows);
}

// Whatever the service does wrong, the mode ends once and the next On starts afresh.
TEST_F(CuiSeamworkMgrTest, AServiceThatMisbehavesEndsTheModeOnce)
{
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
    mgr->hostBitsPerPixel = 7;
    mgr->hostDepth = 7;
    ombrix::test::LogCapture log;
    EXPECT_FALSE(mgr->On());
    EXPECT_TRUE(
        log.contains("SendVNCSetPixelFormat failed unexpectedly in cui::SeamworkMgr::On\n"));
    EXPECT_FALSE(mgr->IsOn());
    EXPECT_TRUE(changes.empty());
    ASSERT_TRUE(RunUntil([&] { return service->Has("CLOSED"); })) << service->Log();
    EXPECT_FALSE(service->Has("SetPixelFormat"));
}

TEST_F(CuiSeamworkMgrTest, TenFailedAttemptsLeaveTheModeOff)
{
    UseDaemon("--greeting-fault close");
    ombrix::test::LogCapture log;
    EXPECT_FALSE(mgr->On());
    for (unsigned attempt = 1; attempt <= 10; attempt++) {
        EXPECT_TRUE(log.contains("On: CreateConnection failed unexpectedly (attempt #" +
                                 std::to_string(attempt) + ")\n"))
            << attempt;
    }
    EXPECT_FALSE(log.contains("(attempt #11)"));
    EXPECT_EQ(10u, sleeps);
    EXPECT_TRUE(changes.empty());
}

TEST_F(CuiSeamworkMgrTest, AnAuthServiceThatCannotBeStartedKeepsTheModeOff)
{
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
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
    EXPECT_EQ(std::vector<bool>{false}, changes);
    EXPECT_EQ("", ombrix::test::ReadFile(daemonDir.file("authdlog")));
}

TEST_F(CuiSeamworkMgrTest, TheModeEndsWhenTheVMStopsAllowingIt)
{
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
    ASSERT_TRUE(mgr->On());
    ASSERT_TRUE(RunUntil([&] { return mgr->WindowCount() == 2; }));
    vm->canEnter = false;
    vm->canEnterSeamworkChanged.emit();
    EXPECT_FALSE(mgr->IsOn());
    EXPECT_EQ((std::vector<uint32>{7, 9}), *mgr->deleted);
    mgr->Off();
    EXPECT_EQ((std::vector<bool>{true, false}), changes);
}

TEST_F(CuiSeamworkMgrTest, DestroyingTheManagerWhileOnClosesAndDeletesTheWindows)
{
    ASSERT_NO_FATAL_FAILURE(StartService("windows"));
    ASSERT_TRUE(mgr->On());
    ASSERT_TRUE(RunUntil([&] { return mgr->WindowCount() == 2; }));
    std::shared_ptr<std::vector<uint32>> deleted = mgr->deleted;
    mgr.reset();
    EXPECT_EQ((std::vector<uint32>{7, 9}), *deleted);
    EXPECT_EQ((std::vector<bool>{true, false}), changes);
    ASSERT_TRUE(RunUntil([&] { return service->Has("CLOSED"); }));
}

// A BIOS UUID whose hash has the given low bits.
std::string UuidWithHashBits(unsigned bits)
{
    for (int i = 0;; i++) {
        std::string text = "56 4d 12 34 56 78 9a bc-de f0 12 34 56 78 9a " + std::to_string(i);
        if ((g_str_hash(text.c_str()) & 7) == bits) {
            return text;
        }
    }
}

// A VM whose status back-end reads an in-process database the test writes as the VM process
// would; it has no guest back-end.
class SettingsVM : public cui::VM {
public:
    explicit SettingsVM(const std::string &path, ombrix::test::TestDlgMgr *dialogs)
        : cui::VM(path.c_str()), mDialogs(dialogs)
    {
    }
    cui::VMStatus *GetStatus() override { return status.get(); }
    cui::DlgMgr *GetDlgMgr() override { return mDialogs; }
    bool GetIsPaused() override { return paused; }
    cui::GuestOSInfo GetGuestOS() override { return guestOS; }

    std::unique_ptr<cui::VMStatusDUDO> status;
    bool paused = false;
    cui::GuestOSInfo guestOS;

private:
    ombrix::test::TestDlgMgr *mDialogs;
};

class CuiSeamworkMgrSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Set("rux/hwVersion", "7"));
        vm = std::make_unique<SettingsVM>(kVM, &dialogs);
        vm->status = std::make_unique<cui::VMStatusDUDO>(db.root, vm.get());
        mgr = std::make_unique<TestSeamworkMgr>(vm.get());
        mgr->bordersChanged.connect([this] { bordersChanged++; });
        Cnx_SetAuthdPath(ombrix::test::WriteLocalDaemon(daemonDir, "", "authdlog").c_str());
    }
    void TearDown() override
    {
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
    const cui::Color table[8] = {{245, 102, 102}, {114, 159, 207}, {250, 181, 81},
                                 {175, 218, 133}, {182, 158, 180}, {162, 225, 242},
                                 {226, 185, 119}, {230, 101, 200}};
    for (unsigned bits = 0; bits < 8; bits++) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/uuid/bios", UuidWithHashBits(bits)));
        // The UUID alone is no border setting: a border setting makes the manager read again.
        int before = bordersChanged;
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
    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/seamwork/customColor", "#102030"));
    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/seamwork/useCustomColor", "1"));
    ASSERT_TRUE(db.RunUntil([&] { return mgr->GetBorderColor() == cui::Color(16, 32, 48); }));
    ASSERT_GE(mgr->redrawn.size(), 2u);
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
    TestSeamworkMgr converting(vm.get(), new ShiftingConverter(&destroyed));
    _Box box;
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
        EXPECT_EQ(0, memcmp(&box, &guestBox, sizeof box)) << "the box comes back whole";
    }
    EXPECT_EQ(0, destroyed);
}

TEST_F(CuiSeamworkMgrSettingsTest, TheManagerDeletesItsConverter)
{
    int destroyed = 0;
    auto converting =
        std::make_unique<TestSeamworkMgr>(vm.get(), new ShiftingConverter(&destroyed));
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
        ASSERT_TRUE(db.RunUntil([&] { return vm->GetStatus()->GetInVMTeam() == c.team; }));
        vm->paused = c.paused;
        vm->guestOS.family = c.family;
        vm->guestOS.key = c.key;
        mgr->ShowEnterSeamworkFailedMessage();
        EXPECT_EQ(c.text, DialogText());
    }
}

}  // namespace
