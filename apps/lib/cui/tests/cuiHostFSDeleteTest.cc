// Deleting a VM through the host file system: refusals, the question, the hand-over of a team
// member and the deletion of the files of a closed VM.
#include <memory>
#include <string>
#include <vector>

#include "cuiHostFS.h"
#include "cuiHostFSDUDO.h"
#include "cuiTestHostFS.h"
#include "cuiTeamMgr.h"
#include "cuiTestPower.h"
#include "cuiVMMgrFixture.h"
#include "cuiVMStatusDUDO.h"

namespace {

// Records the deletions the back-end was asked for instead of running them.
class RecordingFS : public cui::test::FailingHostFS {
public:
    using cui::test::FailingHostFS::FailingHostFS;
    void DeleteVMFiles(const utf::string &cfgPath, const utf::string &, const cui::AbortSlot &,
                       const cui::DoneSlot &done) override
    {
        deletedFiles.push_back(cfgPath.c_str());
        done();
    }
    void DeleteKoruPackage(const utf::string &cfgPath, const cui::AbortSlot &,
                           const cui::DoneSlot &done) override
    {
        deletedPackages.push_back(cfgPath.c_str());
        done();
    }
    std::vector<std::string> deletedFiles;
    std::vector<std::string> deletedPackages;
};

class StatusVM : public cui::VM {
public:
    using VM::VM;
    cui::VMStatus *GetStatus() override { return statusAspect; }
    cui::VMStatus *statusAspect = nullptr;
};

// Keeps VMs the test built as open entries.
class HoldingVMMgr : public TestVMMgr {
public:
    using TestVMMgr::TestVMMgr;
    ~HoldingVMMgr() override
    {
        for (auto &[key, item] : mItems) {
            delete item;
        }
    }
    void Hold(const std::string &cfgPath, const std::string &dudoPath, cui::VM *vm)
    {
        auto *item = new Item(nullptr, dudoPath.c_str());
        item->mVM = vm;
        item->mUseCount = 1;
        mItems[dudoPath.c_str()] = item;
        mItemsByCfgPath[cfgPath.c_str()] = item;
    }
};

class MemberTeam : public cui::Team {
public:
    MemberTeam() : Team(nullptr, "/team/t1/", nullptr) {}
    cui::VM *GetCurrentVM() override { return nullptr; }
    utf::string GetPath() const override { return "/team/t1/"; }
    cui::Host *GetHost() const override { return nullptr; }
    void DeleteVM(cui::VM *vm, const cui::AbortSlot &, const cui::DoneSlot &) override
    {
        handedOver.push_back(vm);
    }
    std::vector<cui::VM *> handedOver;
};

class MemberTeamMgr : public cui::TeamMgr {
public:
    cui::Team *FindTeamWithVM(const utf::string &) override { return &team; }
    cui::Team *FindTeam(const utf::string &) override { return nullptr; }
    cui::Team *CreateTeam(const utf::string &, cui::Host *, cui::DlgMgr *) override
    {
        return nullptr;
    }
    void CloseTeam(cui::Team *, const cui::AbortSlot &, const cui::DoneSlot &) override {}
    MemberTeam team;
};

// What a deletion ended with.
struct Deletion {
    int dones = 0;
    int aborts = 0;
    bool cancelled = false;
    std::string text;
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            text = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { dones++; };
    }
};

class CuiHostFSDeleteTest : public CuiVMMgrTest {
protected:
    void SetUp() override
    {
        CuiVMMgrTest::SetUp();
        cui::SetVMMgr(nullptr);
        mgr = std::make_unique<HoldingVMMgr>(client);
        cui::SetVMMgr(mgr.get());
        fs = std::make_unique<RecordingFS>(Local());
    }
    void TearDown() override
    {
        fs.reset();
        cui::SetTeamMgr(nullptr);
        cui::SetVMMgr(nullptr);
        mgr.reset();
        status.reset();
        vm.reset();
        CuiVMMgrTest::TearDown();
    }
    // Opens the VM of cfgPath with these configuration lines, powered on or off.
    void OpenWith(const std::string &cfgLines, int powerState)
    {
        home.dir().write("vms/vm1/vm1.rux",
                         "config.version = \"8\"\n"
                         "displayName = \"Build box\"\n" +
                             cfgLines);
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        power = powerState;
        vm = std::make_unique<StatusVM>(utf::string(rootPath));
        vm->SetPower(std::make_unique<ombrix::test::TestPower>(&power));
        status = std::make_unique<cui::VMStatusDUDO>(root, vm.get());
        vm->statusAspect = status.get();
        static_cast<HoldingVMMgr *>(mgr.get())->Hold(cfgPath, rootPath, vm.get());
    }

    std::unique_ptr<RecordingFS> fs;
    std::unique_ptr<StatusVM> vm;
    std::unique_ptr<cui::VMStatusDUDO> status;
    int power = 0;
};

const char kClosedText[] =
    "The virtual machine (/nowhere/gone.rux) closed before information necessary for deletion "
    "could be fetched.";

