// The editable configuration of a local VM: its load from the VM the host services manage
// from a ".rux" file, the nodes it writes into a "setCfgState" input, and the file the host
// services write from them, read back.
#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>

#include "cuiHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMEditableDUDO.h"
#include "cuiVMPower.h"
#include "dudoError.h"

namespace {

using Nodes = std::map<std::string, std::string>;

utf::string U(const std::string &s)
{
    return utf::string(s.c_str());
}

class DUDOEditable : public cui::VMEditableDUDO {
public:
    DUDOEditable(cui::Host *host, cui::VM *vm)
        : VMEditableDUDO(host, vm, vm->GetDUDOPath() + "rux/cfgState/", "val/")
    {
    }
    void Save(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    bool IsOutOfDate() override { return false; }
    using VMEditableDUDO::IsLoadComplete;
};

// Every set node below path (ending in "/"), relative to it, with its text.
void CollectLeaves(DudoCtxH ctx, const std::string &path, const std::string &rel, Nodes &out)
{
    char child[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    for (DudoRet ret = Dudo_GetFirstChild(ctx, path.c_str(), child); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(ctx, child, child)) {
        if (Dudo_GetAbsPath(ctx, child, abs) < 0) {
            break;
        }
        std::string a = abs;
        std::string name = a.substr(path.size());
        if (!name.empty() && name.back() == '/') {
            name.pop_back();
        }
        char text[1024];
        if (Dudo_IsUnset(ctx, a.c_str()) == 0) {
            out[rel + name] = Dudo_Get(ctx, a.c_str(), text, sizeof text) < 0 ? "<bytes>" : text;
        }
        char grandChild[DUDO_PATH_BUF_SIZE];
        std::string dir = a.back() == '/' ? a : a + "/";
        if (Dudo_GetFirstChild(ctx, dir.c_str(), grandChild) == DUDO_S_OK) {
            CollectLeaves(ctx, dir, rel + name + "/", out);
        }
    }
}

class CuiVMEditableDUDOTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiHostModelTest::SetUp();
    }
    void TearDown() override
    {
        editable.reset();
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    // Each call a VM of its own file.
    void Manage(const std::string &cfgLines)
    {
        const std::string name = "vm" + std::to_string(++managed);
        cfgPath =
            home.dir().write("vms/" + name + "/" + name + ".rux",
                             "config.version = \"8\"\nvirtualHW.version = \"7\"\n" + cfgLines);
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
    }
    void Open()
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        // As the UI does, the editable is made once the VM's status is known.
        ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
        editable = std::make_unique<DUDOEditable>(Local(), vm.get());
    }
    void LoadFrom(const std::string &cfgLines)
    {
        Manage(cfgLines);
        Open();
        editable->Load();
        ASSERT_TRUE(editable->IsLoadComplete());
    }
    std::string Val(const std::string &rel) { return Get(vmRoot + "rux/cfgState/val/" + rel); }
    // What WriteAll puts into a "setCfgState" input, in a transaction that is then dropped.
    Nodes Written()
    {
        std::string cmd = NewCmd(vmRoot);
        dudo::Ctx ctx = cui::NewCtx();
        ctx->BeginTransaction();
        ctx[U(cmd + "op")] = "setCfgState";
        Nodes nodes;
        try {
            editable->WriteAll(ctx, U(cmd + "op/setCfgState/in/"));
            CollectLeaves(ctx.GetDudoCtx(), cmd + "op/setCfgState/in/val/", "", nodes);
        } catch (...) {
            ctx->EndTransaction(false, {}, {});
            throw;
        }
        ctx->EndTransaction(false, {}, {});
        return nodes;
    }
    // A "setCfgState" with a copy of the current values that WriteAll then overwrites, as one
    // command; the host services write the file from it.
    void Save()
    {
        std::string cmd = NewCmd(vmRoot);
        std::string in = cmd + "op/setCfgState/in/";
        dudo::Ctx ctx = cui::NewCtx();
        ctx->BeginTransaction();
        ctx[U(cmd + "op")] = "setCfgState";
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_CopyTree(ctx.GetDudoCtx(), ctx.GetDudoCtx(),
                                (vmRoot + "rux/cfgState/val").c_str(), (in + "val").c_str()));
        editable->WriteAll(ctx, U(in));
        ctx->EndTransaction(true, {}, {});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    }
    // The saved file read back into the VM's values by the configuration mapping.
    // The saved file read by the configuration mapping into the tree of a VM of its own.
    void ReadFileBack()
    {
        std::ifstream in(cfgPath);
        std::stringstream text;
        text << in.rdbuf();
        const std::string name = "back" + std::to_string(++managed);
        std::string copy = home.dir().write("vms/" + name + "/" + name + ".rux", text.str());
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, copy.c_str(), 0, 0, NULL, rootPath));
        backRoot = rootPath;
    }
    // An editable loaded from the VM of the saved file.
    void LoadBack()
    {
        vmRoot = backRoot;
        Open();
        editable->Load();
    }
    // The leaves of the shared-folder elements the file gave, relative to the array.
    Nodes BackFolders()
    {
        Nodes nodes;
        CollectLeaves(ctx, backRoot + "rux/cfgState/val/sharedFolder/", "", nodes);
        return nodes;
    }
    std::string Back(const std::string &rel) { return Get(backRoot + "rux/cfgState/val/" + rel); }
    void SetFolders(std::initializer_list<cui::SharedFolder> folders)
    {
        for (const cui::SharedFolder &folder : folders) {
            bool done = false;
            editable->SetSharedFolder(
                "", folder, [](bool, const cui::Error &) {}, [&done] { done = true; });
            ASSERT_TRUE(done) << folder.guestName.c_str();
        }
    }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    ombrix::test::TestDlgMgr dialogs;
    int managed = 0;
    std::string cfgPath;
    std::string vmRoot;
    std::string backRoot;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<DUDOEditable> editable;
};

