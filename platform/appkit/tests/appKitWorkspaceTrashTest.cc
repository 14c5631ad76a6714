// The workspace's recycle operation: the home Trash's layout (a "files" folder and an info
// file per item naming its escaped old path and the time), a second item of the same name
// beside the first, links moved and not followed, failures that leave the file in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "appKitWorkspace.h"
#include "testSupport.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

// Recycles items in a temporary home folder and then looks on the disk at what moved, what stayed
// and what was written about it. The fixture points HOME at that folder and unsets XDG_DATA_HOME,
// so the Trash lies under .local/share unless a test names another data folder. Existence is asked
// with lstat, which looks at a link itself, so a link counts as present even when its target is
// gone.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class AppKitWorkspaceTrashTest : public ::testing::Test {
protected:
    bool Recycle(const std::string &folder, const std::string &name)
    {
        // Starts as a value that is neither result, so the check below shows that the operation
        // set the tag itself: 0 on success, -1 on failure.
        long tag = 99;
        const bool ok = NSWorkspace::sharedWorkspace()->performFileOperation(
            NSWorkspaceRecycleOperation, folder, "", {name}, &tag);
        EXPECT_EQ(ok ? 0 : -1, tag);
        return ok;
    }

    // Must stay the first member: members are initialised in the order they are declared, and home
    // and trash both read its path.
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().c_str()};
    ScopedEnv data{"XDG_DATA_HOME", nullptr};
    const std::string trash = dir.path() + "/.local/share/Trash";
};

