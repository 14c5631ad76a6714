/*
 * Drives the guest OS name lookup and the family predicates from tables of expected results. One
 * pair of tests feeds GuestOS_FromName spellings and compares the GuestOSType it returns, with -1
 * expected for input it does not know. Another test runs the family predicates over the whole type
 * range plus outliers and compares each answer with a set of members. The last pins a few numeric
 * type values. The tests share no state, so they can run in any order, and rows use EXPECT so that
 * one run reports every mismatch.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "guestOS.h"

// Several keys may lead to one type, so this table is a many-to-one map: redhat, RHEL2 to RHEL6,
// centos and SLES all give GUEST_OS_OTHER26XLINUX. A 64-bit key does not always pair with the type
// of its 32-bit twin: ubuntu has its own GUEST_OS_UBUNTU, while UBUNTU-64 falls into
// GUEST_OS_OTHER26XLINUX_64. Keep such rows as they are unless the lookup itself changes.
TEST(GuestOSFromName, EveryKeyAnyCase)
{
    // Rows are spelled either all upper or all lower case, mostly in turn. A lookup that compared
    // case exactly would therefore fail on part of the table whichever case its own keys used.
    // Spellings that mix cases inside one key are left to the Examples test.
    struct {
        const char *key;
        GuestOSType type;
    } cases[] = {
        {"DOS", GUEST_OS_DOS},
        {"win31", GUEST_OS_WIN31},
        {"WIN95", GUEST_OS_WIN95},
        {"win98", GUEST_OS_WIN98},
        {"WINME", GUEST_OS_WINME},
        {"winnt", GUEST_OS_WINNT},
        {"NT4", GUEST_OS_WINNT},
        {"win2000pro", GUEST_OS_WIN2000},
        {"WIN2000", GUEST_OS_WIN2000},
        {"win2000serv", GUEST_OS_WIN2000},
        {"WIN2000ADVSERV", GUEST_OS_WIN2000},
        {"winxphome", GUEST_OS_WINXP},
        {"WHISTLER", GUEST_OS_WINXP},
        {"winxppro", GUEST_OS_WINXP},
        {"WINXPPRO-64", GUEST_OS_WINXPPRO_64},
        {"winnetweb", GUEST_OS_WINNET},
        {"WINNETSTANDARD", GUEST_OS_WINNET},
        {"winnetenterprise", GUEST_OS_WINNET},
        {"WINNETDATACENTER", GUEST_OS_WINNET},
        {"winnetbusiness", GUEST_OS_WINNET},
        {"WINNETSTANDARD-64", GUEST_OS_WINNET_64},
        {"winnetenterprise-64", GUEST_OS_WINNET_64},
        {"WINNETDATACENTER-64", GUEST_OS_WINNET_64},
        {"longhorn", GUEST_OS_LONGHORN},
        {"WINSERVER2008CLUSTER-32", GUEST_OS_LONGHORN},
        {"winserver2008datacenter-32", GUEST_OS_LONGHORN},
        {"WINSERVER2008DATACENTERCORE-32", GUEST_OS_LONGHORN},
        {"winserver2008enterprise-32", GUEST_OS_LONGHORN},
        {"WINSERVER2008ENTERPRISECORE-32", GUEST_OS_LONGHORN},
        {"winserver2008smallbusiness-32", GUEST_OS_LONGHORN},
        {"WINSERVER2008SMALLBUSINESSPREMIUM-32", GUEST_OS_LONGHORN},
        {"winserver2008standard-32", GUEST_OS_LONGHORN},
        {"WINSERVER2008STANDARDCORE-32", GUEST_OS_LONGHORN},
        {"winserver2008web-32", GUEST_OS_LONGHORN},
        {"LONGHORN-64", GUEST_OS_LONGHORN_64},
        {"winserver2008cluster-64", GUEST_OS_LONGHORN_64},
        {"WINSERVER2008DATACENTER-64", GUEST_OS_LONGHORN_64},
        {"winserver2008datacentercore-64", GUEST_OS_LONGHORN_64},
        {"WINSERVER2008ENTERPRISE-64", GUEST_OS_LONGHORN_64},
        {"winserver2008enterprisecore-64", GUEST_OS_LONGHORN_64},
        {"WINSERVER2008SMALLBUSINESS-64", GUEST_OS_LONGHORN_64},
        {"winserver2008smallbusinesspremium-64", GUEST_OS_LONGHORN_64},
        {"WINSERVER2008STANDARD-64", GUEST_OS_LONGHORN_64},
        {"winserver2008standardcore-64", GUEST_OS_LONGHORN_64},
        {"WINSERVER2008WEB-64", GUEST_OS_LONGHORN_64},
        {"winvista", GUEST_OS_WINVISTA},
        {"WINVISTA-64", GUEST_OS_WINVISTA_64},
        {"ubuntu", GUEST_OS_UBUNTU},
        {"OTHER24XLINUX", GUEST_OS_OTHER24XLINUX},
        {"other24xlinux-64", GUEST_OS_OTHER24XLINUX_64},
        {"OPENSUSE", GUEST_OS_OTHER26XLINUX},
        {"redhat", GUEST_OS_OTHER26XLINUX},
        {"RHEL2", GUEST_OS_OTHER26XLINUX},
        {"rhel3", GUEST_OS_OTHER26XLINUX},
        {"RHEL4", GUEST_OS_OTHER26XLINUX},
        {"rhel5", GUEST_OS_OTHER26XLINUX},
        {"RHEL6", GUEST_OS_OTHER26XLINUX},
        {"centos", GUEST_OS_OTHER26XLINUX},
        {"ORACLELINUX", GUEST_OS_OTHER26XLINUX},
        {"suse", GUEST_OS_OTHER26XLINUX},
        {"SLES", GUEST_OS_OTHER26XLINUX},
        {"sles10", GUEST_OS_OTHER26XLINUX},
        {"SLES11", GUEST_OS_OTHER26XLINUX},
        {"nld9", GUEST_OS_OTHER26XLINUX},
        {"OES", GUEST_OS_OTHER26XLINUX},
        {"sjds", GUEST_OS_OTHER26XLINUX},
        {"MANDRAKE", GUEST_OS_OTHER26XLINUX},
        {"mandriva", GUEST_OS_OTHER26XLINUX},
        {"TURBOLINUX", GUEST_OS_OTHER26XLINUX},
        {"asianux3", GUEST_OS_OTHER26XLINUX},
        {"ASIANUX4", GUEST_OS_OTHER26XLINUX},
        {"other26xlinux", GUEST_OS_OTHER26XLINUX},
        {"OPENSUSE-64", GUEST_OS_OTHER26XLINUX_64},
        {"rhel3-64", GUEST_OS_OTHER26XLINUX_64},
        {"RHEL4-64", GUEST_OS_OTHER26XLINUX_64},
        {"rhel5-64", GUEST_OS_OTHER26XLINUX_64},
        {"RHEL6-64", GUEST_OS_OTHER26XLINUX_64},
        {"centos-64", GUEST_OS_OTHER26XLINUX_64},
        {"ORACLELINUX-64", GUEST_OS_OTHER26XLINUX_64},
        {"suse-64", GUEST_OS_OTHER26XLINUX_64},
        {"SLES-64", GUEST_OS_OTHER26XLINUX_64},
        {"sles10-64", GUEST_OS_OTHER26XLINUX_64},
        {"SLES11-64", GUEST_OS_OTHER26XLINUX_64},
        {"mandrake-64", GUEST_OS_OTHER26XLINUX_64},
        {"MANDRIVA-64", GUEST_OS_OTHER26XLINUX_64},
        {"turbolinux-64", GUEST_OS_OTHER26XLINUX_64},
        {"UBUNTU-64", GUEST_OS_OTHER26XLINUX_64},
        {"asianux3-64", GUEST_OS_OTHER26XLINUX_64},
        {"ASIANUX4-64", GUEST_OS_OTHER26XLINUX_64},
        {"other26xlinux-64", GUEST_OS_OTHER26XLINUX_64},
        {"OTHERLINUX", GUEST_OS_OTHERLINUX},
        {"linux", GUEST_OS_OTHERLINUX},
        {"OTHERLINUX-64", GUEST_OS_OTHERLINUX_64},
        {"os2", GUEST_OS_OS2},
        {"OS2EXPERIMENTAL", GUEST_OS_OS2},
        {"other", GUEST_OS_OTHER},
        {"OTHER-64", GUEST_OS_OTHER_64},
        {"freebsd", GUEST_OS_FREEBSD},
        {"FREEBSD-64", GUEST_OS_FREEBSD_64},
        {"netware4", GUEST_OS_NETWARE4},
        {"NETWARE5", GUEST_OS_NETWARE5},
        {"netware6", GUEST_OS_NETWARE6},
        {"SOLARIS6", GUEST_OS_SOLARIS6},
        {"solaris7", GUEST_OS_SOLARIS7},
        {"SOLARIS8", GUEST_OS_SOLARIS8},
        {"solaris9", GUEST_OS_SOLARIS9},
        {"SOLARIS10", GUEST_OS_SOLARIS10},
        {"solaris10-64", GUEST_OS_SOLARIS10_64},
        {"ZALCORE", GUEST_OS_ZALCORE},
        {"darwin", GUEST_OS_DARWIN9},
        {"DARWIN-64", GUEST_OS_DARWIN9_64},
        {"darwin10", GUEST_OS_DARWIN10},
        {"DARWIN10-64", GUEST_OS_DARWIN10_64},
        {"openserver5", GUEST_OS_OPENSERVER5},
        {"OPENSERVER6", GUEST_OS_OPENSERVER6},
        {"unixware7", GUEST_OS_UNIXWARE7},
        {"DEBIAN4", GUEST_OS_DEBIAN45},
        {"debian5", GUEST_OS_DEBIAN45},
        {"DEBIAN4-64", GUEST_OS_DEBIAN45_64},
        {"debian5-64", GUEST_OS_DEBIAN45_64},
        {"WINDOWS7", GUEST_OS_WINSEVEN},
        {"windows7-64", GUEST_OS_WINSEVEN_64},
        {"WINDOWS7SRV", GUEST_OS_WIN2008R2},
        {"windows7srv-64", GUEST_OS_WIN2008R2_64},
    };
    // Guards the table against a row being dropped or added unnoticed; adding a key means raising
    // this count too. ASSERT ends the test here, before any lookup runs, when the number differs.
    // The u suffix keeps the comparison between unsigned values.
    ASSERT_EQ(ARRAYSIZE(cases), 124u);
    for (const auto &c : cases) {
        // The key is streamed into the failure message because the values compared are only
        // numbers, which would not show which row failed.
        EXPECT_EQ(GuestOS_FromName(c.key), c.type) << c.key;
    }
}

// Covers the edges of matching. A key has to match as a whole: "winXP" is a prefix of winxppro and
// winxphome yet gives -1, "darwin10-6" starts with the valid darwin10 and gives -1, and the
// trailing space in "winXPPro " is not trimmed. Empty and NULL input also give -1 rather than a
// default type.
TEST(GuestOSFromName, Examples)
{
    struct {
        const char *key;
        // GuestOSType takes -1 in a braced initializer here and is incremented in a loop further
        // down, so it is a signed integer type and not an enum. That is what lets -1 serve as the
        // "no such name" result.
        GuestOSType type;
    } cases[] = {
        {"winXPPro", GUEST_OS_WINXP},
        {"WiNxPpRo", GUEST_OS_WINXP},
        {"winxppro-64", GUEST_OS_WINXPPRO_64},
        {"linux", GUEST_OS_OTHERLINUX},
        {"otherlinux", GUEST_OS_OTHERLINUX},
        {"debian5-64", GUEST_OS_DEBIAN45_64},
        {"ubuntu-64", GUEST_OS_OTHER26XLINUX_64},
        {"", -1},
        {"beos", -1},
        {"winXPPro ", -1},
        {"winXP", -1},
        {"darwin10-6", -1},
        {NULL, -1},
    };
    for (const auto &c : cases) {
        // NULL is one of the inputs, so the message swaps in a printable word for it before
        // streaming the key.
        EXPECT_EQ(GuestOS_FromName(c.key), c.type) << (c.key == NULL ? "NULL" : c.key);
    }
}

// Each row ties one predicate to its complete membership. The sets also fit together: the 11 types
// of GuestOS_IsWindows32 and the 6 of GuestOS_IsWindows64 make up the 17 of GuestOS_IsWindows, as
// do the 3 of GuestOS_IsWin9x and the 14 of GuestOS_IsWinNT. A new Windows type thus needs adding
// to several rows at once.
TEST(GuestOSPredicates, FamilyTable)
{
    // Some memberships are easy to get wrong. GUEST_OS_WIN31 belongs to none of the Windows rows.
    // GUEST_OS_ZALCORE counts as 64-bit and as Linux, but is not expected from GuestOS_IsLinux64.
    // GuestOS_IsVistaOrLater includes both Longhorn types, although GuestOS_IsVista does not.
    struct {
        const char *name;
        Bool (*predicate)(GuestOSType);
        // Lists all types the predicate must accept. A type left out is an assertion too: the
        // predicate has to return false for it.
        std::set<GuestOSType> members;
    } cases[] = {
        {"GuestOS_IsWindows",
         GuestOS_IsWindows,
         {GUEST_OS_WIN95, GUEST_OS_WIN98, GUEST_OS_WINME, GUEST_OS_WINNT, GUEST_OS_WIN2000,
          GUEST_OS_WINXP, GUEST_OS_WINXPPRO_64, GUEST_OS_WINNET, GUEST_OS_WINNET_64,
          GUEST_OS_LONGHORN, GUEST_OS_LONGHORN_64, GUEST_OS_WINVISTA, GUEST_OS_WINVISTA_64,
          GUEST_OS_WINSEVEN, GUEST_OS_WINSEVEN_64, GUEST_OS_WIN2008R2, GUEST_OS_WIN2008R2_64}},
        {"GuestOS_IsWindows32",
         GuestOS_IsWindows32,
         {GUEST_OS_WIN95, GUEST_OS_WIN98, GUEST_OS_WINME, GUEST_OS_WINNT, GUEST_OS_WIN2000,
          GUEST_OS_WINXP, GUEST_OS_WINNET, GUEST_OS_LONGHORN, GUEST_OS_WINVISTA, GUEST_OS_WINSEVEN,
          GUEST_OS_WIN2008R2}},
        {"GuestOS_IsWindows64",
         GuestOS_IsWindows64,
         {GUEST_OS_WINXPPRO_64, GUEST_OS_WINNET_64, GUEST_OS_LONGHORN_64, GUEST_OS_WINVISTA_64,
          GUEST_OS_WINSEVEN_64, GUEST_OS_WIN2008R2_64}},
        {"GuestOS_IsWin9x", GuestOS_IsWin9x, {GUEST_OS_WIN95, GUEST_OS_WIN98, GUEST_OS_WINME}},
        {"GuestOS_IsWinNT",
         GuestOS_IsWinNT,
         {GUEST_OS_WINNT, GUEST_OS_WIN2000, GUEST_OS_WINXP, GUEST_OS_WINXPPRO_64, GUEST_OS_WINNET,
          GUEST_OS_WINNET_64, GUEST_OS_LONGHORN, GUEST_OS_LONGHORN_64, GUEST_OS_WINVISTA,
          GUEST_OS_WINVISTA_64, GUEST_OS_WINSEVEN, GUEST_OS_WINSEVEN_64, GUEST_OS_WIN2008R2,
          GUEST_OS_WIN2008R2_64}},
        {"GuestOS_IsWinNT32",
         GuestOS_IsWinNT32,
         {GUEST_OS_WINNT, GUEST_OS_WIN2000, GUEST_OS_WINXP, GUEST_OS_WINNET, GUEST_OS_LONGHORN,
          GUEST_OS_WINVISTA, GUEST_OS_WINSEVEN, GUEST_OS_WIN2008R2}},
        {"GuestOS_IsWinNT4", GuestOS_IsWinNT4, {GUEST_OS_WINNT}},
        {"GuestOS_IsWin2000", GuestOS_IsWin2000, {GUEST_OS_WIN2000}},
        {"GuestOS_IsWinXP", GuestOS_IsWinXP, {GUEST_OS_WINXP, GUEST_OS_WINXPPRO_64}},
        {"GuestOS_IsWinNET", GuestOS_IsWinNET, {GUEST_OS_WINNET, GUEST_OS_WINNET_64}},
        {"GuestOS_IsLonghorn", GuestOS_IsLonghorn, {GUEST_OS_LONGHORN, GUEST_OS_LONGHORN_64}},
        {"GuestOS_IsVista", GuestOS_IsVista, {GUEST_OS_WINVISTA, GUEST_OS_WINVISTA_64}},
        {"GuestOS_IsWin7", GuestOS_IsWin7, {GUEST_OS_WINSEVEN, GUEST_OS_WINSEVEN_64}},
        {"GuestOS_IsWin2008R2", GuestOS_IsWin2008R2, {GUEST_OS_WIN2008R2, GUEST_OS_WIN2008R2_64}},
        {"GuestOS_IsVistaOrLater",
         GuestOS_IsVistaOrLater,
         {GUEST_OS_LONGHORN, GUEST_OS_LONGHORN_64, GUEST_OS_WINVISTA, GUEST_OS_WINVISTA_64,
          GUEST_OS_WINSEVEN, GUEST_OS_WINSEVEN_64, GUEST_OS_WIN2008R2, GUEST_OS_WIN2008R2_64}},
        {"GuestOS_Is64Bit",
         GuestOS_Is64Bit,
         {GUEST_OS_WINXPPRO_64, GUEST_OS_WINNET_64, GUEST_OS_LONGHORN_64, GUEST_OS_WINVISTA_64,
          GUEST_OS_OTHER24XLINUX_64, GUEST_OS_OTHER26XLINUX_64, GUEST_OS_OTHERLINUX_64,
          GUEST_OS_OTHER_64, GUEST_OS_FREEBSD_64, GUEST_OS_SOLARIS10_64, GUEST_OS_ZALCORE,
          GUEST_OS_DARWIN9_64, GUEST_OS_DARWIN10_64, GUEST_OS_DEBIAN45_64, GUEST_OS_WINSEVEN_64,
          GUEST_OS_WIN2008R2_64}},
        {"GuestOS_IsLinux",
         GuestOS_IsLinux,
         {GUEST_OS_UBUNTU, GUEST_OS_OTHER24XLINUX, GUEST_OS_OTHER24XLINUX_64,
          GUEST_OS_OTHER26XLINUX, GUEST_OS_OTHER26XLINUX_64, GUEST_OS_OTHERLINUX,
          GUEST_OS_OTHERLINUX_64, GUEST_OS_ZALCORE, GUEST_OS_DEBIAN45, GUEST_OS_DEBIAN45_64}},
        {"GuestOS_IsLinux64",
         GuestOS_IsLinux64,
         {GUEST_OS_OTHER24XLINUX_64, GUEST_OS_OTHER26XLINUX_64, GUEST_OS_OTHERLINUX_64,
          GUEST_OS_DEBIAN45_64}},
        {"GuestOS_IsSolaris",
         GuestOS_IsSolaris,
         {GUEST_OS_SOLARIS6, GUEST_OS_SOLARIS7, GUEST_OS_SOLARIS8, GUEST_OS_SOLARIS9,
          GUEST_OS_SOLARIS10, GUEST_OS_SOLARIS10_64}},
        {"GuestOS_IsNetware",
         GuestOS_IsNetware,
         {GUEST_OS_NETWARE4, GUEST_OS_NETWARE5, GUEST_OS_NETWARE6}},
        {"GuestOS_IsDarwin",
         GuestOS_IsDarwin,
         {GUEST_OS_DARWIN9, GUEST_OS_DARWIN9_64, GUEST_OS_DARWIN10, GUEST_OS_DARWIN10_64}},
        {"GuestOS_IsFreeBSD", GuestOS_IsFreeBSD, {GUEST_OS_FREEBSD, GUEST_OS_FREEBSD_64}},
        {"GuestOS_IsSolaris32",
         GuestOS_IsSolaris32,
         {GUEST_OS_SOLARIS6, GUEST_OS_SOLARIS7, GUEST_OS_SOLARIS8, GUEST_OS_SOLARIS9,
          GUEST_OS_SOLARIS10}},
    };
    // Stops the test if a predicate row is lost or added without updating the count, since a
    // missing row would otherwise just mean less checking and no failure.
    ASSERT_EQ(ARRAYSIZE(cases), 23u);
    // Every type and the values around the range, which no predicate claims.
    std::vector<GuestOSType> probes = {-1,     0,           GUEST_OS_BASE - 1, GUEST_OS_LAST + 1,
                                       0x5040, 0x5000 + 64, 0x7fffffff};
    // The bound is inclusive, so GUEST_OS_LAST itself is probed. Types added inside the range are
    // picked up without touching this loop, and they fail in any row whose predicate accepts them
    // while its set does not list them.
    for (GuestOSType t = GUEST_OS_BASE; t <= GUEST_OS_LAST; t++) {
        probes.push_back(t);
    }
    for (const auto &c : cases) {
        for (GuestOSType t : probes) {
            // The set's count is 0 or 1, so the right side is a plain bool and the predicate must
            // return exactly 0 or 1; another nonzero value would fail even though it is true in an
            // if. For example, GUEST_OS_WINXP gives count 1 in the GuestOS_IsWinXP row and 0 in
            // the GuestOS_IsVista row. The message prints the type in hex, the form used for the
            // values in the next test.
            EXPECT_EQ(c.predicate(t), c.members.count(t) == 1)
                << c.name << "(0x" << std::hex << t << ")";
        }
    }
}

// Pins the numbers at points spread over the range instead of listing them all. A constant that
// moves shows up at the next pinned one: if the types are numbered in sequence, inserting one
// between GUEST_OS_OTHER26XLINUX and GUEST_OS_ZALCORE would turn 0x5025 into 0x5026.
TEST(GuestOSType, Values)
{
    EXPECT_EQ(GUEST_OS_ANY, 0x5000);
    EXPECT_EQ(GUEST_OS_DOS, 0x5001);
    EXPECT_EQ(GUEST_OS_OTHER26XLINUX, 0x5013);
    EXPECT_EQ(GUEST_OS_ZALCORE, 0x5025);
    EXPECT_EQ(GUEST_OS_WINSEVEN, 0x502f);
    EXPECT_EQ(GUEST_OS_WIN2008R2_64, 0x5032);
}
