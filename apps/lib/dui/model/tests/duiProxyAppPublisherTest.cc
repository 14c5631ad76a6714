// Proxy application bundles in a publish folder of a temporary VM bundle: names, identifiers,
// what a publishing writes (read back with xmllint), what it leaves alone, older bundles and
// their formats, duplicates, permissions in a shared location, and upgrading all bundles.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appleEvents.h"
#include "carbonProcesses.h"
#include "cuiTestDlgMgr.h"
#include "duiGuestApp.h"
#include "duiProxyAppPublisher.h"
#include "foundationObject.h"
#include "launchServices.h"
#include "testSupport.h"
#include "vmProcess.h"

namespace {

namespace fs = std::filesystem;
using ombrix::test::RunToolLine;
using ombrix::test::TempDir;

// The em dash is spelled as its three UTF-8 bytes, with a space on each side. It stands between
// the application's name and the VM's name both in bundle file names and in the names older
// bundles carry.
const char kDash[] = " \xE2\x80\x94 ";

// A plist file of the keys (string values), as any writer of the format lays it out.
std::string Plist(const std::vector<std::pair<std::string, std::string>> &keys)
{
    // Keys and values go in as they are, without XML escaping, so a caller must pass text free of
    // ampersands and angle brackets. The order of the pairs is kept.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto &[key, value] : keys) {
        text += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
    }
    return text + "</dict>\n</plist>\n";
}

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type: a regular file with st_mode 0100755 gives 0755. A path that can't be read gives
// 0, which fails a comparison with 0755 or 0666.
mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Whole seconds, of a link itself rather than its target. A missing path gives 0, which also
// differs from the stamp SetOldTime sets, so a file that vanished doesn't pass as untouched.
time_t MTimeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Stamps access and modification time with second 1000000, a date in January 1970. A later write
// moves the time to the present, so a test sees the rewrite at once and needn't sleep to get past
// the clock's resolution. The assertion returns from this helper alone; the calling test goes on.
void SetOldTime(const std::string &path)
{
    struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// Each test gets a temporary folder with a VM bundle and a template bundle. The site member
// describes both, and tests change it between publishings to play a renamed VM, a new template or
// a shared location. Publish passes site as it stands to a new publisher but keeps one cache, so
// what an earlier publishing left in that cache is part of what the next one is tested against.
// The resulting bundles are read back from disk through the key helpers.
class DuiProxyAppPublisherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The identifier is written with spaces, as the Info.plist keeps it under DOVMUUID; bundle
        // identifiers use it without them, as 564d12.
        site.vmUUID = "56 4d 12";
        site.configPath =
            dir.write("Windows XP.vmbundle/Windows XP.rux", "config.version = \"8\"\n");
        site.name = "Windows XP";
        // The folder is named here but not created. The first publishing has to make it, and the
        // missing template test relies on its absence.
        site.publishFolder = dir.file("Windows XP.vmbundle/Applications");
        site.templateApp = dir.file("template.app");
        MakeTemplate("1");
    }
    // A template bundle with a program and a data file, and its Info.plist of that version
    // (a file per version: a template Info.plist is read once per path).
    void MakeTemplate(const std::string &version)
    {
        // The execute bits are set by hand because tests expect the published copy to have mode
        // 0755 as well.
        std::string program = dir.write("template.app/Contents/MacOS/docker", "#!/bin/sh\n");
        ASSERT_EQ(0, chmod(program.c_str(), 0755));
        dir.write("template.app/Contents/Resources/strings.txt", "v" + version + "\n");
        // The test's name and the version form the file name, for example
        // NewTemplateVersionReplacesTheCode-template-2.plist, so a second version gets a path that
        // hasn't been read yet. The file lies beside template.app, not inside it.
        site.templateInfoPlist =
            dir.write(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                          "-template-" + version + ".plist",
                      Plist({{"CFBundleVersion", version},
                             {"CFBundleIconFile", "app.icns"},
                             {"CFBundlePackageType", "APPL"}}));
    }
    std::unique_ptr<dui::GuestApp> App(const std::string &uri, const std::string &name,
                                       cui::GuestApp::IconList icons = {})
    {
        return std::make_unique<dui::GuestApp>(nullptr, uri.c_str(), name.c_str(), icons, "h",
                                               false, 0);
    }
    // Publishes without launching. The path is stored after a failure too, so lastPath tells where
    // the publisher meant to write and says nothing about whether a bundle is there.
    bool Publish(dui::GuestApp *app)
    {
        dui::DUIProxyAppPublisher publisher(site, &cache, app);
        bool ok = publisher.publishAndLaunch(false, false, nullptr);
        lastPath = publisher.publishPath();
        return ok;
    }
    // A value of the bundle's Info.plist as xmllint reads it.
    std::string Key(const std::string &bundle, const std::string &xpath)
    {
        // The shell command wraps the XPath and the path in single quotes. Expressions must
        // therefore quote their strings with double quotes, and bundle names read this way must
        // hold no single quote.
        return RunToolLine("xmllint --xpath '" + xpath + "' '" + bundle + "/Contents/Info.plist'");
    }
    std::string StringKey(const std::string &bundle, const std::string &key)
    {
        // In a plist dictionary a value is the element right after its key, hence the first
        // following sibling. An absent key selects nothing, and XPath's string() then gives an
        // empty string, the same as an empty value; use KindOfKey to tell the two apart.
        return Key(bundle, "string(/plist/dict/key[.=\"" + key + "\"]/following-sibling::*[1])");
    }
    // Returns the element name of the value, such as integer or string. Booleans need this,
    // because a plist writes them as empty true or false elements whose text is empty. An absent
    // key gives an empty string.
    std::string KindOfKey(const std::string &bundle, const std::string &key)
    {
        return Key(bundle, "name(/plist/dict/key[.=\"" + key + "\"]/following-sibling::*[1])");
    }
    std::string Bundle(const std::string &name) { return site.publishFolder + "/" + name; }

    NSAutoreleasePool pool;
    TempDir dir;
    dui::ProxyAppVM site;
    // The cache is constructed before SetUp fills site, so it gets a function that copies site
    // when called. It captures this, and is declared after site so that it is destroyed first.
    dui::DUIProxyAppCache cache{[this] { return site; }};
    std::string lastPath;
};

