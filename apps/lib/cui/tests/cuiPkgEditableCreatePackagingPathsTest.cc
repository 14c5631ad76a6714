// The packaging run's snapshot paths (the pre-seal snapshot after a failure, the preview
// snapshot), the KORU resources step, a policy engine that cannot write its files and a server
// template's registration, on a VM whose snapshot tree lists what the host services publish,
// as an opened VM's does.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cuiPkgPackagingFixture.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "cuiVMStatus.h"
#include "logCapture.h"

namespace {

using cui::PkgEditableCreate;

const char kPackageForPreview[] = "cmd/##/op/packageForPreview";
const char kPackageResources[] = "cmd/##/op/packageResources";
const char kPreviewName[] = "Preview Deployment Snapshot: Taken Automatically";
const char kPreSealName[] = "Pre-seal snapshot";
const char kRegisterPkg[] = "cmd/##/op/registerPkg";

// A connected management server: only its session matters to the registration.
class SessionServer : public cui::KORUServerImpl {
public:
    SessionServer() : KORUServerImpl("server.example", 443, true) {}
    utf::string GetSessionString() override { return "session-7"; }
};

class CuiPkgPackagingPathsTest : public CuiPkgPackagingTest {
protected:
    void SetUp() override
    {
        CuiPkgPackagingTest::SetUp();
        backEnd = std::make_unique<cui::VMSnapshotTreeDUDO>(root, vmRoot.c_str(), castrel::Handle(),
                                                            vm.get(), cfgVersionChanged, true);
        auto tree = std::make_unique<cui::SnapshotTree>(vm.get(), backEnd.get());
        tree->SetDlgMgr(&dialogs);
        vm->SetSnapshotTree(std::move(tree));
        preview.names = {"packageDirectory", "snapshotUID", "password"};
        resources.names = {"packageDirectory/"};
        registration.names = {"koruSession/", "pkgName/",          "mvmtid/",         "pkgid/",
                              "preview/",     "pkgProtectionKey/", "publishPolicies/"};
    }
    void TearDown() override
    {
        pkg.reset();
        vm.reset();
        backEnd.reset();
        CuiPkgPackagingTest::TearDown();
    }

    void PlayVMCmd(const char *op, PlayedCmd &played)
    {
        Play(VMHSFindVM(state, vmRoot.c_str())->cmds, op, played);
    }

    // The snapshots the tree lists once it has read the host's tree again: (uid, name).
    std::vector<std::pair<int, std::string>> Snapshots()
    {
        Outcome o;
        vm->GetSnapshotTree()->RefreshSnapshotState(AbortInto(o), DoneInto(o));
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        EXPECT_EQ(1, o.dones) << o.error;
        std::vector<std::pair<int, std::string>> list;
        cui::SnapshotTree *tree = vm->GetSnapshotTree();
        for (cui::SnapshotTree::const_iterator it = tree->begin(); it.IsValid(); ++it) {
            list.emplace_back((*it)->GetUID(), (*it)->GetDisplayName().c_str());
        }
        return list;
    }
    static bool Lists(const std::vector<std::pair<int, std::string>> &list, int uid)
    {
        return std::any_of(list.begin(), list.end(),
                           [uid](const auto &s) { return s.first == uid; });
    }
    static int Named(const std::vector<std::pair<int, std::string>> &list, const std::string &name)
    {
        return int(std::count_if(list.begin(), list.end(),
                                 [&](const auto &s) { return s.second == name; }));
    }

    int PackageRecords()
    {
        int count = 0;
        for (dudo::ChildIterator it(
                 root, (vmRoot + "mvmt/mvmtConfig/mvmtConfigState/val/pkg/#/").c_str());
             it.IsValid(); ++it) {
            ++count;
        }
        return count;
    }