// Three folders, the second one present only when middlePresent.
std::string ThreeFolders(bool middlePresent)
{
    std::string text = "sharedFolder.maxNum = \"3\"\n";
    for (int i = 0; i < 3; i++) {
        const std::string key = "sharedFolder" + std::to_string(i) + ".";
        const std::string name(1, char('a' + i));
        text += key + "present = \"" + (i != 1 || middlePresent ? "TRUE" : "FALSE") + "\"\n";
        text += key + "guestName = \"" + name + "\"\n";
        text += key + "hostPath = \"/tmp/" + name + "\"\n";
    }
    return text;
}

TEST_F(CuiVMEditableDUDOTest, CopyAndPasteFlagsLoadAsAModeAndMixedFlagsAreWrittenBack)
{
    struct Row {
        const char *copy;
        const char *paste;
        int mode;
    } rows[] = {
        {"TRUE", "FALSE", 0},
        {"FALSE", "TRUE", 0},
        {"FALSE", "FALSE", 1},
        {"TRUE", "TRUE", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.copy) + "/" + row.paste);
        LoadFrom(std::string("isolation.tools.copy.disable = \"") + row.copy +
                 "\"\nisolation.tools.paste.disable = \"" + row.paste + "\"\n");
        EXPECT_EQ(row.mode, editable->GetCopyPaste());
        Nodes nodes = Written();
        EXPECT_EQ(Val("guestIsolation/copyDisable"), nodes["guestIsolation/copyDisable"]);
        EXPECT_EQ(Val("guestIsolation/pasteDisable"), nodes["guestIsolation/pasteDisable"]);
        editable.reset();
        vm.reset();
    }
}

