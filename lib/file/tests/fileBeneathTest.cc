#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file.h"
#include "fileBeneath.h"
#include "msg.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A folder "base" to write below and, beside it, an outside file and folder that planted
// links point to.
struct Planted {
    TempDir dir;
    std::string base = dir.file("base");
    std::string outsideFile = dir.write("outside/victim", "keep me");
    std::string outsideFolder = dir.file("outside");

    Planted()
    {
        chmod(outsideFile.c_str(), 04750);
        EXPECT_EQ(0, mkdir(base.c_str(), 0755));
    }
    void Link(const std::string &target, const std::string &rel)
    {
        std::string at = base + "/" + rel;
        std::string parent = at.substr(0, at.rfind('/'));
        EXPECT_TRUE(File_CreateDirectoryHierarchy(parent.c_str()));
        ASSERT_EQ(0, symlink(target.c_str(), at.c_str())) << at;
    }
    void ExpectOutsideUntouched()
    {
        EXPECT_EQ("keep me", ReadFile(outsideFile));
        EXPECT_EQ(04750u, ModeOf(outsideFile) & 07777);
        EXPECT_EQ("victim", ombrix::test::CommandOutput("ls " + outsideFolder));
    }
};

}  // namespace

// A link planted as the file or as a folder on its way is refused with ELOOP, and names that
// leave the folder with EINVAL, by each way in; nothing outside is written.
TEST(FileBeneath, PlantedLinksAndNamesLeavingTheFolderAreRefused)
{
    struct Case {
        const char *name;
        const char *linkAt;  // below base; nullptr: no link
        bool toFolder;       // the link points to the outside folder, else to the file
        const char *relPath;
        int error;
    } cases[] = {
        {"link as the file", "res/koru.crt", false, "res/koru.crt", ELOOP},
        {"dangling link as the file", "res/koru.crt", false, "res/koru.crt", ELOOP},
        {"link as the last folder", "res", true, "res/victim", ELOOP},
        {"link as a deeper folder", "res/sub", true, "res/sub/victim", ELOOP},
        {"dot dot", nullptr, false, "res/../../outside/victim", EINVAL},
        {"absolute", nullptr, false, "", EINVAL},  // the outside file's own path
        {"empty", nullptr, false, "", EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        enum Way { kReplace, kCopy, kOpen } ways[] = {kReplace, kCopy, kOpen};
        for (Way way : ways) {
            SCOPED_TRACE(way);
            Planted p;
            std::string source = p.dir.write("source", "certificate");
            if (c.linkAt != nullptr) {
                std::string target = c.toFolder ? p.outsideFolder : p.outsideFile;
                if (std::string(c.name).find("dangling") == 0) {
                    target = p.outsideFolder + "/new";
                }
                p.Link(target, c.linkAt);
            }
            const std::string rel =
                std::string(c.name) == "absolute" ? p.outsideFile : std::string(c.relPath);
            const char *relPath = rel.c_str();
            Msg_Reset(FALSE);
            errno = 0;
            if (way == kReplace) {
                EXPECT_FALSE(File_ReplaceContentsBeneath(p.base.c_str(), relPath, "evil", 4, TRUE));
                EXPECT_TRUE(Msg_Present());
            } else if (way == kCopy) {
                EXPECT_FALSE(File_CopyBeneath(source.c_str(), p.base.c_str(), relPath, TRUE));
                EXPECT_TRUE(Msg_Present());
            } else {
                EXPECT_EQ(-1, File_OpenBeneath(p.base.c_str(), relPath,
                                               O_WRONLY | O_CREAT | O_TRUNC, 0644));
            }
            EXPECT_EQ(c.error, errno) << strerror(errno);
            Msg_Reset(FALSE);
            p.ExpectOutsideUntouched();
            if (c.linkAt != nullptr) {
                EXPECT_TRUE(S_ISLNK(ModeOf(p.base + "/" + c.linkAt))) << "the link stays";
            }
        }
    }
}

// The main paths: missing folders are made on request, an existing file is replaced keeping
// its permissions, and the open reaches a file through real folders.
TEST(FileBeneath, ReplacesCopiesAndOpensThroughRealFolders)
{
    Planted p;
    EXPECT_FALSE(File_ReplaceContentsBeneath(p.base.c_str(), "a/b/c", "x", 1, FALSE));
    EXPECT_EQ(ENOENT, errno);
    Msg_Reset(FALSE);
    ASSERT_TRUE(File_ReplaceContentsBeneath(p.base.c_str(), "a/b/c", "first", 5, TRUE));
    EXPECT_EQ("first", ReadFile(p.base + "/a/b/c"));
    chmod((p.base + "/a/b/c").c_str(), 0640);
    std::string source = p.dir.write("source", std::string(200000, 'z'));
    ASSERT_TRUE(File_CopyBeneath(source.c_str(), p.base.c_str(), "a//b/./c", FALSE));
    EXPECT_EQ(std::string(200000, 'z'), ReadFile(p.base + "/a/b/c"));
    EXPECT_EQ(0640u, ModeOf(p.base + "/a/b/c") & 07777);
    EXPECT_EQ("c", ombrix::test::CommandOutput("ls " + p.base + "/a/b"));

    int fd = File_OpenBeneath(p.base.c_str(), "a/b/c", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char byte = 0;
    EXPECT_EQ(1, read(fd, &byte, 1));
    EXPECT_EQ('z', byte);
    close(fd);
    fd = File_OpenFolderBeneath(p.base.c_str(), "a/new/deeper", TRUE);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(File_IsDirectory((p.base + "/a/new/deeper").c_str()));

    // A missing source is reported and writes nothing.
    EXPECT_FALSE(File_CopyBeneath(p.dir.file("none").c_str(), p.base.c_str(), "a/b/c", FALSE));
    EXPECT_TRUE(Msg_Present());
    Msg_Reset(FALSE);
    EXPECT_EQ(std::string(200000, 'z'), ReadFile(p.base + "/a/b/c"));
}

// The durable replace by path replaces a link in the target's place without following it:
// what the link points to is neither written nor lends its owner and permissions.
TEST(FileBeneath, ThePathReplaceTakesNothingFromALinkInThePlace)
{
    struct Case {
        const char *name;
        bool contents;  // File_ReplaceContents, else File_Replace of a written file
    } cases[] = {{"contents", true}, {"written file", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Planted p;
        std::string target = p.base + "/settings";
        ASSERT_EQ(0, symlink(p.outsideFile.c_str(), target.c_str()));
        mode_t mask = umask(022);
        if (c.contents) {
            ASSERT_TRUE(File_ReplaceContents(target.c_str(), "new", 3));
        } else {
            std::string incoming = p.dir.write("base/incoming", "new");
            chmod(incoming.c_str(), 0644);
            ASSERT_TRUE(File_Replace(target.c_str(), incoming.c_str()));
        }
        umask(mask);
        p.ExpectOutsideUntouched();
        EXPECT_TRUE(S_ISREG(ModeOf(target)));
        EXPECT_EQ(0644u, ModeOf(target) & 07777);
        EXPECT_EQ("new", ReadFile(target));
    }
}
