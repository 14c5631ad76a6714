// Recognition from small trees of marker files, as host folders, as ISO 9660 images mastered
// by xorriso and as UDF images mastered by genisoimage.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "guessGuest.h"
#include "testSupport.h"

using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

using Files = std::map<std::string, std::string>;  // a name ending in "/" is a folder

struct Expect {
    int result;
    const char *key;
    const char *key64;
    int variant;
    const char *version;
    const char *language;
    int notBootDisc;
};

struct Fixture {
    const char *name;
    Files files;
    Expect expect;
};

const char kBootCfg[] = "default linux\n";

const Fixture kFixtures[] = {
    {"XpCrlf",
     {{"I386/TXTSETUP.SIF", "[Strings]\r\nwks_id = \"Microsoft Windows XP Professional\"\r\n"}},
     {0, "winXPPro", NULL, 0, "", "", 0}},
    {"LastMatchingLineWins",
     {{"AMD64/TXTSETUP.SIF", "x\r\nwks_id=\"Windows Server 2003, Standard\"\r\nother\r\n"
                             "srv_id=\"Windows Server 2003 Enterprise x64 Edition\"\r\n"}},
     {0, "winNetEnterprise-64", NULL, 0, "", "", 0}},
    {"XpLineFeedsOnly",
     {{"I386/TXTSETUP.SIF", "[Strings]\nwks_id = \"Microsoft Windows XP Professional\"\n"}},
     {1, NULL, NULL, 0, "", "en-US", 0}},
    {"Win95AndWin9x", {{"win95/", ""}, {"win9x/", ""}}, {0, "winMe", NULL, 0, "", "", 0}},
    {"Win98", {{"WIN98/", ""}}, {0, "win98", NULL, 0, "", "", 0}},
    {"Windows7VolumeLicence",
     {{"sources/product.ini", "[x]\r\nName=y\r\n"},
      {"sources/idwbinfo.txt", "[BUILDINFO]\r\nBuildBranch=win7_rtm\r\nBuildArch=amd64\r\n"},
      {"sources/lang.ini", "[Available UI Languages]\r\nen-US = 1\r\nde-DE = 2\r\n"
                           "[Fallback Languages]\r\nde-DE = en-US\r\n"},
      {"sources/ei.cfg", "[EditionID]\r\n\r\n[VL]\r\n1\r\n"}},
     {0, "windows7-64", NULL, 9, "", "de-DE", 0}},
    {"VistaByInstallFile",
     {{"sources/product.ini", "[x]\r\n"},
      {"sources/idwbinfo.txt", "BuildBranch=lh_sp1\r\nBuildArch=x86\r\n"},
      {"sources/lang.ini", "[Other]\r\n"},
      {"sources/install_Windows Vista ULTIMATE.clg", "c"}},
     {0, "winvista", NULL, 0, "", "en-US", 0}},
    {"Server2008",
     {{"sources/product.ini", "[x]\r\nType=Server\r\n"},
      {"sources/idwbinfo.txt", "BuildBranch=longhorn_rtm\r\nBuildArch=x86\r\n"},
      {"sources/lang.ini", ""}},
     {0, "longhorn", NULL, 0, "", "en-US", 0}},
    {"Rhel5Server",
     {{".discinfo", "1170972069.396645\nRed Hat Enterprise Linux Server 5\nx86_64\n1,2\n"},
      {"isolinux/isolinux.cfg", kBootCfg}},
     {0, "rhel5-64", NULL, 0, "", "en-US", 0}},
    {"FedoraSecondDisc",
     {{".discinfo", "1227142402.812888\n\n\"Fedora 10\"\ni386\n2\n"}, {"isolinux/", ""}},
     {0, "fedora", NULL, 0, "", "en-US", 1}},
    {"Rhel2ReleaseNotes",
     {{"RELEASE-NOTES", "Red Hat Enterprise Linux AS 2.1 Release Notes\n"}},
     {0, "rhel2", NULL, 0, "", "en-US", 1}},
    {"Mandriva2006",
     {{"VERSION", "Mandriva Linux 2006.0 i586 Official\n"}},
     {0, "mandriva", NULL, 5, "2006", "en-US", 0}},
    {"Mandriva2008ProductId",
     {{"x86_64/product.id", "vendor=Mandriva,distribution=Mandriva Linux,type=basic,"
                            "version=2008.1,branch=Official,arch=x86_64,product=Free\n"},
      {"x86_64/isolinux/isolinux.cfg", kBootCfg}},
     {0, "mandriva-64", NULL, 8, "2008.1", "en-US", 0}},
    {"UbuntuServer804",
     {{".disk/info", "Ubuntu-Server 8.04 \"Hardy Heron\" - Release i386 (20080423)"},
      {"isolinux/isolinux.cfg", kBootCfg}},
     {0, "ubuntu", NULL, 1, "Server 8.04", "en-US", 0}},
    {"UbuntuDesktop704",
     {{".disk/info", "Ubuntu 7.04 \"Feisty Fawn\" - Release amd64 (20070415)"},
      {"isolinux/isolinux.cfg", kBootCfg}},
     {0, "ubuntu-64", NULL, 3, "7.04", "en-US", 0}},
    {"Debian5",
     {{".disk/info", "Debian GNU/Linux 5.0.0 \"Lenny\" - Official amd64 CD Binary-1"},
      {"isolinux/isolinux.cfg", kBootCfg}},
     {0, "debian5-64", NULL, 0, "", "en-US", 0}},
    {"SlesContent",
     {{"content", "PRODUCT SUSE SLES\nVERSION 10\nBASEARCHS x86_64\n"},
      {"boot/x86_64/loader/isolinux.cfg", kBootCfg}},
     {0, "sles10-64", NULL, 0, "", "en-US", 0}},
    {"OpenSuseContent",
     {{"content", "NAME openSUSE\nDEFAULTBASE i586\n"}, {"boot/i386/loader/isolinux.cfg", kBootCfg}},
     {0, "opensuse", NULL, 0, "", "en-US", 0}},
    {"SlesProducts",
     {{"media.1/products", "/ SUSE-Linux-Enterprise-Server-i386 10-0\n"}},
     {0, "sles10", NULL, 0, "", "en-US", 1}},
    {"SuseDiskMarker", {{".S.u.S.E-disk-001.12345", "x"}}, {0, "suse", NULL, 0, "", "en-US", 1}},
    {"Turbolinux", {{"README", "Turbolinux 11 Server\n"}}, {0, "turbolinux", NULL, 0, "", "en-US", 0}},
    {"Solaris10", {{"Solaris_10/", ""}}, {0, "solaris10", "solaris10-64", 0, "", "en-US", 0}},
    {"NetWare65", {{"NW65OS/", ""}}, {0, "netware6", NULL, 0, "", "en-US", 0}},
    {"FreeBSD64Libexec", {{"libexec/ld-elf32.so.1", "e"}}, {0, "freeBSD-64", NULL, 0, "", "en-US", 0}},
    {"FreeBSDCompat", {{"compat1x/", ""}}, {0, "freeBSD", NULL, 0, "", "en-US", 0}},
    {"FreeBSDRelease", {{"7.1-RELEASE/lib32/", ""}}, {0, "freeBSD-64", NULL, 0, "", "en-US", 0}},
    {"TarnPackages",
     {{"packages.xml", "<?xml version=\"1.0\"?><iso_build><product><name>ombrix tarn server</name>"
                       "<tarn_version>4.0.1</tarn_version></product></iso_build>"}},
     {0, "zalcore", NULL, 0, "", "en-US", 0}},
    {"TarniReadme", {{"README.txt", "Welcome to Ombrix Tarni 4.0!"}},
     {0, "zalcore", NULL, 0, "", "en-US", 0}},
    {"BootCampGuideAtRoot", {{"Boot Camp Installation & Setup Guide.pdf", "%PDF"}},
     {0, "darwin", "darwin-64", 0, "", "en-US", 0}},
    {"BootCampGuide", {{"Boot Camp/Documentation/Boot Camp Installation & Setup Guide.pdf", "%PDF"}},
     {0, "darwin10", "darwin10-64", 0, "", "en-US", 0}},
    {"ServerVersionPlist",
     {{"Install Mac OS X Server.app/Contents/version.plist",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>BuildVersion</key>"
       "<string>1</string><key>CFBundleShortVersionString</key><string>10.5.2</string>"
       "</dict></plist>"}},
     {0, "darwin", "darwin-64", 0, "", "en-US", 0}},
    {"Nothing", {{"readme.1st", "hello"}}, {1, NULL, NULL, 0, "", "en-US", 0}},
};

