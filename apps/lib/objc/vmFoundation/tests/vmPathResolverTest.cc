// Display names of path lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vmPathResolver.h"

namespace {

NSArray *Paths(const std::vector<const char *> &paths)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const char *p : paths) {
        array->addObject(NSString::stringWithUTF8String(p));
    }
    return array;
}

std::string Shown(NSDictionary *names, const char *path)
{
    id shown = names->objectForKey(path);
    return shown != nullptr ? shown->description() : "(none)";
}

TEST(VMPathResolverTest, PathsShowAsManyFoldersAsSetThemApart)
{
    NSAutoreleasePool pool;
    const struct {
        std::vector<const char *> paths;
        const char *path;
        const char *shown;
    } cases[] = {
        {{"/a/x/disk.vmdk", "/b/x/disk.vmdk"}, "/a/x/disk.vmdk", "x \u2014 disk.vmdk \u25B6 a"},
        {{"/a/x/disk.vmdk", "/b/x/disk.vmdk"}, "/b/x/disk.vmdk", "x \u2014 disk.vmdk \u25B6 b"},
        {{"/a/one.vmdk", "/a/two.vmdk"}, "/a/two.vmdk", "two.vmdk"},
        {{"/p/disk.vmdk", "/q/disk.vmdk"}, "/q/disk.vmdk", "q \u2014 disk.vmdk"},
        {{"/Users/u/Win.localized/disk"}, "/Users/u/Win.localized/disk", "disk"},
        {{"/v/Win.localized", "/w/Win"}, "/v/Win.localized", "v \u2014 Win"},
    };
    for (const auto &c : cases) {
        NSDictionary *names = VMDisplayNamesForPaths(Paths(c.paths), true);
        EXPECT_EQ(c.shown, Shown(names, c.path)) << c.path;
    }
}

TEST(VMPathResolverTest, APathListedTwiceIsShownOnceAndAsComponentsOnRequest)
{
    NSAutoreleasePool pool;
    NSDictionary *names = VMDisplayNamesForPaths(Paths({"/a/x/d", "/a/x/d", "/b/x/d"}), false);
    EXPECT_EQ(2, names->count());
    auto *components = static_cast<NSArray *>(names->objectForKey("/a/x/d"));
    ASSERT_NE(nullptr, components);
    ASSERT_EQ(3, components->count());
    EXPECT_EQ("d", components->objectAtIndex(0)->description());
    EXPECT_EQ("x", components->objectAtIndex(1)->description());
    EXPECT_EQ("a", components->objectAtIndex(2)->description());
    EXPECT_EQ(0, VMDisplayNamesForPaths(Paths({}), true)->count());
    EXPECT_EQ(0, VMDisplayNamesForPaths(nullptr, true)->count());
}

// Spellings of one place never separate; the walk ends at the top of each.
TEST(VMPathResolverTest, SpellingsOfOnePlaceEndAtTheTop)
{
    NSAutoreleasePool pool;
    const std::vector<std::vector<const char *>> cases = {
        {"a/b", "a//b"},
        {"/a/b", "/a//b/", "//a/b"},
        {"/", "//"},
        {"", "."},
    };
    for (const auto &paths : cases) {
        NSDictionary *names = VMDisplayNamesForPaths(Paths(paths), true);
        EXPECT_EQ((CFIndex)paths.size(), names->count()) << paths[0];
    }
    NSDictionary *names = VMDisplayNamesForPaths(Paths({"a/b", "a//b"}), true);
    EXPECT_EQ(Shown(names, "a/b"), Shown(names, "a//b"));
}

TEST(VMPathResolverTest, ResolversAreEqualByPath)
{
    NSAutoreleasePool pool;
    auto make = [](const char *p) {
        return NSHolder<VMPathResolver>::Adopt(
            (new VMPathResolver)->initWithPath(NSString::stringWithUTF8String(p)));
    };
    auto a = make("/x/y"), b = make("/x/y"), c = make("/x/z");
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(c.get()));
    EXPECT_EQ(-1, a->compareByLastPathComponent(c.get()));
    EXPECT_TRUE(a->deleteLastPathComponent());
    EXPECT_EQ("/x", a->testPath()->UTF8String());
    EXPECT_TRUE(a->deleteLastPathComponent());
    EXPECT_EQ("/", a->testPath()->UTF8String());
    EXPECT_FALSE(a->deleteLastPathComponent());
    a->appendLastPathComponent();
    EXPECT_EQ("path:/x/y testPath:/ components:\"\"", a->description());
}

}  // namespace
