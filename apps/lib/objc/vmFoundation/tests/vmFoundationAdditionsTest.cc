// The Foundation additions: free names, copies, VM bundles' configuration files, path and
// key-path strings, URLs and sorting by an attribute.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundationText.h"
#include "testSupport.h"
#include "vmFoundationAdditions.h"

using ns::String;

namespace {

using Files = NSFileManagerVMFoundationAdditions;
using Strings = NSStringVMFoundationAdditions;

// Gives a null object a text of its own, so tables can expect "(nil)" like any other result and a
// failed lookup does not crash the test.
std::string Text(id object)
{
    return object != nullptr ? object->description() : "(nil)";
}

// Uses lstat, so a link counts as existing even when its target is gone; a leftover dangling link
// would still be noticed.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

NSFileManager *FM()
{
    return NSFileManager::defaultManager();
}

// Two numbering schemes are covered: a single path gets " 2", " 3" before its extension, while a
// run of names shares one base and counts with "(1)", "(2)".
TEST(VMFoundationAdditionsTest, FreeNamesSkipWhatTheFolderHolds)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    dir.write("VM.ombrixvm", "");
    dir.write("VM 2.ombrixvm", "");
    dir.write("disk(1)", "");
    dir.write("plain", "");
    const struct {
        const char *base;
        const char *ext;
        const char *expected;
    } paths[] = {
        {"VM", "ombrixvm", "VM 3.ombrixvm"},
        {"plain", "", "plain 2"},
        {"new", "rux", "new.rux"},
    };
    for (const auto &c : paths) {
        EXPECT_EQ(dir.file(c.expected),
                  Text(Files::uniquePathForParentPath(FM(), String(dir.path()), String(c.base),
                                                      String(c.ext))));
    }
    // A base of 1100 characters is too long for a path, and the answer is nil instead of a
    // shortened name.
    EXPECT_EQ(nullptr, Files::uniquePathForParentPath(FM(), String(dir.path()),
                                                      String(std::string(1100, 'x')), String("")));

    // A run needs all its names free. Three names from "disk" would include "disk(1)", which the
    // folder holds, so the whole run moves on to "disk 2"; a run of one needs only "disk", which
    // is free. A count of 0 gives an empty list.
    const struct {
        const char *base;
        const char *ext;
        unsigned count;
        std::vector<std::string> expected;
    } runs[] = {
        {"disk", "", 3, {"disk 2", "disk 2(1)", "disk 2(2)"}},
        {"disk", "", 1, {"disk"}},
        {"shot", "png", 2, {"shot.png", "shot(1).png"}},
        {"disk", "", 0, {}},
    };
    for (const auto &c : runs) {
        NSArray *names = Files::uniqueFileNamesForParentPath(
            FM(), String(dir.path()), String(c.base), String(c.ext), c.count);
        std::vector<std::string> got;
        for (CFIndex i = 0; i < names->count(); i++) {
            got.push_back(Text(names->objectAtIndex(i)));
        }
        EXPECT_EQ(c.expected, got) << c.base << " " << c.count;
    }
}

