// Package creation on templates made by the host services, for each deployment platform, with
// and without host policies and a management server: the component sets that follow from the
// package type, media, disc labels, GUIDs, the free-space check, the passwords asked for, the
// package record read back through the template's package list and the customisation
// credentials in the template's package settings.
#include <stdint.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cuiInstanceCustomization.h"
#include "cuiManagedVMFixture.h"
#include "cuiPackage.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPkgSettings.h"
#include "cuiVMKoruDUDO.h"
#include "logCapture.h"

namespace {

using cui::PkgEditableCreate;
using ombrix::test::LogCapture;

const char kPkgSettings[] = "mvmt/policy/policyState/val/pkgSettings/";
const char kNeedsPublish[] = "mvmt/mvmtConfig/mvmtConfigState/val/needsPublish";

std::string S(const utf::string &s)
{
    return s.c_str();
}

// The template's own aspect, with the server use and needs-publish flag the test sets; the
// flag's writes are recorded, not issued, so the record request alone changes the tree.
class PkgKoru : public cui::VMKoruDUDO {
public:
    PkgKoru(cui::VM *vm, const utf::string &path) : VMKoruDUDO(vm, cui::NewCtx(), path) {}
    bool GetUseServer() override { return useServer; }
    bool GetNeedsPublish() override { return needsPublish; }
    void SetNeedsPublish(bool value, const cui::AbortSlot &, const cui::DoneSlot &) override
    {
        publishWrites.push_back(value);
    }

    bool useServer = false;
    bool needsPublish = false;
    std::vector<bool> publishWrites;
};

using PkgVM = VMWithKoru<PkgKoru>;

class CuiPkgEditableCreateTest : public CuiManagedVMTest {
protected:
    void TearDown() override
    {
        pkg.reset();
        CuiManagedVMTest::TearDown();
    }

    // A template for platform ("windows", "linux", "both") under the test's aspect.
    void MakePkgTemplate(const std::string &platform = "windows", const Entries &config = {})
    {
        pkg.reset();
        Entries entries = {{"deploymentPlatform", platform}};
        entries.insert(config.begin(), config.end());
        MakeTemplate(entries);
        koru = UseVMWithKoru<PkgKoru>();
    }
    void MakePkg() { pkg = std::make_unique<PkgEditableCreate>(vm.get()); }

    // A host policy away from its default.
    void SetHostPolicy()
    {
        ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                      cmd.In("hostPolicyState/policySet/requiredCreatorID/") = "creator-7";
                  }));
    }
    // A package record that holds the host policy file.
    void AddHostPolicyRecord()
    {
        ASSERT_EQ("", RequestConfigState([](dudoLayout::rpc::Req &req) {
                      utf::string element = req.In("val/pkg/#/").NewArrayIndex();
                      req.In(element + "pkgid/") = "old-1";
                      req.In(element + "name/") = "old";
                      req.In(element + "pkgComponents/") = 32 + 8;
                  }));
    }

    // The template's instance customisation stored as an editor stores it, then reloaded.
    void StoreCustomization(const std::function<void(cui::policy::InstanceCustomization &)> &edit)
    {
        cui::policy::PkgSettings *settings = koru->GetPkgSettings();
        cui::policy::InstanceCustomization *c = settings->GetInstanceCustomization();
        edit(*c);
        ASSERT_NO_FATAL_FAILURE(StoreInstanceCustomization(*c));
        settings->Load();
    }

    // Package protection levels, which the policy engine's estimate needs.
    void SetClearCrypto()
    {
        ASSERT_EQ("", SavePkgSettings([](dudoLayout::rpc::Cmd &cmd) {
                      cmd.In("policyState/val/pkgSettings/pkgCrypto/") = "clear";
                      cmd.In("policyState/val/pkgSettings/runtimeCrypto/") = "clear";
                  }));
    }

    std::string SettingsNode(const std::string &rel) { return Get(vmRoot + kPkgSettings + rel); }

    // The template's package records, as its package list reads them.
    std::vector<std::unique_ptr<cui::Package>> Packages()
    {
        std::vector<std::unique_ptr<cui::Package>> list;
        for (cui::Package *p : koru->GetPackages()) {
            list.emplace_back(p);
        }
        return list;
    }

    // WritePkgRecord run until the aspect hears of the new record.
    void WriteRecord()
    {
        int changes = 0;
        sigc::connection c = koru->packagesChanged.connect([&] { ++changes; });
        pkg->WritePkgRecord();
        ASSERT_TRUE(RunUntil([&] { return changes > 0; }));
        c.disconnect();
    }

    PkgKoru *koru = nullptr;
    std::unique_ptr<PkgEditableCreate> pkg;
};

