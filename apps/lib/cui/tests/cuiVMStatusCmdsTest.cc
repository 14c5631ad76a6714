// The status back-end's configuration commands and conversations against the host services,
// on a VM whose configuration file they own (no VM process runs).
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../lib/disklib/tests/createHelper.h"
#include "cuiHostFixture.h"
#include "cuiTeamMgr.h"
#include "cuiTestDlgMgr.h"
#include "cuiTestKoru.h"
#include "cuiVM.h"
#include "cuiKoruServer.h"
#include "cuiDeviceMgr.h"
#include "cuiVMEditable.h"
#include "cuiVMKoru.h"
#include "cuiVMShared.h"
#include "cuiVMStatusDUDO.h"

namespace {

// A file that is missing or can't be opened reads as an empty string, so a check that some text is
// absent passes for it too, while a check that text is present fails.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The newline makes the match run to the end of the line, so `memsize = "512"` isn't found in a
// line that goes on after the closing quote. The start isn't anchored: text in front of the match
// is ignored.
bool Has(const std::string &text, const std::string &line)
{
    return text.find(line + "\n") != std::string::npos;
}

// Counts the answers of one operation instead of just flagging them, so that a second done, or an
// abort after a done, shows up in the expectations.
struct Outcome {
    int dones = 0;
    int aborts = 0;
    bool cancelled = false;
    std::string error;

    // The slot writes through this object's address, so the Outcome has to stay alive and in place
    // for as long as the operation can still answer. The last abort overwrites the flag and the
    // text of an earlier one.
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            error = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { dones++; };
    }
    // True from the first answer of either kind. It doesn't tell whether more will follow, which
    // is why the tests let the loop run on before they count.
    bool Ended() const { return dones + aborts > 0; }
};

class TestTeamNet : public cui::TeamNet {
public:
    explicit TestTeamNet(const char *id) : mId(id) {}
    utf::string GetId() const override { return mId; }

private:
    utf::string mId;
};

class TestTeam : public cui::Team {
public:
    TestTeam() : Team(nullptr, "/team/t1/", nullptr) {}
    cui::VM *GetCurrentVM() override { return nullptr; }
    utf::string GetPath() const override { return "/team/t1/"; }
    cui::Host *GetHost() const override { return nullptr; }
    // The nets are built anew from mNetIds on each call, so a test may fill in the ids at any time
    // before the status asks for them.
    std::vector<Glib::RefPtr<cui::TeamNet>> GetNets() override
    {
        std::vector<Glib::RefPtr<cui::TeamNet>> nets;
        for (const std::string &id : mNetIds) {
            // The RefPtr takes over the reference that new gives, so the net goes away with the
            // last RefPtr to it and needs no delete.
            nets.push_back(Glib::RefPtr<cui::TeamNet>(new TestTeamNet(id.c_str())));
        }
        return nets;
    }

    std::vector<std::string> mNetIds;
};

// Knows one team with one member. The installed manager is reached through a global pointer, so a
// test that puts one on its stack must clear that pointer before the object goes out of scope.
class TestTeamMgr : public cui::TeamMgr {
public:
    // The path has to equal mMember exactly; the team handed out is a member of this object and
    // lives no longer than it does.
    cui::Team *FindTeamWithVM(const utf::string &vmPath) override
    {
        return vmPath == mMember ? &mTeam : nullptr;
    }
    cui::Team *FindTeam(const utf::string &) override { return nullptr; }
    cui::Team *CreateTeam(const utf::string &, cui::Host *, cui::DlgMgr *) override
    {
        return nullptr;
    }
    // Neither slot is called, so a caller waiting here for an answer would wait forever.
    void CloseTeam(cui::Team *, const cui::AbortSlot &, const cui::DoneSlot &) override {}

    utf::string mMember;
    TestTeam mTeam;
};

