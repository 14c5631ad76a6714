// The interface's value transformers and the functions of the default VM folder, on real
// folders below a private home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appKitView.h"
#include "cfLocale.h"
#include "duiValueTransformers.h"
#include "duiVMFolder.h"
#include "foundationText.h"
#include "testSupport.h"

using ns::String;

namespace {

// Uses lstat, so a symbolic link counts as existing even when its target is gone, and the answer
// is about the name itself.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class DuiVMFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        resources = home.dir().path() + "/App/Resources";
        home.dir().write("App/Resources/Help.html", "<p>help</p>");
        home.dir().write("App/Resources/Virtual Machines.localized/.localized/de.strings", "x");
        mkdir((home.path() + "/Documents").c_str(), 0755);
        // This path is process-wide: TearDown sets it back to null, or a later case would look
        // into a home that has been removed.
        CFBundleSetMainBundleResourcesForTesting(resources.c_str());
        DUIRegisterValueTransformers();
    }
    void TearDown() override { CFBundleSetMainBundleResourcesForTesting(nullptr); }

    ombrix::test::SandboxHome home;
    std::string resources;
    // Declared last, so it is destroyed first: autoreleased objects go before the strings and the
    // home they were made from.
    NSAutoreleasePool pool;
};

TEST_F(DuiVMFolderTest, TransformersAnswerByTheirTable)
{
    NSValueTransformer *path =
        NSValueTransformer::valueTransformerForName("DUIPathFromMainBundleResourceName");
    NSValueTransformer *color =
        NSValueTransformer::valueTransformerForName("NSColorFromEnabledState");
    ASSERT_NE(nullptr, path);
    ASSERT_NE(nullptr, color);
    EXPECT_FALSE(path->allowsReverseTransformation());
    EXPECT_FALSE(color->allowsReverseTransformation());
    EXPECT_EQ(&NSString::Class(), &path->transformedValueClass());
    EXPECT_EQ(&NSColor::Class(), &color->transformedValueClass());

    // The path transformer answers nil for a resource that isn't there. The colour transformer
    // goes by the number's truth, so 7 counts as enabled like true, and nil counts as disabled
    // like false.
    const struct {
        NSValueTransformer *transformer;
        id value;
        id expected;
    } cases[] = {
        {path, String("Help.html"), String(resources + "/Help.html")},
        {path, String("Missing.html"), nullptr},
        {path, nullptr, nullptr},
        {color, NSNumber::numberWithBool(true), NSColor::controlTextColor()},
        {color, NSNumber::numberWithInt(7), NSColor::controlTextColor()},
        {color, NSNumber::numberWithBool(false), NSColor::disabledControlTextColor()},
        {color, nullptr, NSColor::disabledControlTextColor()},
    };
    for (const auto &c : cases) {
        id result = c.transformer->transformedValue(c.value);
        // A nil expectation needs its own branch, since isEqual can't be called on a null object.
        if (c.expected == nullptr) {
            EXPECT_EQ(nullptr, result) << (c.value ? c.value->description() : "nil");
        } else {
            ASSERT_NE(nullptr, result) << (c.value ? c.value->description() : "nil");
            EXPECT_TRUE(c.expected->isEqual(result)) << result->description();
        }
    }
    // Stricter than the table, which asks for equal colours: here the very same shared colour
    // object must come back.
    EXPECT_EQ(NSColor::disabledControlTextColor(), color->transformedValue(nullptr));
}

TEST_F(DuiVMFolderTest, AFolderIsRemovedOnlyWhenItHoldsNothingButLocalizedEntries)
{
    // Entries count by the prefix ".localized", so ".localizedExtra" doesn't keep a folder.
    // Another hidden file such as .DS_Store does, as does a VM lying beside the localized entry.
    const struct {
        const char *name;
        std::vector<std::string> files;
        bool removed;
    } cases[] = {
        {"empty", {}, true},
        {"onlyLocalized", {".localized/de.strings", ".localizedExtra"}, true},
        {"withVM", {".localized/de.strings", "vm1/vm1.rux"}, false},
        {"withHidden", {".DS_Store"}, false},
    };
    for (const auto &c : cases) {
        std::string dir = home.path() + "/" + c.name;
        // Made explicitly because the "empty" case writes no file that would bring the folder into
        // being.
        mkdir(dir.c_str(), 0755);
        for (const std::string &file : c.files) {
            home.dir().write(std::string(c.name) + "/" + file, "x");
        }
        DUIRemoveDirectoryIfOnlyLocalized(String(dir));
        EXPECT_EQ(!c.removed, Exists(dir)) << c.name;
    }
    // A missing folder and a null path must simply return; getting past these two calls is the
    // whole check.
    DUIRemoveDirectoryIfOnlyLocalized(String(home.path() + "/none"));
    DUIRemoveDirectoryIfOnlyLocalized(nullptr);
}