const uint32 kW = 1, kL32 = 2, kVMBit = 8, kPol = 16, kHost = 32, kRes = 64, kWI = 128, kLI = 256;

// The sets of a new object (Full), Pocket KORU and Policy Update, and of the unknown type 3
// after every bit was added, for each platform with and without host policies.
TEST_F(CuiPkgEditableCreateTest, EachTypeGivesItsComponentSetForThePlatform)
{
    enum HostVia { NONE, POLICY, RECORD };
    struct Row {
        const char *platform;
        HostVia host;
        uint32 full, pocket, update, unknown;
    };
    const uint32 both = 511 - 4;
    const Row rows[] = {
        {"windows", NONE, kW | kVMBit | kPol | kRes | kWI, kW | kVMBit | kPol | kRes,
         kPol | kRes | kWI, 511 - 4 - kHost},
        {"windows", POLICY, kW | kVMBit | kPol | kHost | kRes | kWI, kW | kVMBit | kPol | kRes,
         kPol | kHost | kRes | kWI, 511 - 4},
        {"windows", RECORD, kW | kVMBit | kPol | kHost | kRes | kWI, kW | kVMBit | kPol | kRes,
         kPol | kHost | kRes | kWI, 511 - 4},
        {"linux", NONE, kL32 | kVMBit | kPol | kRes | kLI, kL32 | kVMBit | kPol | kRes,
         kPol | kRes | kLI, 511 - 4 - kHost},
        {"linux", POLICY, kL32 | kVMBit | kPol | kHost | kRes | kLI, kL32 | kVMBit | kPol | kRes,
         kPol | kHost | kRes | kLI, 511 - 4},
        {"both", NONE, both - kHost, kW | kL32 | kVMBit | kPol | kRes, kPol | kRes | kWI | kLI,
         511 - 4 - kHost},
        {"both", POLICY, both, kW | kL32 | kVMBit | kPol | kRes, kPol | kHost | kRes | kWI | kLI,
         511 - 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.platform) + " host " + std::to_string(row.host));
        MakePkgTemplate(row.platform);
        if (row.host == POLICY) {
            SetHostPolicy();
        } else if (row.host == RECORD) {
            AddHostPolicyRecord();
        }
        MakePkg();
        EXPECT_EQ(0, pkg->GetPkgType());
        EXPECT_EQ(3, pkg->GetMediaType());
        EXPECT_EQ(0u, pkg->GetMediaSize());
        EXPECT_EQ(row.full, pkg->GetComponents());
        EXPECT_EQ(row.host != NONE, pkg->NeedsHostPolicies());
        pkg->SetPkgType(1);
        EXPECT_EQ(row.pocket, pkg->GetComponents());
        EXPECT_FALSE(pkg->NeedsHostPolicies());
        pkg->SetPkgType(2);
        EXPECT_EQ(row.update, pkg->GetComponents());
        pkg->AddComponents(511);
        LogCapture log;
        pkg->SetPkgType(3);
        EXPECT_TRUE(log.contains("Unknown package type."));
        EXPECT_EQ(3, pkg->GetPkgType());
        EXPECT_EQ(row.unknown, pkg->GetComponents());
    }
}