// An editable whose save ends as the test says, counting its own deletion.
class TestEditable : public cui::VMEditable {
public:
    // The counter belongs to the test and is written from the destructor, so it must outlive the
    // editable.
    TestEditable(cui::Host *host, int *deleted, bool fail)
        : VMEditable(host), mDeleted(deleted), mFail(fail)
    {
        mDevices.SetHost(host);
    }
    ~TestEditable() override { (*mDeleted)++; }
    void Load() override {}
    cui::DeviceMgr *GetDeviceMgr() override { return &mDevices; }
    bool IsOutOfDate() override { return false; }
    // Answers from inside the call, before Save returns. The code under test must therefore cope
    // with its slot running, and possibly disposing of the editable, while Save is still on the
    // stack. The failure is reported as an error, not as a cancellation.
    void Save(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        if (mFail) {
            abort(false, cui::Error("disk full"));
        } else {
            done();
        }
    }

private:
    int *mDeleted;
    bool mFail;
    cui::DeviceMgr mDevices{nullptr};
};

// A VM whose answers the test sets through public fields. The status and koru aspects are plain
// pointers that this class doesn't own: whoever destroys an aspect before the VM must clear the
// pointer.
class TestVM : public cui::VM {
public:
    using VM::VM;
    cui::VMEditable *NewEditable() override
    {
        // Without a factory the real editable is made; with one, the caller gets the factory's
        // object and is expected to delete it.
        if (!editable) {
            return VM::NewEditable();
        }
        return editable();
    }
    // The requested version is ignored; the field alone decides whether an upgrade is offered.
    bool IsVirtualHWUpgradeAvailable(const cui::HardwareVersion &) override { return upgradable; }
    cui::VMStatus *GetStatus() override { return statusAspect; }
    cui::VMKoru *GetKoru() override { return koru; }

    // The factories set by the tests capture locals of a loop pass by reference, so the VM is
    // reset before that pass ends.
    std::function<cui::VMEditable *()> editable;
    bool upgradable = true;
    cui::VMStatus *statusAspect = nullptr;
    cui::VMKoru *koru = nullptr;
};

class TestKoruServer : public cui::KORUServerImpl {
public:
    TestKoruServer() : KORUServerImpl("server.example", 443, true) {}
    utf::string GetSessionString() override { return "session-42"; }
};

// A managed VM whose policies come from a policy server or not, as the test says.
class TestKoru : public ombrix::test::TestKoruBase {
public:
    explicit TestKoru(bool policyServer) : mPolicyServer(policyServer) {}
    bool GetUseServer() override { return mPolicyServer; }
    // A null server goes with GetUseServer() being false, so the two answers can't contradict each
    // other.
    cui::KORUServer *GetServer() override { return mPolicyServer ? &mServer : nullptr; }

private:
    bool mPolicyServer;
    TestKoruServer mServer;
};

