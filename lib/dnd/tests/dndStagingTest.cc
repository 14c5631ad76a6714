#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dnd.h"
#include "testSupport.h"

using ombrix::test::ExpectChildPassed;
using ombrix::test::ReadFile;
using ombrix::test::RunUnprivileged;
using ombrix::test::SandboxHome;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

const uid_t kOtherUser = 65534;

// The name of a staging directory path root/xxxxxxxx/ with 8 lower-case hexadecimal
// digits, or "" for any other path.
std::string StagingName(const std::string &root, const std::string &path)
{
    std::string prefix = root + "/";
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
        root_ = sandbox_.path() + "/tmp/OmbrixDnD";
        outside_.write("keep/file", "precious");
    }

    mode_t Mode(const std::string &path)
    {
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    void MakeRoot(mode_t mode = 01777)
    {
        ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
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
    EXPECT_EQ(Mode(root_), 01777u);
    std::string name = StagingName(root_, staging);
    ASSERT_NE(name, "") << staging;
    EXPECT_EQ(Mode(root_ + "/" + name), 0755u);
}

TEST_F(DnDStaging, RootWithoutTheShareModeIsOpenedUp)
{
    MakeRoot(0755);
    EXPECT_NE(TakeString(DnD_CreateStagingDirectory()), "(null)");
    EXPECT_EQ(Mode(root_), 01777u);
}

TEST_F(DnDStaging, EmptyOwnDirectoryIsReused)
{
    MakeRoot();
    ASSERT_EQ(mkdir((root_ + "/0badc0de").c_str(), 0755), 0);
    EXPECT_EQ(TakeString(DnD_CreateStagingDirectory()), root_ + "/0badc0de/");
}

TEST_F(DnDStaging, OnlyEmptyOwnRealDirectoriesAreReused)
{
    MakeRoot();
    std::string full = root_ + "/full";
    std::string theirs = root_ + "/theirs";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((full + "/x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(mkdir(outside_.file("empty").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside_.file("empty").c_str(), (root_ + "/link").c_str()), 0);
    std::string staging = TakeString(DnD_CreateStagingDirectory());
    EXPECT_NE(StagingName(root_, staging), "") << staging;
    ExpectOutsideIntact();
}

TEST_F(DnDStaging, RootThatIsALinkIsNotUsed)
{
    ASSERT_EQ(symlink(outside_.path().c_str(), root_.c_str()), 0);
    EXPECT_EQ(TakeString(DnD_CreateStagingDirectory()), "(null)");
    EXPECT_EQ(Mode(outside_.path()) & 01000, 0u) << "the link's target keeps its mode";
    ASSERT_EQ(unlink(root_.c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent-target", root_.c_str()), 0);
    EXPECT_EQ(TakeString(DnD_CreateStagingDirectory()), "(null)");
}

TEST_F(DnDStaging, RootOfAnotherOrdinaryUserIsNotUsed)
{
    MakeRoot();
    ASSERT_EQ(chown(root_.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(TakeString(DnD_CreateStagingDirectory()), "(null)");
}

TEST_F(DnDStaging, UnprivilegedUserGetsItsOwnDirectoryInASharedRoot)
{
    ASSERT_EQ(chmod(sandbox_.path().c_str(), 0755), 0);
    MakeRoot();
    ASSERT_EQ(mkdir((root_ + "/rootsown").c_str(), 0755), 0);
    ExpectChildPassed(RunUnprivileged([&] {
                          char *staging = DnD_CreateStagingDirectory();
                          CHILD_REQUIRE(staging != NULL);
                          CHILD_REQUIRE(strstr(staging, "rootsown") == NULL);
                          struct stat st;
                          CHILD_REQUIRE(stat(staging, &st) == 0 && st.st_uid == geteuid());
                          free(staging);
                          return 0;
                      }),
                      "needs root to drop to another user");
}

TEST_F(DnDStaging, DeletingEmptiesTheDirectoryWithoutFollowingLinks)
{
    std::string staging = TakeString(DnD_CreateStagingDirectory());
    ASSERT_EQ(system(("mkdir -p '" + staging + "sub/deeper' && echo x > '" + staging +
                      "sub/deeper/f' && echo y > '" + staging + "top'")
                         .c_str()),
              0);
    ASSERT_EQ(symlink(outside_.path().c_str(), (staging + "dirlink").c_str()), 0);
    ASSERT_EQ(symlink(outside_.file("keep/file").c_str(), (staging + "sub/filelink").c_str()), 0);
    EXPECT_TRUE(DnD_DeleteStagingFiles(staging.c_str(), FALSE));
    EXPECT_EQ(TakeString(DnD_CreateStagingDirectory()), staging) << "left empty, so reused";
    ExpectOutsideIntact();
}

TEST_F(DnDStaging, DeletingOnRebootRemovesTheFolderItself)
{
    std::string staging = TakeString(DnD_CreateStagingDirectory());
    ASSERT_EQ(system(("mkdir -p '" + staging + "sub' && echo x > '" + staging + "sub/f'").c_str()),
              0);
    ASSERT_EQ(symlink(outside_.path().c_str(), (staging + "dirlink").c_str()), 0);
    EXPECT_TRUE(DnD_DeleteStagingFiles(staging.c_str(), TRUE));
    struct stat st;
    EXPECT_NE(lstat(staging.c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
    ExpectOutsideIntact();
}

TEST_F(DnDStaging, DeletingRefusesWhatIsNotADirectory)
{
    EXPECT_TRUE(DnD_DeleteStagingFiles((root_ + "/missing/").c_str(), FALSE));
    std::string file = outside_.write("plain", "x");
    EXPECT_FALSE(DnD_DeleteStagingFiles(file.c_str(), FALSE));
    std::string link = sandbox_.path() + "/tmp/link";
    ASSERT_EQ(symlink(outside_.file("keep").c_str(), link.c_str()), 0);
    EXPECT_FALSE(DnD_DeleteStagingFiles((link + "/").c_str(), FALSE));
    EXPECT_FALSE(DnD_DeleteStagingFiles(link.c_str(), FALSE));
    ExpectOutsideIntact();
}

}  // namespace