// The rows are cumulative: the first has a missing source, a missing parent and an empty name, yet
// must report -1. Each later row repairs the argument just tested, so its code proves which check
// comes next. The last has valid arguments and fails in the copying itself, as /proc takes no new
// folders.
TEST(VMFoundationAdditionsTest, ACopyChecksItsArgumentsInOrder)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    std::string source = dir.write("src/VM.ombrixvm/VM.rux", "config");
    dir.write("file", "");
    mkdir(dir.file("to").c_str(), 0755);
    std::string bundle = dir.file("src/VM.ombrixvm");
    const struct {
        std::string source, parent;
        const char *base;
        long code;
    } cases[] = {
        {dir.file("missing"), dir.file("nowhere"), "", -1},
        {bundle, dir.file("nowhere"), "", -2},
        {bundle, dir.file("file"), "", -3},
        {bundle, dir.file("to"), "", -4},
        {bundle, "/proc", "copy", -5},
    };
    for (const auto &c : cases) {
        NSError *error = nullptr;
        EXPECT_EQ(nullptr, Files::copyItemAtPath(FM(), String(c.source), String(c.parent),
                                                 String(c.base), String("ombrixvm"), &error));
        // Stops the test here, since the next lines read the error.
        ASSERT_NE(nullptr, error) << c.code;
        EXPECT_EQ("errordomain:vmFileAnagerAdditions", error->domain());
        EXPECT_EQ(c.code, error->code());
    }
    NSError *error = nullptr;
    NSString *copied = Files::copyItemAtPath(FM(), String(bundle), String(dir.file("to")),
                                             String("VM"), String("ombrixvm"), &error);
    EXPECT_EQ(dir.file("to/VM.ombrixvm"), Text(copied));
    EXPECT_EQ("config", ombrix::test::ReadFile(dir.file("to/VM.ombrixvm/VM.rux")));
    // The same copy again finds "VM.ombrixvm" taken and is numbered instead of replacing it; it
    // also shows that a null error pointer is accepted.
    copied = Files::copyItemAtPath(FM(), String(bundle), String(dir.file("to")), String("VM"),
                                   String("ombrixvm"), nullptr);
    EXPECT_EQ(dir.file("to/VM 2.ombrixvm"), Text(copied));
    (void)source;
}

TEST(VMFoundationAdditionsTest, TheConfigFileIsFoundByNameThenDeepWithoutFollowingLinks)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    // With both files named after the bundle, the .rux one is preferred. Bundle b has only a .cfg,
    // and c has neither, so its .rux file is found two folders down under another name.
    dir.write("a.ombrixvm/a.rux", "");
    dir.write("a.ombrixvm/a.cfg", "");
    dir.write("b.ombrixvm/b.cfg", "");
    dir.write("c.ombrixvm/z/deep/other.rux", "");
    dir.write("c.ombrixvm/notes.txt", "");
    // A folder named like the configuration file is no candidate.
    dir.write("d.ombrixvm/d.rux/inner.txt", "");
    dir.write("outside/far.rux", "");
    mkdir(dir.file("e.ombrixvm").c_str(), 0755);
    // Bundle e offers only links: one to a folder that holds a .rux file and one named after the
    // bundle that points straight at that file. Following either would take the configuration from
    // outside the bundle.
    symlink(dir.file("outside").c_str(), dir.file("e.ombrixvm/link").c_str());
    symlink(dir.file("outside/far.rux").c_str(), dir.file("e.ombrixvm/e.ombrixvm.rux").c_str());
    mkdir(dir.file("f.ombrixvm").c_str(), 0755);
    // A link back to its own folder: a search that followed it would go round without end.
    symlink(dir.file("f.ombrixvm").c_str(), dir.file("f.ombrixvm/loop").c_str());
    const struct {
        const char *bundle;
        const char *expected;
    } cases[] = {
        {"a.ombrixvm", "a.ombrixvm/a.rux"},
        {"b.ombrixvm", "b.ombrixvm/b.cfg"},
        {"c.ombrixvm", "c.ombrixvm/z/deep/other.rux"},
        {"d.ombrixvm", nullptr},
        {"e.ombrixvm", nullptr},
        {"f.ombrixvm", nullptr},
        {"missing.ombrixvm", nullptr},
    };
    for (const auto &c : cases) {
        NSError *error = nullptr;
        NSString *found = Files::configFileForBundlePath(FM(), String(dir.file(c.bundle)), &error);
        if (c.expected != nullptr) {
            EXPECT_EQ(dir.file(c.expected), Text(found)) << c.bundle;
            continue;
        }
        EXPECT_EQ(nullptr, found) << c.bundle << " " << Text(found);
        // Each bundle without a configuration, including the one that does not exist, has to give
        // the same error and name its full path.
        ASSERT_NE(nullptr, error) << c.bundle;
        EXPECT_EQ(-6, error->code());
        EXPECT_EQ("Bundle \"" + dir.file(c.bundle) + "\" is damaged and cannot be opened.",
                  error->localizedDescription());
    }
}