class CuiVMStatusCmdsTest : public CuiHostModelTest {
protected:
    // Runs after a failed assertion too, so it repeats the clean-up that the tests do themselves.
    // The status goes before the VM because it was built on a plain pointer to it, and the base
    // class comes last because the host services' state is its own.
    void TearDown() override
    {
        cui::SetTeamMgr(nullptr);
        status.reset();
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    // Writes a configuration file, has the host services manage it and builds the VM and its
    // status on the root path they return. A test that calls this again must reset status and then
    // vm first, since assigning vm destroys the VM that an old status still points to.
    void Manage(const std::string &cfgLines)
    {
        // The counter gives each call its own directory and file, such as vms/vm1/vm1.rux and then
        // vms/vm2/vm2.rux, so the rows of a test don't see each other's changes.
        std::string name = "vm" + std::to_string(++vms);
        cfgPath = home.dir().write("vms/" + name + "/" + name + ".rux",
                                   "config.version = \"8\"\n"
                                   "virtualHW.version = \"7\"\n"
                                   "memsize = \"512\"\n" +
                                       cfgLines);
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        // The tests append relative paths such as "rux/cfgState/..." straight to this root, so it
        // has to end in a slash.
        vmRoot = rootPath;
        vm = std::make_unique<TestVM>(vmRoot.c_str());
        vm->SetDlgMgr(&dlgs);
        status = std::make_unique<cui::VMStatusDUDO>(root, vm.get());
        vm->statusAspect = status.get();
    }
    // Runs op and waits for its outcome.
    Outcome Run(const std::function<void(cui::AbortSlot, cui::DoneSlot)> &op)
    {
        Outcome o;
        op(o.Abort(), o.Done());
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        // Lets the loop run on after the first answer, so that a second one has the chance to
        // arrive. Without this, a count of exactly 1 would prove little.
        AwaitLoopPasses();
        return o;
    }
    // Read from the host services' own state, not from the status. A newly managed VM starts at
    // "0" and an accepted change adds one.
    std::string Generation() { return Get(vmRoot + "rux/cfgState/val/generationNo"); }

    int vms = 0;
    std::string cfgPath;
    std::string vmRoot;
    ombrix::test::TestDlgMgr dlgs;
    std::unique_ptr<TestVM> vm;
    std::unique_ptr<cui::VMStatusDUDO> status;
};

// Each change reaches the file with the rest of the configuration kept, and carries the
// generation current when it is made: a cached one would be refused as stale the second time.
TEST_F(CuiVMStatusCmdsTest, OneValueChangesKeepTheRestAndCarryTheCurrentGeneration)
{
    using Op = std::function<void(cui::VMStatusDUDO &, cui::AbortSlot, cui::DoneSlot)>;
    struct Row {
        const char *what;
        Op op;
        const char *line;
    };
    const Row rows[] = {
        {"name", [](auto &s, auto a, auto d) { s.SetName("Build box", a, d); },
         "displayName = \"Build box\""},
        {"annotation", [](auto &s, auto a, auto d) { s.SetAnnotation("a note", a, d); },
         "annotation = \"a note\""},
        {"guest OS", [](auto &s, auto a, auto d) { s.SetGuestOS("ubuntu-64", a, d); },
         "guestOS = \"ubuntu-64\""},
        {"profile", [](auto &s, auto a, auto d) { s.SetKeyboardAndMouseProfile("p2", a, d); },
         "keyboardAndMouseProfile = \"p2\""},
    };
    // The annotation exists beforehand, so its row replaces a value, while the other rows add a
    // key that the file doesn't have yet.
    Manage("annotation = \"old\"\n");
    int generation = 0;
    for (const Row &row : rows) {
        // Checked before each change: the four rows start at generations 0, 1, 2 and 3, and the
        // check after the loop expects 4. A change that was refused, or that took two commands,
        // breaks the sequence at its row.
        ASSERT_EQ(std::to_string(generation), Generation()) << row.what;
        Outcome o = Run([&](auto a, auto d) { row.op(*status, a, d); });
        EXPECT_EQ(1, o.dones) << row.what << ": " << o.error;
        EXPECT_EQ(0, o.aborts) << row.what;
        std::string file = ReadFile(cfgPath);
        EXPECT_TRUE(Has(file, row.line)) << row.what << "\n" << file;
        EXPECT_TRUE(Has(file, "memsize = \"512\"")) << row.what << "\n" << file;
        generation++;
    }
    EXPECT_EQ(std::to_string(generation), Generation());
    EXPECT_TRUE(dlgs.dialogs().empty());
}

// The operation takes no flag: a member of a team is marked as none.
TEST_F(CuiVMStatusCmdsTest, SetInVMTeamAlwaysClearsTheFlag)
{
    Manage("inVMTeam = \"TRUE\"\n");
    ASSERT_TRUE(status->GetInVMTeam());
    Outcome o = Run([&](auto a, auto d) { status->SetInVMTeam(a, d); });
    EXPECT_EQ(1, o.dones) << o.error;
    // The status follows the host services' state through the loop, so the flag may change later
    // than the done slot runs and has to be waited for.
    ASSERT_TRUE(RunUntil([&] { return !status->GetInVMTeam(); }));
    // Passes whether the line was removed or rewritten with another value; what matters is that
    // the file no longer claims membership.
    EXPECT_EQ(std::string::npos, ReadFile(cfgPath).find("inVMTeam = \"TRUE\""));
}

// A private segment is foreign when its id isn't among the nets of the VM's team. In the second
// row the team has seg-b and seg-z, so ethernet0 on seg-a becomes bridged and starts disconnected,
// while ethernet1 on seg-b keeps its connection. The NAT adapter is left alone in each row.
TEST_F(CuiVMStatusCmdsTest, ReleaseStaleLanSegmentsSwitchesOnlyForeignPrivateSegments)
{
    const std::string nics =
        "ethernet0.present = \"TRUE\"\n"
        "ethernet0.connectionType = \"pvn\"\n"
        "ethernet0.pvnID = \"seg-a\"\n"
        "ethernet1.present = \"TRUE\"\n"
        "ethernet1.connectionType = \"pvn\"\n"
        "ethernet1.pvnID = \"seg-b\"\n"
        "ethernet2.present = \"TRUE\"\n"
        "ethernet2.connectionType = \"nat\"\n";
    struct Row {
        const char *what;
        std::string cfg;
        bool inTeam;
        // Index i stands for ethernet i. An empty list skips the adapter checks, leaving the NAT
        // line and the generation to be verified.
        std::vector<bool> switched;  // ethernet0, ethernet1
    };
    const Row rows[] = {
        {"no team", nics, false, {true, true}},
        {"team holding seg-b", nics + "inVMTeam = \"TRUE\"\n", true, {true, false}},
        {"no private segment",
         "ethernet2.present = \"TRUE\"\nethernet2.connectionType = \"nat\"\n",
         false,
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TestTeamMgr teams;
        teams.mTeam.mNetIds = {"seg-b", "seg-z"};
        cui::SetTeamMgr(&teams);
        Manage(row.cfg);
        // Can be set only now, because Manage determines the root path. The manager would find the
        // team for each row's VM, so the inVMTeam line in the file is what separates the first two
        // rows.
        teams.mMember = vmRoot.c_str();
        Outcome o = Run([&](auto a, auto d) { status->ReleaseStaleLanSegments(a, d); });
        EXPECT_EQ(1, o.dones) << o.error;
        std::string file = ReadFile(cfgPath);
        for (size_t i = 0; i < row.switched.size(); i++) {
            std::string e = "ethernet" + std::to_string(i);
            EXPECT_EQ(row.switched[i], Has(file, e + ".connectionType = \"bridged\"")) << file;
            EXPECT_EQ(row.switched[i], Has(file, e + ".startConnected = \"FALSE\"")) << file;
            EXPECT_EQ(!row.switched[i], Has(file, e + ".connectionType = \"pvn\"")) << file;
        }
        EXPECT_TRUE(Has(file, "ethernet2.connectionType = \"nat\"")) << file;
        // One command is sent per row: two adapters are switched in a single change, and the row
        // with nothing to switch still raises the generation from 0 to 1.
        EXPECT_EQ("1", Generation());
        // The manager lives on this pass's stack, so the global pointer to it is dropped before
        // the pass ends.
        cui::SetTeamMgr(nullptr);
        status.reset();
        vm.reset();
    }
}

TEST_F(CuiVMStatusCmdsTest, NothingMissingEndsAtOnceWithoutADialog)
{
    Manage("");
    Outcome o =
        Run([&](auto a, auto d) { status->CheckMissingFiles("Needed to run.", false, a, d); });
    EXPECT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(0, o.aborts);
    // Having nothing to report must stay silent: the caller's text is meant for the prompt and
    // isn't shown by itself.
    EXPECT_TRUE(dlgs.dialogs().empty());
}

// The check names the missing disk; the prompt and the browser follow, and the user's answer
// ends the talk: a cancel at either step is a cancellation, never done.
TEST_F(CuiVMStatusCmdsTest, AMissingDiskIsAskedForAndCancelsCleanly)
{
    struct Row {
        const char *what;
        // The first number of an answer is the button: 0 on the prompt goes on to the browser, 1
        // cancels.
        std::vector<ombrix::test::ScriptedAnswer> answers;
        size_t dialogs;
    };
    const Row rows[] = {
        {"cancel at the prompt", {{1}}, 1},
        {"cancel in the browser", {{0}, {0, false, false}}, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Manage(
            "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
            "scsi0:0.fileName = \"gone.vmdk\"\n");
        // The dialog manager keeps the dialogs of earlier rows, so positions are relative. The
        // first row opens dialog 0; the second starts at first = 1, with its prompt at 1, its
        // browser at 2 and three dialogs in total.
        size_t first = dlgs.dialogs().size();
        dlgs.Script(row.answers);
        // Run isn't used here because the browser has to be answered in the middle of the
        // conversation, before there is an outcome to wait for.
        Outcome o;
        status->CheckMissingFiles("Needed to run.", false, o.Abort(), o.Done());
        if (row.dialogs == 2) {
            ASSERT_TRUE(RunUntil([&] { return dlgs.dialogs().size() == first + 2; }));
            // Choosing an empty path is how the test cancels the browser.
            dlgs.ChooseFile(first + 1, "");
        }
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        AwaitLoopPasses();
        EXPECT_EQ(0, o.dones);
        EXPECT_EQ(1, o.aborts);
        EXPECT_TRUE(o.cancelled);
        EXPECT_EQ("Operation cancelled", o.error);
        ASSERT_EQ(first + row.dialogs, dlgs.dialogs().size());
        const ombrix::test::TestDlg &prompt = dlgs.dialog(first);
        EXPECT_EQ("question", prompt.kind);
        EXPECT_NE(std::string::npos, std::string(prompt.text.c_str()).find("gone.vmdk"));
        // The caller's reason follows the message about the file, set off by a blank line.
        EXPECT_NE(std::string::npos, std::string(prompt.text.c_str()).find("\n\nNeeded to run."));
        ASSERT_EQ(2u, prompt.labels.size());
        if (row.dialogs == 2) {
            const ombrix::test::TestDlg &browser = dlgs.dialog(first + 1);
            EXPECT_EQ("fileBrowser", browser.kind);
            EXPECT_EQ("gone.vmdk", std::string(browser.text.c_str()));
            EXPECT_EQ("Locate missing file: gone.vmdk", std::string(browser.title.c_str()));
            // A disk has a single filter, and it covers .vmdk, so the preselected index is 0.
            EXPECT_EQ(0, browser.defaultIndex);
        }
        status.reset();
        vm.reset();
    }
}

// A VM closed while the check runs or its prompt is up answers the caller with an error at
// once, and only once.
TEST_F(CuiVMStatusCmdsTest, AVMClosedDuringTheCheckAnswersWithAnError)
{
    const struct {
        const char *what;
        size_t dialogs;
    } rows[] = {{"the check is pending", 0}, {"the prompt is up", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Manage(
            "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
            "scsi0:0.fileName = \"gone.vmdk\"\n");
        const size_t first = dlgs.dialogs().size();
        Outcome o;
        status->CheckMissingFiles("Needed to run.", false, o.Abort(), o.Done());
        // For the first row the condition already holds with no new dialog, so the status is
        // destroyed while the check is still pending. For the second the loop runs until the
        // prompt is up.
        ASSERT_TRUE(RunUntil([&] { return dlgs.dialogs().size() == first + row.dialogs; }));
        // Destroying the status has to call the abort slot itself: the expectations below follow
        // without a loop pass. The VM lives on here, so its pointer to the status is cleared, or
        // GetStatus() would return a dangling one.
        status.reset();
        vm->statusAspect = nullptr;
        EXPECT_EQ(1, o.aborts);
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ("The virtual machine closed before its files could be checked.", o.error);
        if (row.dialogs == 1) {
            // The prompt outlives the status, so the user can still answer it. That late answer
            // must neither reach the destroyed status nor call the caller's slots again.
            dlgs.Answer(first, 1);
        }
        AwaitLoopPasses();
        EXPECT_EQ(1, o.aborts);
        EXPECT_EQ(0, o.dones);
        vm.reset();
    }
}

// A disk chosen in the browser is supplied in place of the missing one; the check that
// follows finds nothing and the talk ends done, once, without a second prompt.
TEST_F(CuiVMStatusCmdsTest, ASuppliedDiskEndsTheTalkDone)
{
    Manage(
        "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
        "scsi0:0.fileName = \"gone.vmdk\"\n");
    // A real disk is created at this path, because the check is repeated after the choice and must
    // then find an existing file.
    const std::string found = home.dir().file("disks/found.vmdk");
    ASSERT_EQ(0, system(("mkdir -p '" + home.dir().file("disks") + "'").c_str()));
    ASSERT_TRUE(DiskLib_Init());
    DiskLibCreateParam param = TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, found, 2048);
    ASSERT_EQ((DiskLibError)DISKLIB_SUCCESS, DiskLib_Create(&param, NULL, NULL));
    // Answers for two dialogs, the prompt and the browser. A renewed prompt after the second check
    // would be a third dialog, which the count at the end rules out.
    dlgs.Script({{0}, {0, false, false}});
    Outcome o;
    status->CheckMissingFiles("Needed to run.", false, o.Abort(), o.Done());
    ASSERT_TRUE(RunUntil([&] { return dlgs.dialogs().size() == 2; }));
    ASSERT_EQ("fileBrowser", dlgs.dialog(1).kind);
    ASSERT_TRUE(dlgs.ChooseFile(1, found.c_str()));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    AwaitLoopPasses();
    EXPECT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(0, o.aborts) << o.error;
    EXPECT_EQ(2u, dlgs.dialogs().size());
    // Searches for the bare file name, so the test doesn't depend on whether the path is stored as
    // absolute or relative.
    EXPECT_NE(std::string::npos, ReadFile(cfgPath).find("found.vmdk")) << ReadFile(cfgPath);
    DiskLib_Exit();
}

// A version of the server hypervisor's compatibility goes as "tarn"; once the host services
// have changed the file the editable step runs, and its editable is saved and then deleted.
TEST_F(CuiVMStatusCmdsTest, ChangeVirtualHWSendsTarnAndSavesTheEditableOnce)
{
    struct Row {
        const char *what;
        bool saveFails;
        int dones;
        int aborts;
    };
    const Row rows[] = {{"save done", false, 1, 0}, {"save failed", true, 0, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Manage("");
        int deleted = 0;
        // The code under test receives ownership. The counter must reach exactly 1 whether the
        // save succeeds or fails: 0 would be a leak, 2 a double deletion.
        vm->editable = [&] { return new TestEditable(Local(), &deleted, row.saveFails); };
        Outcome o =
            Run([&](auto a, auto d) { status->ChangeVirtualHW(cui::HardwareVersion(4, 0), a, d); });
        EXPECT_EQ(row.dones, o.dones) << o.error;
        EXPECT_EQ(row.aborts, o.aborts);
        EXPECT_EQ(1, deleted);
        // Expected in the failing row as well: the host services change the file before the
        // editable is saved, and a failed save doesn't take that back.
        EXPECT_EQ("tarn", Get(vmRoot + "rux/cfgState/val/productCompatibility"));
        status.reset();
        vm.reset();
    }
}

// Refused before any command: an upgrade job, or a version the VM does not offer; with no
// abort slot of the caller's the refusal is shown.
TEST_F(CuiVMStatusCmdsTest, ChangeVirtualHWRefusals)
{
    const std::string poweredOff =
        "The virtual machine must be powered off before it can be upgraded.\n";
    struct Row {
        const char *what;
        bool job;
        bool upgradable;
        bool callerAbort;
        std::string error;
    };
    const Row rows[] = {
        {"upgrade job", true, true, true, poweredOff},
        {"upgrade job, no abort slot", true, true, false, poweredOff},
        {"version not offered", false, false, true,
         "The virtual machine does not support the selected hardware version.\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Manage("");
        vm->upgradable = row.upgradable;
        if (row.job) {
            // Puts an upgrade job into the VM's state. These rows do offer the version, so the job
            // alone is the reason for the refusal.
            ASSERT_EQ(DUDO_S_OK,
                      Dudo_SetBool(ctx, (vmRoot + "rux/upgradeJob/#1/run").c_str(), TRUE));
        }
        size_t first = dlgs.dialogs().size();
        Outcome o;
        int deleted = 0;
        vm->editable = [&] { return new TestEditable(Local(), &deleted, false); };
        // Run can't be used: in the row without an abort slot no counter ever moves, so waiting
        // for an outcome would fail.
        status->ChangeVirtualHW(cui::HardwareVersion(7, 1),
                                row.callerAbort ? o.Abort() : cui::AbortSlot(), o.Done());
        AwaitLoopPasses();
        EXPECT_EQ(0, o.dones);
        EXPECT_EQ(0, deleted);
        if (row.callerAbort) {
            EXPECT_EQ(1, o.aborts);
            EXPECT_FALSE(o.cancelled);
            EXPECT_EQ(row.error, o.error);
            // The refusal is reported in one place: through the caller's slot if there is one,
            // otherwise in an error dialog.
            EXPECT_EQ(first, dlgs.dialogs().size());
        } else {
            ASSERT_EQ(first + 1, dlgs.dialogs().size());
            EXPECT_EQ("error", dlgs.dialog(first).kind);
            EXPECT_EQ("Unable to upgrade virtual machine: " + row.error + ".\n",
                      std::string(dlgs.dialog(first).text.c_str()));
        }
        EXPECT_NE("tarn", Get(vmRoot + "rux/cfgState/val/productCompatibility"));
        status.reset();
        vm.reset();
    }
}

// The policy commands as the host services receive them: the VM's policy subtrees copied
// into the input reach the policy files, the managed-VM id always goes along, and a session
// only for policies that come from a policy server.
TEST_F(CuiVMStatusCmdsTest, PolicyCommandsCarryTheVMsPolicyStateAndSession)
{
    // The two values lie in different subtrees and end in different files: the domain name in the
    // VM's own policy file, the NAT subnet in host.vmpl.
    const std::string join =
        "policyState/val/pkgSettings/imgCustSettings/domainJoinData/domainName";
    const std::string nat = "hostPolicyState/policySet/desiredNATSubnet";
    struct Row {
        const char *what;
        bool policySet;  // savePolicySet, else savePkgSettings
        int koru;        // 0 none, 1 without a policy server, 2 with one
        const char *session;
    };
    const Row rows[] = {
        {"policy set, no managed-VM aspect", true, 0, ""},
        {"policy set, no policy server", true, 1, ""},
        {"policy set, policy server", true, 2, "session-42"},
        {"package settings, policy server", false, 2, "session-42"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Manage("policy.vm.mvmtid = \"m7\"\n");
        const std::string policy = vmRoot + "mvmt/policy/";
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (policy + join).c_str(), "corp.server.example"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (policy + nat).c_str(), "10.7.0.0"));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (policy + "serverPolicyState/sessionLifetime").c_str(), "3600"));
        // The id comes from the configuration file and reaches the status through the loop. The
        // command has to carry it, so the command isn't built before the status knows it.
        ASSERT_TRUE(RunUntil([&] { return status->GetManagedVMId() == "m7"; }));
        std::unique_ptr<TestKoru> koru;
        if (row.koru != 0) {
            koru = std::make_unique<TestKoru>(row.koru == 2);
        }
        // The VM only borrows the aspect. It is attached before the command is built, and the VM
        // is reset at the end of the pass, before koru is destroyed.
        vm->koru = koru.get();
        dudoLayout::rpc::Cmd cmd = row.policySet ? cui::NewSavePolicySetCmd(vm.get())
                                                 : cui::NewSavePkgSettingsCmd(vm.get());
        // Keeps the command's state after it has finished; the operation and its input are read
        // back from there below.
        cmd->SetAutoUnset(false);
        const std::string cmdPath = cmd->GetPath().c_str();
        Outcome o = Run([&](auto a, auto d) {
            cmd->ConnectAbort(a);
            cmd->ConnectDone(d);
            cmd->Invoke();
        });
        EXPECT_EQ(1, o.dones) << o.error;
        const std::string op = row.policySet ? "savePolicySet" : "savePkgSettings";
        EXPECT_EQ(op, Get(cmdPath + "op"));
        const std::string in = cmdPath + "op/" + op + "/in/";
        EXPECT_EQ("m7", Get(in + "mvmtid"));
        EXPECT_EQ(row.session, Get(in + "koruSession"));
        const std::string dir = cfgPath.substr(0, cfgPath.rfind('/') + 1);
        // For .../vms/vm1/vm1.rux, dir ends with the slash and 7 characters remain; less the 4 of
        // ".rux" that leaves "vm1", so the policy file is vm1.vmpl in the same directory.
        const std::string base = cfgPath.substr(dir.size(), cfgPath.size() - dir.size() - 4);
        EXPECT_NE(std::string::npos, ReadFile(dir + base + ".vmpl").find("corp.server.example"));
        std::string host = ReadFile(dir + "host.vmpl");
        // For the package command the file may not exist at all; it then reads as empty, which
        // counts as not containing the subnet.
        EXPECT_EQ(row.policySet, host.find("10.7.0.0") != std::string::npos) << host;
        if (row.policySet) {  // the package command has neither input
            EXPECT_EQ("10.7.0.0", Get(in + nat));
            EXPECT_EQ("3600", Get(in + "serverPolicyState/sessionLifetime"));
        }
        status.reset();
        vm.reset();
    }
}

// The preselected filter is the first listing "*" + the missing name's extension.
TEST(CuiMissingFileFilters, TheFilterOfTheExtensionIsPreselected)
{
    // The rows fix how the extension is found: case is ignored (DISK.VMDK), the last dot counts
    // (a.b.CFG gives .CFG), and no extension, an empty one or an unlisted one gives -1. An unknown
    // type has no filters, so nothing can be selected.
    struct Row {
        const char *type;
        const char *base;
        size_t filters;
        int selected;
    };
    const Row rows[] = {
        {"disk", "disk.vmdk", 1, 0},  {"disk", "DISK.VMDK", 1, 0},  {"config", "old.cfg", 2, 1},
        {"config", "new.rux", 2, 0},  {"config", "NOEXT", 2, -1},   {"config", "a.b.CFG", 2, 1},
        {"snapshot", "s.vmsn", 1, 0}, {"snapshot", "s.bin", 1, -1}, {"unknown", "x.vmdk", 0, -1},
        {"disk", "trailing.", 1, -1},
    };
    for (const Row &row : rows) {
        // No row expects 99, so a call that leaves the output untouched is caught, also where the
        // answer is -1.
        int selected = 99;
        std::vector<cui::DlgFileBrowser::Filter> filters =
            cui::MissingFileFilters(row.type, row.base, selected);
        EXPECT_EQ(row.filters, filters.size()) << row.base;
        EXPECT_EQ(row.selected, selected) << row.base;
    }
    int selected = 0;
    std::vector<cui::DlgFileBrowser::Filter> config =
        cui::MissingFileFilters("config", "a.rux", selected);
    ASSERT_EQ(2u, config.size());
    // The order of the two filters is what gives new.rux index 0 and old.cfg index 1 in the rows
    // above.
    EXPECT_EQ(cui::filters::VMs.label, config[0].label);
    EXPECT_EQ(cui::filters::LegacyVMs.label, config[1].label);
}

}  // namespace
