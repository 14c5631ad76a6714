#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cuiColor.h"
#include "cuiCopyPasteRpcV2.h"
#include "cuiDnDFileTransfer.h"
#include "cuiDnDRpcV2.h"
#include "cuiDnDTransport.h"
#include "cuiEnumText.h"
#include "cuiInstanceCustomization.h"
#include "cuiInventoryVMNode.h"
#include "cuiLazyString.h"
#include "cuiNQRuleset.h"
#include "cuiNotificationMgr.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPkgICustomizer.h"
#include "cuiReplayMgr.h"
#include "cuiSeamworkMgr.h"
#include "cuiSnapshotTree.h"
#include "cuiSuppressible.h"
#include "cuiText.h"
#include "cuiVMEditable.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "msg.h"
#include "testSupport.h"
#include "unicode.h"
#include "vmdeviceDevice.h"
#include "vmdeviceMemory.h"
#include "vmdeviceSvga.h"

namespace {

class CuiLoadTimeTablesTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

// Name formats are stored with doubled percent signs; one pass through Format without
// arguments makes them formats, in English and in a catalogue's text alike.
TEST_F(CuiLoadTimeTablesTest, DoubledPercentFormatsNeedOnePassThroughFormat)
{
    int status = ombrix::test::RunInChild([] {
        ombrix::test::MessageCatalogue french(
            "fr", "msg.test.snapshotName = \"Instantan\xC3\xA9 %%d\"\n");
        const cui::LazyString snapshot("@&!*@*@(msg.test.snapshotName)Snapshot %%d");
        const cui::LazyString resolution("@&!*@*@(msg.test.resolution)%%u x %%u");

        utf::string format = cui::Format(snapshot.CStr());
        CHILD_REQUIRE(format == utf::string("Snapshot %d"));
        CHILD_REQUIRE(cui::Format(format.c_str(), 3) == utf::string("Snapshot 3"));

        utf::string sizeFormat = cui::Format(resolution.CStr());
        CHILD_REQUIRE(sizeFormat == utf::string("%u x %u"));
        utf::string size = cui::Format(sizeFormat.c_str(), 1024u, 768u);
        unsigned width = 0;
        unsigned height = 0;
        CHILD_REQUIRE(sscanf(size.c_str(), sizeFormat.c_str(), &width, &height) == 2);
        CHILD_REQUIRE(width == 1024 && height == 768);

        french.Use();
        utf::string localised = cui::Format(snapshot.CStr());
        CHILD_REQUIRE(localised == utf::string("Instantan\xC3\xA9 %d"));
        CHILD_REQUIRE(cui::Format(localised.c_str(), 12) == utf::string("Instantan\xC3\xA9 12"));
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "");
}

// Objects built after the tables are destroyed before them at exit, so a notification log
// kept to the end still reads its localised tooltips while it empties itself. The child
// exits normally, running every destructor under the sanitizers (a read of a destroyed
// table, a double free or a leak fails its exit status).
TEST_F(CuiLoadTimeTablesTest, TablesOutliveObjectsBuiltAfterThemAtExit)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    int status = ombrix::test::RunInChild([&fds] {
        close(fds[0]);
        {
            ombrix::test::MessageCatalogue french(
                "fr",
                "msg.cui.notificationMgr.tooltip.unreadMessages = "
                "\"Journal : %d messages non lus\"\n"
                "msg.cui.notificationMgr.tooltip.1UnreadMessage = "
                "\"Journal : 1 message non lu\"\n");
            french.Use();
            static cui::NotificationMgr kept;
            int out = fds[1];
            kept.notificationRemoved.connect([out](uint32_t id) {
                std::string line = std::to_string(id) + ": " + kept.GetTooltip().c_str() + "\n";
                (void)!write(out, line.data(), line.size());
            });
            // Read once under the locale, the texts stay localised for good.
            kept.Post(0, "title", "body", 0, true);
            CHILD_REQUIRE(kept.GetTooltip() == utf::string("Journal : 1 message non lu"));
            kept.Post(0, "title", "body", 0, true);
            kept.Post(0, "title", "body", 0, true);
            CHILD_REQUIRE(kept.GetTooltip() == utf::string("Journal : 3 messages non lus"));
        }
        exit(0);
        return 0;
    });
    close(fds[1]);
    std::string lines = ombrix::test::ReadToEnd(fds[0]);
    close(fds[0]);
    ombrix::test::ExpectChildPassed(status, "");
    // Each removal still counts itself among the unread while its slot runs.
    EXPECT_EQ(
        "1: Journal : 3 messages non lus\n"
        "2: Journal : 2 messages non lus\n"
        "3: Journal : 1 message non lu\n",
        lines);
}

// The message tables of the modules, each entry a lazily localised message: id and default
// text as the modules' users rely on, and for the name formats the format one pass through
// Format leaves.
struct MessageRow {
    const char *owner;
    const cui::LazyString &text;
    const char *id;
    const char *defaultText;
    const char *formatted;  // null for a text that is not a name format
};

const std::vector<MessageRow> &MessageRows()
{
    static const std::vector<MessageRow> rows = {
        {"PkgEditableCreate", cui::PkgEditableCreate::kInternalError, "msg.cui.pkgEC.internalError",
         "Internal error.", nullptr},
        {"PkgEditableCreate", cui::PkgEditableCreate::kPreviewSnapshotName,
         "msg.cui.pkgEC.previewSnapshotName", "Preview Deployment Snapshot: Taken Automatically",
         nullptr},
        {"PkgEditableCreate", cui::PkgEditableCreate::kPreviewSnapshotDescription,
         "msg.cui.pkgEC.previewSnapshotDescription",
         "Taken to preview KORU VM policies and settings", nullptr},
        {"PkgEditableCreate", cui::PkgEditableCreate::kPreSealSnapshotName,
         "msg.cui.pkgEC.preSealSnapshotName", "Pre-seal snapshot", nullptr},
        {"PkgEditableCreate", cui::PkgEditableCreate::kPreSealSnapshotDescription,
         "msg.cui.pkgEC.preSealSnapshotDescription", "Snapshot taken before sealing the KORU VM",
         nullptr},
        {"ReplayMgr", cui::ReplayMgr::kRecordingNameFormat, "msg.cui.SnapshotTree.RecordingNameFmt",
         "Recording %%d", "Recording %d"},
        {"ReplayMgr", cui::ReplayMgr::kReplaySnapshotNameFormat,
         "msg.cui.SnapshotTree.ManualReplaySnapshotNameFmt", "Replay Snapshot %%d",
         "Replay Snapshot %d"},
        {"SnapshotTree", cui::SnapshotTree::kNewSnapshotName,
         "msg.cui.SnapshotTree.SnapshotNewName", "Snapshot %%d", "Snapshot %d"},
        {"vmdevice::Memory", cui::vmdevice::Memory::kNotGrowSizeStep,
         "msg.cui.proppage.memory.notGrowSizeStep",
         "The adjusted memory value must be a multiple of %u MB for this guest operating system "
         "while it is running.\n\nThe nearest allowed values are %u and %u MB.",
         nullptr},
        {"vmdevice::Memory", cui::vmdevice::Memory::kHotAddMin, "msg.cui.proppage.memory.hotAddMin",
         "The memory value cannot be set to %u MB while this virtual machine is running.\n\nThe "
         "nearest allowed memory values for this guest operating system are %u MB or the "
         "original value of %u MB.",
         nullptr},
        {"vmdevice::SVGA", cui::vmdevice::SVGA::kResolutionFormat,
         "msg.cui.vmdevice.SVGA.resolutionFormat", "%%u x %%u", "%u x %u"},
    };
    return rows;
}

// Read before any locale, each entry gives its default text (a name format once through
// Format gives its format); read under a locale, the catalogue's text of its id.
TEST_F(CuiLoadTimeTablesTest, MessageTablesOfTheModules)
{
    int status = ombrix::test::RunInChild([] {
        std::string entries;
        for (const MessageRow &row : MessageRows()) {
            entries += std::string(row.id) + " = \"fr " + row.id + "\"\n";
        }
        entries += "msg.cui.vmdevice.Device.autoDetect = \"D\xC3\xA9tection automatique\"\n";
        ombrix::test::MessageCatalogue french("fr", entries);
        int failed = 0;
        auto expect = [&failed](const MessageRow &row, const utf::string &got, const char *want) {
            if (got != utf::string(want)) {
                fprintf(stderr, "%s %s: \"%s\", want \"%s\"\n", row.owner, row.id, got.c_str(),
                        want);
                failed = 1;
            }
        };
        for (const MessageRow &row : MessageRows()) {
            expect(row, row.text.Get(), row.defaultText);
            if (row.formatted != nullptr) {
                expect(row, cui::Format(row.text.CStr()), row.formatted);
            }
        }
        // The raw message constant of the devices' automatic choice is localised on each use.
        const utf::string english = cui::GetLocalString(cui::vmdevice::kAutoDetectText);
        CHILD_REQUIRE(english == utf::string("Auto detect"));

        french.Use();
        for (const MessageRow &row : MessageRows()) {
            expect(row, row.text.Get(), (std::string("fr ") + row.id).c_str());
        }
        CHILD_REQUIRE(cui::GetLocalString(cui::vmdevice::kAutoDetectText) ==
                      utf::string("D\xC3\xA9tection automatique"));
        Msg_SetLocale(NULL, "ombrix");
        CHILD_REQUIRE(cui::GetLocalString(cui::vmdevice::kAutoDetectText) ==
                      utf::string("Auto detect"));
        return failed;
    });
    ombrix::test::ExpectChildPassed(status, "");
}

// The text constants of the modules: DUDO paths, file names, registry keys, matched names,
// ports and enumeration value names.
TEST_F(CuiLoadTimeTablesTest, TextConstantsOfTheModules)
{
    using cui::PkgInstCustomizer;
    struct Row {
        const char *what;
        utf::string actual;
        const char *expected;
    };
    const Row rows[] = {
        {"packaging work area", cui::PkgEditableCreate::kWorkArea,
         "mvmt/policy/packagingWorkArea/"},
        {"installer file", cui::PkgEditableCreate::kInstallerFile, "instmsiw.exe"},

        {"customisation settings", PkgInstCustomizer::kCustSettingsPath,
         "mvmt/policy/policyState/val/pkgSettings/imgCustSettings/"},
        {"service pack", PkgInstCustomizer::kServicePack, "Service Pack "},
        {"runner", PkgInstCustomizer::kDeployPkgExe, "deployPkg.exe"},
        {"runner library", PkgInstCustomizer::kDeployPkgDll, "deployPkg.dll"},
        {"run-time manifest", PkgInstCustomizer::kCrtManifest, "Microsoft.VC80.CRT.manifest"},
        {"msvcm80", PkgInstCustomizer::kMsvcm80, "msvcm80.dll"},
        {"msvcp80", PkgInstCustomizer::kMsvcp80, "msvcp80.dll"},
        {"msvcr80", PkgInstCustomizer::kMsvcr80, "msvcr80.dll"},
        {"msvcr71", PkgInstCustomizer::kMsvcr71, "msvcr71.dll"},
        {"msvcp71", PkgInstCustomizer::kMsvcp71, "msvcp71.dll"},
        {"finalisation program", PkgInstCustomizer::kFinalizationExe, "imgCustFinalization.exe"},
        {"runner argument", PkgInstCustomizer::kDeployArg, "-deploy "},
        {"Server 2003", PkgInstCustomizer::kWinServer2003, "Windows Server 2003"},
        {"XP", PkgInstCustomizer::kWinXP, "Windows XP"},
        {"2000", PkgInstCustomizer::kWin2000, "Windows 2000"},
        {"server", PkgInstCustomizer::kServer, "Server"},
        {"build 6000", PkgInstCustomizer::kBuild6000, "(Build 6000)"},
        {"build 6001", PkgInstCustomizer::kBuild6001, "(Build 6001)"},
        {"build 6002", PkgInstCustomizer::kBuild6002, "(Build 6002)"},
        {"Vista", PkgInstCustomizer::kWinVista, "Windows Vista"},
        {"7", PkgInstCustomizer::kWin7, "Windows 7"},
        {"64-bit", PkgInstCustomizer::k64Bit, "64-bit"},
        {"x64", PkgInstCustomizer::kX64, "x64"},
        {"64 bit", PkgInstCustomizer::k64BitSpaced, "64 bit"},
        {"time-zone key", PkgInstCustomizer::kTimeZoneKey,
         "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation\\"},
        {"bias", PkgInstCustomizer::kBias, "Bias"},
        {"time-zone key name", PkgInstCustomizer::kTimeZoneKeyName, "TimeZoneKeyName"},
        {"time-zone list", PkgInstCustomizer::kTimeZonesKey,
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\"},

        {"hint state", cui::Suppressible::kHintsRoot, "/user/hintsState/"},

        {"boot hard disk", cui::VMEditable::kBootHardDisk, "HDD"},
        {"boot CD-ROM", cui::VMEditable::kBootCdrom, "CDROM"},
        {"boot floppy", cui::VMEditable::kBootFloppy, "FLOPPY"},

        {"snapshots", cui::VMSnapshotTreeDUDO::kSnapshotPath, "snapshot/"},
        {"snapshot tree", cui::VMSnapshotTreeDUDO::kTreePath, "snapshot/tree/#/"},
        {"snapshot MRU", cui::VMSnapshotTreeDUDO::kMRUPath, "snapshot/mru/"},

        {"copy/paste h2g", cui::dnd::CopyPasteRpcV2::kHostToGuest, "rux/dnd/hg/cmd/##/"},
        {"copy/paste g2h", cui::dnd::CopyPasteRpcV2::kGuestToHost, "rux/dnd/gh/cmd/##/"},
        {"drag and drop h2g", cui::dnd::DnDRpcV2::kHostToGuest, "rux/dnd/hg/cmd/##/"},
        {"drag and drop g2h", cui::dnd::DnDRpcV2::kGuestToHost, "rux/dnd/gh/cmd/##/"},
        {"transport h2g", cui::dnd::DnDTransportDUDO::kHostToGuest, "hg/cmd/##/"},
        {"transport g2h", cui::dnd::DnDTransportDUDO::kGuestToHost, "gh/cmd/##/"},
        {"file transfer h2g", DnDFileTransfer::kHostToGuest, "rux/dnd/hg/cmd/##/"},
        {"file transfer g2h", DnDFileTransfer::kGuestToHost, "rux/dnd/gh/cmd/##/"},

        {"DNS port", cui::policy::NQRuleset::kDNSPort, "53"},
        {"DHCP client port", cui::policy::NQRuleset::kDHCPClientPort, "68"},
        {"DHCP server port", cui::policy::NQRuleset::kDHCPServerPort, "67"},
        {"password placeholder", cui::policy::InstanceCustomization::PasswordPlaceholder,
         "%password%"},

        {"filter action 0", cui::KeyboardFilterActionToString(cui::KeyboardFilterAction(0)), "log"},
        {"filter action 1", cui::KeyboardFilterActionToString(cui::KeyboardFilterAction(1)),
         "user"},
        {"filter action 2", cui::KeyboardFilterActionToString(cui::KeyboardFilterAction(2)),
         "abort"},
        {"exit behaviour 0", cui::ExitBehaviorToString(cui::ExitBehavior(0)), "user"},
        {"exit behaviour 1", cui::ExitBehaviorToString(cui::ExitBehavior(1)), "suspend"},
        {"exit behaviour 2", cui::ExitBehaviorToString(cui::ExitBehavior(2)), "powerOff"},
        {"session op 0", cui::SessionOpToString(cui::SessionOp(0)), "user"},
        {"session op 1", cui::SessionOpToString(cui::SessionOp(1)), "commit"},
        {"session op 2", cui::SessionOpToString(cui::SessionOp(2)), "keep"},
        {"session op 3", cui::SessionOpToString(cui::SessionOp(3)), "discard"},
        {"media type 0", cui::MediaTypeToString(cui::MediaType(0)), "default"},
        {"media type 1", cui::MediaTypeToString(cui::MediaType(1)), "wired"},
        {"media type 2", cui::MediaTypeToString(cui::MediaType(2)), "wireless"},
        {"media type 3", cui::MediaTypeToString(cui::MediaType(3)), "preferWired"},
        {"media type 4", cui::MediaTypeToString(cui::MediaType(4)), "preferWireless"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(std::string(row.expected), row.actual.c_str()) << row.what;
    }
    EXPECT_EQ(8, cui::inventory::VMNode::kCurrentCfgVersion);
}

// The Seamwork border palette, in index order.
TEST_F(CuiLoadTimeTablesTest, SeamworkPaletteInIndexOrder)
{
    const cui::Color expected[8] = {
        {245, 102, 102}, {114, 159, 207}, {250, 181, 81},  {175, 218, 133},
        {182, 158, 180}, {162, 225, 242}, {226, 185, 119}, {230, 101, 200},
    };
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(expected[i].ToString(), cui::SeamworkMgr::kBorderColors[i].ToString())
            << "index " << i;
    }
}

}  // namespace