// Whatever the user changed under another type, Full gives the new object's set again; the
// current type changes nothing and a change of the set re-estimates at once.
TEST_F(CuiPkgEditableCreateTest, BackToFullRestoresTheSetAndTheSameTypeEmitsNothing)
{
    for (const char *platform : {"windows", "linux", "both"}) {
        SCOPED_TRACE(platform);
        MakePkgTemplate(platform);
        MakePkg();
        const uint32 fresh = pkg->GetComponents();
        const uint64 freshSize = pkg->GetPkgSize();
        int changes = 0;
        pkg->componentsChanged.connect([&] { ++changes; });
        pkg->SetPkgType(0);
        pkg->AddComponents(fresh);
        EXPECT_EQ(0, changes);
        pkg->AddComponents(4);
        pkg->RemoveComponents(kVMBit);
        EXPECT_EQ(2, changes);
        // Without the VM the estimate counts the policy-only components.
        EXPECT_EQ(pkg->GetPolicySize() + pkg->GetInstallerSize() + pkg->GetDroverSize(),
                  pkg->GetPkgSize());
        EXPECT_EQ(0u, pkg->GetDeploySize());
        pkg->SetPkgType(2);
        pkg->SetPkgType(0);
        EXPECT_EQ(fresh, pkg->GetComponents());
        EXPECT_EQ(freshSize, pkg->GetPkgSize());
    }
}

// The generator measures nothing here: every new object asks it again, and a Pocket KORU
// package counts only the policy engine's part.
TEST_F(CuiPkgEditableCreateTest, EveryObjectAsksForTheUnmeasuredComponentSizes)
{
    MakePkgTemplate();
    LogCapture log;
    MakePkg();
    MakePkg();
    EXPECT_EQ(2u, log.count("PkgEditableCreate::ComputePkgSize: failed to get component sizes "
                            "from pkgGen.\n"));
    pkg->SetPkgType(1);
    EXPECT_EQ(0u, pkg->GetInstallerSize());
    EXPECT_EQ(pkg->GetPolicySize(), pkg->GetPkgSize());
    EXPECT_EQ(pkg->GetDeploySize(), pkg->GetDeploymentSpace());
    EXPECT_EQ(PkgEditableCreate::kCustomMediaSlack, pkg->GetMinMediaSize());
}

TEST_F(CuiPkgEditableCreateTest, MediaTypesSetTheirSizes)
{
    MakePkgTemplate();
    MakePkg();
    struct Step {
        int type;       // -1: SetCustomMediaSize(size)
        uint64 size;    // its argument
        int mediaType;  // afterwards
        uint64 mediaSize;
    };
    const uint64 minimum = pkg->GetMinMediaSize();
    const Step steps[] = {
        {0, 0, 0, 681574400ULL},
        {-1, 1ULL << 40, 0, 681574400ULL},  // ignored for a CD
        {1, 0, 1, 4700000000ULL},
        {2, 0, 2, 4700000000ULL},  // Custom keeps the last size
        {-1, 1, 2, minimum},
        {-1, 1ULL << 33, 2, 1ULL << 33},
        {3, 0, 3, 0},
        {7, 0, 7, 0},  // unknown: stored, size unchanged
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::to_string(step.type) + " " + std::to_string(step.size));
        LogCapture log;
        if (step.type < 0) {
            pkg->SetCustomMediaSize(step.size);
        } else {
            pkg->SetMediaType(step.type);
        }
        EXPECT_EQ(step.mediaType, pkg->GetMediaType());
        EXPECT_EQ(step.mediaSize, pkg->GetMediaSize());
        EXPECT_EQ(step.type == 7, log.contains("Invalid package media type."));
    }
}

TEST(CuiPkgEditableCreateStatic, MediaTypesConvertToTheCommandAndBack)
{
    const int toCmd[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {-1, 0}, {9, 0}};
    for (const auto &[type, value] : toCmd) {
        EXPECT_EQ(value, PkgEditableCreate::MediaTypeToCmd(type)) << type;
    }
    const int fromCmd[][2] = {{1, 0}, {2, 1}, {3, 2}, {0, 3}, {4, 3}, {-5, 3}};
    for (const auto &[value, type] : fromCmd) {
        EXPECT_EQ(type, PkgEditableCreate::MediaTypeFromCmd(value)) << value;
    }
    for (int t = 0; t <= 3; t++) {
        EXPECT_EQ(t, PkgEditableCreate::MediaTypeFromCmd(PkgEditableCreate::MediaTypeToCmd(t)));
    }
}

