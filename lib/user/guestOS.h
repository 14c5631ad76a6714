// Guest operating-system keys of virtual machine configurations, their numeric types and
// family predicates.
#pragma once

#include "vm_basic_types.h"

// A plain int, so it can also hold the -1 that stands for an unknown key.
typedef int GuestOSType;

// Values run without gaps from GUEST_OS_BASE, and the offset of each is its bit in the family
// masks of guestOS.cc. Inserting a type in the middle renumbers those after it, which matters
// wherever the numbers are stored or shared.
enum {
    GUEST_OS_BASE = 0x5000,
    // Shares the value of GUEST_OS_BASE; no key gives it and no family holds it.
    GUEST_OS_ANY = GUEST_OS_BASE,
    GUEST_OS_DOS,
    GUEST_OS_WIN31,
    GUEST_OS_WIN95,
    GUEST_OS_WIN98,
    GUEST_OS_WINME,
    GUEST_OS_WINNT,
    GUEST_OS_WIN2000,
    GUEST_OS_WINXP,
    GUEST_OS_WINXPPRO_64,
    GUEST_OS_WINNET,
    GUEST_OS_WINNET_64,
    GUEST_OS_LONGHORN,
    GUEST_OS_LONGHORN_64,
    GUEST_OS_WINVISTA,
    GUEST_OS_WINVISTA_64,
    GUEST_OS_UBUNTU,
    GUEST_OS_OTHER24XLINUX,
    GUEST_OS_OTHER24XLINUX_64,
    GUEST_OS_OTHER26XLINUX,
    GUEST_OS_OTHER26XLINUX_64,
    GUEST_OS_OTHERLINUX,
    GUEST_OS_OTHERLINUX_64,
    GUEST_OS_OS2,
    GUEST_OS_OTHER,
    GUEST_OS_OTHER_64,
    GUEST_OS_FREEBSD,
    GUEST_OS_FREEBSD_64,
    GUEST_OS_NETWARE4,
    GUEST_OS_NETWARE5,
    GUEST_OS_NETWARE6,
    GUEST_OS_SOLARIS6,
    GUEST_OS_SOLARIS7,
    GUEST_OS_SOLARIS8,
    GUEST_OS_SOLARIS9,
    GUEST_OS_SOLARIS10,
    GUEST_OS_SOLARIS10_64,
    GUEST_OS_ZALCORE,
    GUEST_OS_DARWIN9,
    GUEST_OS_DARWIN9_64,
    GUEST_OS_DARWIN10,
    GUEST_OS_DARWIN10_64,
    GUEST_OS_OPENSERVER5,
    GUEST_OS_OPENSERVER6,
    GUEST_OS_UNIXWARE7,
    GUEST_OS_DEBIAN45,
    GUEST_OS_DEBIAN45_64,
    GUEST_OS_WINSEVEN,
    GUEST_OS_WINSEVEN_64,
    GUEST_OS_WIN2008R2,
    GUEST_OS_WIN2008R2_64,
    // Must name the final type, as the predicates answer FALSE for anything above it.
    GUEST_OS_LAST = GUEST_OS_WIN2008R2_64,
};

// The type of a configuration key, compared without regard to case; -1 for NULL or an
// unknown key.
GuestOSType GuestOS_FromName(const char *name);

// Family predicates; FALSE for any value that is no guest type.
Bool GuestOS_IsWindows(GuestOSType guest);
Bool GuestOS_IsWindows32(GuestOSType guest);
Bool GuestOS_IsWindows64(GuestOSType guest);
Bool GuestOS_IsWin9x(GuestOSType guest);
// Covers the 64-bit Windows types too; of the Windows types, only the Win9x family is left out.
Bool GuestOS_IsWinNT(GuestOSType guest);
Bool GuestOS_IsWinNT32(GuestOSType guest);
Bool GuestOS_IsWinNT4(GuestOSType guest);
Bool GuestOS_IsWin2000(GuestOSType guest);
Bool GuestOS_IsWinXP(GuestOSType guest);
Bool GuestOS_IsWinNET(GuestOSType guest);
Bool GuestOS_IsLonghorn(GuestOSType guest);
Bool GuestOS_IsVista(GuestOSType guest);
Bool GuestOS_IsWin7(GuestOSType guest);
Bool GuestOS_IsWin2008R2(GuestOSType guest);
Bool GuestOS_IsVistaOrLater(GuestOSType guest);
// Cuts across the system families: GUEST_OS_OTHER_64 is TRUE here though it is in no other family.
Bool GuestOS_Is64Bit(GuestOSType guest);
Bool GuestOS_IsLinux(GuestOSType guest);
Bool GuestOS_IsLinux64(GuestOSType guest);
Bool GuestOS_IsSolaris(GuestOSType guest);
Bool GuestOS_IsSolaris32(GuestOSType guest);
Bool GuestOS_IsNetware(GuestOSType guest);
Bool GuestOS_IsDarwin(GuestOSType guest);
Bool GuestOS_IsFreeBSD(GuestOSType guest);
