// Preview deployment of a template made by the host services: the replacement of an earlier
// deployment (held by another process, or a link to a folder elsewhere), the checks before
// packaging and the order of their findings, and the policy update of a deployment. The
// template's aspect plays the missing-files and guest-tools answers.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cuiInstanceCustomization.h"
#include "cuiManagedVMFixture.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPkgSettings.h"
#include "cuiVMKoruDUDO.h"
#include "cuiVMShared.h"
#include "cuiVMStatus.h"
#include "fileLockHolder.h"
#include "vmhsCmd.h"
#include "vmhsCmdInput.h"
#include "vmhsInt.h"

namespace {

using cui::PkgEditableCreate;

std::string S(const utf::string &s)
{
    return s.c_str();
}

const char kChecksFailed[] =
    "This KORU virtual machine cannot be packaged because the validation checks failed. You "
    "need to fix these errors and retry packaging this KORU VM.";
const char kMissingHeading[] = "The following required files are missing:";
const char kOldTools[] = "The latest version of Ombrix Tools is not installed.";

// The aspect answers the two checks the test sets up and records that they were asked.
class PreviewKoru : public cui::VMKoruDUDO {
public:
    PreviewKoru(cui::VM *vm, const utf::string &path) : VMKoruDUDO(vm, cui::NewCtx(), path) {}
    bool GetUseServer() override { return false; }
    void CheckMissingFiles(const cui::AbortSlot &abort, const MissingFilesSlot &done) override
    {
        asked.push_back("missing");
        if (!missingFailure.empty()) {
            abort(false, cui::Error(missingFailure.c_str()));
            return;
        }
        done(missing);
    }
    void CheckGuestToolsVersion(const cui::AbortSlot &, const BoolSlot &done) override
    {
        asked.push_back("tools");
        done(toolsCurrent);
    }
    std::list<utf::string> missing;
    std::string missingFailure;
    bool toolsCurrent = true;
    std::vector<std::string> asked;
};

using PreviewVM = VMWithKoru<PreviewKoru>;

class CuiPkgPreviewTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakePreviewTemplate("winxppro");
    }
    void TearDown() override
    {
        pkg.reset();
        CuiManagedVMTest::TearDown();
    }
    void MakePreviewTemplate(const std::string &guestOS)
    {
        pkg.reset();
        MakeTemplate({{"deploymentPlatform", "windows"}, {"guestOS", guestOS}});
        koru = UseVMWithKoru<PreviewKoru>();
        vm->SetPower(std::make_unique<ombrix::test::TestPower>(&powerState));
        pkg = std::make_unique<PkgEditableCreate>(vm.get());
        previewDir = dir + "/Preview Deployment";
        previewCfg = previewDir + "/t.rux";
    }
    // An earlier deployment: its configuration file and a file of its own.
    void PlantDeployment(const std::string &folder)
    {
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        std::ofstream(folder + "/t.rux") << "config.version = \"8\"\n";
        std::ofstream(folder + "/t.vmdk") << "disk";
    }
    bool Exists(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    struct PathOutcome : Outcome {
        std::string path;
    };
    PathOutcome Deploy()
    {
        PathOutcome o;
        pkg->PreviewDeploy(AbortInto(o), [&o](const utf::string &path) {
            ++o.dones;
            o.path = path.c_str();
        });
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        return o;
    }
    PathOutcome PolicyUpdate()
    {
        PathOutcome o;
        pkg->PreviewPolicyUpdate(AbortInto(o), [&o](const utf::string &path) {
            ++o.dones;
            o.path = path.c_str();
        });
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        return o;
    }
    Outcome Checks()
    {
        Outcome o;
        pkg->RunPackagingChecks(AbortInto(o), DoneInto(o));
        EXPECT_TRUE(RunUntil([&] { return o.Ended(); }));
        return o;
    }
    std::vector<std::string> Findings()
    {
        std::vector<std::string> texts;
        for (const cui::Error &e : pkg->GetErrors()) {
            texts.push_back(e.what());
        }
        return texts;
    }
    void EnableCustomization()
    {
        cui::policy::PkgSettings *settings = koru->GetPkgSettings();
        cui::policy::InstanceCustomization *c = settings->GetInstanceCustomization();
        c->SetEnabled(true);
        ASSERT_NO_FATAL_FAILURE(StoreInstanceCustomization(*c));
        settings->Load();
        ASSERT_TRUE(pkg->HasInstanceCustomization());
    }

    PreviewKoru *koru = nullptr;
    std::unique_ptr<PkgEditableCreate> pkg;
    std::string previewDir, previewCfg;
};