TEST(CuiPkgEditableCreateStatic, DiscLabelPrefixesTakeFourteenEnglishCharacters)
{
    const std::string empty = "A disc label prefix must be entered.";
    const std::string tooLong = "The disc label prefix is too long.";
    const std::string badChar =
        "The disc label prefix can only contain English letters, "
        "numbers, and the following symbols: _-";
    std::string umlauts14, umlauts15;
    for (int i = 0; i < 14; i++) {
        umlauts14 += "\xc3\x84";
    }
    umlauts15 = umlauts14 + "\xc3\x84";
    struct Row {
        std::string prefix;
        std::string error;  // empty: valid
    };
    const Row rows[] = {
        {"ABCDEFGHIJKLMN", ""}, {"ABCDEFGHIJKLMNO", tooLong},
        {"ab_-7", ""},          {"0123456789", ""},
        {"A B", badChar},       {"Ab\xc3\x84", badChar},
        {"disc.1", badChar},    {"AB\xff\xc3", badChar},  // not UTF-8
        {umlauts14, badChar},  // fourteen characters, more bytes: not too long
        {umlauts15, tooLong},   {"", empty},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.prefix);
        utf::string error = "untouched";
        const bool ok = PkgEditableCreate::ValidateDiskLabelPrefix(row.prefix.c_str(), error);
        EXPECT_EQ(row.error.empty(), ok);
        EXPECT_EQ(row.error.empty() ? "untouched" : row.error, S(error));
    }
}

TEST(CuiPkgEditableCreateStatic, GuidsAreBracedInTheirGroups)
{
    struct Row {
        const char *text;
        const char *guid;
    };
    const Row rows[] = {
        {"0123456789abcdef0123456789abcdef", "{01234567-89ab-cdef-0123-456789abcdef}"},
        {"{01234567-89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
        {"01 23 45 67 89 ab cd ef-01 23 45 67 89 ab cd ef",
         "{01234567-89ab-cdef-0123-456789abcdef}"},
        {"0123456789abcdef0123\xc3\xa9xyz", "{01234567-89ab-cdef-0123-}"},  // twenty digits
        {"0123456789abcdef012", "0123456789abcdef012"},                     // too few: unformatted
        {"0123456789abcdef0123456789abcdef\xff\xc3", "{01234567-89ab-cdef-0123-456789abcdef}"},
        {"no guid", "no guid"},
        {"", ""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.guid, S(PkgEditableCreate::FormatGuid(row.text))) << row.text;
    }
}

TEST_F(CuiPkgEditableCreateTest, FreeSpaceIsCheckedAgainstThePackageOrThePreview)
{
    MakePkgTemplate();
    SetClearCrypto();
    MakePkg();
    // A full file system: nothing free on it.
    pkg->SetOutputDir("/proc");
    ASSERT_EQ(0u, pkg->GetFreeSpace());
    ASSERT_GT(pkg->GetPkgSize(), 0u);

    struct Row {
        const char *name;
        bool empty;  // no component: nothing required
        bool preview;
        int answer;  // -1: no question expected
        int dones, aborts;
        bool cancelled;
    };
    const Row rows[] = {
        {"exact", true, false, -1, 1, 0, false},
        {"yes", false, false, 0, 1, 0, false},
        {"no", false, false, 1, 0, 1, true},
        {"preview", false, true, -1, 0, 1, false},
    };
    const uint32 full = pkg->GetComponents();
    // Resources to measure for the preview; the template made their folder.
    {
        std::ofstream(dir + "/KORU Resources/notes.txt") << "resource\n";
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        pkg->AddComponents(full);
        if (row.empty) {
            pkg->RemoveComponents(511);
            ASSERT_EQ(0u, pkg->GetPkgSize());
        }
        pkg->SetPreview(row.preview);
        const size_t questions = dialogs.Count("question");
        Outcome o;
        pkg->CheckForErrors(AbortInto(o), DoneInto(o));
        if (row.answer >= 0) {
            EXPECT_TRUE(pkg->SpaceWarningShown());
            ASSERT_TRUE(RunUntil([&] { return dialogs.Count("question") > questions; }));
            EXPECT_FALSE(o.Ended());
            EXPECT_NE(std::string::npos,
                      S(dialogs.dialogs().back()->text).find("You do not appear to have enough"));
            ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, row.answer));
            ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        } else {
            EXPECT_FALSE(pkg->SpaceWarningShown());
            EXPECT_EQ(questions, dialogs.Count("question"));
        }
        EXPECT_EQ(row.dones, o.dones);
        EXPECT_EQ(row.aborts, o.aborts);
        if (row.aborts > 0) {
            EXPECT_EQ(row.cancelled, o.cancelled);
            EXPECT_EQ("Insufficient disk space.", o.error);
        }
    }
}