TEST_F(CuiHostFSDeleteTest, APathNoOpenVMHasIsRefusedBeforeAnythingIsDeleted)
{
    struct Case {
        const char *what;
        std::function<void(Deletion &)> op;
    };
    const Case cases[] = {
        {"DeleteVM",
         [&](Deletion &d) {
             fs->DeleteVM("/nowhere/gone.rux", &dialogs, false, d.Abort(), d.Done());
         }},
        {"DeleteKoruVM",
         [&](Deletion &d) {
             fs->DeleteKoruVM("/nowhere/gone.rux", &dialogs, false, d.Abort(), d.Done());
         }},
        {"DeleteKoruVM unasked",
         [&](Deletion &d) {
             fs->DeleteKoruVM("/nowhere/gone.rux", &dialogs, true, d.Abort(), d.Done());
         }},
    };
    for (const Case &c : cases) {
        Deletion d;
        c.op(d);
        EXPECT_EQ(1, d.aborts) << c.what;
        EXPECT_EQ(0, d.dones) << c.what;
        EXPECT_FALSE(d.cancelled) << c.what;
        EXPECT_EQ(kClosedText, d.text) << c.what;
    }
    EXPECT_TRUE(dialogs.dialogs().empty());
    EXPECT_TRUE(fs->deletedFiles.empty());
    EXPECT_TRUE(fs->deletedPackages.empty());
}

TEST_F(CuiHostFSDeleteTest, UnaskedDeletionOfAClosedVMDeletesItsFiles)
{
    Deletion d;
    fs->DeleteVM("/nowhere/gone.rux", &dialogs, true, d.Abort(), d.Done());
    EXPECT_EQ(1, d.dones);
    EXPECT_EQ(std::vector<std::string>{"/nowhere/gone.rux"}, fs->deletedFiles);
    EXPECT_TRUE(dialogs.dialogs().empty());
}

TEST_F(CuiHostFSDeleteTest, APoweredOnVMIsRefusedWithoutAQuestion)
{
    OpenWith("", 1);
    for (bool skipConfirm : {false, true}) {
        Deletion d;
        fs->DeleteVM(cfgPath.c_str(), &dialogs, skipConfirm, d.Abort(), d.Done());
        EXPECT_EQ(1, d.aborts) << skipConfirm;
        EXPECT_FALSE(d.cancelled);
        EXPECT_EQ("The virtual machine Build box (" + cfgPath +
                      ") cannot be deleted because it is still powered on.",
                  d.text);
    }
    EXPECT_TRUE(dialogs.dialogs().empty());
    EXPECT_TRUE(fs->deletedFiles.empty());
}

TEST_F(CuiHostFSDeleteTest, ATeamMemberGoesToTheTeamWithoutThisQuestion)
{
    MemberTeamMgr teams;
    cui::SetTeamMgr(&teams);
    OpenWith("inVMTeam = \"TRUE\"\n", 0);
    Deletion d;
    fs->DeleteVM(cfgPath.c_str(), &dialogs, false, d.Abort(), d.Done());
    EXPECT_EQ(std::vector<cui::VM *>{vm.get()}, teams.team.handedOver);
    EXPECT_EQ(0, d.aborts);
    EXPECT_TRUE(dialogs.dialogs().empty());
    EXPECT_TRUE(fs->deletedFiles.empty());
}

TEST_F(CuiHostFSDeleteTest, DecliningTheQuestionCancelsAndDeletesNothing)
{
    OpenWith("", 0);
    Deletion d;
    fs->DeleteVM(cfgPath.c_str(), &dialogs, false, d.Abort(), d.Done());
    ASSERT_EQ(1u, dialogs.dialogs().size());
    EXPECT_EQ(
        "Warning! This action is irreversible!\nAre you sure you want to delete the virtual "
        "machine \"" +
            cfgPath + "\" permanently?",
        std::string(dialogs.dialog(0).text.c_str()));
    ASSERT_TRUE(dialogs.Answer(0, 1));
    EXPECT_EQ(1, d.aborts);
    EXPECT_TRUE(d.cancelled);
    EXPECT_TRUE(fs->deletedFiles.empty());
}

// The local back-end's package removal needs the open VM: without one nothing is issued; with
// one its managed-VM id goes along, and no session while it uses no policy server.
TEST_F(CuiHostFSDeleteTest, APackageIsRemovedOnlyForAnOpenVM)
{
    const char idle[] = "/host2/#idle/";  // served by no host service: the command stays
    cui::HostFSDUDO local(Local(), idle);
    // The array's elements, without its pattern "##/".
    auto commands = [&] {
        std::vector<std::string> elements;
        utf::string array = utf::string(idle) + "util/KORU/cmd/";
        for (utf::string e = root->GetFirstChild(array); !e.empty(); e = root->GetNextSibling(e)) {
            std::string name = std::string(e[0] == '/' ? "" : "/") + e.c_str();
            name += name.back() == '/' ? "" : "/";
            if (name.compare(name.size() - 3, 3, "##/") != 0) {
                elements.push_back(name);
            }
        }
        return elements;
    };
    Deletion closed;
    local.DeleteKoruPackage("/nowhere/gone.rux", closed.Abort(), closed.Done());
    EXPECT_EQ(1, closed.aborts);
    EXPECT_FALSE(closed.cancelled);
    EXPECT_EQ(kClosedText, closed.text);
    EXPECT_TRUE(commands().empty());

    OpenWith("policy.vm.mvmtid = \"m7\"\n", 0);
    ASSERT_TRUE(RunUntil([&] { return status->GetManagedVMId() == "m7"; }));
    Deletion open;
    local.DeleteKoruPackage(cfgPath.c_str(), open.Abort(), open.Done());
    EXPECT_EQ(0, open.aborts) << open.text;
    ASSERT_EQ(1u, commands().size());
    const std::string element = commands()[0];
    const utf::string in = utf::string(element.c_str()) + "op/deleteKORU/in/";
    EXPECT_EQ(cfgPath, std::string(utf::string(root[in + "cfgPath/"]).c_str()));
    EXPECT_EQ("m7", std::string(utf::string(root[in + "mvmtid/"]).c_str()));
    EXPECT_FALSE(root[in + "koruSession/"].IsSet());
}

}  // namespace
