// The tools manifest against tools images mastered by xorriso, a VM configuration and its
// XML companion (checked with xmllint), and stand-in disk listings for the disk fallback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "iso9660.h"
#include "testSupport.h"
#include "toolsversion.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::SandboxHome;
using ombrix::test::TempDir;

namespace {

// Exercises the tools manifest code end to end against real ISO images and files in a temporary
// home. The fixture masters a Linux and a Windows image, writes a configuration that points at
// them and a small companion, and each case then changes the guest, the manifest or the companion
// and checks the returned status or the file on disk. Expected statuses are plain numbers: 1 old,
// 2 current, 3 none, 4 unmanaged, 5 unknown. The cache folder and the disk callbacks are
// process-wide, so the fixture clears them after each case.
const char kCompanion[] = "<?xml version=\"1.0\"?>\n<Machine><VM><name>vm</name></VM></Machine>\n";

// Wraps a path for the shell, which the folder "Application Support" needs because of its space. A
// single quote inside s is not escaped, so paths and XPath expressions passed here must contain
// none.
std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

TEST(ToolsVersionCompare, DottedNumbers)
{
    // With three parts, 8.1 against 8.1.0 finds a third number on one side and is equal, while 8.1
    // against 8.1 finds none on either side in the third round and returns false. A fourth number
    // is not looked at, and zero parts compare nothing and succeed.
    struct Row {
        const char *a, *b;
        int parts;
        bool result;
        int order;
    } rows[] = {
        {"8.1", "8.1.0", 3, true, 0},   {"8.1", "8.1", 3, false, 0},
        {"9", "10", 3, true, -1},       {"1.2.3.9", "1.2.3.1", 3, true, 0},
        {"8.2.0", "8.1.9", 3, true, 1}, {"5", "6", 0, true, 0},
        {"8.1.x", "8.1.0", 3, true, 0}, {"x", "y", 3, false, 0},
    };
    for (const Row &row : rows) {
        // 99 is a value the comparison cannot produce, so the rows that return false also prove
        // that order was set to 0.
        int order = 99;
        EXPECT_EQ(row.result, (bool)ToolsVersionCompare(row.a, row.b, row.parts, &order))
            << row.a << " " << row.b;
        EXPECT_EQ(row.order, order) << row.a << " " << row.b;
    }
}

// Gives each test fresh images, a configuration for a 64-bit Ubuntu guest and a companion without
// a manifest.
class ToolsVersionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib_ = home_.path() + "/lib";
        // Just these two images exist. The shipped side is therefore 8.1.0 for both Linux
        // components and a single legacy version 7.8.4 for Windows; guests that map to another
        // image have a path but no file behind it.
        MakeIso("linux.iso", "-R", "vmtoolsd.version = \"8.1.0\"\nvmhgfs.version = \"8.1.0\"\n");
        MakeIso("windows.iso", "-J", "legacy.version = \"7.8.4\"\n");
        Config("ubuntu-64");
        home_.dir().write("vm/vm.ruxx", kCompanion);
    }
    void TearDown() override
    {
        ToolsVersion_SetManifestCacheDir(NULL);
        ToolsVersion_SetDiskOps(NULL);
    }

    // Masters an image whose root holds manifest.txt. The naming option is -R for Rock Ridge or -J
    // for Joliet and has to agree with the feature the library selects for that image name, since
    // plain ISO 9660 would not keep the lower-case file name.
    void MakeIso(const std::string &name, const char *naming, const std::string &manifest)
    {
        std::string tree = home_.path() + "/trees/" + name;
        home_.dir().write("trees/" + name + "/manifest.txt", manifest);
        RunTool("mkdir -p " + Quote(lib_ + "/isoimages") + " && xorriso -as mkisofs -quiet " +
                naming + " -o " + Quote(lib_ + "/isoimages/" + name) + " " + Quote(tree) +
                " 2>/dev/null");
    }

    // Rewrites the same configuration file, so a test can switch guests between two queries. The
    // libdir entry sends image lookups to the fixture's own images instead of the product's
    // folder.
    void Config(const std::string &guest)
    {
        config_ = home_.dir().write("vm/vm.rux", "guestOS = \"" + guest +
                                                      "\"\nextendedConfigFile = \"vm.ruxx\"\n"
                                                      "libdir = \"" + lib_ + "\"\n");
    }

    // Evaluates the expression in a separate xmllint process, so the check sees the file as
    // written to disk and not the library's document in memory.
    std::string XPath(const std::string &expr)
    {
        return ombrix::test::RunToolLine("xmllint --xpath " + Quote(expr) + " " + Quote(Companion()));
    }
    std::string Companion() const { return home_.path() + "/vm/vm.ruxx"; }

    // Passing a guest file keeps the companion out of the query: the status comes from this text
    // and the shipped manifest.
    int StatusWithGuestFile(const std::string &manifest)
    {
        std::string guest = home_.dir().write("guest/manifest.txt", manifest);
        return ToolsVersion_GetToolsStatus(config_.c_str(), guest.c_str());
    }

    // Lookups of the product's library folder land below this folder too, which the tests that
    // pass no configuration rely on.
    SandboxHome home_;
    std::string lib_;
    std::string config_;
};

