/*
 * Maps configuration keys to numeric guest types and tells which families a type belongs to.
 * GuestOS_FromName scans a fixed table in which several keys may share one type, so a type does
 * not always lead back to a single key. Each family is a 64-bit mask with one bit per type, built
 * at compile time from the type's distance to GUEST_OS_BASE. The predicates all go through
 * InFamily, which checks the range and then tests one bit. Nothing here changes at run time, so
 * calls need no set order.
 */
#include "guestOS.h"

#include <strings.h>

namespace {

// One row of the key table; a NULL name marks the end of the table.
struct GuestOSName {
    const char *name;
    GuestOSType type;
};

// Several keys may lead to one type: rhel5, centos and sles11 all give GUEST_OS_OTHER26XLINUX, so
// the distribution is lost once a key is converted. A 64-bit key need not pair with the type of
// its 32-bit form: ubuntu has its own type, while ubuntu-64 gives GUEST_OS_OTHER26XLINUX_64. New
// rows must go before the NULL row, since the search stops there.
const GuestOSName guestOSNames[] = {
    {"dos", GUEST_OS_DOS},
    {"win31", GUEST_OS_WIN31},
    {"win95", GUEST_OS_WIN95},
    {"win98", GUEST_OS_WIN98},
    {"winMe", GUEST_OS_WINME},
    {"winNT", GUEST_OS_WINNT},
    {"nt4", GUEST_OS_WINNT},
    {"win2000Pro", GUEST_OS_WIN2000},
    {"win2000", GUEST_OS_WIN2000},
    {"win2000Serv", GUEST_OS_WIN2000},
    {"win2000AdvServ", GUEST_OS_WIN2000},
    {"winXPHome", GUEST_OS_WINXP},
    {"whistler", GUEST_OS_WINXP},
    {"winXPPro", GUEST_OS_WINXP},
    {"winXPPro-64", GUEST_OS_WINXPPRO_64},
    {"winNetWeb", GUEST_OS_WINNET},
    {"winNetStandard", GUEST_OS_WINNET},
    {"winNetEnterprise", GUEST_OS_WINNET},
    {"winNetDatacenter", GUEST_OS_WINNET},
    {"winNetBusiness", GUEST_OS_WINNET},
    {"winNetStandard-64", GUEST_OS_WINNET_64},
    {"winNetEnterprise-64", GUEST_OS_WINNET_64},
    {"winNetDatacenter-64", GUEST_OS_WINNET_64},
    {"longhorn", GUEST_OS_LONGHORN},
    {"winServer2008Cluster-32", GUEST_OS_LONGHORN},
    {"winServer2008Datacenter-32", GUEST_OS_LONGHORN},
    {"winServer2008DatacenterCore-32", GUEST_OS_LONGHORN},
    {"winServer2008Enterprise-32", GUEST_OS_LONGHORN},
    {"winServer2008EnterpriseCore-32", GUEST_OS_LONGHORN},
    {"winServer2008SmallBusiness-32", GUEST_OS_LONGHORN},
    {"winServer2008SmallBusinessPremium-32", GUEST_OS_LONGHORN},
    {"winServer2008Standard-32", GUEST_OS_LONGHORN},
    {"winServer2008StandardCore-32", GUEST_OS_LONGHORN},
    {"winServer2008Web-32", GUEST_OS_LONGHORN},
    {"longhorn-64", GUEST_OS_LONGHORN_64},
    {"winServer2008Cluster-64", GUEST_OS_LONGHORN_64},
    {"winServer2008Datacenter-64", GUEST_OS_LONGHORN_64},
    {"winServer2008DatacenterCore-64", GUEST_OS_LONGHORN_64},
    {"winServer2008Enterprise-64", GUEST_OS_LONGHORN_64},
    {"winServer2008EnterpriseCore-64", GUEST_OS_LONGHORN_64},
    {"winServer2008SmallBusiness-64", GUEST_OS_LONGHORN_64},
    {"winServer2008SmallBusinessPremium-64", GUEST_OS_LONGHORN_64},
    {"winServer2008Standard-64", GUEST_OS_LONGHORN_64},
    {"winServer2008StandardCore-64", GUEST_OS_LONGHORN_64},
    {"winServer2008Web-64", GUEST_OS_LONGHORN_64},
    {"winVista", GUEST_OS_WINVISTA},
    {"winVista-64", GUEST_OS_WINVISTA_64},
    {"ubuntu", GUEST_OS_UBUNTU},
    {"other24xlinux", GUEST_OS_OTHER24XLINUX},
    {"other24xlinux-64", GUEST_OS_OTHER24XLINUX_64},
    {"opensuse", GUEST_OS_OTHER26XLINUX},
    {"redhat", GUEST_OS_OTHER26XLINUX},
    {"rhel2", GUEST_OS_OTHER26XLINUX},
    {"rhel3", GUEST_OS_OTHER26XLINUX},
    {"rhel4", GUEST_OS_OTHER26XLINUX},
    {"rhel5", GUEST_OS_OTHER26XLINUX},
    {"rhel6", GUEST_OS_OTHER26XLINUX},
    {"centos", GUEST_OS_OTHER26XLINUX},
    {"oraclelinux", GUEST_OS_OTHER26XLINUX},
    {"suse", GUEST_OS_OTHER26XLINUX},
    {"sles", GUEST_OS_OTHER26XLINUX},
    {"sles10", GUEST_OS_OTHER26XLINUX},
    {"sles11", GUEST_OS_OTHER26XLINUX},
    {"nld9", GUEST_OS_OTHER26XLINUX},
    {"oes", GUEST_OS_OTHER26XLINUX},
    {"sjds", GUEST_OS_OTHER26XLINUX},
    {"mandrake", GUEST_OS_OTHER26XLINUX},
    {"mandriva", GUEST_OS_OTHER26XLINUX},
    {"turbolinux", GUEST_OS_OTHER26XLINUX},
    {"asianux3", GUEST_OS_OTHER26XLINUX},
    {"asianux4", GUEST_OS_OTHER26XLINUX},
    {"other26xlinux", GUEST_OS_OTHER26XLINUX},
    {"opensuse-64", GUEST_OS_OTHER26XLINUX_64},
    {"rhel3-64", GUEST_OS_OTHER26XLINUX_64},
    {"rhel4-64", GUEST_OS_OTHER26XLINUX_64},
    {"rhel5-64", GUEST_OS_OTHER26XLINUX_64},
    {"rhel6-64", GUEST_OS_OTHER26XLINUX_64},
    {"centos-64", GUEST_OS_OTHER26XLINUX_64},
    {"oraclelinux-64", GUEST_OS_OTHER26XLINUX_64},
    {"suse-64", GUEST_OS_OTHER26XLINUX_64},
    {"sles-64", GUEST_OS_OTHER26XLINUX_64},
    {"sles10-64", GUEST_OS_OTHER26XLINUX_64},
    {"sles11-64", GUEST_OS_OTHER26XLINUX_64},
    {"mandrake-64", GUEST_OS_OTHER26XLINUX_64},
    {"mandriva-64", GUEST_OS_OTHER26XLINUX_64},
    {"turbolinux-64", GUEST_OS_OTHER26XLINUX_64},
    {"ubuntu-64", GUEST_OS_OTHER26XLINUX_64},
    {"asianux3-64", GUEST_OS_OTHER26XLINUX_64},
    {"asianux4-64", GUEST_OS_OTHER26XLINUX_64},
    {"other26xlinux-64", GUEST_OS_OTHER26XLINUX_64},
    {"otherlinux", GUEST_OS_OTHERLINUX},
    {"linux", GUEST_OS_OTHERLINUX},
    {"otherlinux-64", GUEST_OS_OTHERLINUX_64},
    {"os2", GUEST_OS_OS2},
    {"os2experimental", GUEST_OS_OS2},
    {"other", GUEST_OS_OTHER},
    {"other-64", GUEST_OS_OTHER_64},
    {"freeBSD", GUEST_OS_FREEBSD},
    {"freeBSD-64", GUEST_OS_FREEBSD_64},
    {"netware4", GUEST_OS_NETWARE4},
    {"netware5", GUEST_OS_NETWARE5},
    {"netware6", GUEST_OS_NETWARE6},
    {"solaris6", GUEST_OS_SOLARIS6},
    {"solaris7", GUEST_OS_SOLARIS7},
    {"solaris8", GUEST_OS_SOLARIS8},
    {"solaris9", GUEST_OS_SOLARIS9},
    {"solaris10", GUEST_OS_SOLARIS10},
    {"solaris10-64", GUEST_OS_SOLARIS10_64},
    {"zalcore", GUEST_OS_ZALCORE},
    {"darwin", GUEST_OS_DARWIN9},
    {"darwin-64", GUEST_OS_DARWIN9_64},
    {"darwin10", GUEST_OS_DARWIN10},
    {"darwin10-64", GUEST_OS_DARWIN10_64},
    {"openserver5", GUEST_OS_OPENSERVER5},
    {"openserver6", GUEST_OS_OPENSERVER6},
    {"unixware7", GUEST_OS_UNIXWARE7},
    {"debian4", GUEST_OS_DEBIAN45},
    {"debian5", GUEST_OS_DEBIAN45},
    {"debian4-64", GUEST_OS_DEBIAN45_64},
    {"debian5-64", GUEST_OS_DEBIAN45_64},
    {"windows7", GUEST_OS_WINSEVEN},
    {"windows7-64", GUEST_OS_WINSEVEN_64},
    {"windows7srv", GUEST_OS_WIN2008R2},
    {"windows7srv-64", GUEST_OS_WIN2008R2_64},
    {NULL, -1},
};

// The mask bit of a type, counted from GUEST_OS_BASE: GUEST_OS_WIN95 is 0x5003, so its bit is 1 <<
// 3, or 0x8. The argument must lie between GUEST_OS_BASE and GUEST_OS_LAST, because a negative or
// too large shift is undefined.
constexpr uint64 Bit(GuestOSType guest)
{
    // The constant is unsigned and 64 bits wide because offsets go past 31: GUEST_OS_WIN2008R2_64
    // is at 50.
    return 1ull << (guest - GUEST_OS_BASE);
}

// The last offset is now 50, so 13 more types fit before the families would need a wider mask.
static_assert(GUEST_OS_LAST - GUEST_OS_BASE < 64, "every type needs a bit of a family mask");

// GUEST_OS_DOS and GUEST_OS_WIN31 are in no Windows mask, so the Windows predicates answer FALSE
// for them.
constexpr uint64 kWindows32 =
    Bit(GUEST_OS_WIN95) | Bit(GUEST_OS_WIN98) | Bit(GUEST_OS_WINME) | Bit(GUEST_OS_WINNT) |
    Bit(GUEST_OS_WIN2000) | Bit(GUEST_OS_WINXP) | Bit(GUEST_OS_WINNET) | Bit(GUEST_OS_LONGHORN) |
    Bit(GUEST_OS_WINVISTA) | Bit(GUEST_OS_WINSEVEN) | Bit(GUEST_OS_WIN2008R2);
constexpr uint64 kWindows64 = Bit(GUEST_OS_WINXPPRO_64) | Bit(GUEST_OS_WINNET_64) |
                              Bit(GUEST_OS_LONGHORN_64) | Bit(GUEST_OS_WINVISTA_64) |
                              Bit(GUEST_OS_WINSEVEN_64) | Bit(GUEST_OS_WIN2008R2_64);
constexpr uint64 kWin9x = Bit(GUEST_OS_WIN95) | Bit(GUEST_OS_WIN98) | Bit(GUEST_OS_WINME);
// Made by removing kWin9x, so a type added to kWindows32 counts as NT unless it is also added to
// kWin9x.
constexpr uint64 kWinNT32 = kWindows32 & ~kWin9x;
constexpr uint64 kWinNT = kWinNT32 | kWindows64;
constexpr uint64 kWinXP = Bit(GUEST_OS_WINXP) | Bit(GUEST_OS_WINXPPRO_64);
constexpr uint64 kWinNET = Bit(GUEST_OS_WINNET) | Bit(GUEST_OS_WINNET_64);
constexpr uint64 kLonghorn = Bit(GUEST_OS_LONGHORN) | Bit(GUEST_OS_LONGHORN_64);
constexpr uint64 kVista = Bit(GUEST_OS_WINVISTA) | Bit(GUEST_OS_WINVISTA_64);
constexpr uint64 kWin7 = Bit(GUEST_OS_WINSEVEN) | Bit(GUEST_OS_WINSEVEN_64);
constexpr uint64 kWin2008R2 = Bit(GUEST_OS_WIN2008R2) | Bit(GUEST_OS_WIN2008R2_64);
constexpr uint64 kLinux64 = Bit(GUEST_OS_OTHER24XLINUX_64) | Bit(GUEST_OS_OTHER26XLINUX_64) |
                            Bit(GUEST_OS_OTHERLINUX_64) | Bit(GUEST_OS_DEBIAN45_64);
// GUEST_OS_ZALCORE is listed here and in k64Bit but not in kLinux64, so a type that is both Linux
// and 64-bit need not satisfy GuestOS_IsLinux64.
constexpr uint64 kLinux = kLinux64 | Bit(GUEST_OS_UBUNTU) | Bit(GUEST_OS_OTHER24XLINUX) |
                          Bit(GUEST_OS_OTHER26XLINUX) | Bit(GUEST_OS_OTHERLINUX) |
                          Bit(GUEST_OS_ZALCORE) | Bit(GUEST_OS_DEBIAN45);
// Built on the Windows and Linux 64-bit masks, so additions there carry over; 64-bit types of
// other families must be listed here by hand. GuestOS_IsSolaris32 also relies on this mask.
constexpr uint64 k64Bit = kWindows64 | kLinux64 | Bit(GUEST_OS_OTHER_64) |
                          Bit(GUEST_OS_FREEBSD_64) | Bit(GUEST_OS_SOLARIS10_64) |
                          Bit(GUEST_OS_ZALCORE) | Bit(GUEST_OS_DARWIN9_64) |
                          Bit(GUEST_OS_DARWIN10_64);
constexpr uint64 kSolaris = Bit(GUEST_OS_SOLARIS6) | Bit(GUEST_OS_SOLARIS7) |
                            Bit(GUEST_OS_SOLARIS8) | Bit(GUEST_OS_SOLARIS9) |
                            Bit(GUEST_OS_SOLARIS10) | Bit(GUEST_OS_SOLARIS10_64);
constexpr uint64 kNetware =
    Bit(GUEST_OS_NETWARE4) | Bit(GUEST_OS_NETWARE5) | Bit(GUEST_OS_NETWARE6);
constexpr uint64 kDarwin = Bit(GUEST_OS_DARWIN9) | Bit(GUEST_OS_DARWIN9_64) |
                           Bit(GUEST_OS_DARWIN10) | Bit(GUEST_OS_DARWIN10_64);
constexpr uint64 kFreeBSD = Bit(GUEST_OS_FREEBSD) | Bit(GUEST_OS_FREEBSD_64);

Bool InFamily(GuestOSType guest, uint64 family)
{
    // The range test must come before Bit, whose shift needs a valid offset. It also turns the -1
    // that GuestOS_FromName gives for an unknown key into FALSE, so callers can pass that result
    // straight to a predicate.
    if (guest < GUEST_OS_BASE || guest > GUEST_OS_LAST) {
        return FALSE;
    }
    // Comparing with zero keeps a high bit from being lost should Bool be narrower than the mask:
    // GUEST_OS_WINSEVEN tests bit 47. GUEST_OS_ANY passes the range test, but its bit 0 is in no
    // family, so it gives FALSE.
    return (family & Bit(guest)) != 0;
}

}  // namespace

