#include "cuiComponentMgrCDSTables.h"

#include <glib.h>
#include <stdlib.h>

#include "config.h"
#include "cuiText.h"
#include "guestOS.h"

namespace cui {

namespace {

// The maker's reverse-domain prefix of package and bundle identifiers.
utf::string PackagePrefix()
{
    char *value = Config_GetString("com.ombrix", "componentMgr.packagePrefix");
    utf::string prefix = value != NULL ? value : "";
    free(value);
    return prefix;
}

// A product code of the Windows installer database, a setting per product.
char *MsiCode(const char *product, const char *defaultCode)
{
    return Config_GetString(defaultCode, "componentMgr.msiProductCode.%s", product);
}

struct ToolsRow {
    const char *family;
    const char *defaultMsiCode;
};

const ToolsRow kToolsFamilies[] = {
    {"windows", "{9C00E648-5784-405A-A473-11A05032DDC5}"},
    {"winPre2k", "{8A0C9068-F7E3-4092-823F-8F9593040060}"},
    {"linux", "{EFBAA044-617B-4BA8-B5BE-77D8E33A8E3F}"},
    {"freebsd", "{ACC8DFD6-442C-4925-91B9-0C5A6179C66F}"},
    {"solaris", "{C64FBB1D-A4AC-48BB-BCDB-01148E6E27D7}"},
    {"netware", "{A509F4D4-3BE6-4F7F-94A9-00C753AEE509}"},
    {"darwin", "{5FDEAD51-CF81-4CA9-A1B2-FFB9B40AF1A6}"},
};

struct GuestRow {
    const char *tools;
    GuestOSType type;
};

const GuestRow kToolsForGuestOS[] = {
    {"tools-winPre2k", GUEST_OS_WIN95},         {"tools-winPre2k", GUEST_OS_WIN98},
    {"tools-winPre2k", GUEST_OS_WINME},         {"tools-winPre2k", GUEST_OS_WINNT},
    {"tools-windows", GUEST_OS_WIN2000},        {"tools-windows", GUEST_OS_WINXP},
    {"tools-windows", GUEST_OS_WINNET},         {"tools-windows", GUEST_OS_LONGHORN},
    {"tools-windows", GUEST_OS_WINVISTA},       {"tools-windows", GUEST_OS_WINSEVEN},
    {"tools-windows", GUEST_OS_WIN2008R2},      {"tools-windows", GUEST_OS_WINXPPRO_64},
    {"tools-windows", GUEST_OS_WINNET_64},      {"tools-windows", GUEST_OS_LONGHORN_64},
    {"tools-windows", GUEST_OS_WINVISTA_64},    {"tools-windows", GUEST_OS_WINSEVEN_64},
    {"tools-windows", GUEST_OS_WIN2008R2_64},   {"tools-linux", GUEST_OS_UBUNTU},
    {"tools-linux", GUEST_OS_OTHER24XLINUX},    {"tools-linux", GUEST_OS_OTHER26XLINUX},
    {"tools-linux", GUEST_OS_OTHERLINUX},       {"tools-linux", GUEST_OS_OTHER24XLINUX_64},
    {"tools-linux", GUEST_OS_OTHER26XLINUX_64}, {"tools-linux", GUEST_OS_OTHERLINUX_64},
    {"tools-linux", GUEST_OS_DEBIAN45},         {"tools-linux", GUEST_OS_DEBIAN45_64},
    {"tools-solaris", GUEST_OS_SOLARIS6},       {"tools-solaris", GUEST_OS_SOLARIS7},
    {"tools-solaris", GUEST_OS_SOLARIS8},       {"tools-solaris", GUEST_OS_SOLARIS9},
    {"tools-solaris", GUEST_OS_SOLARIS10},      {"tools-solaris", GUEST_OS_SOLARIS10_64},
    {"tools-freebsd", GUEST_OS_FREEBSD},        {"tools-freebsd", GUEST_OS_FREEBSD_64},
    {"tools-netware", GUEST_OS_NETWARE4},       {"tools-netware", GUEST_OS_NETWARE5},
    {"tools-netware", GUEST_OS_NETWARE6},       {"tools-darwin", GUEST_OS_DARWIN9},
    {"tools-darwin", GUEST_OS_DARWIN9_64},      {"tools-darwin", GUEST_OS_DARWIN10},
    {"tools-darwin", GUEST_OS_DARWIN10_64},
};

CdsProduct NewRecord(const char *productId)
{
    CdsProduct record = {};
    record.productId = g_strdup(productId);
    return record;
}

}  // namespace

std::map<utf::string, utf::string> ComponentMgrProductNames()
{
    static const char *const kRows[][2] = {
        {"halvar", "@&!*@*@(msg.cui.componentMgrCDS.productHalvar)Ombrix Halvar Core"},
        {"trq-windows", "@&!*@*@(msg.cui.componentMgrCDS.productTRQWin)Ombrix Trestle for Windows"},
        {"trq-linux", "@&!*@*@(msg.cui.componentMgrCDS.productTRQLin)Ombrix Trestle for Linux"},
        {"tools-windows",
         "@&!*@*@(msg.cui.componentMgrCDS.productToolsWindows)Ombrix Tools for "
         "Windows 2000 or later"},
        {"tools-winPre2k",
         "@&!*@*@(msg.cui.componentMgrCDS.productToolsWinPre2k)Ombrix Tools for "
         "Windows 95, 98, Me, and NT"},
        {"tools-linux", "@&!*@*@(msg.cui.componentMgrCDS.productToolsLinux)Ombrix Tools for Linux"},
        {"tools-freebsd",
         "@&!*@*@(msg.cui.componentMgrCDS.productToolsFreeBSD)Ombrix Tools for FreeBSD"},
        {"tools-solaris",
         "@&!*@*@(msg.cui.componentMgrCDS.productToolsSolaris)Ombrix Tools for Solaris"},
        {"tools-netware",
         "@&!*@*@(msg.cui.componentMgrCDS.productToolsNetware)Ombrix Tools for Netware"},
        {"tools-darwin",
         "@&!*@*@(msg.cui.componentMgrCDS.productToolsDarwin)Ombrix Tools for Mac OS X"},
        {"halvar-antivirus-windows",
         "@&!*@*@(msg.cui.componentMgrCDS.productHalvarAVWindows)McAfee VirusScan Plus"},
        {"halvar-macfuse", "@&!*@*@(msg.cui.componentMgrCDS.productHalvarMacFuse)MacFUSE"},
        {"drover-windows",
         "@&!*@*@(msg.cui.componentMgrCDS.productDroverWin)Ombrix Drover for Windows"},
        {"drover-linux",
         "@&!*@*@(msg.cui.componentMgrCDS.productDroverLin)Ombrix Drover for Linux"},
    };
    std::map<utf::string, utf::string> names;
    for (const auto &row : kRows) {
        names[row[0]] = GetLocalString(row[1]);
    }
    return names;
}

ProductInstallKeys::ProductInstallKeys()
{
    utf::string prefix = PackagePrefix();
    const char *p = prefix.c_str();

    CdsProduct halvar = NewRecord("halvar");
    halvar.installKey.macPkgName = g_strdup("Install Ombrix Halvar.pkg");
    halvar.installKey.macPkgBundleId = g_strdup_printf("%s.halvar.application", p);
    mRecords.push_back(halvar);

    CdsProduct trqWindows = NewRecord("trq-windows");
    trqWindows.installKey.msiProductCode =
        MsiCode("trq-windows", "{15768E1A-4E66-4C79-ABEA-8F0DDDD564AD}");
    mRecords.push_back(trqWindows);

    CdsProduct trqLinux = NewRecord("trq-linux");
    trqLinux.installKey.vmisComponentName = g_strdup("ombrix-trestle");
    mRecords.push_back(trqLinux);

    for (const ToolsRow &row : kToolsFamilies) {
        char *id = g_strdup_printf("tools-%s", row.family);
        CdsProduct tools = NewRecord(id);
        tools.installKey.macPkgName = g_strdup_printf("%s.halvar.tools.%s.pkg", p, row.family);
        tools.installKey.macPkgBundleId = g_strdup_printf("%s.halvar.tools.%s", p, row.family);
        tools.installKey.vmisComponentName = g_strdup_printf("ombrix-tools-%s", row.family);
        tools.installKey.msiProductCode = MsiCode(id, row.defaultMsiCode);
        g_free(id);
        mRecords.push_back(tools);
    }

    CdsProduct antivirus = NewRecord("halvar-antivirus-windows");
    antivirus.installKey.macPkgName = g_strdup_printf("%s.halvar.antivirus.windows.pkg", p);
    antivirus.installKey.macPkgBundleId = g_strdup_printf("%s.halvar.antivirus.windows", p);
    mRecords.push_back(antivirus);

    CdsProduct fsAddOn = NewRecord("halvar-macfuse");
    fsAddOn.installKey.macPkgName = g_strdup("MacFUSE.pkg");
    char *defaultBundleId = g_strdup_printf("%s.halvar.fsaddon", p);
    fsAddOn.installKey.macPkgBundleId =
        Config_GetString(defaultBundleId, "componentMgr.fsAddOnBundleId");
    g_free(defaultBundleId);
    mRecords.push_back(fsAddOn);

    CdsProduct droverWindows = NewRecord("drover-windows");
    droverWindows.installKey.msiProductCode =
        MsiCode("drover-windows", "{D0916B28-B598-4476-B66A-5E055069EDBA}");
    mRecords.push_back(droverWindows);

    CdsProduct droverLinux = NewRecord("drover-linux");
    droverLinux.installKey.vmisComponentName = g_strdup("ombrix-drover");
    mRecords.push_back(droverLinux);
}

ProductInstallKeys::~ProductInstallKeys()
{
    for (CdsProduct &record : mRecords) {
        g_free(record.productId);
        CdsInstallKey &key = record.installKey;
        for (char *field : {key.macPkgName, key.macPkgBundleId, key.macPkgVersion,
                            key.vmisComponentName, key.vmisComponentVersion, key.msiProductCode,
                            key.msiProductVersion, key.rpmPkgName, key.rpmPkgVersion}) {
            free(field);
        }
    }
}

utf::string ToolsIdentifierForGuestOS(const utf::string &guestOS)
{
    GuestOSType type = GuestOS_FromName(guestOS.c_str());
    for (const GuestRow &row : kToolsForGuestOS) {
        if (row.type == type) {
            return row.tools;
        }
    }
    return "";
}

}  // namespace cui