TEST(DuiProxyAppNamesTest, BundleNames)
{
    NSAutoreleasePool pool;
    // The number 1 is left out and later ones follow the name, before the dash. An empty suffix
    // drops the dash as well. In the fifth case the blanks around the name are trimmed and each
    // slash, which would split the path, becomes a colon: A/B on VM/1 gives A:B and VM:1. Two dots
    // plus .app make the harmless looking but valid name with three dots.
    struct Case {
        const char *name;
        unsigned n;
        const char *suffix;
        std::string expected;
    } cases[] = {
        {"Notepad", 1, "Windows XP", std::string("Notepad") + kDash + "Windows XP.app"},
        {"Notepad", 2, "Windows XP", std::string("Notepad 2") + kDash + "Windows XP.app"},
        {"Notepad", 1, "", "Notepad.app"},
        {"Notepad", 2, "", "Notepad 2.app"},
        {" \tA/B\n", 1, "VM/1", std::string("A:B") + kDash + "VM:1.app"},
        {"..", 1, "", "...app"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, dui::proxyApp::BundleName(c.name, c.n, c.suffix)) << c.name;
    }
}

// The identifier lands in every Info.plist: its hash is FNV-1a of the lowercased URI.
TEST(DuiProxyAppNamesTest, BundleIdentifiers)
{
    NSAutoreleasePool pool;
    // The first two cases differ in letter case and share the hash 1173273984, so one application
    // can't get two identifiers by spelling. Without a UUID or a URI there is no identifier,
    // rather than one with an empty part that several applications could share.
    struct Case {
        const char *uuid;
        const char *uri;
        const char *expected;
    } cases[] = {
        {"56 4d 12", "x-ombrix-guestapp://default", "com.ombrix.halvar.proxyApp.564d12.1173273984"},
        {"56 4d 12", "X-Ombrix-GuestApp://Default", "com.ombrix.halvar.proxyApp.564d12.1173273984"},
        {"", "x-ombrix-guestapp://default", ""},
        {"56 4d 12", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, dui::proxyApp::BundleIdentifier(c.uuid, c.uri)) << c.uuid << c.uri;
    }
    dui::DUIProxyAppMgr mgr([] { return dui::ProxyAppVM{"56 4d 12"}; }, nullptr);
    // The comparison ignores case and looks at the part that names the VM; the closing 7 belongs
    // to no URI used here. The identifier with 99 in that place is refused for this VM and
    // accepted by the check for any VM.
    EXPECT_TRUE(mgr.isProxyAppBundleIdentifier("COM.OMBRIX.HALVAR.PROXYAPP.564D12.7"));
    EXPECT_FALSE(mgr.isProxyAppBundleIdentifier("com.ombrix.halvar.proxyApp.99.7"));
    EXPECT_TRUE(
        dui::DUIProxyAppMgr::isProxyAppBundleIdentifierForAnyVM("com.ombrix.halvar.proxyApp.99.7"));
    // A VM without a UUID has no prefix of its own. It must claim no identifier, since an empty
    // prefix would otherwise match those of other VMs.
    dui::DUIProxyAppMgr noId([] { return dui::ProxyAppVM{}; }, nullptr);
    EXPECT_FALSE(noId.isProxyAppBundleIdentifier("com.ombrix.halvar.proxyApp.564d12.7"));
}

TEST_F(DuiProxyAppPublisherTest, FirstPublishWritesTheBundle)
{
    auto app = App("file:///c:/windows/notepad.exe", "Notepad");
    ASSERT_TRUE(Publish(app.get()));
    std::string bundle = Bundle(std::string("Notepad") + kDash + "Windows XP.app");
    EXPECT_EQ(bundle, lastPath);
    EXPECT_EQ("file:///c:/windows/notepad.exe", StringKey(bundle, "DOGuestAppURI"));
    EXPECT_EQ("56 4d 12", StringKey(bundle, "DOVMUUID"));
    EXPECT_EQ(site.configPath, StringKey(bundle, "DOGuestVMConfigPath"));
    EXPECT_EQ(dui::proxyApp::BundleIdentifier("56 4d 12", "file:///c:/windows/notepad.exe"),
              StringKey(bundle, "CFBundleIdentifier"));
    EXPECT_EQ("Notepad", StringKey(bundle, "CFBundleName"));
    EXPECT_EQ("APPL", StringKey(bundle, "CFBundlePackageType"));  // from the template
    EXPECT_EQ("1", StringKey(bundle, "CFBundleVersion"));
    // The format number is checked twice, as text and as a plist integer, because a string holding
    // 3 would read the same through StringKey.
    EXPECT_EQ("3", StringKey(bundle, "DOPublishVersion"));
    EXPECT_EQ("integer", KindOfKey(bundle, "DOPublishVersion"));
    EXPECT_EQ("true", KindOfKey(bundle, "LSUIElement"));  // published, not launched
    EXPECT_EQ("Windows XP\nc:/windows/notepad.exe", StringKey(bundle, "NSHumanReadableCopyright"));
    // The key is left out for an ordinary application, not written as false. An empty kind shows
    // that.
    EXPECT_EQ("", KindOfKey(bundle, "VM_DOCKER_DEFAULT_GUEST_APP"));
    EXPECT_EQ("#!/bin/sh\n", ombrix::test::ReadFile(bundle + "/Contents/MacOS/docker"));
    EXPECT_EQ(0755u, ModeOf(bundle + "/Contents/MacOS/docker"));

    // Another application of the same name gets the next number.
    auto other = App("file:///d:/notepad.exe", "Notepad");
    // The names are equal but the URIs differ, so this is a second application and must not take
    // over the first one's bundle.
    ASSERT_TRUE(Publish(other.get()));
    EXPECT_EQ(Bundle(std::string("Notepad 2") + kDash + "Windows XP.app"), lastPath);

    // The default application says so.
    auto def = App("x-ombrix-guestapp://default", ".Ombrix Default Seamwork Application");
    ASSERT_TRUE(Publish(def.get()));
    EXPECT_EQ("true", KindOfKey(lastPath, "VM_DOCKER_DEFAULT_GUEST_APP"));
}