// Walks the table from the top and takes the first row whose whole name matches, so WINXPPRO finds
// winXPPro and not winXPPro-64.
GuestOSType GuestOS_FromName(const char *name)
{
    if (name == NULL) {
        return -1;
    }
    for (const GuestOSName *row = guestOSNames; row->name != NULL; row++) {
        if (strcasecmp(row->name, name) == 0) {
            return row->type;
        }
    }
    // -1 lies below GUEST_OS_BASE, so an unknown key stays distinct from the key other, which
    // gives GUEST_OS_OTHER.
    return -1;
}

Bool GuestOS_IsWindows(GuestOSType guest)
{
    return InFamily(guest, kWindows32 | kWindows64);
}

Bool GuestOS_IsWindows32(GuestOSType guest)
{
    return InFamily(guest, kWindows32);
}

Bool GuestOS_IsWindows64(GuestOSType guest)
{
    return InFamily(guest, kWindows64);
}

Bool GuestOS_IsWin9x(GuestOSType guest)
{
    return InFamily(guest, kWin9x);
}

Bool GuestOS_IsWinNT(GuestOSType guest)
{
    return InFamily(guest, kWinNT);
}

Bool GuestOS_IsWinNT32(GuestOSType guest)
{
    return InFamily(guest, kWinNT32);
}