// With or without an earlier deployment the checks run; an earlier one is gone before they
// do, so a failed check leaves no deployment. A preview of the VM runs the clone test only.
TEST_F(CuiPkgPreviewTest, AnEarlierDeploymentIsDeletedBeforeTheChecks)
{
    const std::string outside = home.dir().file("elsewhere");
    struct Row {
        const char *name;
        bool earlier;
        bool linked;  // the preview folder is a link to a folder elsewhere
    };
    const Row rows[] = {{"none", false, false}, {"earlier", true, false}, {"link", true, true}};
    powerState = 1;  // on: the clone is refused
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.linked) {
            PlantDeployment(outside);
            ASSERT_EQ(0, symlink(outside.c_str(), previewDir.c_str()));
        } else if (row.earlier) {
            PlantDeployment(previewDir);
            ASSERT_EQ(0, symlink(cfgPath.c_str(), (previewDir + "/config-link").c_str()));
        }
        koru->asked.clear();
        PathOutcome o = Deploy();
        ASSERT_EQ(1, o.aborts);
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ(S(cui::VM::GetSnapshotErrorText(8)), o.error);
        EXPECT_EQ(std::vector<std::string>{o.error}, Findings());
        EXPECT_TRUE(koru->asked.empty());
        EXPECT_FALSE(Exists(previewDir));
        EXPECT_FALSE(pkg->PreviewDeploymentExists());
        // Nothing a link named is touched.
        EXPECT_TRUE(Exists(cfgPath));
        EXPECT_EQ(row.linked, Exists(outside + "/t.rux"));
        EXPECT_TRUE(pkg->IsPreview());
        EXPECT_EQ("Preview Deployment Package", S(pkg->GetName()));
        EXPECT_EQ(previewDir, S(pkg->GetOutputDir()));
    }
}

// Another process holds the old deployment's configuration: the run ends with the in-use
// message before any check, and the deployment stays as it was.
TEST_F(CuiPkgPreviewTest, ADeploymentInUseIsLeftUntouched)
{
    PlantDeployment(previewDir);
    LockHeldElsewhere lock(previewCfg);
    ASSERT_TRUE(lock.held());
    powerState = 1;
    PathOutcome o = Deploy();
    ASSERT_EQ(1, o.aborts);
    EXPECT_FALSE(o.cancelled);
    EXPECT_EQ("An existing preview deployment appears to currently be in use.", o.error);
    EXPECT_TRUE(Findings().empty());
    EXPECT_TRUE(Exists(previewCfg));
    EXPECT_TRUE(Exists(previewDir + "/t.vmdk"));
}

// A preview of policies only passes the free-space check and packages the policy file into
// the preview folder; done names the preview configuration, whose name is the template's
// configuration file name, not its folder's.
TEST_F(CuiPkgPreviewTest, APolicyPreviewEndsWithThePreviewConfigurationPath)
{
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(PkgEditableCreate::kPolicies);
    PathOutcome o = Deploy();
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(previewCfg, o.path);
    ASSERT_TRUE(Exists(previewDir));
    EXPECT_FALSE(std::filesystem::is_empty(previewDir));
    EXPECT_TRUE(koru->asked.empty());
}

// Plays the host services' preview packaging: writes the configuration into the folder it
// is given, as the real command does, and answers with result.
struct PlayedPreview {
    DudoRet result = DUDO_S_OK;
    std::string folder;
    std::string snapshotUid;

    static void Handle(DudoCtxH ctx, const char *opPath, void *data)
    {
        auto *self = static_cast<PlayedPreview *>(data);
        std::string op = opPath;
        op += op.back() == '/' ? "" : "/";
        char value[DUDO_PATH_BUF_SIZE] = "";
        Dudo_Get(ctx, (op + "in/packageDirectory").c_str(), value, sizeof value);
        self->folder = value;
        value[0] = '\0';
        Dudo_Get(ctx, (op + "in/snapshotUID").c_str(), value, sizeof value);
        self->snapshotUid = value;
        std::filesystem::create_directories(self->folder);
        std::ofstream(self->folder + "/t.rux") << "config.version = \"8\"\n";
        VMHSCmdAnswer(ctx, opPath, self->result, self->result < 0 ? "played failure" : NULL);
    }
};

