// Resource signing, snapshot permissions and kiosk mode of templates made by the host
// services: the defaults, the summaries, and the values saved through "savePolicySet" and
// read back; a disabled kiosk mode keeps its password, hot key and flag, and never logs the
// password.
#include <string>

#include "cuiKioskMode.h"
#include "cuiResourceSigning.h"
#include "cuiSnapshots.h"
#include "cuiSubPolicyFixture.h"
#include "logCapture.h"

namespace {

using cui::policy::KioskMode;
using cui::policy::ResourceSigning;
using cui::policy::Snapshots;
using ombrix::test::LogCapture;

const std::string kP = "policyState/val/policySet/";

class CuiSigningSnapshotsKioskTest : public CuiSubPolicyTest {};

TEST_F(CuiSigningSnapshotsKioskTest, ResourceSigningDefaultsToAllResources)
{
    MakeTemplate();
    auto set = FreshSet();
    ResourceSigning *signing = set->GetResourceSigning();
    EXPECT_EQ(S(set->GetPolicySetPath()), S(signing->GetPath()));
    EXPECT_EQ(cui::RESOURCE_SIGNING_MODE_ALL_RESOURCES, signing->GetSignatureChecking());
    EXPECT_EQ("Verify all", S(signing->GetSummary()));
}

// Read without the final "/" and written with it: both name the one node.
TEST_F(CuiSigningSnapshotsKioskTest, EachSigningLevelLoadsSummarisesAndSavesItsWord)
{
    MakeTemplate();
    const struct {
        const char *word;
        cui::ResourceSigningMode level;
        const char *summary;
    } rows[] = {
        {"none", cui::RESOURCE_SIGNING_MODE_NONE, "No verification"},
        {"scripts", cui::RESOURCE_SIGNING_MODE_SCRIPTS, "Verify scripts"},
        {"allResources", cui::RESOURCE_SIGNING_MODE_ALL_RESOURCES, "Verify all"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        Store(kP, {{"signatureChecking/", row.word}});
        auto set = FreshSet();
        ResourceSigning *signing = set->GetResourceSigning();
        EXPECT_EQ(row.level, signing->GetSignatureChecking());
        EXPECT_EQ(row.summary, S(signing->GetSummary()));
    }
    auto set = FreshSet();
    ResourceSigning *signing = set->GetResourceSigning();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        signing->SetSignatureChecking(row.level);
        SaveWith(signing, kP);
        EXPECT_EQ(row.word, Get(Node(kP + "signatureChecking")));
    }
}

TEST_F(CuiSigningSnapshotsKioskTest, SnapshotsDefaultToAllButTakingAReimageSnapshot)
{
    MakeTemplate();
    auto set = FreshSet();
    Snapshots *snapshots = set->GetSnapshots();
    EXPECT_EQ(S(set->GetPolicySetPath()) + "snapshots/", S(snapshots->GetPath()));
    EXPECT_TRUE(snapshots->GetAllowTake());
    EXPECT_TRUE(snapshots->GetAllowRevert());
    EXPECT_FALSE(snapshots->GetAllowTakeReimage());
    EXPECT_TRUE(snapshots->GetAllowRevertToReimage());
    EXPECT_EQ("Enabled", S(snapshots->GetSummary()));
}

// Each permission alone keeps the summary "Enabled", saved and read back; none gives
// "Disabled".
TEST_F(CuiSigningSnapshotsKioskTest, SnapshotsAreDisabledOnlyWhenNoOperationIsPermitted)
{
    MakeTemplate();
    const char *const keys[] = {"allowTake/", "allowRevert/", "allowTakeReimage/",
                                "allowRevertToReimage/"};
    for (int only = -1; only < 4; only++) {
        SCOPED_TRACE(only < 0 ? "none" : keys[only]);
        auto set = FreshSet();
        Snapshots *snapshots = set->GetSnapshots();
        snapshots->SetAllowTake(only == 0);
        snapshots->SetAllowRevert(only == 1);
        snapshots->SetAllowTakeReimage(only == 2);
        snapshots->SetAllowRevertToReimage(only == 3);
        SaveWith(snapshots, kP + "snapshots/");
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(k == only ? "1" : "0",
                      Get(Node(kP + "snapshots/" + std::string(keys[k], strlen(keys[k]) - 1))));
        }
        auto back = FreshSet();
        EXPECT_EQ(only < 0 ? "Disabled" : "Enabled", S(back->GetSnapshots()->GetSummary()));
    }
}

TEST_F(CuiSigningSnapshotsKioskTest, ADisabledKioskModeStillSavesItsPasswordHotkeyAndFlag)
{
    MakeTemplate();
    auto set = FreshSet();
    KioskMode *kiosk = set->GetKioskMode();
    EXPECT_EQ(S(set->GetPolicySetPath()) + "kioskMode/", S(kiosk->GetPath()));
    EXPECT_FALSE(kiosk->IsEnabled());
    EXPECT_EQ("Disabled", S(kiosk->GetSummary()));
    LogCapture log;
    kiosk->SetReauthenticate(true);
    kiosk->SetPassword("k1osk-Secret");
    kiosk->SetHotkey("ctrl+alt+k");
    SaveWith(kiosk, kP + "kioskMode/");
    EXPECT_EQ("0", Get(Node(kP + "kioskMode/enabled")));
    EXPECT_EQ("1", Get(Node(kP + "kioskMode/reauthenticate")));
    EXPECT_EQ("k1osk-Secret", Get(Node(kP + "kioskMode/password")));
    EXPECT_EQ("ctrl+alt+k", Get(Node(kP + "kioskMode/hotkey")));
    auto back = FreshSet();
    KioskMode *reread = back->GetKioskMode();
    EXPECT_FALSE(reread->IsEnabled());
    EXPECT_TRUE(reread->GetReauthenticate());
    EXPECT_EQ("k1osk-Secret", S(reread->GetPassword()));
    EXPECT_EQ("ctrl+alt+k", S(reread->GetHotkey()));
    reread->SetEnabled(true);
    EXPECT_EQ("Enabled", S(reread->GetSummary()));
    EXPECT_EQ(std::string::npos, log.text().find("k1osk-Secret"));
}

}  // namespace
