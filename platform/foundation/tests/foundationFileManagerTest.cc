// Files by path, the main bundle's resources and the user defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfLocale.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "testSupport.h"

using ns::String;

namespace {

// lstat looks at the entry itself, so a link counts as present even when its target is gone.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A trailing slash does not hide the suffix, and a name that is nothing but the suffix is kept,
// since dropping it would leave no name to show.
TEST(FoundationFileManagerTest, DisplayNamesDropTheLocalizedSuffix)
{
    NSAutoreleasePool pool;
    const struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"/a/Virtual Machines.localized", "Virtual Machines"},
        {"/a/Virtual Machines.localized/", "Virtual Machines"},
        {"/a/b.rux", "b.rux"},
        {"/a/.localized", ".localized"},
        {"plain", "plain"},
    };
    NSFileManager *files = NSFileManager::defaultManager();
    for (const auto &c : cases) {
        EXPECT_EQ(c.name, files->displayNameAtPath(String(c.path))->UTF8String()) << c.path;
    }
    EXPECT_EQ(nullptr, files->displayNameAtPath(nullptr));
}

TEST(FoundationFileManagerTest, RemovalTakesLinksNotWhatTheyName)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    std::string kept = dir.write("target/file", "x");
    dir.write("tree/sub/file", "x");
    // The link leads out of the tree to a folder with a file in it. A removal that followed it
    // would delete that file, which the check of kept below would show.
    ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file("tree/sub/link").c_str()));
    NSFileManager *files = NSFileManager::defaultManager();
    NSArray *entries = files->directoryContentsAtPath(String(dir.file("tree/sub")));
    ASSERT_NE(nullptr, entries);
    // Stops the test before the indexing below if the count is wrong; "." and ".." are not among
    // the entries.
    ASSERT_EQ(2, entries->count());
    // Checked by position, so the listing has to come in name order, which readdir does not
    // promise.
    EXPECT_EQ("file", entries->objectAtIndex(0)->description());
    EXPECT_EQ("link", entries->objectAtIndex(1)->description());
    EXPECT_TRUE(files->removeFileAtPath(String(dir.file("tree")), nullptr));
    EXPECT_FALSE(Exists(dir.file("tree")));
    EXPECT_TRUE(Exists(kept));
    // Removing what is no longer there is a failure, and listing it gives null instead of an empty
    // array.
    EXPECT_FALSE(files->removeFileAtPath(String(dir.file("tree")), nullptr));
    EXPECT_EQ(nullptr, files->directoryContentsAtPath(String(dir.file("tree"))));
    EXPECT_TRUE(files->createDirectoryAtPath(String(dir.file("made")), nullptr));
    // A folder that already exists is refused, and missing parents are not created.
    EXPECT_FALSE(files->createDirectoryAtPath(String(dir.file("made")), nullptr));
    EXPECT_FALSE(files->createDirectoryAtPath(String(dir.file("no/parent")), nullptr));
}

TEST(FoundationFileManagerTest, ExistenceTellsFoldersAndLinksToThem)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    dir.write("folder/file", "x");
    ASSERT_EQ(0, symlink(dir.file("folder").c_str(), dir.file("toFolder").c_str()));
    ASSERT_EQ(0, symlink(dir.file("folder/file").c_str(), dir.file("toFile").c_str()));
    ASSERT_EQ(0, symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()));
    // The folder flag follows links, so toFolder counts as a directory. A dangling link still
    // exists but is no directory, and a path that goes on below a plain file does not exist.
    const struct {
        const char *rel;
        bool exists;
        bool isDirectory;
    } cases[] = {
        {"folder", true, true},        {"folder/file", true, false}, {"toFolder", true, true},
        {"toFile", true, false},       {"dangling", true, false},    {"missing", false, false},
        {"folder/file/x", false, false},
    };
    NSFileManager *files = NSFileManager::defaultManager();
    for (const auto &c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the case.
        bool isDirectory = !c.isDirectory;
        EXPECT_EQ(c.exists, files->fileExistsAtPath(String(dir.file(c.rel)), &isDirectory))
            << c.rel;
        EXPECT_EQ(c.isDirectory, isDirectory) << c.rel;
    }
    // Even for a null path the flag is written: it goes in as true and has to come out false.
    bool isDirectory = true;
    EXPECT_FALSE(files->fileExistsAtPath(nullptr, &isDirectory));
    EXPECT_FALSE(isDirectory);
}

TEST(FoundationFileManagerTest, ResourcesOfTheMainBundle)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir resources;
    resources.write("Help.html", "x");
    resources.write("Virtual Machines.localized/.localized/de.strings", "x");
    // This setting belongs to the whole process, so it is reset at the end of the test. The checks
    // in between are EXPECTs, which do not return early and skip that reset.
    CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
    // The type is joined to the name with a dot, and a null type means the name is already
    // complete. Folders are found as well as files. An empty name finds nothing, not the resources
    // folder itself.
    const struct {
        const char *name;
        const char *type;
        std::string expected;
    } cases[] = {
        {"Help.html", nullptr, resources.file("Help.html")},
        {"Help", "html", resources.file("Help.html")},
        {"Virtual Machines", "localized", resources.file("Virtual Machines.localized")},
        {"Missing", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const auto &c : cases) {
        NSString *path = NSBundle::mainBundle()->pathForResource(
            String(c.name), c.type != nullptr ? String(c.type) : nullptr);
        // A null path is compared as "", which stands for not found in the table.
        EXPECT_EQ(c.expected, path != nullptr ? path->UTF8String() : "") << c.name;
    }
    EXPECT_EQ(nullptr, NSBundle::mainBundle()->pathForResource(nullptr, nullptr));
    CFBundleSetMainBundleResourcesForTesting(nullptr);
}

TEST(FoundationUserDefaultsTest, ValuesAreStoredAndRemoved)
{
    NSAutoreleasePool pool;
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults->setObject(String("/vms/a.rux"), "TestKey"));
    ASSERT_NE(nullptr, defaults->objectForKey("TestKey"));
    EXPECT_EQ("/vms/a.rux", defaults->objectForKey("TestKey")->description());
    // A bare NSObject is not a value the defaults can store. The refusal must leave the earlier
    // value in place, which is read again below.
    auto *plain = new NSObject;
    EXPECT_FALSE(defaults->setObject(plain, "TestKey"));
    // The object came from new and was never handed to the pool, so the test gives up its own
    // reference.
    plain->release();
    EXPECT_EQ("/vms/a.rux", defaults->objectForKey("TestKey")->description());
    // Also clears the key, so that no value of this test is left in the defaults for a later one.
    EXPECT_TRUE(defaults->removeObjectForKey("TestKey"));
    EXPECT_EQ(nullptr, defaults->objectForKey("TestKey"));
}

}  // namespace