// An unreadable folder is passed over as if empty (run without the privilege to read it).
TEST(VMFoundationAdditionsTest, AnUnreadableFolderIsPassedOver)
{
    ombrix::test::TempDir dir;
    dir.write("g.ombrixvm/closed/g2.rux", "");
    dir.write("g.ombrixvm/open/found.cfg", "");
    // The search runs without privileges, so the folders leading to found.cfg and the file itself
    // are opened to others; only "closed" stays barred.
    chmod(dir.path().c_str(), 0755);
    chmod(dir.file("g.ombrixvm").c_str(), 0755);
    chmod(dir.file("g.ombrixvm/open").c_str(), 0755);
    chmod(dir.file("g.ombrixvm/open/found.cfg").c_str(), 0644);
    // This folder holds a .rux file that could be an answer if it were readable, so the expected
    // result shows that it was skipped and the search went on.
    chmod(dir.file("g.ombrixvm/closed").c_str(), 0);
    std::string bundle = dir.file("g.ombrixvm");
    std::string expected = dir.file("g.ombrixvm/open/found.cfg");
    int status = ombrix::test::RunUnprivileged([&] {
        NSAutoreleasePool pool;
        NSString *found = Files::configFileForBundlePath(FM(), String(bundle), nullptr);
        CHILD_REQUIRE(found != nullptr && found->UTF8String() == expected);
        return 0;
    });
    // Permission is given back before the result is checked, so the temporary folder can be
    // removed whatever the outcome.
    chmod(dir.file("g.ombrixvm/closed").c_str(), 0755);
    ombrix::test::ExpectChildPassed(status, "");
}

TEST(VMFoundationAdditionsTest, ATemplateIsCopiedThroughAFreshTemporary)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    dir.write("template/.localized/de.strings", "x");
    std::string victim = dir.write("victim", "keep");
    // Someone else's link at the first temporary name is passed over, not written through.
    ASSERT_EQ(0, symlink(victim.c_str(), dir.file("copy.tmp").c_str()));
    // The copy is built beside the destination and then moved into place. With "copy.tmp" taken by
    // the link, the next name is "copy.tmp.tmp", which must be gone once the move is done.
    EXPECT_TRUE(
        Files::copyLocalizedPath(FM(), String(dir.file("template")), String(dir.file("copy"))));
    EXPECT_EQ("x", ombrix::test::ReadFile(dir.file("copy/.localized/de.strings")));
    EXPECT_EQ("keep", ombrix::test::ReadFile(victim));
    EXPECT_FALSE(Exists(dir.file("copy.tmp.tmp")));

    // A single file goes the same way as a folder.
    std::string file = dir.write("one.txt", "text");
    EXPECT_TRUE(Files::copyLocalizedPath(FM(), String(file), String(dir.file("two.txt"))));
    EXPECT_EQ("text", ombrix::test::ReadFile(dir.file("two.txt")));
    // The destination holds a folder with something in it: the move fails, nothing is left.
    dir.write("full/entry", "");
    EXPECT_FALSE(
        Files::copyLocalizedPath(FM(), String(dir.file("template")), String(dir.file("full"))));
    EXPECT_FALSE(Exists(dir.file("full.tmp")));
    // A null source, a source that does not exist and a destination name of 1020 characters,
    // longer than a file system accepts, each have to return false.
    EXPECT_FALSE(Files::copyLocalizedPath(FM(), nullptr, String(dir.file("x"))));
    EXPECT_FALSE(
        Files::copyLocalizedPath(FM(), String(dir.file("missing")), String(dir.file("x"))));
    EXPECT_FALSE(
        Files::copyLocalizedPath(FM(), String(file), String(dir.file(std::string(1020, 'y')))));
}