TEST_F(CuiVMEditableDUDOTest, ATrimRateOfZeroDisablesTrimmingAndComesBackAsThirty)
{
    LoadFrom("MemTrimRate = \"0\"\n");
    EXPECT_TRUE(editable->GetDisableMemTrim());
    EXPECT_EQ("0", Written()["opt/memTrimRate"]);
    editable->SetDisableMemTrim(false);
    EXPECT_EQ("30", Written()["opt/memTrimRate"]);

    editable.reset();
    vm.reset();
    LoadFrom("MemTrimRate = \"12\"\n");
    EXPECT_FALSE(editable->GetDisableMemTrim());
    EXPECT_EQ("12", Written()["opt/memTrimRate"]);
}

TEST_F(CuiVMEditableDUDOTest, StartUpOptionsFollowWhetherTheHostLetsThemBeEdited)
{
    const std::string cfg = "autostart = \"none\"\nautostop = \"softpoweroff\"\n";
    SetHostNode("remoteCaps/editVMStartupShutdown", "0");
    LoadFrom(cfg);
    EXPECT_EQ(0, editable->GetAutoStartStop(1));
    EXPECT_EQ(0, editable->GetAutoStartStop(2));
    Nodes nodes = Written();
    EXPECT_EQ(0u, nodes.count("autostart"));
    EXPECT_EQ(0u, nodes.count("autostop"));

    editable.reset();
    vm.reset();
    SetHostNode("remoteCaps/editVMStartupShutdown", "1");
    Open();
    editable->Load();
    EXPECT_NE(0, editable->GetAutoStartStop(1));
    EXPECT_NE(0, editable->GetAutoStartStop(2));
    nodes = Written();
    EXPECT_EQ("none", nodes["autostart"]);
    EXPECT_EQ("softpoweroff", nodes["autostop"]);
}

// Three folders loaded and two saved: all three elements marked not present first, then the
// two written whole at 0 and 1; the third stays behind, not present.
// Only the elements present at load are marked not present; those within the new list are
// then written whole, those beyond it stay behind, not present.
TEST_F(CuiVMEditableDUDOTest, RemovedFoldersStayBehindAsElementsNotPresent)
{
    LoadFrom(ThreeFolders(false));
    ASSERT_EQ(2u, editable->GetSharedFolders().size());
    editable->RemoveSharedFolder("a");
    editable->RemoveSharedFolder("c");
    Nodes nodes = Written();
    EXPECT_EQ("0", nodes["sharedFolder/#0/present"]);
    EXPECT_EQ(0u, nodes.count("sharedFolder/#1/present"));
    EXPECT_EQ("0", nodes["sharedFolder/#2/present"]);

    cui::SharedFolder tagged;
    tagged.guestName = "docs";
    tagged.hostPath = "/tmp/docs";
    tagged.shareTags = {"a", "b"};
    tagged.expiresWithSession = true;
    cui::SharedFolder plain;
    plain.guestName = "music";
    plain.hostPath = "/tmp/music";
    plain.writeAccess = false;
    SetFolders({tagged, plain});
    nodes = Written();
    EXPECT_EQ("1", nodes["sharedFolder/#0/present"]);
    EXPECT_EQ("docs", nodes["sharedFolder/#0/guestName"]);
    EXPECT_EQ("a,b", nodes["sharedFolder/#0/shareTags"]);
    EXPECT_EQ("session", nodes["sharedFolder/#0/expiration"]);
    EXPECT_EQ("1", nodes["sharedFolder/#1/present"]);
    EXPECT_EQ("/tmp/music", nodes["sharedFolder/#1/hostPath"]);
    EXPECT_EQ("", nodes["sharedFolder/#1/shareTags"]);
    EXPECT_EQ("0", nodes["sharedFolder/#1/writeAccess"]);
    EXPECT_EQ("never", nodes["sharedFolder/#1/expiration"]);
    EXPECT_EQ("0", nodes["sharedFolder/#2/present"]);

    Save();
    ReadFileBack();
    EXPECT_EQ("a,b", Back("sharedFolder/#0/shareTags"));
    EXPECT_EQ("session", Back("sharedFolder/#0/expiration"));
    EXPECT_EQ("music", Back("sharedFolder/#1/guestName"));
    EXPECT_EQ(0u, BackFolders().count("#2/guestName"));
}