    static bool Exists(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    sigc::signal<void> cfgVersionChanged;
    std::unique_ptr<cui::VMSnapshotTreeDUDO> backEnd;
    PlayedCmd preview;
    PlayedCmd resources;
    PlayedCmd registration;
    SessionServer server;
};

// A failure once the pre-seal snapshot exists (the customiser cannot start the guest here):
// the VM goes back to the snapshot, the snapshot is deleted and the user's own stays.
TEST_F(CuiPkgPackagingPathsTest, AFailureAfterThePreSealSnapshotDeletesItAfterTheRestore)
{
    PlayCreatePackage();
    PlayPackageVM();
    const int mine = TakeOnHost("Mine");
    EnableCustomization();
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(PkgEditableCreate::kVM);
    pkg->SetOutputDir(OutputDir("sealed").c_str());
    ombrix::test::LogCapture log;
    Outcome o = Run();
    ASSERT_EQ(1, o.aborts);
    EXPECT_EQ("Failed to power on the virtual machine.", o.error);
    // The snapshot the VM went back to is the one the run took.
    const std::string restoring = "SnapshotTree: Restoring snapshot ";
    const std::string text = log.text();
    ASSERT_NE(std::string::npos, text.find(restoring)) << text;
    const int taken = atoi(text.c_str() + text.find(restoring) + restoring.size());
    EXPECT_NE(mine, taken);
    const auto after = Snapshots();
    EXPECT_FALSE(Lists(after, taken));
    EXPECT_EQ(0, Named(after, kPreSealName));
    EXPECT_TRUE(Lists(after, mine));
    EXPECT_FALSE(Exists(OutputDir("sealed")));
    EXPECT_EQ(11u, pkg->GetStatus());
}

// A preview of the VM deletes the first earlier preview snapshot, takes a new one and hands
// its uid to "packageForPreview"; it never clones for a package nor records one.
TEST_F(CuiPkgPackagingPathsTest, AVMPreviewReplacesThePreviewSnapshotAndPackagesFromIt)
{
    PlayCreatePackage();
    PlayPackageVM();
    PlayVMCmd(kPackageForPreview, preview);
    const int first = TakeOnHost(kPreviewName);
    const int second = TakeOnHost(kPreviewName);
    const int records = PackageRecords();
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(PkgEditableCreate::kVM);
    pkg->SetPreview(true);
    pkg->SetPassword("pw");
    const std::string out = OutputDir("preview");
    pkg->SetOutputDir(out.c_str());
    Outcome o = Run();
    ASSERT_EQ(1, o.dones) << o.error;
    const auto after = Snapshots();
    // Only the first one met goes: one earlier preview snapshot and the new one remain.
    EXPECT_FALSE(Lists(after, first));
    EXPECT_TRUE(Lists(after, second));
    EXPECT_EQ(2, Named(after, kPreviewName));
    const int uid = atoi(preview.inputs["snapshotUID"].c_str());
    EXPECT_TRUE(Lists(after, uid));
    EXPECT_NE(first, uid);
    EXPECT_NE(second, uid);
    EXPECT_EQ(out, preview.inputs["packageDirectory"]);
    EXPECT_EQ("pw", preview.inputs["password"]);
    EXPECT_EQ(0, packageVM.calls);
    EXPECT_EQ(0, createPackage.calls);
    EXPECT_EQ((std::vector<int>{3, 5, 10}), statuses);
    EXPECT_EQ(records, PackageRecords());
    // A package of the same object that fails later leaves the deployment's snapshot alone.
    packageVM.result = DUDO_E_FAIL;
    pkg->SetPreview(false);
    pkg->SetOutputDir(OutputDir("package").c_str());
    Outcome failed = Run();
    ASSERT_EQ(1, failed.aborts);
    EXPECT_TRUE(Lists(Snapshots(), uid));
}

// A preview that fails after its snapshot was taken deletes that snapshot and its folder.
TEST_F(CuiPkgPackagingPathsTest, AFailedVMPreviewDeletesItsSnapshotAndFolder)
{
    PlayVMCmd(kPackageForPreview, preview);
    preview.result = DUDO_E_FAIL;
    preview.dirInput = "packageDirectory";
    preview.writes = {"deployed.bin"};
    const int mine = TakeOnHost("Mine");
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(PkgEditableCreate::kVM);
    pkg->SetPreview(true);
    const std::string out = OutputDir("preview");
    pkg->SetOutputDir(out.c_str());
    Outcome o = Run();
    ASSERT_EQ(1, o.aborts);
    EXPECT_NE(std::string::npos, o.error.find("played failure")) << o.error;
    EXPECT_EQ(1, preview.written);
    const auto after = Snapshots();
    EXPECT_EQ(0, Named(after, kPreviewName));
    EXPECT_TRUE(Lists(after, mine));
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(11u, pkg->GetStatus());
    ASSERT_EQ(1u, pkg->GetErrors().size());
}

// The KORU resources go into the "VM" folder; a package goes on to the installable package,
// a preview ends after them, also behind its policy files.
TEST_F(CuiPkgPackagingPathsTest, ResourcesAreClonedThenThePackageIsBuiltOrThePreviewEnds)
{
    PlayCreatePackage();
    PlayVMCmd(kPackageResources, resources);
    struct Row {
        uint32 components;
        bool preview;
        std::vector<int> statuses;
        int installables;
    };
    const Row rows[] = {
        {PkgEditableCreate::kKoruResources, false, {4, 6, 7, 10}, 1},
        {PkgEditableCreate::kKoruResources, true, {4}, 0},
        {PkgEditableCreate::kKoruResources | PkgEditableCreate::kPolicies, true, {4}, 0},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(++n);
        pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
        pkg->AddComponents(row.components);
        pkg->SetPreview(row.preview);
        const std::string out = OutputDir("res" + std::to_string(n));
        pkg->SetOutputDir(out.c_str());
        statuses.clear();
        const int calls = resources.calls, installables = createPackage.calls;
        Outcome o = Run();
        ASSERT_EQ(1, o.dones) << o.error;
        EXPECT_EQ(calls + 1, resources.calls);
        EXPECT_EQ(out + "/VM", resources.inputs["packageDirectory/"]);
        EXPECT_EQ(installables + row.installables, createPackage.calls);
        EXPECT_EQ(row.statuses, statuses);
        EXPECT_FALSE(pkg->IsRunning());
        if ((row.components & PkgEditableCreate::kPolicies) != 0) {
            EXPECT_FALSE(std::filesystem::is_empty(out));
        }
    }
}

// The policy engine cannot write its file (the "VM" folder is taken by a file): the run ends
// with the engine's message, leaves the folder and its content, and does not move the status.
TEST_F(CuiPkgPackagingPathsTest, APolicyFileThatCannotBeWrittenEndsTheRunAndKeepsTheFolder)
{
    PlayCreatePackage();
    struct Row {
        uint32 components;
        const char *message;
    };
    const Row rows[] = {
        {PkgEditableCreate::kPolicies, "Failed to package the policy file: '"},
        {PkgEditableCreate::kHostPolicies, "Failed to package the host policy file: '"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
        pkg->AddComponents(row.components | PkgEditableCreate::kKoruResources);
        const std::string out = OutputDir("blocked" + std::to_string(++n));
        ASSERT_EQ(0, mkdir(out.c_str(), 0755));
        std::ofstream(out + "/VM") << "not a folder";
        const unsigned status = pkg->GetStatus();
        statuses.clear();
        ombrix::test::LogCapture log;
        pkg->SetOutputDir(out.c_str());
        Outcome o = Run();
        ASSERT_EQ(1, o.aborts);
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ(0u, o.error.find(row.message)) << o.error;
        EXPECT_TRUE(log.contains("Policy_PackageComponent on "));
        EXPECT_TRUE(std::filesystem::is_regular_file(out + "/VM"));
        EXPECT_EQ(status, pkg->GetStatus());
        EXPECT_EQ(std::vector<int>{}, statuses);
        EXPECT_EQ(0, resources.calls);
        EXPECT_EQ(0, createPackage.calls);
        EXPECT_FALSE(pkg->IsRunning());
    }
}

// A server template registers what the clone returned, with the server's session; a preview
// registers too, as a preview, but publishes no policies and leaves no record.
TEST_F(CuiPkgPackagingPathsTest, AServerTemplateRegistersThePackageWithTheSession)
{
    PlayCreatePackage();
    PlayPackageVM();
    PlayVMCmd(kPackageForPreview, preview);
    PlayVMCmd(kRegisterPkg, registration);
    koru->useServer = true;
    koru->server = &server;
    preview.outputs = {{"packageID", "prev-1"}, {"protKeyExp", "key-p"}};
    const std::string mvmtid = vm->GetStatus()->GetManagedVMId().c_str();
    ASSERT_FALSE(mvmtid.empty());
    struct Row {
        bool preview;
        const char *pkgid, *key, *flag, *publish;
        std::vector<int> statuses;
        int records;
    };
    const Row rows[] = {
        {false, "pkg-42", "key-9", "0", "1", {3, 5, 6, 7, 8, 9, 10}, 1},
        {true, "prev-1", "key-p", "1", "0", {3, 5, 8, 10}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.preview);
        pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
        pkg->AddComponents(PkgEditableCreate::kVM);
        pkg->SetPreview(row.preview);
        pkg->SetOutputDir(OutputDir(row.preview ? "served-preview" : "served").c_str());
        statuses.clear();
        const int records = PackageRecords(), calls = registration.calls;
        Outcome o = Run();
        ASSERT_EQ(1, o.dones) << o.error;
        EXPECT_EQ(calls + 1, registration.calls);
        EXPECT_EQ("session-7", registration.inputs["koruSession/"]);
        EXPECT_EQ("Sales", registration.inputs["pkgName/"]);
        EXPECT_EQ(mvmtid, registration.inputs["mvmtid/"]);
        EXPECT_EQ(row.pkgid, registration.inputs["pkgid/"]);
        EXPECT_EQ(row.key, registration.inputs["pkgProtectionKey/"]);
        EXPECT_EQ(row.flag, registration.inputs["preview/"]);
        // A new template's policies are published with its package, never with a preview.
        EXPECT_EQ(row.publish, registration.inputs["publishPolicies/"]);
        EXPECT_EQ(row.pkgid, std::string(pkg->GetPkgId().c_str()));
        EXPECT_EQ(row.statuses, statuses);
        EXPECT_EQ(records + row.records, PackageRecords());
    }
}

}  // namespace