// A move renames on one file system; from another one it copies the folder whole (links as
// links) and removes the source. A destination that is a folder with something in it stops
// the move with the source in place.
TEST(VMFoundationAdditionsTest, AMoveCrossesFileSystemsByCopying)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
    char pattern[] = "/dev/shm/moveXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string other = pattern;
    struct stat here, there;
    ASSERT_EQ(0, stat(dir.path().c_str(), &here));
    ASSERT_EQ(0, stat(other.c_str(), &there));
    // On one device the second row would be a plain rename and prove nothing about copying. The
    // folder is removed here because the skip leaves the test before the cleanup at its end.
    if (here.st_dev == there.st_dev) {
        rmdir(other.c_str());
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // The first row stays on one file system and the second crosses over; the checks are the same,
    // so a caller cannot tell a rename from a copy.
    const struct {
        std::string from;
        const char *to;
    } cases[] = {{dir.file("near.app"), "moved-near.app"}, {other + "/far.app", "moved-far.app"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        ombrix::test::WriteFile(c.from + "/Contents/Info.plist", "plist");
        // The target is relative, so the link still works after the move.
        ASSERT_EQ(0, symlink("Info.plist", (c.from + "/Contents/link").c_str()));
        EXPECT_TRUE(Files::movePath(FM(), String(c.from), String(dir.file(c.to))));
        EXPECT_FALSE(Exists(c.from));
        EXPECT_EQ("plist", ombrix::test::ReadFile(dir.file(std::string(c.to) + "/Contents/Info.plist")));
        char target[64] = "";
        // readlink succeeds only on a link, and 10 is the length of "Info.plist": the link was
        // carried over as one and not replaced by the file it names.
        EXPECT_EQ(10, readlink(dir.file(std::string(c.to) + "/Contents/link").c_str(), target,
                               sizeof target - 1));
    }
    ombrix::test::WriteFile(other + "/kept.app/file", "x");
    dir.write("full.app/entry", "");
    // The destination already has an entry, so the move must fail, and the source on the other
    // file system must still have its file.
    EXPECT_FALSE(Files::movePath(FM(), String(other + "/kept.app"), String(dir.file("full.app"))));
    EXPECT_EQ("x", ombrix::test::ReadFile(other + "/kept.app/file"));
    std::error_code ec;
    // The form with an error code does not throw, so a failed cleanup does not fail the test.
    std::filesystem::remove_all(other, ec);
}

// The order is the current path, the localized default, then the plain name beside that default.
// In the last row "VMs.localized" does not exist but "Other/Virtual Machines" does, so that one is
// used. When none exists, the localized path is still returned, for a folder yet to be made, and
// it is shown without ".localized".
TEST(VMFoundationAdditionsTest, ThePathToUseIsTheFirstExistingFolder)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    mkdir(dir.file("Documents").c_str(), 0755);
    mkdir(dir.file("Mine").c_str(), 0755);
    mkdir(dir.file("Other").c_str(), 0755);
    mkdir(dir.file("Other/Virtual Machines").c_str(), 0755);
    std::string localized = dir.file("Documents/Virtual Machines.localized");
    std::string otherDefault = dir.file("Other/VMs.localized");
    const struct {
        std::string current, localized;
        std::string path, shown;
    } cases[] = {
        {dir.file("Mine"), localized, dir.file("Mine"), "Mine"},
        {dir.file("Missing"), localized, localized, "Virtual Machines"},
        {"", localized, localized, "Virtual Machines"},
        {"", otherDefault, dir.file("Other/Virtual Machines"), "Virtual Machines"},
    };
    for (const auto &c : cases) {
        NSDictionary *answer = Files::pathToUseAndDisplayForCurrentPath(
            c.current.empty() ? nullptr : String(c.current), String(c.localized),
            String("Virtual Machines"));
        EXPECT_EQ(c.path, Text(answer->objectForKey(vmFoundationPathToUsePathKey))) << c.current;
        EXPECT_EQ(c.shown, Text(answer->objectForKey(vmFoundationPathToUseDisplayNameKey)))
            << c.current;
    }
    // Once the localized folder exists it is found as such, and the answer is the same as when it
    // was only proposed.
    mkdir(localized.c_str(), 0755);
    NSDictionary *answer = Files::pathToUseAndDisplayForCurrentPath(nullptr, String(localized),
                                                                    String("Virtual Machines"));
    EXPECT_EQ(localized, Text(answer->objectForKey(vmFoundationPathToUsePathKey)));
    EXPECT_EQ("Virtual Machines", Text(answer->objectForKey(vmFoundationPathToUseDisplayNameKey)));
}