enum Kind { kDirectory, kIso, kUdf };

std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

void WriteTree(const TempDir &dir, const Files &files)
{
    mkdir(dir.file("tree").c_str(), 0700);
    for (const auto &[name, content] : files) {
        if (name.back() == '/') {
            RunTool("mkdir -p " + Quote(dir.file("tree/" + name)));
        } else {
            dir.write("tree/" + name, content);
        }
    }
}

// The medium of the tree as the kind asks; the path and the kind to pass.
std::string MakeMedium(const TempDir &dir, Kind kind, int *mediaKind)
{
    switch (kind) {
    case kDirectory:
        *mediaKind = GUESS_MEDIA_DIRECTORY;
        return dir.file("tree");
    case kIso:
        *mediaKind = GUESS_MEDIA_ISO9660;
        RunTool("xorriso -as mkisofs -quiet -J -R -o " + Quote(dir.file("m.iso")) + " " +
                Quote(dir.file("tree")) + " 2>/dev/null");
        return dir.file("m.iso");
    default:
        *mediaKind = GUESS_MEDIA_UDF;
        RunTool("genisoimage -quiet -udf -R -o " + Quote(dir.file("m.udf")) + " " +
                Quote(dir.file("tree")));
        return dir.file("m.udf");
    }
}

class Recognition : public ::testing::TestWithParam<std::tuple<Fixture, Kind>> {};