// A folder whose space cannot be read passes, whatever the package needs.
TEST_F(CuiPkgEditableCreateTest, AFolderThatCannotBeExaminedPasses)
{
    MakePkgTemplate();
    SetClearCrypto();
    MakePkg();
    ASSERT_GT(pkg->GetPkgSize(), 0u);
    pkg->SetOutputDir((cfgPath + "/out").c_str());  // below a file
    EXPECT_EQ(UINT64_MAX, pkg->GetFreeSpace());
    for (bool preview : {false, true}) {
        pkg->SetPreview(preview);
        Outcome o;
        pkg->CheckForErrors(AbortInto(o), DoneInto(o));
        EXPECT_EQ(1, o.dones) << preview;
    }
    EXPECT_EQ(0u, dialogs.Count("question"));
}

TEST_F(CuiPkgEditableCreateTest, RequiredPasswordsFollowTheCustomization)
{
    struct Row {
        const char *name;
        bool server;
        bool vm;
        bool enabled, joinDomain, remoteJoin;
        const char *command;
        const char *user;
        int bits;
    };
    const Row rows[] = {
        {"nothing", false, true, false, true, true, "join %password%", "admin", 0},
        {"domain", false, true, true, true, false, "", "", 2},
        {"remote", false, true, true, false, true, "join /p:%password%", "", 4},
        {"remote without placeholder", false, true, true, false, true, "join", "", 0},
        {"guest", false, true, true, false, false, "", "admin", 8},
        {"all", false, true, true, true, true, "join %password%", "admin", 14},
        {"server", true, true, true, true, true, "join %password%", "admin", 0},
        {"no VM", false, false, true, true, true, "join %password%", "admin", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MakePkgTemplate();
        koru->useServer = row.server;
        StoreCustomization([&](cui::policy::InstanceCustomization &c) {
            c.SetEnabled(row.enabled);
            c.SetJoinDomain(row.joinDomain);
            c.SetDomain("corp.example", "root");
            c.SetRemoteJoinEnabled(row.remoteJoin);
            c.SetRemoteJoinCommand(row.command);
            c.SetGuestUsername(row.user);
        });
        MakePkg();
        if (!row.vm) {
            pkg->RemoveComponents(kVMBit);
        }
        EXPECT_EQ(row.bits, pkg->GetRequiredPasswords());
        EXPECT_EQ(row.vm && row.enabled, pkg->HasInstanceCustomization());
    }
}

// Overrides are on when a level differs from the one recommended for the authentication.
TEST_F(CuiPkgEditableCreateTest, SecurityOverridesNeedNoServerAndNoLogin)
{
    struct Row {
        const char *name;
        const char *auth;
        const char *pkgCrypto;  // empty: as the template has it
        bool server;
        bool usable;
    };
    const Row rows[] = {
        {"recommended", "none", "", true, true},
        {"overridden, no login", "none", "clear", false, true},
        {"overridden, server", "none", "clear", true, false},
        {"overridden, password", "password", "clear", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MakePkgTemplate();
        koru->useServer = row.server;
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      cmd.In("policyState/val/policySet/authentication/auth/") = row.auth;
                  }));
        if (*row.pkgCrypto != '\0') {
            dudoLayout::rpc::Cmd cmd = cui::NewSavePkgSettingsCmd(vm.get());
            cmd.In("policyState/val/pkgSettings/pkgCrypto/") = row.pkgCrypto;
            Outcome o;
            cmd->ConnectAbort(AbortInto(o));
            cmd->ConnectDone(DoneInto(o));
            cmd->Invoke();
            ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
            ASSERT_EQ(1, o.dones) << o.error;
        }
        MakePkg();
        EXPECT_EQ(row.usable, pkg->SecurityOverridesUsable());
    }
}