TEST_F(CuiVMEditableDUDOTest, ThreeFoldersSavedAsTwoLeaveTheThirdNotPresentInTheFile)
{
    LoadFrom(ThreeFolders(true));
    std::vector<std::string> loaded;
    for (const cui::SharedFolder &folder : editable->GetSharedFolders()) {
        loaded.push_back(folder.guestName.c_str());
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), loaded);
    editable->RemoveSharedFolder("c");
    Nodes nodes = Written();
    EXPECT_EQ("a", nodes["sharedFolder/#0/guestName"]);
    EXPECT_EQ("1", nodes["sharedFolder/#0/present"]);
    EXPECT_EQ("/tmp/b", nodes["sharedFolder/#1/hostPath"]);
    EXPECT_EQ("b", nodes["sharedFolder/#1/guestName"]);
    EXPECT_EQ("0", nodes["sharedFolder/#2/present"]);
    EXPECT_EQ(0u, nodes.count("sharedFolder/#2/guestName"));

    Save();
    ReadFileBack();
    EXPECT_EQ("a", Back("sharedFolder/#0/guestName"));
    EXPECT_EQ("b", Back("sharedFolder/#1/guestName"));
    EXPECT_EQ(0u, BackFolders().count("#2/guestName"));
    // Loaded from the file, the editable remembers only the two present folders.
    LoadBack();
    nodes = Written();
    EXPECT_EQ(2u, editable->GetSharedFolders().size());
    EXPECT_EQ(0u, nodes.count("sharedFolder/#2/present"));
}

TEST_F(CuiVMEditableDUDOTest, ElementKeysCountInLowerCaseHex)
{
    LoadFrom("");
    for (int i = 0; i < 11; i++) {
        cui::SharedFolder folder;
        folder.guestName = ("f" + std::to_string(i)).c_str();
        folder.hostPath = ("/tmp/f" + std::to_string(i)).c_str();
        SetFolders({folder});
    }
    Nodes nodes = Written();
    EXPECT_EQ("f10", nodes["sharedFolder/#a/guestName"]);
    EXPECT_EQ("f9", nodes["sharedFolder/#9/guestName"]);
    EXPECT_EQ(0u, nodes.count("sharedFolder/#10/guestName"));
}