TEST_F(AppKitWorkspaceTrashTest, ABundleMovesWithAnInfoFileOfItsEscapedPath)
{
    const std::string vms = dir.path() + "/Virtual Machines";
    dir.write("Virtual Machines/My VM 100%\xc3\xa9.ombrixvm/vm.rux", "config.version = \"8\"\n");
    ASSERT_TRUE(Recycle(vms, "My VM 100%\xc3\xa9.ombrixvm"));

    EXPECT_FALSE(Exists(vms + "/My VM 100%\xc3\xa9.ombrixvm"));
    EXPECT_EQ("config.version = \"8\"\n",
              ReadFile(trash + "/files/My VM 100%\xc3\xa9.ombrixvm/vm.rux"));
    const std::string info = ReadFile(trash + "/info/My VM 100%\xc3\xa9.ombrixvm.trashinfo");
    // In the info file a space becomes %20, the percent sign %25 and the two bytes of the accented
    // letter %C3%A9, while the slashes stay. The item's name in the files folder is not escaped.
    const std::string head = "[Trash Info]\nPath=" + dir.path() +
                             "/Virtual%20Machines/My%20VM%20100%25%C3%A9.ombrixvm\nDeletionDate=";
    // Must stop the test on a mismatch: were the text shorter than the head, the substr call below
    // would throw. Only the form of the date is checked there, since the time varies.
    ASSERT_EQ(head, info.substr(0, head.size())) << info;
    EXPECT_TRUE(ombrix::test::FullMatch(info.substr(head.size()),
                                        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"))
        << info;
}

TEST_F(AppKitWorkspaceTrashTest, ASecondItemOfTheSameNameKeepsTheFirst)
{
    dir.write("a/vm1.ombrixvm/x", "first");
    dir.write("b/vm1.ombrixvm/x", "second");
    ASSERT_TRUE(Recycle(dir.file("a"), "vm1.ombrixvm"));
    ASSERT_TRUE(Recycle(dir.file("b"), "vm1.ombrixvm"));
    EXPECT_EQ("first", ReadFile(trash + "/files/vm1.ombrixvm/x"));
    // The number goes before the extension, so the second "vm1.ombrixvm" becomes "vm1 2.ombrixvm"
    // and keeps its extension. The info file takes the same new name, but its Path still gives the
    // old one.
    EXPECT_EQ("second", ReadFile(trash + "/files/vm1 2.ombrixvm/x"));
    EXPECT_NE(std::string::npos, ReadFile(trash + "/info/vm1 2.ombrixvm.trashinfo")
                                     .find("Path=" + dir.path() + "/b/vm1.ombrixvm\n"));
}

TEST_F(AppKitWorkspaceTrashTest, ALinkGoesItselfAndWhatItLeadsToStays)
{
    dir.write("kept/vm1.ombrixvm/x", "data");
    symlink(dir.file("kept/vm1.ombrixvm").c_str(), dir.file("link.ombrixvm").c_str());
    ASSERT_TRUE(Recycle(dir.path(), "link.ombrixvm"));
    EXPECT_FALSE(Exists(dir.file("link.ombrixvm")));
    EXPECT_EQ("data", ReadFile(dir.file("kept/vm1.ombrixvm/x")));
    // readlink adds no terminating zero; the zeroed array and the one byte held back supply it for
    // the comparison below.
    char target[512] = {};
    ASSERT_GT(readlink((trash + "/files/link.ombrixvm").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(dir.file("kept/vm1.ombrixvm"), target);
}

// Names that are no file of the folder move nothing and leave no info file behind.
TEST_F(AppKitWorkspaceTrashTest, WhatCannotMoveStaysAndIsReported)
{
    dir.write("vms/vm1.ombrixvm/x", "data");
    // "../vms" and "vm1.ombrixvm/x" both lead to something that exists, so they must be refused
    // for the form of the name and not because nothing is found. An empty name would otherwise
    // stand for the folder itself.
    const struct {
        std::string folder, name;
    } cases[] = {
        {dir.file("vms"), "missing.ombrixvm"}, {dir.file("vms"), "../vms"},
        {dir.file("vms"), "vm1.ombrixvm/x"},   {dir.file("vms"), ""},
        {dir.file("nowhere"), "vm1.ombrixvm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Recycle(c.folder, c.name));
    }
    EXPECT_EQ("data", ReadFile(dir.file("vms/vm1.ombrixvm/x")));
    // Succeeds when the info folder is empty and also when it was never made, as ls then prints
    // nothing to its output.
    EXPECT_EQ(0, system(("test -z \"$(ls -A '" + trash + "/info' 2>/dev/null)\"").c_str()));
    // Starts at 0, the value for success, so the -1 below must have been written by the call. The
    // item named does exist, so the refusal is due to the operation.
    long tag = 0;
    EXPECT_FALSE(NSWorkspace::sharedWorkspace()->performFileOperation("copy", dir.file("vms"), "",
                                                                      {"vm1.ombrixvm"}, &tag));
    EXPECT_EQ(-1, tag);
    EXPECT_TRUE(Exists(dir.file("vms/vm1.ombrixvm")));
}

// An absolute $XDG_DATA_HOME holds the Trash; a relative one is ignored.
TEST_F(AppKitWorkspaceTrashTest, TheDataHomeHoldsTheTrashWhenAbsolute)
{
    const struct {
        std::string dataHome, trashFolder;
    } cases[] = {
        {dir.file("data"), dir.file("data/Trash")},
        {"relative/data", trash},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dataHome);
        // Replaces the fixture's unset variable for this row only.
        ScopedEnv env("XDG_DATA_HOME", c.dataHome.c_str());
        // Gives each row an item of its own, vm1 and then vm2, so what the first row left behind
        // cannot satisfy the checks of the second.
        const std::string name = "vm" + std::to_string(++n) + ".ombrixvm";
        dir.write("vms/" + name + "/x", "data");
        ASSERT_TRUE(Recycle(dir.file("vms"), name));
        EXPECT_EQ("data", ReadFile(c.trashFolder + "/files/" + name + "/x"));
        EXPECT_TRUE(Exists(c.trashFolder + "/info/" + name + ".trashinfo"));
    }
}

}  // namespace