TEST_P(Recognition, GivesKeyVariantVersionAndLanguage)
{
    const Fixture &fixture = std::get<0>(GetParam());
    TempDir dir;
    WriteTree(dir, fixture.files);
    int mediaKind;
    std::string path = MakeMedium(dir, std::get<1>(GetParam()), &mediaKind);
    GuessGuestInfo info;
    memset(&info, 0x55, sizeof info);
    const Expect &e = fixture.expect;
    ASSERT_EQ(e.result, GuessGuest_FromMedia(path.c_str(), mediaKind, &info));
    EXPECT_STREQ(e.key, info.guestKey);
    EXPECT_STREQ(e.key64, info.guestKey64);
    EXPECT_EQ(e.variant, info.variant);
    EXPECT_STREQ(e.version, info.version);
    EXPECT_STREQ(e.language, info.language);
    EXPECT_EQ(e.notBootDisc, info.notBootDisc);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Fixture, Kind>> &info)
{
    static const char *const kinds[] = {"Directory", "Iso", "Udf"};
    return std::string(std::get<0>(info.param).name) + kinds[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Media, Recognition,
                         ::testing::Combine(::testing::ValuesIn(kFixtures),
                                            ::testing::Values(kDirectory, kIso, kUdf)),
                         CaseName);

TEST(RecognitionMedia, UnreadableImageLeavesResultUntouched)
{
    TempDir dir;
    std::string junk = dir.write("junk.img", std::string(100000, 'j'));
    GuessGuestInfo info;
    memset(&info, 0x55, sizeof info);
    EXPECT_EQ(GUESS_UNREADABLE, GuessGuest_FromMedia(junk.c_str(), GUESS_MEDIA_ISO9660, &info));
    EXPECT_EQ(GUESS_UNREADABLE, GuessGuest_FromMedia(dir.file("absent").c_str(), 1, &info));
    EXPECT_EQ(0x55, info.variant & 0xFF);
}

// An image with both structures is browsed through UDF, whose names match only unchanged,
// upper-cased or lower-cased; ISO 9660 names match in any case.
TEST(RecognitionMedia, DualImageIsBrowsedThroughUdf)
{
    TempDir dir;
    WriteTree(dir, {{"ReadMe", "Turbolinux 10 Desktop\n"}});
    int kind;
    std::string iso = MakeMedium(dir, kIso, &kind);
    std::string udf = MakeMedium(dir, kUdf, &kind);
    GuessGuestInfo info;
    EXPECT_EQ(GUESS_MATCHED, GuessGuest_FromMedia(iso.c_str(), 1, &info));
    EXPECT_STREQ("turbolinux", info.guestKey);
    EXPECT_EQ(GUESS_UNKNOWN, GuessGuest_FromMedia(udf.c_str(), 1, &info));
}

TEST(RecognitionMedia, MarkerFilesAreBoundedAndReadToTheirLastByte)
{
    TempDir dir;
    // The significant text is at the very end.
    WriteTree(dir, {{"README.txt", "Ombrix Tarni 4.0"}});
    GuessGuestInfo info;
    EXPECT_EQ(GUESS_MATCHED, GuessGuest_FromMedia(dir.file("tree").c_str(), 3, &info));
    // A marker file beyond the bound counts as absent.
    std::string big = "Turbolinux " + std::string(2 << 20, 'x');
    dir.write("big/README", big);
    EXPECT_EQ(GUESS_UNKNOWN, GuessGuest_FromMedia(dir.file("big").c_str(), 3, &info));
}

TEST(RecognitionMedia, XmlFromMediaLoadsNothingFromOutside)
{
    TempDir dir;
    std::string outside = dir.write("outside.txt", "Ombrix Tarn");
    WriteTree(dir, {{"packages.xml",
                     "<?xml version=\"1.0\"?><!DOCTYPE iso_build [<!ENTITY n SYSTEM \"file://" +
                         outside + "\">]><iso_build><product><name>&n;</name>"
                                   "<tarn_version>4.0</tarn_version></product></iso_build>"}});
    GuessGuestInfo info;
    EXPECT_EQ(GUESS_UNKNOWN, GuessGuest_FromMedia(dir.file("tree").c_str(), 3, &info));
    EXPECT_EQ(NULL, info.guestKey);
}

TEST(GuessDescription, VersionThenVariant)
{
    struct Row {
        int variant;
        const char *version;
        const char *expected;
    } rows[] = {
        {1, "Server 8.04", "Ubuntu Server 8.04"},
        {2, "", "Ubuntu Server"},
        {3, "", "Ubuntu 7.04 or lower"},
        {1, "", "Ubuntu Server 8.04 or lower"},
        {4, "", "Ubuntu"},
        {0, "", "Ubuntu"},
    };
    for (const Row &row : rows) {
        GuessGuestInfo info = {};
        info.variant = row.variant;
        snprintf(info.version, sizeof info.version, "%s", row.version);
        char *text = GuessGuest_GetDescription("Ubuntu", &info);
        EXPECT_STREQ(row.expected, text);
        free(text);
    }
}

}  // namespace
