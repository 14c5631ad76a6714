/*
 * Checks how staging directories are chosen, created, shared out between users and deleted, on a
 * real file system below a private host root. The fixture prepares just the /tmp folder, so each
 * test decides what stands in the root's place before the first call. Links planted by the tests
 * lead to a folder outside the root, whose file must survive whatever is created or deleted. Tests
 * that involve other users need root: they hand files over with chown, or drop to another user in
 * a child process so that the test process keeps its own identity.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "dnd.h"
#include "testSupport.h"

using ombrix::test::ExpectChildPassed;
using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

// Giving a file to another user takes privilege, so the tests that chown to this id need to run as
// root.
const uid_t kOtherUser = 65534;

// The name of a staging directory path root/xxxxxxxx/ with 8 lower-case hexadecimal
// digits, or "" for any other path.
std::string StagingName(const std::string &root, const std::string &path)
{
    std::string prefix = root + "/";
    // The 9 characters are the 8 digits and the closing slash. Testing the length first keeps the
    // later comparison and substr within the path.
    if (path.size() != prefix.size() + 9 || path.compare(0, prefix.size(), prefix) != 0 ||
        path.back() != '/') {
        return "";
    }
    std::string name = path.substr(prefix.size(), 8);
    return name.find_first_not_of("0123456789abcdef") == std::string::npos ? name : "";
}

// A private host root with its /tmp, the drag-and-drop root below it, and a folder outside
// it that planted links point at.
class DnDStaging : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir((sandbox_.path() + "/tmp").c_str(), 0777), 0);
        // Only the name is set here; the directory itself is not created. It has no closing slash,
        // unlike the paths that DnD_RootPath and DnD_CreateStagingDirectory return.
        root_ = sandbox_.path() + "/tmp/OmbrixDnD";
        outside_.write("keep/file", "precious");
    }

    mode_t Mode(const std::string &path)
    {
        struct stat st;
        // lstat reports a link itself and not its target, so a link in a directory's place would
        // not pass for one.
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    void MakeRoot(mode_t mode = 01777)
    {
        ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
        // mkdir takes the umask off the mode it is given, so the exact bits, the sticky bit among
        // them, are set in a second step.
        ASSERT_EQ(chmod(root_.c_str(), mode), 0);
    }

    void ExpectOutsideIntact() { EXPECT_EQ(ReadFile(outside_.file("keep/file")), "precious"); }

    SandboxHome sandbox_;
    TempDir outside_;
    std::string root_;
};

TEST_F(DnDStaging, RootResolvesBelowTheHostRoot)
{
    EXPECT_EQ(std::string(DnD_RootPath()), root_ + "/");
}

TEST_F(DnDStaging, CreatesRootAndARandomlyNamedStagingDirectory)
{
    std::string staging = TakeString(DnD_CreateStagingDirectory());
    EXPECT_EQ(Mode(root_), 0700u);
    std::string name = StagingName(root_, staging);
    ASSERT_NE(name, "") << staging;
    EXPECT_EQ(Mode(root_ + "/" + name), 0700u);
}

// A root of the user's own that others may enter (the shared form of earlier versions) is
// closed to them before use.
TEST_F(DnDStaging, OwnRootOpenToOthersIsClosed)
{
    MakeRoot(01777);
    EXPECT_NE(TakeString(DnD_CreateStagingDirectory()), "(null)");
    EXPECT_EQ(Mode(root_), 0700u);
}

TEST_F(DnDStaging, EmptyOwnDirectoryIsReused)
{
    MakeRoot();
    // Mode 0755 is open to others for reading, which does not keep an empty directory of the
    // user's own from being reused.
    ASSERT_EQ(mkdir((root_ + "/0badc0de").c_str(), 0755), 0);
    EXPECT_EQ(TakeString(DnD_CreateStagingDirectory()), root_ + "/0badc0de/");
}

TEST_F(DnDStaging, OnlyEmptyOwnRealDirectoriesAreReused)
{
    MakeRoot();
    // Three candidates that each miss one condition: the first is the user's own but not empty,
    // the second is empty but someone else's, and the third is a link to an empty directory.
    std::string full = root_ + "/full";
    std::string theirs = root_ + "/theirs";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((full + "/x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(mkdir(outside_.file("empty").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside_.file("empty").c_str(), (root_ + "/link").c_str()), 0);
    std::string staging = TakeString(DnD_CreateStagingDirectory());
    // None of the planted names consists of 8 hexadecimal digits, so a well-formed name means that
    // a new directory was made.
    EXPECT_NE(StagingName(root_, staging), "") << staging;
    ExpectOutsideIntact();
}

// What stands in the host root's place and is not a folder of the user's own (a link, a
// file, another user's folder) is left as it is: the user stages in a root of their own
// beside it.
TEST_F(DnDStaging, SomethingElseInTheRootsPlaceIsLeftForARootOfOurOwn)
{
    // The fallback root carries the effective user id as a suffix, for example OmbrixDnD-0 for
    // root.
    const std::string own = root_ + "-" + std::to_string(geteuid());
    struct Case {
        const char *what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a folder", [&] { ASSERT_EQ(symlink(outside_.path().c_str(), root_.c_str()), 0); }},
        {"a dangling link", [&] { ASSERT_EQ(symlink("/nonexistent-target", root_.c_str()), 0); }},
        {"a file", [&] { ASSERT_TRUE(ombrix::test::WriteFile(root_, "x")); }},
        {"another user's folder",
         [&] {
             MakeRoot(01777);
             ASSERT_EQ(chown(root_.c_str(), kOtherUser, kOtherUser), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a link without entering its target, so the outside folder lasts from
        // one case to the next. The fallback root goes too, so each case has to create it afresh.
        std::filesystem::remove_all(root_);
        std::filesystem::remove_all(own);
        c.plant();
        EXPECT_EQ(std::string(DnD_RootPath()), own + "/");
        std::string staging = TakeString(DnD_CreateStagingDirectory());
        ASSERT_NE(StagingName(own, staging), "") << staging;
        EXPECT_EQ(Mode(own), 0700u);
        EXPECT_EQ(Mode(staging), 0700u);
        EXPECT_EQ(Mode(outside_.path()), 0700u) << "the link's target keeps its mode";
    }
    ExpectOutsideIntact();
}

// Whoever makes the host's root first, every user stages in a folder of their own that no
// other may enter (the first maker's 01777 root served its maker alone, and its 0755
// staging folders showed every user what was staged in them).
TEST_F(DnDStaging, EveryUserStagesInAFolderOnlyThatUserMayEnter)
{
    // Other users must be able to pass through the sandbox and to create their own root in its
    // /tmp, as on a real host.
    ASSERT_EQ(chmod(sandbox_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((sandbox_.path() + "/tmp").c_str(), 01777), 0);
    const uid_t kSecondUser = 65533;
    std::map<uid_t, std::string> staged;
    // An ordinary user comes first and makes the shared root, so both root and the second user
    // find a folder that is not theirs.
    for (uid_t user : {kOtherUser, (uid_t)0, kSecondUser}) {
        // The child's memory is its own, so it passes the staging path back through a file here;
        // mode 0777 lets it write after it has changed user.
        TempDir note;
        ASSERT_EQ(chmod(note.path().c_str(), 0777), 0);
        auto stage = [&] {
            char *staging = DnD_CreateStagingDirectory();
            CHILD_REQUIRE(staging != NULL);
            struct stat st;
            CHILD_REQUIRE(stat(staging, &st) == 0 && st.st_uid == geteuid());
            CHILD_REQUIRE((st.st_mode & 07777) == 0700);
            CHILD_REQUIRE(ombrix::test::WriteFile(note.file("staging"), staging));
            CHILD_REQUIRE(ombrix::test::WriteFile(std::string(staging) + "secret", "dragged"));
            free(staging);
            return 0;
        };
        int status = ombrix::test::RunInChild([&] {
            if (geteuid() != 0) {
                return ombrix::test::kChildSkipped;
            }
            // The group has to change before the user: once the user id is no longer 0, the
            // process may not switch groups any more.
            if (user != 0 && (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)) {
                return 2;
            }
            return stage();
        });
        ExpectChildPassed(status, "needs root to drop to other users");
        // A child that was skipped or failed leaves no path to read, and the comparisons below
        // need all three users.
        if (HasFatalFailure() || WEXITSTATUS(status) != 0) {
            return;
        }
        staged[user] = ReadFile(note.file("staging"));
    }
    std::set<std::string> distinct;
    for (const auto &[user, staging] : staged) {
        distinct.insert(staging);
        for (const auto &[other, theirs] : staged) {
            // Permission bits do not hold root back, so root is left out as the one trying to
            // read.
            if (other == user || other == 0) {
                continue;
            }
            std::string path = staging + "secret";
            ExpectChildPassed(ombrix::test::RunInChild([&] {
                                  if (setresgid(other, other, other) != 0 ||
                                      setresuid(other, other, other) != 0) {
                                      return 2;
                                  }
                                  // EACCES rather than ENOENT shows that the path leads to a
                                  // folder this user may not enter, not that the file is missing.
                                  CHILD_REQUIRE(open(path.c_str(), O_RDONLY) < 0 && errno == EACCES);
                                  return 0;
                              }),
                              "needs root to drop to other users");
        }
    }
    // Three users, three folders: no one was handed another user's staging directory.
    EXPECT_EQ(distinct.size(), 3u);
}

TEST_F(DnDStaging, DeletingEmptiesTheDirectoryWithoutFollowingLinks)
{
    std::string staging = TakeString(DnD_CreateStagingDirectory());
    // The staging path already ends in a slash, so names are appended to it directly. The tree has
    // files at two depths, and the links added next stand both at the top and inside a subfolder.
    ASSERT_EQ(system(("mkdir -p '" + staging + "sub/deeper' && echo x > '" + staging +
                      "sub/deeper/f' && echo y > '" + staging + "top'")
                         .c_str()),
              0);
    ASSERT_EQ(symlink(outside_.path().c_str(), (staging + "dirlink").c_str()), 0);
    ASSERT_EQ(symlink(outside_.file("keep/file").c_str(), (staging + "sub/filelink").c_str()), 0);
    EXPECT_TRUE(DnD_DeleteStagingFiles(staging.c_str(), FALSE));
    // Only an empty directory is reused, so getting the same path back proves that the files,
    // subfolders and links are all gone.
    EXPECT_EQ(TakeString(DnD_CreateStagingDirectory()), staging) << "left empty, so reused";
    ExpectOutsideIntact();
}

TEST_F(DnDStaging, DeletingOnRebootRemovesTheFolderItself)
{
    std::string staging = TakeString(DnD_CreateStagingDirectory());
    ASSERT_EQ(system(("mkdir -p '" + staging + "sub' && echo x > '" + staging + "sub/f'").c_str()),
              0);
    ASSERT_EQ(symlink(outside_.path().c_str(), (staging + "dirlink").c_str()), 0);
    // With TRUE the staging folder goes as well, where FALSE just empties it.
    EXPECT_TRUE(DnD_DeleteStagingFiles(staging.c_str(), TRUE));
    struct stat st;
    EXPECT_NE(lstat(staging.c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
    ExpectOutsideIntact();
}

TEST_F(DnDStaging, DeletingRefusesWhatIsNotADirectory)
{
    // A directory that does not exist counts as deleted, so this succeeds.
    EXPECT_TRUE(DnD_DeleteStagingFiles((root_ + "/missing/").c_str(), FALSE));
    std::string file = outside_.write("plain", "x");
    EXPECT_FALSE(DnD_DeleteStagingFiles(file.c_str(), FALSE));
    std::string link = sandbox_.path() + "/tmp/link";
    ASSERT_EQ(symlink(outside_.file("keep").c_str(), link.c_str()), 0);
    // A closing slash makes the system resolve the link to its folder, which could hide that it is
    // a link; both spellings must be refused.
    EXPECT_FALSE(DnD_DeleteStagingFiles((link + "/").c_str(), FALSE));
    EXPECT_FALSE(DnD_DeleteStagingFiles(link.c_str(), FALSE));
    ExpectOutsideIntact();
}

}  // namespace