TEST_F(DuiVMFolderTest, RemovingAFolderNeverFollowsItsLinks)
{
    std::string keep = home.dir().write("elsewhere/keep.rux", "x");
    std::string dir = home.path() + "/linked";
    mkdir(dir.c_str(), 0755);
    // The link bears a name that allows removal. The link itself has to go, while a delete that
    // walked through it would take keep.rux along.
    ASSERT_EQ(0, symlink((home.path() + "/elsewhere").c_str(), (dir + "/.localized").c_str()));
    DUIRemoveDirectoryIfOnlyLocalized(String(dir));
    EXPECT_FALSE(Exists(dir));
    EXPECT_TRUE(Exists(keep));
}

TEST_F(DuiVMFolderTest, TheDefaultFolderGetsTheTemplateByItsDisplayName)
{
    NSString *defaultFolder = DUIDefaultVMFolderPath();
    ASSERT_NE(nullptr, defaultFolder);
    EXPECT_EQ(home.path() + "/Documents/Virtual Machines.localized", defaultFolder->UTF8String());

    // The path goes in without the ".localized" suffix and is rewritten through the pointer; the
    // true result says that a folder was made.
    NSString *path = String(home.path() + "/Documents/Virtual Machines");
    EXPECT_TRUE(DUIEnsureLocalizedVMDirectory(&path));
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(defaultFolder->UTF8String(), path->UTF8String());
    EXPECT_TRUE(Exists(defaultFolder->UTF8String() + "/.localized/de.strings"));
    EXPECT_FALSE(Exists(home.path() + "/Documents/Virtual Machines"));
}

TEST_F(DuiVMFolderTest, AnExistingFolderIsLeftAloneButItsPathIsHandedBack)
{
    std::string existing = home.dir().write("Documents/Virtual Machines.localized/vm/a.rux", "x");
    NSString *path = String(home.path() + "/Documents/Virtual Machines");
    // False means nothing was made, yet the path still gains its suffix. The absent .localized
    // entry below shows that the template wasn't copied over the user's folder.
    EXPECT_FALSE(DUIEnsureLocalizedVMDirectory(&path));
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(home.path() + "/Documents/Virtual Machines.localized", path->UTF8String());
    EXPECT_FALSE(Exists(home.path() + "/Documents/Virtual Machines.localized/.localized"));
    EXPECT_TRUE(Exists(existing));
}

// A folder that does not exist yet is no place to use: the default folder is, made from the
// template; an existing folder is used as it is.
TEST_F(DuiVMFolderTest, AMissingFolderGivesWayToTheDefaultAndAnExistingOneStays)
{
    NSString *path = String(home.path() + "/MyVMs");
    EXPECT_TRUE(DUIEnsureLocalizedVMDirectory(&path));
    EXPECT_EQ(home.path() + "/Documents/Virtual Machines.localized", path->UTF8String());
    EXPECT_TRUE(Exists(path->UTF8String() + "/.localized/de.strings"));
    EXPECT_FALSE(Exists(home.path() + "/MyVMs"));

    mkdir((home.path() + "/Mine").c_str(), 0755);
    NSString *mine = String(home.path() + "/Mine");
    EXPECT_FALSE(DUIEnsureLocalizedVMDirectory(&mine));
    EXPECT_EQ(home.path() + "/Mine", mine->UTF8String());
    EXPECT_FALSE(Exists(home.path() + "/Mine/.localized"));
}

TEST_F(DuiVMFolderTest, WithoutTheTemplateTheDefaultFolderIsNotMade)
{
    // Points the bundle at a directory that was never created, so no template can be found; the
    // call must then return false without leaving an empty folder behind.
    CFBundleSetMainBundleResourcesForTesting((home.path() + "/Empty").c_str());
    NSString *path = DUIDefaultVMFolderPath();
    EXPECT_FALSE(DUIEnsureLocalizedVMDirectory(&path));
    EXPECT_FALSE(Exists(path->UTF8String()));
}

}  // namespace