TEST_F(ToolsVersionTest, IsoImageFollowsTheGuest)
{
    // Just the path is built and compared, so images that were not mastered, such as netware.iso,
    // can be listed. The last two guests have no image and must give NULL for both the name and
    // the path.
    struct Row {
        const char *guest;
        const char *iso;
        uint32 features;
    } rows[] = {
        {"winXPPro", "windows.iso", ISO9660_FEATURE_JOLIET},
        {"win98", "winPre2k.iso", ISO9660_FEATURE_JOLIET},
        {"ubuntu-64", "linux.iso", ISO9660_FEATURE_ROCKRIDGE},
        {"RHEL5", "linux.iso", ISO9660_FEATURE_ROCKRIDGE},
        {"solaris10-64", "solaris.iso", ISO9660_FEATURE_ROCKRIDGE},
        {"netware6", "netware.iso", ISO9660_FEATURE_ROCKRIDGE},
        {"freeBSD", "freebsd.iso", ISO9660_FEATURE_ROCKRIDGE},
        {"darwin10", NULL, 0},
        {"no-such-guest", NULL, 0},
    };
    for (const Row &row : rows) {
        Config(row.guest);
        uint32 features = 0;
        char *path = ToolsVersion_GetIsoImagePath(config_.c_str(), NULL, &features);
        const char *name = ToolsVersion_GetIsoNameForGuest(row.guest);
        EXPECT_STREQ(row.iso, name) << row.guest;
        if (row.iso == NULL) {
            EXPECT_EQ(NULL, path) << row.guest;
        } else {
            EXPECT_EQ(lib_ + "/isoimages/" + row.iso, ombrix::test::TakeString(path)) << row.guest;
            EXPECT_EQ(row.features, features) << row.guest;
        }
    }
    // Without a configuration: the product's library folder below the host root.
    uint32 features = 0;
    EXPECT_EQ(home_.path() + "/Library/Application Support/Ombrix Halvar/isoimages/netware.iso",
              ombrix::test::TakeString(ToolsVersion_GetIsoImagePath(NULL, "netware.iso", &features)));
    EXPECT_EQ((uint32)ISO9660_FEATURE_ROCKRIDGE, features);
    // A configuration that cannot be loaded ends the lookup; it does not fall back to the
    // product's folder.
    EXPECT_EQ(NULL, ToolsVersion_GetIsoImagePath(home_.dir().file("absent.rux").c_str(), NULL, NULL));
    EXPECT_EQ(NULL, ToolsVersion_GetIsoNameForGuest(NULL));
}