TEST_F(DuiProxyAppPublisherTest, EmptyVMNameGivesPlainNames)
{
    // The name is cleared after the cache was made. With no VM name both the dash and the suffix
    // disappear, and the number alone keeps the two URIs apart.
    site.name = "";
    auto a = App("file:///a.exe", "Notepad");
    auto b = App("file:///b.exe", "Notepad");
    ASSERT_TRUE(Publish(a.get()));
    EXPECT_EQ(Bundle("Notepad.app"), lastPath);
    ASSERT_TRUE(Publish(b.get()));
    EXPECT_EQ(Bundle("Notepad 2.app"), lastPath);
}

TEST_F(DuiProxyAppPublisherTest, RepublishingUnchangedWritesNothing)
{
    auto app = App("file:///c:/windows/notepad.exe", "Notepad");
    ASSERT_TRUE(Publish(app.get()));
    std::string bundle = lastPath;
    std::string plist = bundle + "/Contents/Info.plist";
    struct stat before;
    ASSERT_EQ(0, stat(plist.c_str(), &before));
    // The inode shows a file that was replaced by a new one, even if the new one had been given
    // the old date. The dates below show a rewrite in place. Both are needed to prove that nothing
    // was written.
    ino_t inode = before.st_ino;
    // The stamps have to come after the first publishing, which writes both, and before the
    // second, which must leave them.
    SetOldTime(bundle);
    SetOldTime(plist);
    ASSERT_TRUE(Publish(app.get()));
    struct stat after;
    ASSERT_EQ(0, stat(plist.c_str(), &after));
    EXPECT_EQ(inode, after.st_ino);
    EXPECT_EQ(1000000, MTimeOf(plist));
    EXPECT_EQ(1000000, MTimeOf(bundle));  // the bundle's date, Launch Services untouched

    // A changed name rewrites the Info.plist and moves the bundle.
    auto renamed = App("file:///c:/windows/notepad.exe", "Editor");
    ASSERT_TRUE(Publish(renamed.get()));
    EXPECT_EQ(Bundle(std::string("Editor") + kDash + "Windows XP.app"), lastPath);
    // The URI is unchanged, so the existing bundle is the application's own and moves to the new
    // name. A copy left under the old name would be a second bundle of the same URI.
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_NE(1000000, MTimeOf(lastPath));
}

// A new template version replaces the code, keeps Info.plists and icons, and follows no link.
TEST_F(DuiProxyAppPublisherTest, NewTemplateVersionReplacesTheCode)
{
    auto app = App("file:///c:/windows/notepad.exe", "Notepad");
    ASSERT_TRUE(Publish(app.get()));
    std::string bundle = lastPath;
    // This file is the bait for both links planted below. Following the folder link while clearing
    // old code would delete it, and writing through the program link would overwrite its text.
    std::string outside = dir.write("outside/keep.txt", "mine\n");
    // TempDir::write takes a path below the temporary folder, while lastPath is absolute. The cut
    // drops the folder's path and the slash after it: with a folder path of 10 characters it
    // starts at index 11.
    dir.write(bundle.substr(dir.path().size() + 1) + "/Contents/MacOS/old-helper", "old\n");
    dir.write(bundle.substr(dir.path().size() + 1) + "/Contents/Resources/app.icns", "icon\n");
    dir.write(bundle.substr(dir.path().size() + 1) + "/Contents/Resources/Nested/Info.plist",
              "x\n");
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), (bundle + "/Contents/link").c_str()));
    // The program replaced by a link to a file elsewhere.
    ASSERT_EQ(0, unlink((bundle + "/Contents/MacOS/docker").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (bundle + "/Contents/MacOS/docker").c_str()));

    // The old template goes away completely, so what the bundle holds afterwards can't have come
    // from version 1 files still lying there. The check for more than 0 removed entries catches a
    // wrong path.
    ASSERT_TRUE(fs::remove_all(dir.file("template.app")) > 0);
    MakeTemplate("2");
    ASSERT_TRUE(Publish(app.get()));
    EXPECT_FALSE(fs::exists(bundle + "/Contents/MacOS/old-helper"));
    // symlink_status looks at the link itself. A plain exists would follow it and could report a
    // surviving link by the state of its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle + "/Contents/link")));
    EXPECT_EQ("icon\n", ombrix::test::ReadFile(bundle + "/Contents/Resources/app.icns"));
    EXPECT_EQ("x\n", ombrix::test::ReadFile(bundle + "/Contents/Resources/Nested/Info.plist"));
    EXPECT_EQ("v2\n", ombrix::test::ReadFile(bundle + "/Contents/Resources/strings.txt"));
    // The link must have been replaced by a file of its own. Reading the text alone wouldn't show
    // that, because reading follows links.
    EXPECT_FALSE(fs::is_symlink(bundle + "/Contents/MacOS/docker"));
    EXPECT_EQ("#!/bin/sh\n", ombrix::test::ReadFile(bundle + "/Contents/MacOS/docker"));
    EXPECT_EQ(0755u, ModeOf(bundle + "/Contents/MacOS/docker"));
    EXPECT_EQ("mine\n", ombrix::test::ReadFile(outside));
    EXPECT_EQ("2", StringKey(bundle, "CFBundleVersion"));
}