TEST_F(CuiPkgEditableCreateTest, TheRecordIsReadBackFromThePackageList)
{
    MakePkgTemplate("linux");
    StoreCustomization([](cui::policy::InstanceCustomization &c) { c.SetEnabled(true); });
    MakePkg();
    pkg->SetName("Spring");
    pkg->SetOutputDir((dir + "/out").c_str());
    pkg->SetNotes("first");
    WriteRecord();
    WriteRecord();
    EXPECT_EQ("", S(pkg->GetPkgId()));
    std::vector<std::unique_ptr<cui::Package>> list = Packages();
    ASSERT_EQ(2u, list.size());
    std::set<std::string> ids;
    for (const auto &p : list) {
        ids.insert(S(p->GetPkgId()));
        EXPECT_FALSE(p->GetPkgId().empty());
        EXPECT_EQ("Spring", S(p->GetName()));
        EXPECT_EQ(dir + "/out", S(p->GetOutputDir()));
        EXPECT_EQ("first", S(p->GetNotes()));
        EXPECT_EQ(vmRoot, S(p->GetCfgPath()));
        EXPECT_EQ(3, p->GetMediaType());
        EXPECT_EQ(0u, p->GetMediaSize());
        EXPECT_EQ(0, p->GetPkgType());
        EXPECT_EQ(pkg->GetPkgSize(), p->GetPkgSize());
        EXPECT_EQ(int32(pkg->GetComponents()), p->GetPkgComponents());
        EXPECT_EQ("DISC", S(p->GetDiskLabel()));
        EXPECT_EQ("Linux", S(p->GetPlatform()));
        EXPECT_TRUE(p->GetInstCust());
        EXPECT_FALSE(p->GetReimage());
        EXPECT_NE(0u, p->GetCreateTime());
        EXPECT_FALSE(p->GetOverrides().empty());
    }
    EXPECT_EQ(2u, ids.size());
    // Without a server the flag write is refused by the aspect; it is still asked.
    EXPECT_EQ(std::vector<bool>({false, false}), koru->publishWrites);
}