TEST_F(CuiVMEditableDUDOTest, ConditionalAndFormattedNodes)
{
    LoadFrom("");
    struct Row {
        const char *name;
        std::function<void(cui::VMEditable &)> change;
        std::map<std::string, std::string> present;
        std::vector<std::string> absent;
    } rows[] = {
        {"VNC port 0", [](cui::VMEditable &e) { e.SetVNCPort(0); }, {}, {"vnc/port"}},
        {"VNC port 5901",
         [](cui::VMEditable &e) { e.SetVNCPort(5901); },
         {{"vnc/port", "5901"}},
         {}},
        {"execution mode 5",
         [](cui::VMEditable &e) { e.SetExecutionMode(5); },
         {},
         {"useVirtualExec", "useVirtualMmu", "needReplay"}},
        {"execution mode 3",
         [](cui::VMEditable &e) { e.SetExecutionMode(3); },
         {{"useVirtualExec", "hardware"}, {"useVirtualMmu", "software"}, {"needReplay", "0"}},
         {}},
        {"custom colour",
         [](cui::VMEditable &e) { e.SetSeamworkCustomColor(cui::Color(255, 0, 16)); },
         {{"seamwork/customColor", "#ff0010"}},
         {}},
        {"undo point 4",
         [](cui::VMEditable &e) { e.SetUndoPointAction(4); },
         {{"undopoint/action", "autoCommit"}},
         {}},
        {"no notification items",
         [](cui::VMEditable &e) { e.SetNotificationAreaItems({}); },
         {{"notificationArea/numItems", "0"}},
         {"notificationArea/item/#0/id"}},
        {"two notification items",
         [](cui::VMEditable &e) {
             e.SetNotificationAreaItems({{"b", false}, {"a", true}});
         },
         {{"notificationArea/numItems", "2"},
          {"notificationArea/item/#0/id", "a"},
          {"notificationArea/item/#0/visible", "1"},
          {"notificationArea/item/#1/id", "b"}},
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.change(*editable);
        Nodes nodes = Written();
        for (const auto &[node, value] : row.present) {
            EXPECT_EQ(value, nodes[node]) << node;
        }
        for (const std::string &node : row.absent) {
            EXPECT_EQ(0u, nodes.count(node)) << node;
        }
    }
}

TEST_F(CuiVMEditableDUDOTest, ASecondSaveDiffersOnlyByTheGuestOS)
{
    LoadFrom("guestOS = \"other\"\n");
    EXPECT_EQ(0u, Written().count("guestOS"));
    cui::GuestOSInfo guest = editable->GetGuestOSInfo();
    guest.key = "otherlinux";
    editable->SetGuestOSInfo(guest);
    Nodes first = Written();
    Nodes second = Written();
    EXPECT_EQ("otherlinux", first["guestOS"]);
    first.erase("guestOS");
    EXPECT_EQ(first, second);
}

TEST_F(CuiVMEditableDUDOTest, AnEnumeratedValueWithoutAWordStopsTheSaveBeforeAnyNode)
{
    LoadFrom("");
    struct Row {
        const char *name;
        std::function<void(cui::VMEditable &)> change;
    } rows[] = {
        {"execution mode 6", [](cui::VMEditable &e) { e.SetExecutionMode(6); }},
        {"undo point 6", [](cui::VMEditable &e) { e.SetUndoPointAction(6); }},
        {"deployment platform 0", [](cui::VMEditable &e) { e.SetDeploymentPlatform(0); }},
        {"deployment platform 4", [](cui::VMEditable &e) { e.SetDeploymentPlatform(4); }},
        {"keyboard filter 3", [](cui::VMEditable &e) { e.SetKeyboardFilter(3); }},
        {"view mode 0", [](cui::VMEditable &e) { e.SetViewModeAtPowerOn(0); }},
        {"monitor type -1", [](cui::VMEditable &e) { e.SetMonitorType(-1); }},
        {"host buffering 3", [](cui::VMEditable &e) { e.SetHardDiskHostBuffer(3); }},
        {"page alignment 3", [](cui::VMEditable &e) { e.SetHardDiskPageAlignment(3); }},
        {"tools upgrade 3", [](cui::VMEditable &e) { e.SetToolsUpgradePolicy(3); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        editable->Load();
        row.change(*editable);
        std::string cmd = NewCmd(vmRoot);
        dudo::Ctx ctx = cui::NewCtx();
        const std::string before = ctx->GetCurrentPath().c_str();
        ctx->BeginTransaction();
        ctx[U(cmd + "op")] = "setCfgState";
        bool refused = false;
        try {
            editable->WriteAll(ctx, U(cmd + "op/setCfgState/in/"));
        } catch (const dudo::Error &) {
        } catch (const cui::Error &) {
            refused = true;
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(before, ctx->GetCurrentPath().c_str());
        Nodes nodes;
        CollectLeaves(ctx.GetDudoCtx(), cmd + "op/setCfgState/in/val/", "", nodes);
        EXPECT_TRUE(nodes.empty()) << nodes.begin()->first;
        ctx->EndTransaction(false, {}, {});
    }
}

TEST_F(CuiVMEditableDUDOTest, ARoundTripThroughTheFileKeepsTheSettings)
{
    LoadFrom(
        "isolation.tools.copy.disable = \"TRUE\"\n"
        "seamwork.customColor = \"#102030\"\n"
        "RemoteDisplay.vnc.port = \"5905\"\n");
    editable->SetName("Renamed");
    editable->SetExecutionMode(4);
    editable->SetSeamworkCustomColor(cui::Color(255, 0, 16));
    editable->SetPriority(0, 2);
    editable->SetDeploymentPlatform(3);
    editable->SetNotificationAreaItems({{"clock", true}});
    Save();
    ReadFileBack();
    Nodes first = Written();

    LoadBack();
    EXPECT_EQ("Renamed", editable->GetName());
    EXPECT_EQ(4, editable->GetExecutionMode());
    EXPECT_EQ("#ff0010", editable->GetSeamworkCustomColor().ToString());
    int grabbed = -1;
    int ungrabbed = -1;
    editable->GetPriority(&grabbed, &ungrabbed);
    EXPECT_EQ(0, grabbed);
    EXPECT_EQ(2, ungrabbed);
    EXPECT_EQ(3, editable->GetDeploymentPlatform());
    EXPECT_EQ(5905u, editable->GetVNCPort());
    EXPECT_EQ(0, editable->GetCopyPaste());
    EXPECT_EQ((std::map<utf::string, bool>{{"clock", true}}), editable->GetNotificationAreaItems());
    // Loaded from the file and unchanged, the editable writes what the first one wrote.
    EXPECT_EQ(first, Written());
}

// The sharing flags and the appliance view come from the VM's own models of them.
TEST_F(CuiVMEditableDUDOTest, SharingAndApplianceViewSettingsLoadAndWriteBack)
{
    LoadFrom(
        "isolation.tools.hgfs.disable = \"FALSE\"\n"
        "hgfs.linkRootShare = \"TRUE\"\n"
        "applianceView.enabled = \"TRUE\"\n"
        "applianceView.port = \"8080\"\n"
        "applianceView.coverPage.name = \"Shop\"\n"
        "applianceView.coverPage.author = \"Ann\"\n");
    EXPECT_TRUE(editable->GetSharedFoldersEnabled());
    EXPECT_TRUE(editable->GetLinkRootShare());
    EXPECT_FALSE(editable->GetMapRootShare());
    EXPECT_TRUE(editable->GetApplianceViewEnabled());
    EXPECT_EQ(8080, editable->GetApplianceViewPort());
    EXPECT_EQ("Shop", editable->GetCoverPageName());
    EXPECT_EQ("Ann", editable->GetCoverPageAuthor());
    editable->SetCoverPageText("Welcome");
    Nodes nodes = Written();
    EXPECT_EQ("0", nodes["guestIsolation/hgfsDisable"]);
    EXPECT_EQ("1", nodes["hgfsUsability/linkRootShare"]);
    EXPECT_EQ("8080", nodes["applianceView/port"]);
    EXPECT_EQ("Shop", nodes["applianceView/coverPage/name"]);
    EXPECT_EQ("Welcome", nodes["applianceView/coverPage/text"]);
}

TEST_F(CuiVMEditableDUDOTest, APowerStateChangeReachesTheEditableWithoutALoad)
{
    LoadFrom("");
    EXPECT_EQ(cui::VMPower::STATE_OFF, editable->GetPowerState());
    int announced = 0;
    editable->powerStateChanged.connect([&] { announced++; });
    std::string cmd = Command(vmRoot, "powerOn");
    ASSERT_TRUE(RunUntil([&] { return editable->GetPowerState() == cui::VMPower::STATE_ON; }));
    EXPECT_GE(announced, 1);
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
}

TEST_F(CuiVMEditableDUDOTest, AnEditableWhoseVMIsGoneLoadsNothing)
{
    LoadFrom("");
    editable->SetName("kept");
    vm.reset();
    EXPECT_EQ(nullptr, editable->GetVM());
    editable->Load();
    EXPECT_EQ("kept", editable->GetName());
}

}  // namespace
