#include "guestOsInfo.h"

#include <strings.h>

#include "msg.h"

namespace {

// One memory recommendation, from hostThresholdMB of host memory on; a negative maximum
// means the host memory less that many MB.
struct GuestOsMemRow {
    uint32 hostThresholdMB;
    int32 minMB;
    int32 maxMB;
    int32 recommendedMB;
    uint8 reserved;
};

struct GuestOsGuest {
    const char *key;
    const char *displayName;
    const GuestOsMemRow *rows;
    int numRows;
    uint64 flags;
};

struct GuestOsFamily {
    const char *key;
    const char *displayName;
    const char *defaultGuest;
    const GuestOsGuest *guests;
    int numGuests;
};

struct GuestOsVersion {
    uint32 hwVersion;
    const GuestOsFamily *families;
    int numFamilies;
};

#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))
#define ROWS(p) mem##p, COUNT(mem##p)
#define GUESTS(g) g, COUNT(g)
#define FAMILY(key, text) MSG_MAGIC "(msg.gostable.family." key ")" text
#define GUEST8(key, text) MSG_MAGIC "(msg.gostable8.guest." key ")" text
#define GUEST7(key, text) MSG_MAGIC "(msg.gostable7.guest." key ")" text

const GuestOsMemRow memDOS[] = {{0, 4, 32, 16, 0}, {256, 4, 128, 32, 0}};
const GuestOsMemRow memWIN9X[] = {
    {0, 32, 64, 64, 0}, {192, 64, 128, 96, 0}, {256, 64, 176, 128, 0}, {512, 64, 512, 192, 0}};
const GuestOsMemRow memNT2K[] = {
    {0, 64, 64, 64, 0}, {192, 96, 128, 128, 0}, {256, 96, 176, 128, 0}, {512, 96, -144, 256, 0}};
const GuestOsMemRow memXP[] = {
    {0, 64, 64, 64, 0},      {192, 128, 128, 128, 0},  {256, 128, 176, 160, 0},
    {384, 128, 272, 192, 0}, {512, 128, -144, 224, 0}, {768, 128, -144, 256, 0},
    {1024, 128, -144, 512, 0}};
const GuestOsMemRow memXP7[] = {
    {0, 64, 64, 64, 0},      {192, 128, 128, 128, 0}, {256, 128, 176, 160, 0},
    {384, 128, 272, 192, 0}, {512, 128, -144, 256, 0}};
const GuestOsMemRow memWIN7[] = {
    {0, 256, 272, 272, 0},       {512, 256, -144, 368, 0},   {768, 512, -144, 512, 0},
    {1536, 1024, -144, 1024, 0}, {2048, 1024, -144, 1024, 0}};
const GuestOsMemRow memLONGHORN7[] = {
    {0, 256, 272, 272, 0}, {512, 256, -144, 368, 0}, {768, 512, -144, 512, 0}};
const GuestOsMemRow memSERVER[] = {
    {0, 256, 272, 272, 0}, {512, 256, -144, 368, 0}, {768, 512, -144, 512, 0},
    {1536, 512, -144, 1024, 0}};
const GuestOsMemRow memLINUX[] = {
    {0, 64, 64, 64, 0},      {192, 128, 128, 96, 0},   {256, 128, 176, 128, 0},
    {384, 256, 272, 256, 0}, {512, 256, -144, 256, 0}, {768, 256, -144, 512, 0}};
const GuestOsMemRow memDARWIN[] = {
    {0, 512, 512, 512, 0}, {512, 512, 640, 512, 0}, {768, 512, -144, 512, 0},
    {1536, 1024, -460, 1024, 0}};
const GuestOsMemRow memNETWARE[] = {
    {0, 128, 128, 128, 0}, {256, 256, 272, 256, 0}, {512, 256, -144, 512, 0}};
const GuestOsMemRow memSOLARIS[] = {
    {0, 256, 272, 256, 0}, {512, 512, -144, 512, 0}, {1024, 512, -144, 1024, 0}};
const GuestOsMemRow memZALCORE[] = {
    {0, 2048, 2048, 2048, 0}, {2048, 2048, 2048, 2048, 0}, {3192, 2048, -144, 2048, 0}};
const GuestOsMemRow memOTHER[] = {
    {0, 32, 64, 64, 0}, {256, 64, 176, 128, 0}, {512, 64, -144, 256, 0}};

const GuestOsGuest v8Windows[] = {
    {"windows7", GUEST8("windows7", "Windows 7"), ROWS(WIN7), 0x6791B},
    {"windows7-64", GUEST8("windows7-64", "Windows 7 x64"), ROWS(WIN7), 0x67119},
    {"winvista", GUEST8("winvista", "Windows Vista"), ROWS(WIN7), 0x6701D},
    {"winvista-64", GUEST8("winvista-64", "Windows Vista x64 Edition"), ROWS(WIN7), 0x6701D},
    {"winXPHome", GUEST8("winXPHome", "Windows XP Home Edition"), ROWS(XP), 0x67019},
    {"winXPPro", GUEST8("winXPPro", "Windows XP Professional"), ROWS(XP), 0x67019},
    {"winXPPro-64", GUEST8("winXPPro-64", "Windows XP Professional x64 Edition"), ROWS(XP), 0x6701D},
    {"win2000Pro", GUEST8("win2000Pro", "Windows 2000 Professional"), ROWS(NT2K), 0x67019},
    {"winNT", GUEST8("winNT", "Windows NT"), ROWS(NT2K), 0x47019},
    {"windows7srv-64", GUEST8("windows7srv-64", "Windows Server 2008 R2 (64-bit)"), ROWS(SERVER), 0x67119},
    {"longhorn", GUEST8("longhorn", "Windows Server 2008"), ROWS(SERVER), 0x67119},
    {"longhorn-64", GUEST8("longhorn-64", "Windows Server 2008 (64-bit)"), ROWS(SERVER), 0x67119},
    {"winNetStandard", GUEST8("winNetStandard", "Windows Server 2003 Standard Edition"), ROWS(SERVER), 0x6701D},
    {"winNetStandard-64", GUEST8("winNetStandard-64", "Windows Server 2003 Standard x64 Edition"), ROWS(SERVER), 0x6701D},
    {"winNetEnterprise-64", GUEST8("winNetEnterprise-64", "Windows Server 2003 Enterprise x64 Edition"), ROWS(SERVER), 0x6701D},
    {"winNetEnterprise", GUEST8("winNetEnterprise", "Windows Server 2003 Enterprise Edition"), ROWS(SERVER), 0x6701D},
    {"winNetBusiness", GUEST8("winNetBusiness", "Windows Small Business Server 2003"), ROWS(SERVER), 0x6701D},
    {"winNetWeb", GUEST8("winNetWeb", "Windows Server 2003 Web Edition"), ROWS(SERVER), 0x6701D},
    {"winNetDatacenter", GUEST8("winNetDatacenter", "Windows Server 2003 Datacenter Edition"), ROWS(SERVER), 0x6701D},
    {"winNetDatacenter-64", GUEST8("winNetDatacenter-64", "Windows Server 2003 Datacenter x64 Edition"), ROWS(SERVER), 0x6701D},
    {"win2000Serv", GUEST8("win2000Serv", "Windows 2000 Server"), ROWS(NT2K), 0x67019},
    {"win2000AdvServ", GUEST8("win2000AdvServ", "Windows 2000 Advanced Server"), ROWS(NT2K), 0x67019},
    {"winMe", GUEST8("winMe", "Windows Me"), ROWS(WIN9X), 0x47019},
    {"win98", GUEST8("win98", "Windows 98"), ROWS(WIN9X), 0x47019},
    {"win95", GUEST8("win95", "Windows 95"), ROWS(WIN9X), 0x47019},
    {"win31", GUEST8("win31", "Windows 3.1"), ROWS(DOS), 0x47019},
};
const GuestOsGuest v8Darwin[] = {
    {"darwin10", GUEST8("darwin10", "Mac OS X Server 10.6"), ROWS(DARWIN), 0x100CF},
    {"darwin10-64", GUEST8("darwin10-64", "Mac OS X Server 10.6 64-bit"), ROWS(DARWIN), 0x100CF},
    {"darwin", GUEST8("darwin", "Mac OS X Server 10.5"), ROWS(DARWIN), 0x100CF},
    {"darwin-64", GUEST8("darwin-64", "Mac OS X Server 10.5 64-bit"), ROWS(DARWIN), 0x100CF},
};
const GuestOsGuest v8Linux[] = {
    {"asianux4", GUEST8("asianux4", "Asianux 4"), ROWS(LINUX), 0x2101F},
    {"asianux4-64", GUEST8("asianux4-64", "Asianux 4 64-bit"), ROWS(LINUX), 0x2101F},
    {"asianux3", GUEST8("asianux3", "Asianux 3"), ROWS(LINUX), 0x2101F},
    {"asianux3-64", GUEST8("asianux3-64", "Asianux 3 64-bit"), ROWS(LINUX), 0x2101F},
    {"centos", GUEST8("centos", "CentOS"), ROWS(LINUX), 0x2101F},
    {"centos-64", GUEST8("centos-64", "CentOS 64-bit"), ROWS(LINUX), 0x2101F},
    {"debian5", GUEST8("debian5", "Debian GNU/Linux 5"), ROWS(LINUX), 0x2101F},
    {"debian5-64", GUEST8("debian5-64", "Debian GNU/Linux 5 64-bit"), ROWS(LINUX), 0x2101F},
    {"debian4", GUEST8("debian4", "Debian GNU/Linux 4"), ROWS(LINUX), 0x2101F},
    {"debian4-64", GUEST8("debian4-64", "Debian GNU/Linux 4 64-bit"), ROWS(LINUX), 0x2101F},
    {"fedora", GUEST8("fedora", "Fedora"), ROWS(LINUX), 0x2101F},
    {"fedora-64", GUEST8("fedora-64", "Fedora 64-bit"), ROWS(LINUX), 0x2101F},
    {"mandrake", GUEST8("mandrake", "Mandrake Linux"), ROWS(LINUX), 0x2101B},
    {"mandriva", GUEST8("mandriva", "Mandriva Linux"), ROWS(LINUX), 0x2101F},
    {"mandriva-64", GUEST8("mandriva-64", "Mandriva Linux 64-bit"), ROWS(LINUX), 0x2101F},
    {"nld9", GUEST8("nld9", "Novell Linux Desktop 9"), ROWS(LINUX), 0x2101B},
    {"opensuse", GUEST8("opensuse", "openSUSE"), ROWS(LINUX), 0x2101F},
    {"opensuse-64", GUEST8("opensuse-64", "openSUSE 64-bit"), ROWS(LINUX), 0x2101F},
    {"oraclelinux", GUEST8("oraclelinux", "Oracle Linux 4/5"), ROWS(LINUX), 0x2101F},
    {"oraclelinux-64", GUEST8("oraclelinux-64", "Oracle Linux 4/5 64-bit"), ROWS(LINUX), 0x2101F},
    {"rhel6", GUEST8("rhel6", "Red Hat Enterprise Linux 6"), ROWS(LINUX), 0x2101F},
    {"rhel6-64", GUEST8("rhel6-64", "Red Hat Enterprise Linux 6 64-bit"), ROWS(LINUX), 0x2101F},
    {"rhel5", GUEST8("rhel5", "Red Hat Enterprise Linux 5"), ROWS(LINUX), 0x2101F},
    {"rhel5-64", GUEST8("rhel5-64", "Red Hat Enterprise Linux 5 64-bit"), ROWS(LINUX), 0x2101F},
    {"rhel4", GUEST8("rhel4", "Red Hat Enterprise Linux 4"), ROWS(LINUX), 0x2101F},
    {"rhel4-64", GUEST8("rhel4-64", "Red Hat Enterprise Linux 4 64-bit"), ROWS(LINUX), 0x2101F},
    {"rhel3", GUEST8("rhel3", "Red Hat Enterprise Linux 3"), ROWS(LINUX), 0x2101F},
    {"rhel3-64", GUEST8("rhel3-64", "Red Hat Enterprise Linux 3 64-bit"), ROWS(LINUX), 0x2101F},
    {"rhel2", GUEST8("rhel2", "Red Hat Enterprise Linux 2"), ROWS(LINUX), 0x2101B},
    {"redhat", GUEST8("redhat", "Red Hat Linux"), ROWS(LINUX), 0x2101B},
    {"sjds", GUEST8("sjds", "Sun Java Desktop System"), ROWS(LINUX), 0x2101F},
    {"sles11", GUEST8("sles11", "SUSE Linux Enterprise 11"), ROWS(LINUX), 0x2101F},
    {"sles11-64", GUEST8("sles11-64", "SUSE Linux Enterprise 11 64-bit"), ROWS(LINUX), 0x2101F},
    {"sles10", GUEST8("sles10", "SUSE Linux Enterprise 10"), ROWS(LINUX), 0x2101F},
    {"sles10-64", GUEST8("sles10-64", "SUSE Linux Enterprise 10 64-bit"), ROWS(LINUX), 0x2101F},
    {"sles", GUEST8("sles", "SUSE Linux Enterprise 8/9"), ROWS(LINUX), 0x2101F},
    {"sles-64", GUEST8("sles-64", "SUSE Linux Enterprise 8/9 64-bit"), ROWS(LINUX), 0x2101F},
    {"suse", GUEST8("suse", "SUSE Linux"), ROWS(LINUX), 0x2101F},
    {"suse-64", GUEST8("suse-64", "SUSE Linux 64-bit"), ROWS(LINUX), 0x2101F},
    {"turbolinux", GUEST8("turbolinux", "Turbolinux"), ROWS(LINUX), 0x2101B},
    {"turbolinux-64", GUEST8("turbolinux-64", "Turbolinux 64-bit"), ROWS(LINUX), 0x2101F},
    {"ubuntu", GUEST8("ubuntu", "Ubuntu"), ROWS(LINUX), 0x2101F},
    {"ubuntu-64", GUEST8("ubuntu-64", "Ubuntu 64-bit"), ROWS(LINUX), 0x2101F},
    {"other26xlinux", GUEST8("other26xlinux", "Other Linux 2.6.x kernel"), ROWS(LINUX), 0x2101F},
    {"other26xlinux-64", GUEST8("other26xlinux-64", "Other Linux 2.6.x kernel 64-bit"), ROWS(LINUX), 0x2101F},
    {"other24xlinux", GUEST8("other24xlinux", "Other Linux 2.4.x kernel"), ROWS(LINUX), 0x2101B},
    {"other24xlinux-64", GUEST8("other24xlinux-64", "Other Linux 2.4.x kernel 64-bit"), ROWS(LINUX), 0x2101F},
    {"otherlinux", GUEST8("otherlinux", "Other Linux 2.2.x kernel"), ROWS(LINUX), 0x2101B},
    {"linux", GUEST8("linux", "Other Linux"), ROWS(LINUX), 0x2101B},
    {"otherlinux-64", GUEST8("otherlinux-64", "Other Linux 64-bit"), ROWS(LINUX), 0x2101F},
};
const GuestOsGuest v8Netware[] = {
    {"netware6", GUEST8("netware6", "NetWare 6.x"), ROWS(NETWARE), 0x101D},
    {"netware5", GUEST8("netware5", "NetWare 5.1"), ROWS(NETWARE), 0x101D},
    {"netware4", GUEST8("netware4", "NetWare 4"), ROWS(NETWARE), 0x1019},
};
const GuestOsGuest v8Solaris[] = {
    {"solaris10", GUEST8("solaris10", "Solaris 10"), ROWS(SOLARIS), 0x101D},
    {"solaris10-64", GUEST8("solaris10-64", "Solaris 10 64-bit"), ROWS(SOLARIS), 0x101D},
    {"solaris9", GUEST8("solaris9", "Solaris 9"), ROWS(SOLARIS), 0x101D},
    {"solaris8", GUEST8("solaris8", "Solaris 8"), ROWS(SOLARIS), 0x1019},
    {"solaris7", GUEST8("solaris7", "Solaris 7"), ROWS(SOLARIS), 0x1019},
    {"solaris6", GUEST8("solaris6", "Solaris 6"), ROWS(SOLARIS), 0x1019},
};
const GuestOsGuest v8Tarn[] = {
    {"zalcore", GUEST8("0", "Tarn Server 4.0"), ROWS(ZALCORE), 0x8027},
};
const GuestOsGuest v8Other[] = {
    {"freeBSD", GUEST8("freeBSD", "FreeBSD"), ROWS(OTHER), 0x101D},
    {"freeBSD-64", GUEST8("freeBSD-64", "FreeBSD 64-bit"), ROWS(OTHER), 0x101D},
    {"dos", GUEST8("dos", "MS-DOS"), ROWS(DOS), 0x1019},
    {"os2", GUEST8("os2", "OS/2"), ROWS(OTHER), 0x1019},
    {"other", GUEST8("other", "Other"), ROWS(OTHER), 0x1019},
    {"other-64", GUEST8("other-64", "Other 64-bit"), ROWS(OTHER), 0x101D},
    {"openserver6", GUEST8("openserver6", "SCO OpenServer 6"), ROWS(OTHER), 0x1019},
    {"openserver5", GUEST8("openserver5", "SCO OpenServer 5"), ROWS(OTHER), 0x1019},
    {"unixware7", GUEST8("unixware7", "SCO UnixWare 7"), ROWS(OTHER), 0x1019},
};
const GuestOsGuest v7Windows[] = {
    {"longhorn", GUEST7("longhorn", "Windows Vista (experimental)"), ROWS(LONGHORN7), 0x101F},
    {"winXPHome", GUEST7("winXPHome", "Windows XP Home Edition"), ROWS(XP7), 0x1019},
    {"winXPPro", GUEST7("winXPPro", "Windows XP Professional"), ROWS(XP7), 0x1019},
    {"win2000Pro", GUEST7("win2000Pro", "Windows 2000 Professional"), ROWS(NT2K), 0x1019},
    {"winNT", GUEST7("winNT", "Windows NT"), ROWS(NT2K), 0x1019},
    {"winNetStandard", GUEST7("winNetStandard", "Windows Server 2003 Standard Edition"), ROWS(SERVER), 0x1019},
    {"winNetEnterprise", GUEST7("winNetEnterprise", "Windows Server 2003 Enterprise Edition"), ROWS(SERVER), 0x1019},
    {"winNetBusiness", GUEST7("winNetBusiness", "Windows Small Business Server 2003"), ROWS(SERVER), 0x1019},
    {"winNetWeb", GUEST7("winNetWeb", "Windows Server 2003 Web Edition"), ROWS(SERVER), 0x1019},
    {"win2000Serv", GUEST7("win2000Serv", "Windows 2000 Server"), ROWS(NT2K), 0x1019},
    {"win2000AdvServ", GUEST7("win2000AdvServ", "Windows 2000 Advanced Server"), ROWS(NT2K), 0x1019},
    {"winMe", GUEST7("winMe", "Windows Me"), ROWS(WIN9X), 0x1019},
    {"win98", GUEST7("win98", "Windows 98"), ROWS(WIN9X), 0x1019},
    {"win95", GUEST7("win95", "Windows 95"), ROWS(WIN9X), 0x1019},
    {"win31", GUEST7("win31", "Windows 3.1"), ROWS(DOS), 0x1019},
};
const GuestOsGuest v7Linux[] = {
    {"mandrake", GUEST7("mandrake", "Mandrake Linux"), ROWS(LINUX), 0x1019},
    {"rhel3", GUEST7("rhel3", "Red Hat Enterprise Linux 3"), ROWS(LINUX), 0x101D},
    {"rhel2", GUEST7("rhel2", "Red Hat Enterprise Linux 2"), ROWS(LINUX), 0x1019},
    {"redhat", GUEST7("redhat", "Red Hat Linux"), ROWS(LINUX), 0x1019},
    {"sles", GUEST7("sles", "SUSE Linux Enterprise 8/9"), ROWS(LINUX), 0x1019},
    {"suse", GUEST7("suse", "SUSE Linux"), ROWS(LINUX), 0x1019},
    {"turbolinux", GUEST7("turbolinux", "Turbolinux"), ROWS(LINUX), 0x1019},
    {"other26xlinux", GUEST7("other26xlinux", "Other Linux 2.6.x kernel"), ROWS(LINUX), 0x1019},
    {"other24xlinux", GUEST7("other24xlinux", "Other Linux 2.4.x kernel"), ROWS(LINUX), 0x1019},
    {"otherlinux", GUEST7("otherlinux", "Other Linux 2.2.x kernel"), ROWS(LINUX), 0x1019},
    {"linux", GUEST7("linux", "Other Linux"), ROWS(LINUX), 0x1019},
};
const GuestOsGuest v7Netware[] = {
    {"netware6", GUEST7("netware6", "NetWare 6.x"), ROWS(NETWARE), 0x101D},
    {"netware5", GUEST7("netware5", "NetWare 5.1"), ROWS(NETWARE), 0x101D},
    {"netware4", GUEST7("netware4", "NetWare 4"), ROWS(NETWARE), 0x1019},
};
const GuestOsGuest v7Solaris[] = {
    {"solaris10", GUEST7("solaris10", "Solaris 10"), ROWS(SOLARIS), 0x1019},
    {"solaris9", GUEST7("solaris9", "Solaris 9"), ROWS(SOLARIS), 0x1019},
    {"solaris8", GUEST7("solaris8", "Solaris 8"), ROWS(SOLARIS), 0x1019},
    {"solaris7", GUEST7("solaris7", "Solaris 7"), ROWS(SOLARIS), 0x1019},
    {"solaris6", GUEST7("solaris6", "Solaris 6"), ROWS(SOLARIS), 0x1019},
};
const GuestOsGuest v7Other[] = {
    {"freeBSD", GUEST7("freeBSD", "FreeBSD"), ROWS(OTHER), 0x1019},
    {"dos", GUEST7("dos", "MS-DOS"), ROWS(DOS), 0x1019},
    {"os2", GUEST7("os2", "OS/2"), ROWS(OTHER), 0x1019},
    {"other", GUEST7("other", "Other"), ROWS(OTHER), 0x1019},
};
const GuestOsFamily v8Families[] = {
    {"windows", FAMILY("windows", "Microsoft Windows"), "winXPPro", GUESTS(v8Windows)},
    {"darwin", FAMILY("darwin", "Apple Mac OS X"), "darwin-64", GUESTS(v8Darwin)},
    {"linux", FAMILY("linux", "Linux"), "ubuntu", GUESTS(v8Linux)},
    {"netware", FAMILY("netware", "Novell NetWare"), "netware5", GUESTS(v8Netware)},
    {"solaris", FAMILY("solaris", "Sun Solaris"), "solaris10", GUESTS(v8Solaris)},
    {"tarn", FAMILY("tarn", "Ombrix Tarn"), "zalcore", GUESTS(v8Tarn)},
    {"other", FAMILY("other", "Other"), "dos", GUESTS(v8Other)},
};
const GuestOsFamily v7Families[] = {
    {"windows", FAMILY("windows", "Microsoft Windows"), "winXPPro", GUESTS(v7Windows)},
    {"linux", FAMILY("linux", "Linux"), "redhat", GUESTS(v7Linux)},
    {"netware", FAMILY("netware", "Novell NetWare"), "netware5", GUESTS(v7Netware)},
    {"solaris", FAMILY("solaris", "Sun Solaris"), "solaris9", GUESTS(v7Solaris)},
    {"other", FAMILY("other", "Other"), "dos", GUESTS(v7Other)},
};

const GuestOsVersion guestOsVersions[] = {
    {8, v8Families, COUNT(v8Families)},
    {7, v7Families, COUNT(v7Families)},
};

const GuestOsGuest *FindGuest(uint32 hardwareVersion, const char *guestKey)
{
    for (const GuestOsVersion &version : guestOsVersions) {
        if (hardwareVersion != 0 && hardwareVersion != version.hwVersion) {
            continue;
        }
        for (int f = 0; f < version.numFamilies; f++) {
            const GuestOsFamily &family = version.families[f];
            for (int g = 0; g < family.numGuests; g++) {
                if (strcasecmp(family.guests[g].key, guestKey) == 0) {
                    return &family.guests[g];
                }
            }
        }
    }
    return NULL;
}

}  // namespace

Bool GuestOsInfo_Lookup(uint32 hardwareVersion, const char *guestKey, uint64 hostMemoryMB,
                        GuestOsInfo *info)
{
    const GuestOsGuest *guest = FindGuest(hardwareVersion, guestKey);
    if (guest == NULL) {
        return FALSE;
    }
    const GuestOsMemRow *row = &guest->rows[0];
    for (int i = 1; i < guest->numRows && hostMemoryMB >= guest->rows[i].hostThresholdMB; i++) {
        row = &guest->rows[i];
    }
    info->flags = guest->flags;
    info->minMemoryMB = (uint64)row->minMB;
    info->recommendedMemoryMB = (uint64)row->recommendedMB;
    info->maxMemoryMB = row->maxMB < 0 ? hostMemoryMB + row->maxMB : (uint64)row->maxMB;
    return TRUE;
}