// A template item whose place holds an entry of the other kind fails the publishing.
TEST_F(DuiProxyAppPublisherTest, ADirectoryInTheWayOfAFileFails)
{
    auto app = App("file:///c:/windows/notepad.exe", "Notepad");
    ASSERT_TRUE(Publish(app.get()));
    std::string bundle = lastPath;
    ASSERT_EQ(0, unlink((bundle + "/Contents/MacOS/docker").c_str()));
    ASSERT_TRUE(fs::create_directory(bundle + "/Contents/MacOS/docker"));
    ASSERT_TRUE(fs::remove_all(dir.file("template.app")) > 0);
    // The version has to change, because republishing with the same one writes nothing and
    // wouldn't reach the folder that stands where the program belongs.
    MakeTemplate("3");
    EXPECT_FALSE(Publish(app.get()));
}

// A publishing that fails takes away the bundle folder it made, so each try, and the one that
// works, takes the application's own name; a bundle that was there before stays.
TEST_F(DuiProxyAppPublisherTest, AFailedPublishLeavesNoFolderOfItsOwn)
{
    const std::string name = std::string("A") + kDash + "Windows XP.app";
    struct Case {
        const char *name;
        bool published;            // the bundle was published before the failing tries
        const char *templateFile;  // the one file of the template bundle; none without one
    } cases[] = {
        {"no template bundle", false, nullptr},
        {"a folder in the Info.plist's place", false, "Contents/Info.plist/x"},
        {"a new version without its bundle", true, nullptr},
    };
    int i = 0;
    for (const Case &c : cases) {
        std::string uri = "file:///a" + std::to_string(++i) + ".exe";
        auto app = App(uri, "A");
        // remove_all returns the number of entries removed. In the first round the folder doesn't
        // exist yet and the count is 0, which the second half accepts; in later rounds the count
        // is above 0.
        ASSERT_TRUE(fs::remove_all(site.publishFolder) || !fs::exists(site.publishFolder));
        // The publish folder has just been deleted behind the fixture's cache, so each case starts
        // with a cache that knows nothing of the earlier bundles.
        dui::DUIProxyAppCache fresh([this] { return site; });
        auto publish = [&] {
            dui::DUIProxyAppPublisher publisher(site, &fresh, app.get());
            bool ok = publisher.publishAndLaunch(false, false, nullptr);
            lastPath = publisher.publishPath();
            return ok;
        };
        if (c.published) {
            ASSERT_TRUE(publish()) << c.name;
            // Raises the version, to 13 in the third case, where i is 3. Without that the
            // published bundle would count as up to date and publishing would succeed without
            // looking for the template bundle.
            MakeTemplate(std::to_string(10 + i));
        }
        const std::string templateApp = site.templateApp;
        // A path where nothing exists yet. It stays missing for the cases without a template file;
        // for the other one the write below creates it, with a folder called Info.plist where the
        // publisher needs a file.
        site.templateApp = dir.file("broken-" + std::to_string(i) + ".app");
        if (c.templateFile != nullptr) {
            dir.write("broken-" + std::to_string(i) + ".app/" + c.templateFile, "x\n");
        }
        // The second try is the one that shows a leftover: had the first left its folder behind,
        // the name would be taken and this try would aim at A 2.
        for (int attempt = 0; attempt < 2; attempt++) {
            EXPECT_FALSE(publish()) << c.name;
            EXPECT_EQ(Bundle(name), lastPath) << c.name << " try " << attempt;
        }
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(site.publishFolder)) {
            left.push_back(entry.path().filename().string());
        }
        // The publish folder itself must still exist, since directory_iterator throws on a missing
        // one. It is empty after a failed first publishing and holds the earlier bundle, under its
        // own name, after a failed upgrade.
        EXPECT_EQ(c.published ? std::vector<std::string>{name} : std::vector<std::string>{}, left)
            << c.name;
        if (c.published) {
            EXPECT_EQ(uri, StringKey(Bundle(name), "DOGuestAppURI")) << c.name;
        }
        // The working template must be back both for the publishing below and for the next case,
        // which saves this path again. MakeTemplate doesn't reset it.
        site.templateApp = templateApp;
        ASSERT_TRUE(publish()) << c.name;
        EXPECT_EQ(Bundle(name), lastPath) << c.name;
        EXPECT_EQ("#!/bin/sh\n", ombrix::test::ReadFile(Bundle(name) + "/Contents/MacOS/docker"))
            << c.name;
    }
}

TEST_F(DuiProxyAppPublisherTest, TwoBundlesOfOneURILeaveOne)
{
    const std::string uri = "file:///c:/windows/notepad.exe";
    for (const char *name : {"Old — VM.app", "Older — VM.app"}) {
        dir.write("Windows XP.vmbundle/Applications/" + std::string(name) + "/Contents/Info.plist",
                  Plist({{"DOGuestAppURI", uri}, {"CFBundleName", "Old"}}));
    }
    // Asking for the count makes the cache read both bundles before the publishing, so the checks
    // below also prove that the removed one leaves the cache and not just the disk.
    ASSERT_EQ(2u, cache.proxyAppPathCount());
    auto app = App(uri, "Notepad");
    ASSERT_TRUE(Publish(app.get()));
    // Neither old file name is the one the application should have, so one bundle has to be moved
    // to this name and the other removed.
    std::string chosen = Bundle(std::string("Notepad") + kDash + "Windows XP.app");
    EXPECT_EQ(chosen, lastPath);
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(site.publishFolder)) {
        left.push_back(entry.path().string());
    }
    EXPECT_EQ(std::vector<std::string>{chosen}, left);
    EXPECT_EQ(std::vector<std::string>{chosen}, cache.proxyAppPaths());
    EXPECT_EQ("Notepad", cache.nameForProxyAppAtPath(chosen));
}