// A preview of the VM takes the preview snapshot and packages into the preview folder; done
// names the configuration written there. A failure of the packaging removes the folder.
TEST_F(CuiPkgPreviewTest, AVMPreviewEndsWithItsConfigurationOrLeavesNoFolder)
{
    PlayedPreview played;
    VMHSCmdCtx *cmds = VMHSFindVM(state, vmRoot.c_str())->cmds;
    const char kOp[] = "cmd/##/op/packageForPreview";
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_Unregister(cmds, kOp));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandlerData(cmds, kOp, &PlayedPreview::Handle, FALSE,
                                                     FALSE, &played));
    std::vector<int> statuses;
    pkg->statusChanged.connect(
        [&](unsigned status, const utf::string &) { statuses.push_back(int(status)); });
    struct Row {
        const char *name;
        DudoRet result;
        bool done;
    };
    const Row rows[] = {{"played", DUDO_S_OK, true},
                        {"earlier replaced", DUDO_S_OK, true},
                        {"failure", DUDO_E_FAIL, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        played.result = row.result;
        statuses.clear();
        if (Exists(previewDir)) {
            std::ofstream(previewDir + "/stale") << "from the earlier deployment";
        }
        PathOutcome o = Deploy();
        EXPECT_EQ(previewDir, played.folder);
        EXPECT_FALSE(played.snapshotUid.empty());
        EXPECT_NE("-1", played.snapshotUid);
        EXPECT_FALSE(Exists(previewDir + "/stale"));
        if (row.done) {
            ASSERT_EQ(1, o.dones) << o.error;
            EXPECT_EQ(previewCfg, o.path);
            EXPECT_TRUE(pkg->PreviewDeploymentExists());
            // No installable package; no server: 5 straight to 10.
            EXPECT_EQ((std::vector<int>{3, 5, 10}), statuses);
        } else {
            ASSERT_EQ(1, o.aborts);
            EXPECT_FALSE(o.cancelled);
            EXPECT_FALSE(Exists(previewDir));
            EXPECT_EQ(11, statuses.back());
        }
    }
}

// While a run writes the deployment, a second deployment or policy update is refused and
// deletes nothing; the first run still ends.
TEST_F(CuiPkgPreviewTest, ASecondRunWhileOneGoesIsRefusedAndDeletesNothing)
{
    pkg->RemoveComponents(PkgEditableCreate::kAllComponents);
    pkg->AddComponents(PkgEditableCreate::kPolicies);
    PathOutcome first;
    pkg->PreviewDeploy(AbortInto(first), [&first](const utf::string &path) {
        ++first.dones;
        first.path = path.c_str();
    });
    ASSERT_TRUE(pkg->IsRunning());
    ASSERT_TRUE(Exists(previewDir) || mkdir(previewDir.c_str(), 0755) == 0);
    std::ofstream(previewCfg) << "config.version = \"8\"\n";
    for (bool update : {false, true}) {
        SCOPED_TRACE(update);
        PathOutcome second;
        const cui::AbortSlot abort = AbortInto(second);
        const PkgEditableCreate::PathSlot done = [&second](const utf::string &) { ++second.dones; };
        if (update) {
            pkg->PreviewPolicyUpdate(abort, done);
        } else {
            pkg->PreviewDeploy(abort, done);
        }
        ASSERT_EQ(1, second.aborts);
        EXPECT_EQ("A package is already being created from these settings.", second.error);
        EXPECT_TRUE(Exists(previewCfg));
        EXPECT_EQ("Preview Deployment Package", S(pkg->GetName()));
    }
    ASSERT_TRUE(RunUntil([&] { return first.Ended(); }));
    EXPECT_EQ(1, first.dones) << first.error;
    EXPECT_EQ(previewCfg, first.path);
}