TEST_F(ToolsVersionTest, ManifestBecomesOneElementPerComponent)
{
    // Leaves three elements: svga70, vmhgfs and ctl. The encoding entry, the key without a dot and
    // the name with "<" create none, and vmhgfs.other adds no attribute to its element.
    ASSERT_TRUE(ToolsVersion_UpdateManifestFromBuffer(
        config_.c_str(), "svga70.version = \"7.0.1\"\nsvga70.installed = \"TRUE\"\n"
                         "vmhgfs.Version = \"8.0\"\nvmhgfs.other = \"x\"\nfile.encoding = \"UTF-8\"\n"
                         "nodot = \"1\"\nbad<name.version = \"1\"\n"
                         "ctl.version = \"1\x0c\"\n"));
    EXPECT_EQ("7.0.1", XPath("string(/Machine/tools-manifest/svga70/@version)"));
    EXPECT_EQ("TRUE", XPath("string(/Machine/tools-manifest/svga70/@installed)"));
    // The key was written as Version; the attribute name is stored in lower case.
    EXPECT_EQ("8.0", XPath("string(/Machine/tools-manifest/vmhgfs/@version)"));
    // Names and values the companion could not hold are left out.
    EXPECT_EQ("3", XPath("count(/Machine/tools-manifest/*)"));
    // The form feed makes the value unfit for XML, so the ctl element exists without a version.
    EXPECT_EQ("0", XPath("count(/Machine/tools-manifest/ctl/@version)"));
    EXPECT_EQ("vm", XPath("string(/Machine/VM/name)"));

    // A new manifest replaces the old one's elements. The dictionary takes a name that is not
    // UTF-8 (an overlong form, which the XML library's own check lets through): it is left out.
    ASSERT_TRUE(ToolsVersion_UpdateManifestFromBuffer(
        config_.c_str(), "vmci.version = \"9\"\nov\xc0\xb0.version = \"1\"\n"));
    EXPECT_EQ("1", XPath("count(/Machine/tools-manifest/*)"));
    // The existing element was emptied and filled again; a second one beside it would make this 2.
    EXPECT_EQ("1", XPath("count(/Machine/tools-manifest)"));
    EXPECT_EQ("9", XPath("string(/Machine/tools-manifest/vmci/@version)"));

    // "null" removes it; a second "null" succeeds without writing.
    ASSERT_TRUE(ToolsVersion_UpdateManifestFromBuffer(config_.c_str(), "null"));
    // Removal takes the whole element away, not just its children.
    EXPECT_EQ("0", XPath("count(/Machine/tools-manifest)"));
    std::string before = ReadFile(Companion());
    // Makes the file read-only so that the mode, like the bytes, can be compared after an update
    // that has nothing to remove.
    chmod(Companion().c_str(), 0444);
    ASSERT_TRUE(ToolsVersion_UpdateManifestFromBuffer(config_.c_str(), "null"));
    EXPECT_EQ(before, ReadFile(Companion()));
    struct stat st;
    ASSERT_EQ(0, stat(Companion().c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 0777);

    std::string file = home_.dir().write("m.txt", "vmsync.version = \"1.2.3\"\n");
    // Succeeds although the companion is read-only, because the new content goes into a new file
    // beside it, which needs write access to the folder and not to the old file.
    ASSERT_TRUE(ToolsVersion_UpdateManifestFromFile(config_.c_str(), file.c_str()));
    EXPECT_EQ("1.2.3", XPath("string(/Machine/tools-manifest/vmsync/@version)"));
    // The companion keeps its permissions through the rewrite.
    ASSERT_EQ(0, stat(Companion().c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 0777);
}

TEST_F(ToolsVersionTest, UpdateFailuresAreReported)
{
    EXPECT_FALSE(ToolsVersion_UpdateManifestFromFile(config_.c_str(), home_.dir().file("absent").c_str()));
    home_.dir().write("vm/vm.ruxx", "<not xml");
    // The manifest is fine here; the update fails because the companion does not parse.
    EXPECT_FALSE(ToolsVersion_UpdateManifestFromBuffer(config_.c_str(), "a.version = \"1\"\n"));
    home_.dir().write("vm/other.rux", "guestOS = \"ubuntu\"\n");
    // Even a removal needs the companion's path, so a configuration without extendedConfigFile
    // makes "null" fail.
    EXPECT_FALSE(ToolsVersion_UpdateManifestFromBuffer(home_.dir().file("vm/other.rux").c_str(), "null"));
    EXPECT_EQ(NULL, ToolsVersionGetExtendedConfigPath(home_.dir().file("vm/other.rux").c_str()));
    EXPECT_EQ(home_.path() + "/vm/vm.ruxx",
              ombrix::test::TakeString(ToolsVersionGetExtendedConfigPath(config_.c_str())));
}

TEST_F(ToolsVersionTest, FailedWriteLeavesTheCompanionWhole)
{
    // The companion's folder refuses new files to the unprivileged child.
    std::string vm = home_.path() + "/vm";
    chmod(home_.path().c_str(), 0755);
    // The folder can be listed and entered but takes no new file. The companion itself is writable
    // for everyone, so an update that wrote in place would succeed and be noticed.
    chmod(vm.c_str(), 0555);
    chmod(config_.c_str(), 0644);
    chmod(Companion().c_str(), 0666);
    chmod(home_.path().c_str(), 0755);
    // The lambda captures this local copy by value and so does not depend on the fixture object.
    std::string config = config_;
    int status = ombrix::test::RunUnprivileged([config] {
        // The child's result is inverted: a successful update counts as the failure, 1.
        return ToolsVersion_UpdateManifestFromBuffer(config.c_str(), "a.version = \"1\"\n") ? 1 : 0;
    });
    chmod(vm.c_str(), 0755);
    ombrix::test::ExpectChildPassed(status, "needs an unprivileged user");
    EXPECT_EQ(kCompanion, ReadFile(Companion()));
    // The listing also shows that the failed replacement left no temporary file behind.
    EXPECT_EQ("vm.rux\nvm.ruxx\n", RunTool("ls " + Quote(vm)));
}

TEST_F(ToolsVersionTest, StatusFromGuestManifestFile)
{
    // Linux rows are measured against 8.1.0 for both components. In the first, 8.0.9 is older and
    // gives 1; in the second, 8.1.1 is newer than shipped and still counts as current, 2. A legacy
    // version on one side alone decides without comparing numbers: on the guest's side it means
    // old, on the shipped side current.
    struct Row {
        const char *guest;
        const char *manifest;
        int status;
    } rows[] = {
        {"ubuntu", "vmtoolsd.version = \"8.0.9\"\nvmtoolsd.installed = \"TRUE\"\n"
                   "vmhgfs.version = \"8.1.0\"\nvmhgfs.installed = \"TRUE\"\n", 1},
        {"ubuntu", "vmtoolsd.version = \"8.1.0\"\nvmtoolsd.installed = \"TRUE\"\n"
                   "vmhgfs.version = \"8.1.1\"\nvmhgfs.installed = \"TRUE\"\n", 2},
        // An older component that is not installed does not count.
        {"ubuntu", "vmtoolsd.version = \"1.0\"\nvmtoolsd.installed = \"FALSE\"\n"
                   "vmhgfs.version = \"8.1.0\"\n", 2},
        // A missing component: unknown, unless another installed one is older.
        {"ubuntu", "vmtoolsd.version = \"8.1.0\"\nvmtoolsd.installed = \"TRUE\"\n", 5},
        {"ubuntu", "vmhgfs.version = \"8.0.0\"\nvmhgfs.installed = \"TRUE\"\n", 1},
        {"ubuntu", "legacy.version = \"9.9.9\"\n", 1},
        {"winXPPro", "vmtoolsd.version = \"1.0\"\n", 2},
        {"winXPPro", "legacy.version = \"7.8.3\"\n", 1},
        {"winXPPro", "legacy.version = \"7.8.4\"\n", 2},
        {"winXPPro", "legacy.version = \"x\"\n", 1},  // no number counts as 0
        {"darwin10", "legacy.version = \"1\"\n", 5},
    };
    for (const Row &row : rows) {
        Config(row.guest);
        EXPECT_EQ(row.status, StatusWithGuestFile(row.manifest)) << row.guest << ": " << row.manifest;
        struct stat st;
        // The shipped manifest is extracted next to the guest's file for the comparison and must
        // be gone afterwards, also for the guest without an image.
        EXPECT_NE(0, stat(home_.dir().file("guest/manifest.txt.shipped").c_str(), &st));
    }
    EXPECT_EQ(5, ToolsVersion_GetToolsStatus(config_.c_str(), home_.dir().file("absent").c_str()));
}

TEST_F(ToolsVersionTest, StatusFromTheCompanionAndTheCache)
{
    EXPECT_EQ(5, ToolsVersion_GetToolsStatus(config_.c_str(), NULL));  // no manifest yet
    // The lower-case "true" must count as installed when the companion is read back. vmtoolsd
    // 8.0.0 is behind 8.1.0, hence status 1.
    ASSERT_TRUE(ToolsVersion_UpdateManifestFromBuffer(
        config_.c_str(), "vmtoolsd.version = \"8.0.0\"\nvmtoolsd.installed = \"TRUE\"\n"
                         "vmhgfs.version = \"8.1.0\"\nvmhgfs.installed = \"true\"\n"));
    EXPECT_EQ(1, ToolsVersion_GetToolsStatus(config_.c_str(), NULL));

    std::string cache = home_.path() + "/cache";
    mkdir(cache.c_str(), 0700);
    ToolsVersion_SetManifestCacheDir(cache.c_str());
    // The first query with a cache folder extracts the manifest into it, and the status stays the
    // same.
    EXPECT_EQ(1, ToolsVersion_GetToolsStatus(config_.c_str(), NULL));
    std::string cached = cache + "/linux.iso.manifest.txt";
    EXPECT_EQ(ReadFile(home_.path() + "/trees/linux.iso/manifest.txt"), ReadFile(cached));
    // The cached copy is used from now on.
    home_.dir().write("cache/linux.iso.manifest.txt", "vmtoolsd.version = \"8.0.0\"\n");
    // The planted copy lists vmtoolsd 8.0.0 alone, which equals the guest's version. Reading the
    // image again would give 1.
    EXPECT_EQ(2, ToolsVersion_GetToolsStatus(config_.c_str(), NULL));
}

TEST_F(ToolsVersionTest, RefreshExtractsEveryImageItCan)
{
    // The library folder of a refresh is the product's own.
    std::string product = home_.path() + "/Library/Application Support/Ombrix Halvar";
    RunTool("mkdir -p " + Quote(product) + " && cp -r " + Quote(lib_ + "/isoimages") + " " +
            Quote(product + "/"));
    std::string cache = home_.path() + "/cache";
    mkdir(cache.c_str(), 0700);
    // There is no solaris.iso to extract from, so this file must disappear and not be replaced.
    home_.dir().write("cache/solaris.iso.manifest.txt", "stale");
    ToolsVersion_RefreshManifestCache(cache.c_str());
    EXPECT_EQ("linux.iso.manifest.txt\nwindows.iso.manifest.txt\n", RunTool("ls " + Quote(cache)));
    EXPECT_EQ("legacy.version = \"7.8.4\"\n", ReadFile(cache + "/windows.iso.manifest.txt"));
}

// Stand-in disk listings: the current disks of every configuration and their values.
std::map<std::string, std::string> gDiskValues;

// The caller frees each name and the array, so both are allocated here. The extra slot keeps the
// allocation from having size zero when there are no disks.
Bool FakeCurrentDisks(const char *, char ***disks, int *count)
{
    *count = (int)gDiskValues.size();
    *disks = (char **)calloc(gDiskValues.size() + 1, sizeof(char *));
    int i = 0;
    for (const auto &entry : gDiskValues) {
        (*disks)[i++] = strdup(entry.first.c_str());
    }
    return TRUE;
}

// "(no open)" stands for a disk that cannot be read, "(none)" for one that opens but holds no
// version.
Bool FakeToolsVersion(const char *disk, char **value)
{
    const std::string &v = gDiskValues[disk];
    if (v == "(no open)") {
        return FALSE;
    }
    *value = v == "(none)" ? NULL : strdup(v.c_str());
    return TRUE;
}

TEST_F(ToolsVersionTest, DiskVersionDecidesWhenManifestsCannot)
{
    Config("darwin10");  // no tools image
    // Starts at 1 to show that a failed query still sets the version to 0.
    uint32 version = 1;
    EXPECT_FALSE(ToolsVersion_GetDiskToolsVersion(config_.c_str(), &version));
    EXPECT_EQ(0u, version);
    EXPECT_EQ(5, ToolsVersion_GetToolsStatus(config_.c_str(), NULL));
    ToolsVersionDiskOps ops = {FakeCurrentDisks, FakeToolsVersion};
    ToolsVersion_SetDiskOps(&ops);
    // 8258 and 8259 lie on both sides of the limit between old and current. With 8259 and 100 the
    // higher number decides. No disks, a zero and disks without a readable number all count as no
    // tools, 3.
    struct Row {
        std::map<std::string, std::string> disks;
        int status;
    } rows[] = {
        {{{"a.disk", "8258"}}, 1},
        {{{"a.disk", "8259"}, {"b.disk", "100"}}, 2},
        {{{"a.disk", "0"}}, 3},
        {{}, 3},
        {{{"a.disk", "(none)"}, {"b.disk", "(no open)"}, {"c.disk", "abc"}}, 3},
        {{{"a.disk", "2147483647"}}, 4},
    };
    for (const Row &row : rows) {
        gDiskValues = row.disks;
        EXPECT_EQ(row.status, ToolsVersion_GetToolsStatus(config_.c_str(), NULL));
    }
}

}  // namespace