TEST(VMFoundationAdditionsTest, PathAndKeyStrings)
{
    NSAutoreleasePool pool;
    const struct {
        const char *path;
        const char *folder;
        // Whole components are compared after the path is tidied: "/a/bc" is not in "/a/b", and
        // "/a/b/../c" is really "/a/c". A folder counts as inside itself, the root contains
        // everything, and a null folder contains nothing.
        bool inside;
    } inDirectory[] = {
        {"/a/bc", "/a/b", false},    {"/a/b/c", "/a/b/", true},
        {"/a/b", "/a/b", true},      {"/a/b/../c", "/a/b", false},
        {"/a/./b/c", "/a//b", true}, {"/a/b", nullptr, false},
        {"/x", "/", true},
    };
    for (const auto &c : inDirectory) {
        EXPECT_EQ(c.inside, Strings::isPathInDirectory(String(c.path), String(c.folder)))
            << c.path << " in " << (c.folder ? c.folder : "nil");
    }
    // The arguments end at the first null, so a null first key means no path at all, even with
    // more keys behind it.
    EXPECT_EQ("a.b", Text(Strings::keyPath(String("a"), String("b"), nullptr)));
    EXPECT_EQ("a", Text(Strings::keyPath(String("a"), nullptr)));
    EXPECT_EQ(nullptr, Strings::keyPath(nullptr, String("b"), nullptr));

    // The component must be exactly ".Trash", in upper or lower case: ".Trashes" and a "Trash"
    // without the dot are ordinary folders.
    const struct {
        const char *path;
        bool inTrash;
    } trash[] = {
        {"/Users/u/.TRASH/vm.ombrixvm", true},
        {"/Users/u/.Trash", true},
        {"/Users/u/.Trashes/x", false},
        {"/Users/u/Trash/x", false},
    };
    for (const auto &c : trash) {
        EXPECT_EQ(c.inTrash, Files::isFileInTrash(FM(), String(c.path))) << c.path;
    }

    NSMutableArray *taken = NSMutableArray::array();
    // A free prefix comes back unchanged; with "Profile" and "Profile 2" taken, the first free
    // number is 3.
    EXPECT_EQ("Profile", Text(Strings::stringWithPrefix(String("Profile"), taken)));
    taken->addObject(String("Profile"));
    taken->addObject(String("Profile 2"));
    EXPECT_EQ("Profile 3", Text(Strings::stringWithPrefix(String("Profile"), taken)));

    EXPECT_TRUE(Strings::hasCaseInsensitivePrefix(String("Windows 7"), String("wIN")));
    // A prefix longer than the text cannot match, though the text itself agrees with its
    // beginning.
    EXPECT_FALSE(Strings::hasCaseInsensitivePrefix(String("Win"), String("Windows")));
    // Slashes at a joint are merged into one, and an empty start adds none, so "b" does not turn
    // into "/b".
    EXPECT_EQ("/a/b/c", Text(Strings::stringByAppendingPathComponents(String("/a/"), String("b"),
                                                                      String("/c"), nullptr)));
    EXPECT_EQ("b",
              Text(Strings::stringByAppendingPathComponents(String(""), String("b"), nullptr)));
    EXPECT_EQ("7 of 9", Text(Strings::stringWithUTF8Format("%d of %s", 7, "9")));
    // The third column names characters to escape although they are legal, the fourth ones to
    // leave alone although they are not. The slash stays by default, while "?" becomes %3F on
    // request. An accented e is two bytes in UTF-8, hence %C3%A9; ASCII cannot hold it and gives
    // nil. Mac Roman gives nil even for "x", so there it is the encoding that is refused.
    const struct {
        const char *text;
        CFStringEncoding encoding;
        const char *escapedLegal;
        const char *unescaped;
        const char *expected;
    } escapes[] = {
        {"a b%c/d", kCFStringEncodingUTF8, "%", nullptr, "a%20b%25c/d"},
        {"a b", kCFStringEncodingUTF8, nullptr, " ", "a b"},
        {"\u00e9/?", kCFStringEncodingUTF8, "?", nullptr, "%C3%A9/%3F"},
        {"\u00e9", kCFStringEncodingASCII, nullptr, nullptr, "(nil)"},
        {"x", kCFStringEncodingMacRoman, nullptr, nullptr, "(nil)"},
    };
    for (const auto &c : escapes) {
        EXPECT_EQ(c.expected,
                  Text(Strings::stringByAddingPercentEscapesWithEncoding(
                      String(c.text), c.encoding, String(c.escapedLegal), String(c.unescaped))))
            << c.text;
    }
    // This form returns an object the caller owns, unlike the one above, so it is released by
    // hand.
    NSString *owned = Strings::initWithUTF8Format("%s-%03d", "disk", 7);
    EXPECT_EQ("disk-007", Text(owned));
    NSRelease(owned);
}