// The checks of a full package, in the order they run: clone, missing files, tools and space.
// Only the fixed summary is reported; the findings stay in the list in that order.
TEST_F(CuiPkgPreviewTest, FullPackageFindingsAreListedInOrder)
{
    const std::string longName(65536, 'f');
    struct Row {
        const char *name;
        int power;
        std::list<utf::string> missing;
        std::string missingFailure;
        bool toolsCurrent;
        std::vector<std::string> findings;
        std::vector<std::string> asked;
    };
    const Row rows[] = {
        {"clean", 2, {}, "", true, {}, {"missing", "tools"}},
        {"all",
         1,
         {"a.iso", "b.dll"},
         "",
         false,
         {S(cui::VM::GetSnapshotErrorText(8)),
          std::string(kMissingHeading) + "\r\n\ta.iso\r\n\tb.dll", kOldTools},
         {"missing", "tools"}},
        {"huge name",
         2,
         {longName.c_str()},
         "",
         true,
         {std::string(kMissingHeading) + "\r\n\t" + longName},
         {"missing", "tools"}},
        // A failed check operation joins the findings and ends the checks.
        {"missing fails",
         1,
         {},
         "played failure",
         true,
         {S(cui::VM::GetSnapshotErrorText(8)), "played failure"},
         {"missing"}},
    };
    // A folder whose space cannot be read passes the space check.
    pkg->SetOutputDir((cfgPath + "/out").c_str());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        powerState = row.power;
        koru->missing = row.missing;
        koru->missingFailure = row.missingFailure;
        koru->toolsCurrent = row.toolsCurrent;
        koru->asked.clear();
        Outcome o = Checks();
        EXPECT_EQ(row.findings, Findings());
        EXPECT_EQ(row.asked, koru->asked);
        if (row.findings.empty()) {
            EXPECT_EQ(1, o.dones) << o.error;
        } else {
            ASSERT_EQ(1, o.aborts);
            EXPECT_FALSE(o.cancelled);
            EXPECT_EQ(kChecksFailed, o.error);
        }
    }
}

// The space check of a full package is the last; when the user declines the question its
// refusal joins the findings, and the checks still end uncancelled.
TEST_F(CuiPkgPreviewTest, ADeclinedSpaceQuestionIsTheLastFinding)
{
    // The size estimate needs the package protection levels.
    ASSERT_EQ("", SavePkgSettings([](dudoLayout::rpc::Cmd &cmd) {
                  cmd.In("policyState/val/pkgSettings/pkgCrypto/") = "clear";
                  cmd.In("policyState/val/pkgSettings/runtimeCrypto/") = "clear";
              }));
    pkg = std::make_unique<PkgEditableCreate>(vm.get());
    koru->toolsCurrent = false;
    pkg->SetOutputDir("/proc");
    ASSERT_GT(pkg->GetPkgSize(), 0u);
    Outcome o;
    pkg->RunPackagingChecks(AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("question") > 0; }));
    ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 1));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.aborts);
    EXPECT_FALSE(o.cancelled);
    EXPECT_EQ(kChecksFailed, o.error);
    EXPECT_EQ((std::vector<std::string>{kOldTools, "Insufficient disk space."}), Findings());
}

// A Pocket KORU package needs hardware above version 6; other types take any version.
TEST_F(CuiPkgPreviewTest, OnlyAPocketPackageNeedsNewHardware)
{
    const char kUpgrade[] = "The virtual machine must be upgraded to the latest hardware version.";
    struct Row {
        int32 type;
        int hwVersion;
        bool finding;
    };
    const Row rows[] = {{1, 6, true}, {1, 4, true}, {1, 7, false}, {0, 6, false}};
    pkg->SetOutputDir((cfgPath + "/out").c_str());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type * 100 + row.hwVersion);
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "rux/hwVersion").c_str(),
                                      std::to_string(row.hwVersion).c_str()));
        ASSERT_TRUE(RunUntil(
            [&] { return vm->GetStatus()->GetHardwareVersion().GetVersion() == row.hwVersion; }));
        pkg->SetPkgType(row.type);
        ASSERT_NE(0u, pkg->GetComponents() & PkgEditableCreate::kVM);
        Outcome o = Checks();
        const std::vector<std::string> found = Findings();
        EXPECT_EQ(row.finding, std::find(found.begin(), found.end(), kUpgrade) != found.end());
        EXPECT_EQ(row.finding ? 1 : 0, o.aborts);
    }
}