// Bundles of the older formats are read as the current one; republishing by URI keeps their
// application name.
TEST_F(DuiProxyAppPublisherTest, OlderFormatsAreUpgraded)
{
    struct Case {
        const char *bundle;
        std::vector<std::pair<std::string, std::string>> keys;
        const char *uri;  // cached; nullptr for none
        const char *name;
    } cases[] = {
        {"v1.app",
         {{"DOGuestExecutablePath", "C:\\Program Files\\App\\app.exe"},
          {"CFBundleName", "App — VM"}},
         "file:///c:/program%20files/app/app.exe",
         "App"},
        {"v1-unix.app",
         {{"DOGuestExecutablePath", "/usr/bin/Gedit"}, {"CFBundleName", "Gedit"}},
         "file:///usr/bin/gedit",
         "Gedit"},
        {"v1-noname.app", {{"DOGuestExecutablePath", "C:\\x.exe"}}, nullptr, nullptr},
        {"v2.app",
         {{"NSPrincipalClass", "NSApplication"},
          {"DOGuestAppURI", "file:///c:/b.exe"},
          {"CFBundleName", "Paint — Windows XP"}},
         "file:///c:/b.exe",
         "Paint"},
        {"v3-nouri.app", {{"CFBundleName", "Lost"}}, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        dir.write(
            "Windows XP.vmbundle/Applications/" + std::string(c.bundle) + "/Contents/Info.plist",
            Plist(c.keys));
    }
    dir.write("Windows XP.vmbundle/Applications/stray.txt", "not a bundle\n");
    for (const Case &c : cases) {
        std::string path = Bundle(c.bundle);
        // For a bundle it doesn't hold, the cache answers with an empty string, for the URI as for
        // the name.
        EXPECT_EQ(c.uri != nullptr ? c.uri : "", cache.guestAppURIForProxyAppAtPath(path))
            << c.bundle;
        EXPECT_EQ(c.name != nullptr ? c.name : "", cache.nameForProxyAppAtPath(path)) << c.bundle;
    }
    // Of five bundles and one stray file, three count: v1, v1-unix and v2.
    EXPECT_EQ(3u, cache.proxyAppPathCount());

    // This publisher gets a URI and no application object, so the name has to come from the cache.
    // The suffix comes from the VM as it is now: the old App — VM becomes App — Windows XP.
    dui::DUIProxyAppPublisher byURI(site, &cache, "file:///c:/program%20files/app/app.exe");
    ASSERT_TRUE(byURI.publishAndLaunch(false, false, nullptr));
    EXPECT_EQ(Bundle(std::string("App") + kDash + "Windows XP.app"), byURI.publishPath());
    EXPECT_EQ("App", StringKey(byURI.publishPath(), "CFBundleName"));
    EXPECT_EQ("3", StringKey(byURI.publishPath(), "DOPublishVersion"));
}

TEST_F(DuiProxyAppPublisherTest, HandlersKeepTheLastAction)
{
    site.publishHandlers = true;
    auto app = App("file:///c:/windows/notepad.exe", "Notepad");
    // The first handler has an upper case extension and two actions, of which the later one,
    // print, has to win. The second shares its MIME type and description, so the two can be
    // merged. The third has no action at all.
    app->SetHandlers({{"TXT",
                       "text/plain",
                       "public.plain-text",
                       "Text Document",
                       {{"run", "file:///x.exe"}, {"print", "file:///y.exe"}}},
                      {"log", "text/plain", "", "Text Document", {{"run", "file:///z.exe"}}},
                      {"none", "", "", "Nothing", {}}},
                     {{"HTTP", "Web", {{"run", "file:///browser.exe"}}}});
    ASSERT_TRUE(Publish(app.get()));
    std::string b = lastPath;
    const std::string files = "/plist/dict/key[.=\"PAFileHandlers\"]/following-sibling::dict[1]";
    // Finds the dictionary that follows the PAFileHandlers key. The queries below go one level
    // deeper in the same way, from an extension's key to its own dictionary of actions.
    EXPECT_EQ("1", Key(b, "count(" + files + "/key[.=\"txt\"]/following-sibling::dict[1]/key)"));
    EXPECT_EQ("file:///y.exe",
              Key(b, "string(" + files +
                         "/key[.=\"txt\"]/following-sibling::dict[1]/key[.=\"print\"]/"
                         "following-sibling::string[1])"));
    EXPECT_EQ("0", Key(b, "count(" + files + "/key[.=\"none\"])"));
    const std::string docs =
        "/plist/dict/key[.=\"CFBundleDocumentTypes\"]/following-sibling::array[1]";
    // One entry for two handlers: txt and log have the same description and are joined under it,
    // with their common MIME type listed once. The handler without actions adds no entry.
    EXPECT_EQ("1", Key(b, "count(" + docs + "/dict)"));
    const std::string extensions =
        docs + "/dict/key[.=\"CFBundleTypeExtensions\"]/following-sibling::array[1]";
    EXPECT_EQ("2", Key(b, "count(" + extensions + "/string)"));
    EXPECT_EQ("txt", Key(b, "string(" + extensions + "/string[1])"));
    EXPECT_EQ("log", Key(b, "string(" + extensions + "/string[2])"));
    EXPECT_EQ("1", Key(b, "count(" + docs +
                              "/dict/key[.=\"CFBundleTypeMIMETypes\"]/following-sibling::array[1]/"
                              "string)"));
    EXPECT_EQ("http", Key(b,
                          "string(/plist/dict/key[.=\"CFBundleURLTypes\"]/following-sibling::"
                          "array[1]/dict/key[.=\"CFBundleURLSchemes\"]/following-sibling::"
                          "array[1]/string)"));

    std::string id = StringKey(b, "CFBundleIdentifier");
    // For txt just the print action was kept, so opening such a file goes to the application
    // itself. The log handler still has its run action and leads to z.exe. An identifier that
    // belongs to no bundle gives an empty string.
    EXPECT_EQ("file:///c:/windows/notepad.exe",
              cache.targetURIForProxyAppWithBundleIdentifier(id, "", "txt"));
    EXPECT_EQ("file:///z.exe", cache.targetURIForProxyAppWithBundleIdentifier(id, "", "log"));
    EXPECT_EQ("file:///browser.exe",
              cache.targetURIForProxyAppWithBundleIdentifier(id, "http", ""));
    EXPECT_EQ("", cache.targetURIForProxyAppWithBundleIdentifier(id + "9", "", "txt"));

    // Handler publishing off drops them from the next Info.plist.
    site.publishHandlers = false;
    // The name and URI are the same, so the bundle stays at the path in b and its Info.plist is
    // rewritten there without the handler keys.
    ASSERT_TRUE(Publish(app.get()));
    EXPECT_EQ("", KindOfKey(b, "PAFileHandlers"));
    EXPECT_EQ("", KindOfKey(b, "CFBundleURLTypes"));
}

// In a shared location only the data files are shared: code and folders stay 0755.
TEST_F(DuiProxyAppPublisherTest, SharedConfigurationSharesOnlyData)
{
    // The configuration file's mode is what marks the location as shared: the publisher takes it
    // from the file at configPath, so it must be set before publishing.
    ASSERT_EQ(0, chmod(site.configPath.c_str(), 0666));
    // Two by two pixels at 4 bytes each make the 16 bytes given. With an icon present the bundle
    // gets the icon files checked below.
    cui::GuestApp::Icon icon{2, 2, 16, std::vector<uint8>(16, 0x80)};
    auto app = App("file:///c:/windows/notepad.exe", "Notepad", {icon});
    ASSERT_TRUE(Publish(app.get()));
    std::string b = lastPath;
    EXPECT_EQ(0666u, ModeOf(b + "/Contents/Info.plist"));
    EXPECT_EQ(0755u, ModeOf(b + "/Contents/MacOS/docker"));
    EXPECT_EQ(0755u, ModeOf(b + "/Contents/MacOS"));
    // The mask 022 selects the write bits of group and others: 0755 & 022 is 0, while 0666 & 022
    // is 022.
    EXPECT_EQ(0u, ModeOf(b) & 022);
    EXPECT_EQ(0u, ModeOf(b + "/Contents/Resources/strings.txt") & 022);
    EXPECT_EQ(0666u, ModeOf(b + "/Contents/Resources/app.icns"));
    EXPECT_EQ("icns", ombrix::test::ReadFile(b + "/Contents/Resources/document.icns").substr(0, 4));
}

// Hostile application names stay inside the publish folder.
TEST_F(DuiProxyAppPublisherTest, HostileNamesStayInTheFolder)
{
    // The names climb out of the folder, name its parent, carry control characters and a line
    // break, exceed the usual 255 byte limit for a file name, and give an absolute path. Used as
    // it is, the first would lead from Applications to the temporary folder itself, which is why
    // that folder is listed below.
    const std::string names[] = {"../../evil", "..", "a\x01\x1b[2J\nb", std::string(1000, 'n'),
                                 "/etc/passwd"};
    int i = 0;
    for (const std::string &name : names) {
        auto app = App("file:///c:/" + std::to_string(i++) + ".exe", name);
        // A name may be refused. The rule is that a publishing which succeeds has written directly
        // into the publish folder.
        if (Publish(app.get())) {
            EXPECT_EQ(site.publishFolder, fs::path(lastPath).parent_path().string()) << name;
        }
    }
    std::vector<std::string> top;
    for (const auto &entry : fs::directory_iterator(dir.path())) {
        top.push_back(entry.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    std::vector<std::string> expected = {"Windows XP.vmbundle", "template.app"};
    // The template Info.plist files lie here too, so they are taken from the listing instead of
    // being spelled out. Anything else unexpected makes the two lists differ. Both are sorted
    // because a directory is listed in no fixed order.
    for (const auto &entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".plist") {
            expected.push_back(entry.path().filename().string());
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, top);
    std::vector<std::string> inBundle;
    for (const auto &entry : fs::directory_iterator(dir.file("Windows XP.vmbundle"))) {
        inBundle.push_back(entry.path().filename().string());
    }
    std::sort(inBundle.begin(), inBundle.end());
    EXPECT_EQ((std::vector<std::string>{"Applications", "Windows XP.rux"}), inBundle);
}

// Running publishes for launching (a user interface unless it is the default application),
// launches once, and files the application among the frequently used ones.
TEST_F(DuiProxyAppPublisherTest, RunPublishesAndLaunches)
{
    std::vector<std::string> frequent;
    dui::DUIProxyAppMgr mgr([this] { return site; }, nullptr);
    mgr.addFrequentlyUsedApp = [&](const std::string &uri) { frequent.push_back(uri); };
    // The last column is the running total after the case. It stays 1 after the default
    // application, which therefore isn't filed among the frequent ones. LSUIElement is true for an
    // application that has no Dock icon, so false is the visible one.
    struct Case {
        const char *uri;
        const char *name;
        const char *uiElement;
        size_t frequent;
    } cases[] = {
        {"file:///c:/windows/notepad.exe", "Notepad", "false", 1},
        {"x-ombrix-guestapp://default", ".Ombrix Default Seamwork Application", "true", 1},
    };
    for (const Case &c : cases) {
        auto app = App(c.uri, c.name);
        VMProcess *process = nullptr;
        ASSERT_TRUE(mgr.runProxyAppForGuestApp(app.get(), c.uri, false, &process)) << c.uri;
        // The run hands back a reference that the caller must release.
        NSRelease(process);
        std::string bundle = Bundle(dui::proxyApp::BundleName(c.name, 1, site.name));
        EXPECT_EQ(c.uiElement, KindOfKey(bundle, "LSUIElement")) << c.uri;
        EXPECT_EQ(1, LaunchServices_LaunchCount(bundle.c_str())) << c.uri;
        EXPECT_EQ(c.frequent, frequent.size()) << c.uri;
    }
    // Publishing alone afterwards hides it again.
    auto app = App("file:///c:/windows/notepad.exe", "Notepad");
    ASSERT_TRUE(mgr.publishProxyAppForGuestApp(app.get()));
    EXPECT_EQ("true",
              KindOfKey(Bundle(std::string("Notepad") + kDash + "Windows XP.app"), "LSUIElement"));
}

// With the Docker program in the template: the launch starts it with the bundle's identity,
// and the quit from the main application ends it.
TEST_F(DuiProxyAppPublisherTest, TheDockerStartsAndQuits)
{
    std::string bundleName = std::string("Notepad") + kDash + "Windows XP";
    // The host's launch services start Contents/MacOS/<bundle name>.
    std::string program = dir.file("template.app/Contents/MacOS/" + bundleName);
    // The real program is copied under the bundle's name, dash included, beside the docker script
    // of the fixture. The copy gets its execute bits explicitly.
    fs::copy_file(OMBRIX_DOCKER, program);
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    dui::DUIProxyAppMgr mgr([this] { return site; }, nullptr);
    auto app = App("file:///c:/windows/notepad.exe", "Notepad");
    VMProcess *process = nullptr;
    ASSERT_TRUE(
        mgr.runProxyAppForGuestApp(app.get(), "file:///c:/windows/notepad.exe", false, &process));
    ASSERT_NE(nullptr, process);
    // Ties the process to the application, so that terminating by application below has a process
    // to reach. The tie is cut again before the reference is released at the end.
    app->GetPeer()->setProxyAppProcess(process);
    const std::string log = Bundle(bundleName + ".app") + "/Contents/Records/log";
    // Looks into the Docker's log up to 200 times, 50 ms apart, so it gives up after about 10
    // seconds. The Docker writes as a process of its own, so its lines can come at any time after
    // the launch.
    auto waitFor = [&](const std::string &text) {
        for (int i = 0; i < 200; i++) {
            if (ombrix::test::ReadFile(log).find(text) != std::string::npos) {
                return true;
            }
            usleep(50000);
        }
        return false;
    };
    // The Docker writes the VM's identifier and the application's URI, so this line shows that it
    // found the identity of the bundle it was started from.
    EXPECT_TRUE(waitFor(" 56 4d 12 file:///c:/windows/notepad.exe\n"));
    EXPECT_TRUE(mgr.isProxyAppWithGuestAppURIRunning("file:///c:/windows/notepad.exe"));
    mgr.terminateProxyAppForGuestApp(app.get());
    EXPECT_TRUE(waitFor("quit QfMA"));
    // The log line is written before the process is gone, so its end is awaited separately.
    for (int i = 0; i < 200 && process->isValid(); i++) {
        usleep(50000);
    }
    EXPECT_FALSE(process->isValid());
    app->GetPeer()->setProxyAppProcess(nullptr);
    NSRelease(process);
}

// Ending the VM's Dockers ends the processes this VM launched, and only those: a second VM
// of the same identifier keeps its Docker, and a process of the user that registered a
// bundle identifier of the VM's prefix is left alone.
TEST_F(DuiProxyAppPublisherTest, EndingTheDockersEndsOnlyTheProcessesTheVMLaunched)
{
    // The shell replaces itself with sleep through exec, so the launched process is the one that
    // runs for 10 minutes, and ending it leaves no child behind.
    std::string program = dir.write("template.app/Contents/MacOS/" + std::string("Notepad") +
                                        kDash + "Windows XP",
                                    "#!/bin/sh\nexec sleep 600\n");
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    // The copy keeps the UUID and the name, so both VMs produce the same bundle identifiers. The
    // configuration path and the publish folder are all that tell them apart.
    dui::ProxyAppVM twin = site;
    twin.configPath = dir.write("Copy.vmbundle/Windows XP.rux", "config.version = \"8\"\n");
    twin.publishFolder = dir.file("Copy.vmbundle/Applications");
    dui::DUIProxyAppMgr mgr([this] { return site; }, nullptr);
    dui::DUIProxyAppMgr twinMgr([&twin] { return twin; }, nullptr);
    const char uri[] = "file:///c:/windows/notepad.exe";
    auto app = App(uri, "Notepad");
    VMProcess *mine = nullptr;
    VMProcess *theTwins = nullptr;
    ASSERT_TRUE(mgr.runProxyAppForGuestApp(app.get(), uri, false, &mine));
    ASSERT_TRUE(twinMgr.runProxyAppForGuestApp(app.get(), uri, false, &theTwins));
    // The holders take over the references from the two runs, so they are released even when an
    // assertion below ends the test early.
    NSHolder<VMProcess> a = NSHolder<VMProcess>::Adopt(mine);
    NSHolder<VMProcess> b = NSHolder<VMProcess>::Adopt(theTwins);
    ASSERT_FALSE(a->isEqual(b.get()));
    // A process of the user that claims an identifier of the VM's prefix.
    pid_t stranger = fork();
    // If sleep can't be started, the child must leave through _exit; returning would run the rest
    // of the tests a second time in the copy.
    if (stranger == 0) {
        execlp("sleep", "sleep", "600", (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(stranger, 0);
    // By its identifier alone the stranger looks like a Docker of this VM. Ending processes by
    // that prefix would take it too.
    const std::string claimed = dui::proxyApp::VMPrefix(site.vmUUID) + ".1";
    ASSERT_EQ(noErr, Carbon_RegisterApplication(stranger, claimed.c_str(), "/nowhere/Stranger.app",
                                                false, false));
    ASSERT_TRUE(a->isValid() && b->isValid());

    mgr.terminateVMProxyApps();
    for (int i = 0; i < 200 && a->isValid(); i++) {
        usleep(50000);
    }
    EXPECT_FALSE(a->isValid()) << "the VM's own Docker outlived the end";
    // Checked after the VM's own Docker has gone, not right after the call, so the request to end
    // has had time to work.
    EXPECT_TRUE(b->isValid()) << "the other VM's Docker was ended";

    twinMgr.terminateVMProxyApps();
    for (int i = 0; i < 200 && b->isValid(); i++) {
        usleep(50000);
    }
    EXPECT_FALSE(b->isValid());
    // Left alone, the stranger ends by the signal this test sends it, not by a kill before.
    ASSERT_EQ(0, kill(stranger, SIGTERM));
    int status = 0;
    // A signal can still be sent to a child that has ended but hasn't been waited for, so the kill
    // above proves nothing by itself. The wait status decides: an ordinary exit or a different
    // signal fails the test. Waiting also clears the child away.
    ASSERT_EQ(stranger, waitpid(stranger, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "a process the VM did not start was ended";
}

TEST_F(DuiProxyAppPublisherTest, MissingTemplateFailsOnceWithOneDialog)
{
    site.templateInfoPlist = dir.file("no-such.plist");
    ombrix::test::TestDlgMgr dialogs;
    dui::DUIProxyAppMgr mgr([this] { return site; }, [&] { return &dialogs; });
    auto a = App("file:///a.exe", "A");
    auto b = App("file:///b.exe", "B");
    EXPECT_FALSE(mgr.publishProxyAppForGuestApp(a.get()));
    EXPECT_FALSE(mgr.publishProxyAppForGuestApp(b.get()));
    // Both publishings fail for the same reason, and the user is told once, not once for each
    // application.
    EXPECT_EQ(1u, dialogs.Count("error"));
    // The failure comes before the publish folder is made, so nothing is left on disk.
    EXPECT_FALSE(fs::exists(site.publishFolder));
}

TEST_F(DuiProxyAppPublisherTest, UpgradingFourReportsEachQuarter)
{
    for (int i = 0; i < 4; i++) {
        // Bundles of the oldest form, with a path for the program and the VM's name inside the
        // bundle name. The upgrade has to derive the URI and cut the name, so App0 — Windows XP
        // becomes App0.
        dir.write(
            "Windows XP.vmbundle/Applications/App" + std::to_string(i) + ".app/Contents/Info.plist",
            Plist({{"DOGuestExecutablePath", "C:\\app" + std::to_string(i) + ".exe"},
                   {"CFBundleName", "App" + std::to_string(i) + " — Windows XP"}}));
    }
    ombrix::test::TestDlgMgr dialogs;
    dui::DUIProxyAppMgr mgr([this] { return site; }, [&] { return &dialogs; });
    mgr.upgradeAllProxyAppsModalForWindow(&dialogs);
    ASSERT_EQ(1u, dialogs.Count("progress"));
    // One report after each bundle: with four of them, each adds 100 / 4 = 25 percent, and the
    // last one reaches 100.
    EXPECT_EQ((std::vector<int>{25, 50, 75, 100}), dialogs.dialog(0).percents);
    EXPECT_EQ("Upgrading 4 applications.", std::string(dialogs.dialog(0).text.c_str()));
    EXPECT_EQ(0u, dialogs.Count("error"));
    for (int i = 0; i < 4; i++) {
        std::string b = Bundle("App" + std::to_string(i) + kDash + "Windows XP.app");
        EXPECT_EQ("file:///c:/app" + std::to_string(i) + ".exe", StringKey(b, "DOGuestAppURI"));
        EXPECT_EQ("3", StringKey(b, "DOPublishVersion"));
        EXPECT_EQ("App" + std::to_string(i), StringKey(b, "CFBundleName"));
    }
    // Upgrading again keeps every name.
    mgr.upgradeAllProxyAppsModalForWindow(&dialogs);
    EXPECT_TRUE(fs::exists(Bundle(std::string("App0") + kDash + "Windows XP.app")));
    EXPECT_EQ(4u, mgr.proxyAppCache()->proxyAppPathCount());
}

}  // namespace

namespace {

// What the receiver noted of the events it got. The flag starts as false, so an event without the
// parameter is told from one that carries it.
struct QuitSeen {
    int events = 0;
    uint32 eventClass = 0, eventID = 0;
    bool fromMainApp = false;
};

// Receives the event in place of an application; data is the QuitSeen given to
// AppleEvents_SetReceiver. The flag sits two levels deep, so the property record is fetched first
// and the Boolean is read from it. If either step fails, fromMainApp keeps its value.
OSStatus SeeQuit(const AppleEventsReceived *event, const AppleEvent *desc, void *data)
{
    auto *seen = static_cast<QuitSeen *>(data);
    seen->events++;
    seen->eventClass = event->eventClass;
    seen->eventID = event->eventID;
    // Starts as a null descriptor, so that disposing of it below is valid even when the record
    // wasn't found.
    AEDesc record = {typeNull, nullptr};
    Boolean flag = false;
    DescType type = 0;
    Size size = 0;
    if (AEGetParamDesc(desc, keyAEPropData, typeAERecord, &record) == noErr &&
        AEGetParamPtr(&record, AE_FOUR_CHAR('Q', 'f', 'M', 'A'), typeBoolean, &type, &flag,
                      sizeof flag, &size) == noErr) {
        seen->fromMainApp = flag;
    }
    AEDisposeDesc(&record);
    return noErr;
}

// The quit a proxy process gets: the core quit event, its 'prdt' record holding 'QfMA' true.
TEST(DuiProxyAppMgrTest, QuitCarriesFromMainApp)
{
    NSAutoreleasePool pool;
    QuitSeen seen;
    AppleEvents_SetReceiver(SeeQuit, &seen);
    // The test sends the quit to its own process, where the receiver takes it. The count is read
    // right after the call, so the event has to arrive before the call returns.
    bool sent = dui::DUIProxyAppMgr::sendQuitEventToProcess(VMProcess::currentProcess());
    // The receiver holds a pointer to a local variable, so it is removed before that variable goes
    // out of scope.
    AppleEvents_SetReceiver(nullptr, nullptr);
    EXPECT_TRUE(sent);
    EXPECT_EQ(1, seen.events);
    EXPECT_EQ((uint32)kCoreEventClass, seen.eventClass);
    EXPECT_EQ((uint32)kAEQuitApplication, seen.eventID);
    EXPECT_TRUE(seen.fromMainApp);
}

}  // namespace