TEST(VMFoundationAdditionsTest, SharedAttributesFollowTheModelPath)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    std::string shared = dir.write("shared", "");
    std::string own = dir.write("own", "");
    // Set explicitly, because the mode of a newly created file depends on the process's umask.
    chmod(shared.c_str(), 0666);
    chmod(own.c_str(), 0644);
    const struct {
        std::string path;
        bool executable;
        int mode;
    } cases[] = {
        {shared, false, 0666},
        {shared, true, 0777},
        {own, false, -1},
        {dir.file("missing"), false, -1},
    };
    for (const auto &c : cases) {
        NSDictionary *attributes =
            Files::sharedAttributesMatchingPath(FM(), String(c.path), c.executable);
        if (c.mode < 0) {
            EXPECT_EQ(nullptr, attributes) << c.path;
            continue;
        }
        ASSERT_NE(nullptr, attributes) << c.path;
        EXPECT_EQ(c.mode,
                  static_cast<NSNumber *>(attributes->objectForKey("NSFilePosixPermissions"))
                      ->intValue());
    }
}

TEST(VMFoundationAdditionsTest, PathsShowTheirDisplayNamesAndTrashRules)
{
    NSAutoreleasePool pool;
    // Each component shows its display name: ".localized" is hidden while ".ombrixvm" stays, and
    // the slashes at both ends add no empty components.
    EXPECT_EQ("Users \u25B8 u \u25B8 Virtual Machines \u25B8 vm.ombrixvm",
              Text(Files::localizedPath(
                  FM(), String("/Users/u/Virtual Machines.localized/vm.ombrixvm/"))));
    EXPECT_EQ(nullptr, Files::localizedPath(FM(), nullptr));
    ombrix::test::TempDir dir;
    // /proc is no disk volume; a missing file cannot go anywhere.
    EXPECT_FALSE(Files::canMoveFileToTrash(FM(), String("/proc/self/status")));
    EXPECT_FALSE(Files::canMoveFileToTrash(FM(), String(dir.file("missing"))));
}

TEST(VMFoundationAdditionsTest, PathsCompareAsTheFilesTheyName)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    std::string file = dir.write("f", "");
    // Doubled slashes and "." do not make another path, so the two spellings compare equal.
    EXPECT_EQ(0, Strings::compareStringsAsPaths(String(file), String(dir.path() + "//./f")));
    // Neither file exists, so the order has to come from the names alone.
    EXPECT_EQ(-1, Strings::compareStringsAsPaths(String(dir.file("a")), String(dir.file("b"))));
    EXPECT_EQ(1, Strings::compareStringsAsPaths(String(dir.file("b")), String(dir.file("a"))));
    // A null path sorts after any real one.
    EXPECT_EQ(-1, Strings::compareStringsAsPaths(String(file), nullptr));
}