// The tools test is skipped by guest: exactly for the guests without tools, and for the old
// Windows guests in any mix of capitals.
TEST_F(CuiPkgPreviewTest, TheToolsTestIsSkippedForGuestsWithoutTools)
{
    const std::pair<const char *, bool> guests[] = {
        {"WINNT", false}, {"winnt", false},    {"Win95", false}, {"WINME", false},
        {"dos", false},   {"other-64", false}, {"DOS", true},    {"winxppro", true},
    };
    for (const auto &[guest, asked] : guests) {
        SCOPED_TRACE(guest);
        // The host stores the configuration's id in lower case; the tree is set as it was
        // written, so that the comparisons see the capitals.
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "rux/cfgState/val/guestOS").c_str(), guest));
        ASSERT_EQ(guest, S(vm->GetStatus()->GetGuestOS()));
        pkg->SetOutputDir((cfgPath + "/out").c_str());
        koru->toolsCurrent = false;
        koru->asked.clear();
        Outcome o = Checks();
        const std::vector<std::string> expected = asked
                                                      ? std::vector<std::string>{"missing", "tools"}
                                                      : std::vector<std::string>{"missing"};
        EXPECT_EQ(expected, koru->asked);
        EXPECT_EQ(asked ? 1 : 0, o.aborts);
    }
}

// With instance customisation on, the customiser's verdict on the guest is a finding: no
// guest class has its tools on this host, nor has a hostile guest id.
TEST_F(CuiPkgPreviewTest, UnsupportedCustomizationGuestsAreFindings)
{
    for (const std::string &guest : {std::string("winxppro"), std::string(4096, 'x')}) {
        SCOPED_TRACE(guest.size());
        MakePreviewTemplate(guest);
        EnableCustomization();
        pkg->SetOutputDir((cfgPath + "/out").c_str());
        Outcome o = Checks();
        ASSERT_EQ(1, o.aborts);
        EXPECT_EQ(kChecksFailed, o.error);
        ASSERT_FALSE(Findings().empty());
        EXPECT_FALSE(Findings().front().empty());
    }
}

TEST(CuiPkgGuestClass, IdsMapToTheirClassesInAnyCase)
{
    const std::pair<const char *, int> ids[] = {
        {"win2000pro", 0},
        {"WinXPPro", 1},
        {"winxphome", 1},
        {"winnetbusiness", 2},
        {"WINVISTA", 3},
        {"windows7-64", 3},
        {"winxphome-64", 4},
        {"winnetweb-64", 5},
        {"winnetenterprise-64", 5},
        {"windows8", 6},
        {"", 6},
        {"winxppro ", 6},
    };
    for (const auto &[id, expected] : ids) {
        EXPECT_EQ(expected, PkgEditableCreate::GetCustomizationGuestClass(id)) << id;
    }
}

// A policy update needs a deployment and changes nothing without one; with one it packages
// only the policy file, whatever the set held, and names the preview configuration.
TEST_F(CuiPkgPreviewTest, APolicyUpdateNeedsADeploymentAndPackagesOnlyPolicies)
{
    pkg->SetOutputDir("/chosen");
    const uint32 before = pkg->GetComponents();
    PathOutcome refused = PolicyUpdate();
    ASSERT_EQ(1, refused.aborts);
    EXPECT_FALSE(refused.cancelled);
    EXPECT_EQ("No existing preview deployment in '" + previewDir + "'.", refused.error);
    EXPECT_FALSE(pkg->IsPreview());
    EXPECT_EQ("/chosen", S(pkg->GetOutputDir()));
    EXPECT_EQ(before, pkg->GetComponents());
    EXPECT_FALSE(Exists(previewDir));

    PlantDeployment(previewDir);
    ASSERT_NE(0u, before & PkgEditableCreate::kVM);
    PathOutcome o = PolicyUpdate();
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(previewCfg, o.path);
    EXPECT_EQ(PkgEditableCreate::kPolicies, pkg->GetComponents());
    EXPECT_EQ("Preview Deployment Policy Update Package", S(pkg->GetName()));
    // The deployment's other files stay; the policy file joins them.
    EXPECT_TRUE(Exists(previewDir + "/t.vmdk"));
    EXPECT_TRUE(Exists(previewCfg));
    EXPECT_GT(std::distance(std::filesystem::directory_iterator(previewDir),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_TRUE(koru->asked.empty());
}

}  // namespace