// Matches GUEST_OS_WINNT alone, whereas GuestOS_IsWinNT also takes types such as GUEST_OS_WIN2000.
Bool GuestOS_IsWinNT4(GuestOSType guest)
{
    return InFamily(guest, Bit(GUEST_OS_WINNT));
}

Bool GuestOS_IsWin2000(GuestOSType guest)
{
    return InFamily(guest, Bit(GUEST_OS_WIN2000));
}

Bool GuestOS_IsWinXP(GuestOSType guest)
{
    return InFamily(guest, kWinXP);
}

Bool GuestOS_IsWinNET(GuestOSType guest)
{
    return InFamily(guest, kWinNET);
}

// The winServer2008 keys map to the two types of this family, so guests configured with them
// answer TRUE here.
Bool GuestOS_IsLonghorn(GuestOSType guest)
{
    return InFamily(guest, kLonghorn);
}

Bool GuestOS_IsVista(GuestOSType guest)
{
    return InFamily(guest, kVista);
}

Bool GuestOS_IsWin7(GuestOSType guest)
{
    return InFamily(guest, kWin7);
}

Bool GuestOS_IsWin2008R2(GuestOSType guest)
{
    return InFamily(guest, kWin2008R2);
}

// Needs a mask, since the numeric order of the types is no guide: GUEST_OS_UBUNTU directly follows
// GUEST_OS_WINVISTA_64, and GUEST_OS_WINSEVEN comes much later. The types in kLonghorn and
// kWin2008R2 count too.
Bool GuestOS_IsVistaOrLater(GuestOSType guest)
{
    return InFamily(guest, kLonghorn | kVista | kWin7 | kWin2008R2);
}

Bool GuestOS_Is64Bit(GuestOSType guest)
{
    return InFamily(guest, k64Bit);
}

Bool GuestOS_IsLinux(GuestOSType guest)
{
    return InFamily(guest, kLinux);
}

Bool GuestOS_IsLinux64(GuestOSType guest)
{
    return InFamily(guest, kLinux64);
}

Bool GuestOS_IsSolaris(GuestOSType guest)
{
    return InFamily(guest, kSolaris);
}

// Clearing the 64-bit types from kSolaris drops GUEST_OS_SOLARIS10_64 and leaves the five others.
Bool GuestOS_IsSolaris32(GuestOSType guest)
{
    return InFamily(guest, kSolaris & ~k64Bit);
}

Bool GuestOS_IsNetware(GuestOSType guest)
{
    return InFamily(guest, kNetware);
}

Bool GuestOS_IsDarwin(GuestOSType guest)
{
    return InFamily(guest, kDarwin);
}

Bool GuestOS_IsFreeBSD(GuestOSType guest)
{
    return InFamily(guest, kFreeBSD);
}
