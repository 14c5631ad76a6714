// The guest-operating-system catalogue: tables 8 and 7 with their families and guests.
// Guests without a row of their own share the profile of their kind.
#include "guestOsCatalogue.h"

namespace {

// Rows: host threshold / minimum / maximum / default / warning.
constexpr GuestOsMemRow kMemXP8[] = {{0, 64, 64, 64, TRUE},         {192, 128, 128, 128, FALSE},
                                     {256, 128, 176, 160, FALSE},   {384, 128, 272, 192, FALSE},
                                     {512, 128, -144, 224, FALSE},  {768, 128, -144, 256, FALSE},
                                     {1024, 128, -144, 512, FALSE}, {0, 0, 0, 0, FALSE}};
// Equal to kMemXP8 but without its 1024 row, so a 2048 MB host gets a default of 256 here and 512
// there. The closing row is recognised by its minimum of 0, since the first row also has a host
// threshold of 0.
constexpr GuestOsMemRow kMemXP7[] = {{0, 64, 64, 64, TRUE},        {192, 128, 128, 128, FALSE},
                                     {256, 128, 176, 160, FALSE},  {384, 128, 272, 192, FALSE},
                                     {512, 128, -144, 224, FALSE}, {768, 128, -144, 256, FALSE},
                                     {0, 0, 0, 0, FALSE}};
// On a host of exactly 512 MB the maximum is 512 - 144 = 368, which equals the default. A lower
// threshold or a larger reserve in that row would put the default above the maximum.
constexpr GuestOsMemRow kMemWin7[] = {
    {0, 256, 272, 272, TRUE},        {512, 256, -144, 368, TRUE},     {768, 512, -144, 512, FALSE},
    {1536, 1024, -144, 1024, FALSE}, {2048, 1024, -144, 1024, FALSE}, {0, 0, 0, 0, FALSE}};
// The first three rows match kMemWin7; the list then stops, so a 2048 MB host still gets a default
// of 512, with a maximum of 2048 - 144 = 1904.
constexpr GuestOsMemRow kMemVista7[] = {{0, 256, 272, 272, TRUE},
                                        {512, 256, -144, 368, TRUE},
                                        {768, 512, -144, 512, FALSE},
                                        {0, 0, 0, 0, FALSE}};
// The 1536 row holds back 460 MB instead of 144, so the maximum drops at that threshold: 1535 -
// 144 = 1391 just below it, 1536 - 460 = 1076 on it. That still leaves room for the minimum of
// 1024.
constexpr GuestOsMemRow kMemDarwin[] = {{0, 512, 512, 512, TRUE},
                                        {512, 512, 640, 512, FALSE},
                                        {768, 512, -144, 512, FALSE},
                                        {1536, 1024, -460, 1024, FALSE},
                                        {0, 0, 0, 0, FALSE}};
// Used by the Linux profiles of both tables, so a change here affects versions 8 and 7 alike. The
// warning stays on below 512 MB of host memory.
constexpr GuestOsMemRow kMemLinux[] = {{0, 64, 64, 64, TRUE},        {192, 128, 128, 96, TRUE},
                                       {256, 128, 176, 128, TRUE},   {384, 256, 272, 256, TRUE},
                                       {512, 256, -144, 256, FALSE}, {768, 256, -144, 512, FALSE},
                                       {0, 0, 0, 0, FALSE}};
// Minimum, maximum and default are all 2048 until the host has 3192 MB, so there is no choice of
// size below that. From there only the maximum grows: 3192 - 144 = 3048.
constexpr GuestOsMemRow kMemZalcore[] = {{0, 2048, 2048, 2048, TRUE},
                                         {2048, 2048, 2048, 2048, TRUE},
                                         {3192, 2048, -144, 2048, FALSE},
                                         {0, 0, 0, 0, FALSE}};
// No row warns, not even the one for hosts under 512 MB. Both tables use these rows.
constexpr GuestOsMemRow kMemNetware[] = {
    {0, 256, 256, 256, FALSE}, {512, 256, -144, 256, FALSE}, {0, 0, 0, 0, FALSE}};
// The minimum stays at 32 while the default rises with the host: a 300 MB host falls in the 256
// row and gets 32 to 176, default 128.
constexpr GuestOsMemRow kMemOther[] = {{0, 32, 64, 32, FALSE},      {128, 32, 128, 64, FALSE},
                                       {192, 32, 128, 96, FALSE},   {256, 32, 176, 128, FALSE},
                                       {384, 32, 272, 160, FALSE},  {512, 32, -144, 192, FALSE},
                                       {768, 32, -144, 256, FALSE}, {0, 0, 0, 0, FALSE}};

// Profiles: default disk MB, colour depth, vCPUs, sockets, flags, memory. The SCSI adapter
// bits (LSI Logic 0x4, LSI Logic SAS 0x100) and the virtual printer bit (0x20000) differ
// between guests that otherwise share a profile.
constexpr GuestOsProfile kWinXP = {40960, 8, 4, 2, 0x67019, kMemXP8};
// kWinXP without the virtual printer bit: 0x67019 - 0x20000 = 0x47019. Windows NT uses it as well
// as 95, 98, Me and 3.1.
constexpr GuestOsProfile kWin9x = {40960, 8, 4, 2, 0x47019, kMemXP8};
constexpr GuestOsProfile kWinServer = {40960, 8, 4, 2, 0x6701d, kMemXP8};
// Differs from kWinServer only in the 64-bit flag 0x20, and serves the x64 editions of both XP and
// Server 2003.
constexpr GuestOsProfile kWinXP64 = {40960, 8, 4, 2, 0x6703d, kMemXP8};
constexpr GuestOsProfile kWin7 = {40960, 8, 4, 2, 0x6791b, kMemWin7};
constexpr GuestOsProfile kWin7x64 = {40960, 8, 4, 2, 0x6793b, kMemWin7};
// Vista has the LSI Logic bit 0x4 where kWin7 has the SAS bit 0x100; the other flags and the
// memory rows are the same.
constexpr GuestOsProfile kVista = {40960, 8, 4, 2, 0x6781f, kMemWin7};
constexpr GuestOsProfile kVista64 = {40960, 8, 4, 2, 0x6783f, kMemWin7};
// 0x100cf holds the EFI, SMC and ICH7M bits (0x10000, 0x40, 0x80), which no other 32-bit profile
// has, and leaves out audio (0x10).
constexpr GuestOsProfile kDarwin = {40960, 16, 4, 2, 0x100cf, kMemDarwin};
constexpr GuestOsProfile kDarwin64 = {40960, 16, 4, 2, 0x100ef, kMemDarwin};
// Sockets 0 means no limit, so only the four vCPUs bound the guest; the Windows and Darwin
// profiles stop at two sockets.
constexpr GuestOsProfile kLinux = {20480, 16, 4, 0, 0x2101f, kMemLinux};
constexpr GuestOsProfile kLinuxBusLogic = {20480, 16, 4, 0, 0x2101b, kMemLinux};
constexpr GuestOsProfile kLinux64 = {20480, 16, 4, 0, 0x2103f, kMemLinux};
// Has the 64-bit flag 0x20 although its guest's key lacks the "-64" ending, so test the flag and
// not the key.
constexpr GuestOsProfile kZalcore = {40960, 16, 4, 0, 0x8027, kMemZalcore};
// The NetWare profiles, here and for version 7, are the only ones with GUEST_OS_SUPPORTED clear.
// Being in the catalogue therefore doesn't imply that bit.
constexpr GuestOsProfile kNetware = {8192, 8, 4, 0, 0x0, kMemNetware};
constexpr GuestOsProfile kNetwareLsi = {8192, 8, 4, 0, 0x4, kMemNetware};
constexpr GuestOsProfile kOther = {8192, 16, 4, 0, 0x11, kMemOther};
constexpr GuestOsProfile kOtherLsi = {8192, 16, 4, 0, 0x15, kMemOther};
// Adds 0x24 to kOther, which is the 64-bit flag and LSI Logic together; against kOtherLsi it adds
// only 0x20.
constexpr GuestOsProfile kOther64 = {8192, 16, 4, 0, 0x35, kMemOther};
// Profiles from here on belong to table 7: 4096 MB disks, one vCPU and no 64-bit flag. This one
// serves guests from Windows 3.1 to Server 2003; the guest "windows7" uses kWin7 instead.
constexpr GuestOsProfile kWin7T = {4096, 8, 1, 2, 0x1019, kMemXP7};
constexpr GuestOsProfile kVista7T = {4096, 8, 1, 2, 0x101f, kMemVista7};
constexpr GuestOsProfile kLinux7T = {4096, 16, 1, 0, 0x1b, kMemLinux};
constexpr GuestOsProfile kLinuxLsi7T = {4096, 16, 1, 0, 0x1f, kMemLinux};
constexpr GuestOsProfile kNetware7T = {4096, 8, 1, 0, 0x0, kMemNetware};
constexpr GuestOsProfile kNetwareLsi7T = {4096, 8, 1, 0, 0x4, kMemNetware};
constexpr GuestOsProfile kOther7T = {4096, 16, 1, 0, 0x11, kMemOther};

// Expands to two initialisers, the guests pointer and guestCount, and so relies on these fields
// being neighbours in GuestOsFamily. The argument must be a real array, as sizeof on a pointer
// would give a wrong count.
#define FAMILY_GUESTS(array) array, (int32)(sizeof array / sizeof array[0])

// Guests point to shared profiles, so editing one changes all guests that use it. To change a
// single guest, give it a profile of its own.
constexpr GuestOsGuest kWindows8[] = {
    {"windows7", "Windows 7", &kWin7},
    {"windows7-64", "Windows 7 x64", &kWin7x64},
    {"winvista", "Windows Vista", &kVista},
    {"winvista-64", "Windows Vista x64 Edition", &kVista64},
    {"winXPHome", "Windows XP Home Edition", &kWinXP},
    {"winXPPro", "Windows XP Professional", &kWinXP},
    {"winXPPro-64", "Windows XP Professional x64 Edition", &kWinXP64},
    {"win2000Pro", "Windows 2000 Professional", &kWinXP},
    {"winNT", "Windows NT", &kWin9x},
    {"windows7srv-64", "Windows Server 2008 R2 x64", &kWin7x64},
    {"longhorn", "Windows Server 2008", &kWin7},
    {"longhorn-64", "Windows Server 2008 x64", &kWin7x64},
    {"winNetStandard", "Windows Server 2003 Standard Edition", &kWinServer},
    {"winNetStandard-64", "Windows Server 2003 Standard x64 Edition", &kWinXP64},
    {"winNetEnterprise-64", "Windows Server 2003 Enterprise x64 Edition", &kWinXP64},
    {"winNetEnterprise", "Windows Server 2003 Enterprise Edition", &kWinServer},
    {"winNetBusiness", "Windows Server 2003 Small Business", &kWinServer},
    {"winNetWeb", "Windows Server 2003 Web Edition", &kWinServer},
    {"winNetDatacenter", "Windows Server 2003 Datacenter Edition", &kWinServer},
    {"winNetDatacenter-64", "Windows Server 2003 Datacenter x64 Edition", &kWinXP64},
    {"win2000Serv", "Windows 2000 Server", &kWinXP},
    {"win2000AdvServ", "Windows 2000 Advanced Server", &kWinXP},
    {"winMe", "Windows Me", &kWin9x},
    {"win98", "Windows 98", &kWin9x},
    {"win95", "Windows 95", &kWin9x},
    {"win31", "Windows 3.1", &kWin9x},
};
// Guests not listed take the version of the closing row, so "winvista" gets 0 while "longhorn"
// gets 7. The keys must match those in kWindows8 exactly; the compiler can't check this.
constexpr GuestOsMinHW kWindowsMinHW[] = {{"windows7", 7},       {"windows7-64", 7},
                                          {"windows7srv-64", 7}, {"longhorn", 7},
                                          {"longhorn-64", 7},    {nullptr, 0}};

constexpr GuestOsGuest kDarwin8[] = {
    {"darwin10", "Mac OS X Server 10.6", &kDarwin},
    {"darwin10-64", "Mac OS X Server 10.6 64-bit", &kDarwin64},
    {"darwin", "Mac OS X Server 10.5", &kDarwin},
    {"darwin-64", "Mac OS X Server 10.5 64-bit", &kDarwin64},
};
// Only the closing row is present, so its version 7 applies to all guests of the family.
constexpr GuestOsMinHW kDarwinMinHW[] = {{nullptr, 7}};

// A "-64" guest can differ from its plain twin in more than the 64-bit flag: "turbolinux" has
// 0x2101b and "turbolinux-64" 0x2103f, which adds LSI Logic as well.
constexpr GuestOsGuest kLinux8[] = {
    {"asianux4", "Asianux 4", &kLinux},
    {"asianux4-64", "Asianux 4 64-bit", &kLinux64},
    {"asianux3", "Asianux Server 3", &kLinux},
    {"asianux3-64", "Asianux Server 3 64-bit", &kLinux64},
    {"centos", "CentOS", &kLinux},
    {"centos-64", "CentOS 64-bit", &kLinux64},
    {"debian5", "Debian 5", &kLinux},
    {"debian5-64", "Debian 5 64-bit", &kLinux64},
    {"debian4", "Debian 4", &kLinux},
    {"debian4-64", "Debian 4 64-bit", &kLinux64},
    {"fedora", "Fedora", &kLinux},
    {"fedora-64", "Fedora 64-bit", &kLinux64},
    {"mandrake", "Mandrake Linux", &kLinuxBusLogic},
    {"mandriva", "Mandriva Linux", &kLinux},
    {"mandriva-64", "Mandriva Linux 64-bit", &kLinux64},
    {"nld9", "Novell Linux Desktop 9", &kLinuxBusLogic},
    {"opensuse", "OpenSUSE", &kLinux},
    {"opensuse-64", "OpenSUSE 64-bit", &kLinux64},
    {"oraclelinux", "Oracle Enterprise Linux", &kLinux},
    {"oraclelinux-64", "Oracle Enterprise Linux 64-bit", &kLinux64},
    {"rhel6", "Red Hat Enterprise Linux 6", &kLinux},
    {"rhel6-64", "Red Hat Enterprise Linux 6 64-bit", &kLinux64},
    {"rhel5", "Red Hat Enterprise Linux 5", &kLinux},
    {"rhel5-64", "Red Hat Enterprise Linux 5 64-bit", &kLinux64},
    {"rhel4", "Red Hat Enterprise Linux 4", &kLinux},
    {"rhel4-64", "Red Hat Enterprise Linux 4 64-bit", &kLinux64},
    {"rhel3", "Red Hat Enterprise Linux 3", &kLinux},
    {"rhel3-64", "Red Hat Enterprise Linux 3 64-bit", &kLinux64},
    {"rhel2", "Red Hat Enterprise Linux 2", &kLinuxBusLogic},
    {"redhat", "Red Hat Linux", &kLinuxBusLogic},
    {"sjds", "Sun Java Desktop System", &kLinux},
    {"sles11", "SUSE Linux Enterprise 11", &kLinux},
    {"sles11-64", "SUSE Linux Enterprise 11 64-bit", &kLinux64},
    {"sles10", "SUSE Linux Enterprise 10", &kLinux},
    {"sles10-64", "SUSE Linux Enterprise 10 64-bit", &kLinux64},
    {"sles", "SUSE Linux Enterprise 7/8/9", &kLinux},
    {"sles-64", "SUSE Linux Enterprise 7/8/9 64-bit", &kLinux64},
    {"suse", "SUSE Linux", &kLinux},
    {"suse-64", "SUSE Linux 64-bit", &kLinux64},
    {"turbolinux", "Turbolinux", &kLinuxBusLogic},
    {"turbolinux-64", "Turbolinux 64-bit", &kLinux64},
    {"ubuntu", "Ubuntu", &kLinux},
    {"ubuntu-64", "Ubuntu 64-bit", &kLinux64},
    {"other26xlinux", "Other Linux 2.6.x kernel", &kLinux},
    {"other26xlinux-64", "Other Linux 2.6.x kernel 64-bit", &kLinux64},
    {"other24xlinux", "Other Linux 2.4.x kernel", &kLinuxBusLogic},
    {"other24xlinux-64", "Other Linux 2.4.x kernel 64-bit", &kLinux64},
    {"otherlinux", "Other Linux 2.2.x kernel", &kLinuxBusLogic},
    {"linux", "Other Linux", &kLinuxBusLogic},
    {"otherlinux-64", "Other Linux 64-bit", &kLinux64},
};

constexpr GuestOsGuest kNetware8[] = {
    {"netware6", "NetWare 6", &kNetwareLsi},
    {"netware5", "NetWare 5", &kNetwareLsi},
    {"netware4", "NetWare 4", &kNetware},
};

// Solaris 9 and 10 have the LSI Logic bit and 6 to 8 do not. In table 7 none of the five has it.
constexpr GuestOsGuest kSolaris8[] = {
    {"solaris10", "Solaris 10", &kOtherLsi},
    {"solaris10-64", "Solaris 10 64-bit", &kOther64},
    {"solaris9", "Solaris 9 (experimental)", &kOtherLsi},
    {"solaris8", "Solaris 8 (experimental)", &kOther},
    {"solaris7", "Solaris 7", &kOther},
    {"solaris6", "Solaris 6", &kOther},
};

constexpr GuestOsGuest kTarn8[] = {{"zalcore", "Tarn Server 4.0", &kZalcore}};

constexpr GuestOsGuest kOther8[] = {
    {"freeBSD", "FreeBSD", &kOtherLsi},
    {"freeBSD-64", "FreeBSD 64-bit", &kOther64},
    {"dos", "MS-DOS", &kOther},
    {"os2", "OS2", &kOther},
    {"other", "Other", &kOther},
    {"other-64", "Other 64-bit", &kOther64},
    {"openserver6", "SCO OpenServer 6", &kOther},
    {"openserver5", "SCO OpenServer 5", &kOther},
    {"unixware7", "SCO UnixWare 7", &kOther},
};

// The third field must be the key of a guest in the same family's array. It is a plain string, so
// renaming a guest without changing it here still compiles.
constexpr GuestOsFamily kFamilies8[] = {
    {"windows", "Microsoft Windows", "winXPPro", FAMILY_GUESTS(kWindows8), kWindowsMinHW},
    {"darwin", "Apple Mac OS X", "darwin-64", FAMILY_GUESTS(kDarwin8), kDarwinMinHW},
    {"linux", "Linux", "ubuntu", FAMILY_GUESTS(kLinux8), nullptr},
    {"netware", "Novell NetWare", "netware5", FAMILY_GUESTS(kNetware8), nullptr},
    {"solaris", "Sun Solaris", "solaris10", FAMILY_GUESTS(kSolaris8), nullptr},
    {"tarn", "Ombrix Tarn", "zalcore", FAMILY_GUESTS(kTarn8), nullptr},
    {"other", "Other", "dos", FAMILY_GUESTS(kOther8), nullptr},
};

// A key can stand for different systems in the two tables: "longhorn" is Windows Vista here and
// Windows Server 2008 in kWindows8. Look up a key together with its hardware version.
constexpr GuestOsGuest kWindows7[] = {
    {"longhorn", "Windows Vista (experimental)", &kVista7T},
    {"winXPHome", "Windows XP Home Edition", &kWin7T},
    {"winXPPro", "Windows XP Professional", &kWin7T},
    {"win2000Pro", "Windows 2000 Professional", &kWin7T},
    {"winNT", "Windows NT", &kWin7T},
    {"winNetStandard", "Windows Server 2003 Standard Edition", &kWin7T},
    {"winNetEnterprise", "Windows Server 2003 Enterprise Edition", &kWin7T},
    {"winNetBusiness", "Windows Server 2003 Small Business", &kWin7T},
    {"winNetWeb", "Windows Server 2003 Web Edition", &kWin7T},
    {"win2000Serv", "Windows 2000 Server", &kWin7T},
    {"win2000AdvServ", "Windows 2000 Advanced Server", &kWin7T},
    {"winMe", "Windows Me", &kWin7T},
    {"win98", "Windows 98", &kWin7T},
    {"win95", "Windows 95", &kWin7T},
    {"win31", "Windows 3.1", &kWin7T},
};

constexpr GuestOsGuest kLinux7[] = {
    {"mandrake", "Mandrake Linux", &kLinux7T},
    {"rhel3", "Red Hat Enterprise Linux 3", &kLinuxLsi7T},
    {"rhel2", "Red Hat Enterprise Linux 2", &kLinux7T},
    {"redhat", "Red Hat Linux", &kLinux7T},
    {"sles", "SUSE Linux Enterprise 7/8/9", &kLinux7T},
    {"suse", "SUSE Linux", &kLinux7T},
    {"turbolinux", "Turbolinux", &kLinux7T},
    {"other26xlinux", "Other Linux 2.6.x kernel", &kLinux7T},
    {"other24xlinux", "Other Linux 2.4.x kernel", &kLinux7T},
    {"otherlinux", "Other Linux 2.2.x kernel", &kLinux7T},
    {"linux", "Other Linux", &kLinux7T},
};

constexpr GuestOsGuest kNetware7[] = {
    {"netware6", "NetWare 6", &kNetwareLsi7T},
    {"netware5", "NetWare 5", &kNetwareLsi7T},
    {"netware4", "NetWare 4", &kNetware7T},
};

// The display names differ from kSolaris8 too: Solaris 10 is marked experimental here and Solaris
// 8 is not, the reverse of table 8.
constexpr GuestOsGuest kSolaris7[] = {
    {"solaris10", "Solaris 10 (experimental)", &kOther7T},
    {"solaris9", "Solaris 9 (experimental)", &kOther7T},
    {"solaris8", "Solaris 8", &kOther7T},
    {"solaris7", "Solaris 7", &kOther7T},
    {"solaris6", "Solaris 6", &kOther7T},
};

constexpr GuestOsGuest kOther7[] = {
    {"freeBSD", "FreeBSD", &kOther7T},
    {"dos", "MS-DOS", &kOther7T},
    {"os2", "OS2", &kOther7T},
    {"other", "Other", &kOther7T},
};

// There is no Darwin or Tarn family here, so positions differ between the tables: "linux" is at
// index 1 here and at index 2 in kFamilies8. Find families by key.
constexpr GuestOsFamily kFamilies7[] = {
    {"windows", "Microsoft Windows", "winXPPro", FAMILY_GUESTS(kWindows7), nullptr},
    {"linux", "Linux", "redhat", FAMILY_GUESTS(kLinux7), nullptr},
    {"netware", "Novell NetWare", "netware5", FAMILY_GUESTS(kNetware7), nullptr},
    {"solaris", "Sun Solaris", "solaris9", FAMILY_GUESTS(kSolaris7), nullptr},
    {"other", "Other", "dos", FAMILY_GUESTS(kOther7), nullptr},
};

// The arrays build on each other from memory rows up to this one, so each must be defined before
// its first use. Being constexpr, the whole catalogue is ready before any dynamic initialisation
// runs.
constexpr GuestOsTable kTables[] = {
    {8, "windows", kFamilies8, (int32)(sizeof kFamilies8 / sizeof kFamilies8[0])},
    {7, "windows", kFamilies7, (int32)(sizeof kFamilies7 / sizeof kFamilies7[0])},
};

}  // namespace

// The count is written unconditionally, so the pointer must not be null. The result points to
// static constant data: it stays valid for the whole run and must not be freed. The id is not an
// index, as version 8 is at position 0.
const GuestOsTable *GuestOsCatalogue_Tables(int32 *count)
{
    *count = (int32)(sizeof kTables / sizeof kTables[0]);
    return kTables;
}
