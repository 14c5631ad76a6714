// The path to use for a localised folder and the copy of a folder template.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testSupport.h"
#include "vmFoundationAdditions.h"

namespace {

// Null stays null, so a table row can stand for a missing localised path or display name.
NSString *S(const char *text)
{
    return text != nullptr ? NSString::stringWithUTF8String(text) : nullptr;
}

// The localised folder replaces the current path when both have the same parent and the last
// component equals the display name; a trailing slash does not matter. The same name under
// /elsewhere keeps its path, and so does a null localised path or display name.
TEST(VMFoundationAdditionsTest, TheLocalizedFolderIsUsedWhenNamedByItsDisplayName)
{
    NSAutoreleasePool pool;
    const char *localized = "/home/u/Documents/Virtual Machines.localized";
    const struct {
        const char *current;
        const char *localizedPath;
        const char *displayName;
        const char *expected;
    } cases[] = {
        {"/home/u/Documents/Virtual Machines", localized, "Virtual Machines", localized},
        {"/home/u/Documents/Virtual Machines/", localized, "Virtual Machines", localized},
        {localized, localized, "Virtual Machines", localized},
        {"/home/u/Documents/Other", localized, "Virtual Machines", "/home/u/Documents/Other"},
        {"/elsewhere/Virtual Machines", localized, "Virtual Machines",
         "/elsewhere/Virtual Machines"},
        {"/home/u/Documents/Virtual Machines", nullptr, "Virtual Machines",
         "/home/u/Documents/Virtual Machines"},
        {"/home/u/Documents/Virtual Machines", localized, nullptr,
         "/home/u/Documents/Virtual Machines"},
    };
    for (const auto &c : cases) {
        NSDictionary *answer =
            NSFileManagerVMFoundationAdditions::pathToUseAndDisplayForCurrentPath(
                S(c.current), S(c.localizedPath), S(c.displayName));
        id path = answer->objectForKey(vmFoundationPathToUsePathKey);
        // This has to be an ASSERT, because the next line calls a method on the object.
        ASSERT_NE(nullptr, path) << c.current;
        EXPECT_EQ(c.expected, path->description()) << c.current;
    }
}

TEST(VMFoundationAdditionsTest, ATemplateIsCopiedOnlyWhereNothingIs)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    // The file sits in a folder whose name starts with a dot, so the check below shows that the
    // copy goes deep and takes hidden entries too.
    dir.write("template/.localized/de.strings", "x");
    NSFileManager *files = NSFileManager::defaultManager();
    NSString *from = NSString::stringWithUTF8String(dir.file("template").c_str());
    NSString *to = NSString::stringWithUTF8String(dir.file("copy").c_str());
    EXPECT_TRUE(NSFileManagerVMFoundationAdditions::copyLocalizedPath(files, from, to));
    struct stat st;
    EXPECT_EQ(0, stat(dir.file("copy/.localized/de.strings").c_str(), &st));
    // The first call made the target, so the same call now refuses: an existing folder is neither
    // replaced nor merged into.
    EXPECT_FALSE(NSFileManagerVMFoundationAdditions::copyLocalizedPath(files, from, to));
    NSString *missing = NSString::stringWithUTF8String(dir.file("missing").c_str());
    NSString *other = NSString::stringWithUTF8String(dir.file("other").c_str());
    // A missing source is reported by the return value as well, here with a target path that is
    // still free.
    EXPECT_FALSE(NSFileManagerVMFoundationAdditions::copyLocalizedPath(files, missing, other));
}

}  // namespace