TEST(VMFoundationAdditionsTest, URLsFromPathsOrTexts)
{
    NSAutoreleasePool pool;
    using URLs = NSURLVMFoundationAdditions;
    EXPECT_EQ(nullptr, URLs::URLWithPathOrURLString(nullptr));
    EXPECT_EQ(nullptr, URLs::URLWithPathOrURLString(String("")));
    EXPECT_EQ("https://server.example/x",
              Text(URLs::URLWithPathOrURLString(String("https://server.example/x"))));
    // A path is tidied before it becomes a URL: the "." and the closing slash go, and the space is
    // escaped.
    EXPECT_EQ("file:///tmp/a%20b", Text(URLs::URLWithPathOrURLString(String("/tmp/./a b/"))));
    // Left unescaped, "#" and "?" would begin a fragment and a query, and the file name would be
    // cut short.
    EXPECT_EQ("file:///tmp/100%25%23%3F",
              Text(URLs::URLWithPathOrURLString(String("/tmp/100%#?"))));
    // The "%20" here is part of the file name, so its percent sign is escaped to give "%2520". The
    // host "localhost" means the same as no host.
    EXPECT_TRUE(
        URLs::isEqualToURL(URLs::URLWithPathOrURLString(String("/tmp/a b%20")),
                           NSURL::URLWithString(String("file://localhost/tmp/a%20b%2520"))));
    // The paths agree, but a file on another host is another file.
    EXPECT_FALSE(URLs::isEqualToURL(URLs::URLWithPathOrURLString(String("/tmp/x")),
                                    NSURL::URLWithString(String("file://server.example/tmp/x"))));
    EXPECT_EQ("smb://host/path", Text(URLs::sampleURLWithScheme(String("smb"))));
    EXPECT_TRUE(URLs::isEqualToURL(URLs::URLWithPathOrURLString(String("/tmp/x")),
                                   NSURL::URLWithString(String("file:///tmp//x/"))));
    EXPECT_FALSE(URLs::isEqualToURL(URLs::URLWithPathOrURLString(String("/tmp/x")),
                                    URLs::URLWithPathOrURLString(String("/tmp/y"))));
}

// The attribute to sort by. Its comparison treats a null other key as -1000, below the values used
// here, so leaving nil to this method would put it first.
class Key : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMFoundationAdditionsTestKey", &NSObject::Class(),
                                      {{"compareKey:", "i@:@", [](id self, NSInvocation &inv) {
                                            auto *other =
                                                static_cast<Key *>(inv.arguments()[0].object);
                                            int a = static_cast<Key *>(self)->value;
                                            int b = other != nullptr ? other->value : -1000;
                                            return NSArgument::Integer(a < b ? -1 : a > b ? 1 : 0);
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int value = 0;
};

// Answers "key" with its attribute, which may be null, and describes itself by its tag so that the
// sorted order can be read as text.
class Item : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMFoundationAdditionsTestItem", &NSObject::Class(),
            {{"key", "@@:", [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<Item *>(self)->key.get());
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string description() const override { return tag; }
    NSHolder<Key> key;
    std::string tag;
};

TEST(VMFoundationAdditionsTest, ElementsSortByAnAttributeWithNilLast)
{
    NSAutoreleasePool pool;
    NSMutableArray *items = NSMutableArray::array();
    std::vector<NSHolder<Item>> kept;
    const struct {
        const char *tag;
        int key;
    } values[] = {{"b", 2}, {"none", 0}, {"a", 1}, {"c", 3}, {"a2", 1}};
    // A key of 0 in the table means no key at all, so "none" is left with a null attribute.
    for (const auto &v : values) {
        auto item = NSHolder<Item>::Adopt(new Item);
        item->tag = v.tag;
        if (v.key != 0) {
            item->key = NSHolder<Key>::Adopt(new Key);
            item->key->value = v.key;
        }
        items->addObject(item.get());
        kept.push_back(item);
    }
    NSArray *sorted = NSArrayVMFoundationAdditions::sortedArrayUsingSelector(
        items, sel_registerName("compareKey:"), sel_registerName("key"));
    std::string order;
    for (CFIndex i = 0; i < sorted->count(); i++) {
        order += (i ? " " : "") + sorted->objectAtIndex(i)->description();
    }
    // "a" and "a2" have equal keys and keep the order they were added in. "none" was second but
    // ends last, although the key's own comparison would rank null lowest: the sort has to place
    // nil itself.
    EXPECT_EQ("a a2 b c none", order);
}

}  // namespace