// "val/needsPublish/" goes with the record only for a server template whose policies the
// registration published.
TEST_F(CuiPkgEditableCreateTest, TheRecordClearsNeedsPublishOnlyWhenTheServerPublished)
{
    struct Row {
        const char *name;
        bool server, needsPublish, preview;
        const char *after;
    };
    const Row rows[] = {
        {"published", true, true, false, "0"},
        {"nothing to publish", true, false, false, "1"},
        {"no server", false, true, false, "1"},
        {"preview", true, true, true, "1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MakePkgTemplate();
        ASSERT_EQ("", RequestConfigState(
                          [](dudoLayout::rpc::Req &req) { req.In("val/needsPublish/") = true; }));
        koru->useServer = row.server;
        koru->needsPublish = row.needsPublish;
        MakePkg();
        pkg->SetPreview(row.preview);
        WriteRecord();
        EXPECT_EQ(row.after, Get(vmRoot + kNeedsPublish));
        EXPECT_EQ(1u, Packages().size());
    }
}

TEST_F(CuiPkgEditableCreateTest, CredentialsGoToThePackageSettingsAndAreWiped)
{
    struct Row {
        const char *name;
        bool server;
        const char *user;
        bool joinDomain, remoteJoin;
        const char *command;
        const char *gosPassword, *adminPassword, *cmdLine;
    };
    const Row rows[] = {
        {"all", false, "admin", true, true, "join /p:%password% /q:%password%", "g-secret",
         "d-secret", "join /p:r-secret /q:r-secret"},
        {"no user", false, "", true, false, "", "", "d-secret", ""},
        {"no placeholder", false, "", true, true, "join /quiet", "", "d-secret", "join /quiet"},
        {"no domain", false, "admin", false, true, "join %password%", "g-secret", "", ""},
        {"server", true, "admin", true, true, "join %password%", "", "", "join r-secret"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MakePkgTemplate();
        koru->useServer = row.server;
        StoreCustomization([&](cui::policy::InstanceCustomization &c) {
            c.SetEnabled(true);
            c.SetJoinDomain(row.joinDomain);
            c.SetDomain("corp.example", "root");
            c.SetRemoteJoinEnabled(row.remoteJoin);
            c.SetRemoteJoinCommand(row.command);
            c.SetGuestUsername(row.user);
        });
        MakePkg();
        pkg->SetGuestPassword("g-secret");
        pkg->SetDomainAdminPassword("d-secret");
        pkg->SetRemoteDomainPassword("r-secret");
        LogCapture log;
        pkg->WriteCustomizationCredentials();
        EXPECT_EQ(row.gosPassword, SettingsNode("imgCustSettings/gosLoginData/gosPassword"));
        EXPECT_EQ(row.adminPassword,
                  SettingsNode("imgCustSettings/domainJoinData/domainAdminPassword"));
        EXPECT_EQ(row.cmdLine, SettingsNode("imgCustSettings/domainJoinData/remoteDomainCmdLine"));
        EXPECT_FALSE(log.contains("secret"));
        // Wiped once written: a second write has no password left to give.
        pkg->WriteCustomizationCredentials();
        EXPECT_EQ("", SettingsNode("imgCustSettings/gosLoginData/gosPassword"));
        EXPECT_EQ("", SettingsNode("imgCustSettings/domainJoinData/domainAdminPassword"));
    }
}

// An empty remote password takes the one stored with the policy.
TEST_F(CuiPkgEditableCreateTest, TheCommandLineFallsBackToTheStoredPassword)
{
    MakePkgTemplate();
    StoreCustomization([](cui::policy::InstanceCustomization &c) {
        c.SetEnabled(true);
        c.SetJoinDomain(true);
        c.SetRemoteJoinEnabled(true);
        c.SetRemoteJoinCommand("join %password%");
        c.SetRemoteJoinPassword("stored");
    });
    MakePkg();
    pkg->WriteCustomizationCredentials();
    EXPECT_EQ("join stored", SettingsNode("imgCustSettings/domainJoinData/remoteDomainCmdLine"));
}

TEST_F(CuiPkgEditableCreateTest, GuestsWithoutToolsAndPreviewPaths)
{
    const std::pair<const char *, bool> guests[] = {{"dos", false},     {"win31", false},
                                                    {"other", false},   {"other-64", false},
                                                    {"winxppro", true}, {"ubuntu", true}};
    for (const auto &[guest, tools] : guests) {
        MakePkgTemplate("windows", {{"guestOS", guest}});
        MakePkg();
        EXPECT_EQ(tools, pkg->GuestHasTools()) << guest;
    }
    EXPECT_EQ(dir + "/Preview Deployment", S(pkg->GetPreviewDeploymentDir()));
    EXPECT_EQ(dir + "/Preview Deployment/t.rux", S(pkg->GetPreviewConfigPath()));
    EXPECT_FALSE(pkg->PreviewDeploymentExists());
    ASSERT_EQ(0, mkdir((dir + "/Preview Deployment").c_str(), 0755));
    {
        std::ofstream(dir + "/Preview Deployment/t.rux") << "config.version = \"8\"\n";
    }
    EXPECT_TRUE(pkg->PreviewDeploymentExists());
}

TEST_F(CuiPkgEditableCreateTest, CloneRefusalsAreKeptAsErrors)
{
    MakePkgTemplate();
    MakePkg();
    vm->SetPower(std::make_unique<ombrix::test::TestPower>(&powerState));
    EXPECT_TRUE(pkg->CheckCanClone());
    EXPECT_TRUE(pkg->GetErrors().empty());
    powerState = 1;  // on
    EXPECT_FALSE(pkg->CheckCanClone());
    ASSERT_EQ(1u, pkg->GetErrors().size());
    EXPECT_EQ(S(cui::VM::GetSnapshotErrorText(8)), pkg->GetErrors().front().what());
}

}  // namespace
