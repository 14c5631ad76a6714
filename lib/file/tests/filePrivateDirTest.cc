// Folders made for the product's own use: what is made, and what is refused when found.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "file.h"
#include "testSupport.h"

namespace {

using ombrix::test::TempDir;

// Must differ from root, because a parent folder owned by root is accepted below while one owned
// by this user is refused.
const uid_t kOtherUser = 65534;

// Looks at the entry itself, so a link reports its own bits and not those of its target. A missing
// entry gives 0, which the hierarchy test uses to show that nothing was made.
mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What stands at the path before the call, and whether the call may take it.
TEST(FilePrivateDirectory, MadeOrFoundFolders)
{
    // The last member has a default, so only the row that changes ownership needs to give it.
    struct Case {
        const char *name;
        std::function<bool(const std::string &, const std::string &)> prepare;  // path, elsewhere
        int mode;
        bool accepted;
        int error;
        bool needsRoot = false;  // handing a folder to another user
    } cases[] = {
        {"fresh", [](const std::string &, const std::string &) { return true; }, 0700, true, 0},
        {"fresh, group and other write dropped",
         [](const std::string &, const std::string &) { return true; }, 0777, true, 0},
        {"own folder",
         [](const std::string &p, const std::string &) { return mkdir(p.c_str(), 0700) == 0; },
         0700, true, 0},
        {"own folder narrower than asked",
         [](const std::string &p, const std::string &) { return mkdir(p.c_str(), 0700) == 0; },
         0755, true, 0},
        {"link to an own folder elsewhere",
         [](const std::string &p, const std::string &e) {
             // The target alone would be accepted, as the own-folder row shows; it is the link in
             // the last component that causes the refusal.
             return mkdir(e.c_str(), 0700) == 0 && symlink(e.c_str(), p.c_str()) == 0;
         },
         0700, false, ENOTDIR},
        {"plain file",
         [](const std::string &p, const std::string &) {
             // creat returns -1 on failure and close(-1) fails too, so one comparison covers both
             // calls.
             return close(creat(p.c_str(), 0600)) == 0;
         },
         0700, false, ENOTDIR},
        {"readable by others where the mode says private",
         [](const std::string &p, const std::string &) {
             // The umask filters the mode given to mkdir but not the one given to chmod, so chmod
             // is needed to get exactly 0755. Against the requested 0700 the bits 055 are too
             // many, hence EACCES.
             return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0755) == 0;
         },
         0700, false, EACCES},
        {"writable by others where the mode allows reading",
         [](const std::string &p, const std::string &) {
             // Here 0755 is asked for, so reading by others is fine and only the write bits 022
             // cause the refusal.
             return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0777) == 0;
         },
         0755, false, EACCES},
        {"owned by another user",
         [](const std::string &p, const std::string &) {
             // The group id -1 leaves the group unchanged. Giving a folder away needs root, hence
             // the flag at the end of the row.
             return mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), kOtherUser, -1) == 0;
         },
         0700, false, EACCES, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Skips just this row; GTEST_SKIP would leave the whole test and drop the rows after it.
        if (c.needsRoot && geteuid() != 0) {
            continue;
        }
        TempDir dir;
        std::string path = dir.file("own");
        std::string elsewhere = dir.file("elsewhere");
        ASSERT_TRUE(c.prepare(path, elsewhere));
        // Taken after prepare and before the call, so the comparison below shows whether a refused
        // entry had its mode changed.
        mode_t before = ModeOf(path);
        // Cleared so that an error left by prepare cannot pass for the reason of the refusal.
        errno = 0;
        EXPECT_EQ(c.accepted, File_EnsurePrivateDirectory(path.c_str(), c.mode) == TRUE);
        if (c.accepted) {
            struct stat st;
            // lstat, so a link standing at the path would fail the folder check instead of being
            // judged by its target.
            ASSERT_EQ(0, lstat(path.c_str(), &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(geteuid(), st.st_uid);
            // Covers the row that asks for 0777: 0777 without 022 leaves at most 0755.
            EXPECT_EQ(0u, st.st_mode & 022);
        } else {
            EXPECT_EQ(c.error, errno);
            EXPECT_EQ(before, ModeOf(path));  // a refused entry is left alone
        }
    }
}

// The trailing slash must not let lstat follow a link to another folder.
TEST(FilePrivateDirectory, TrailingSlashDoesNotFollowALink)
{
    TempDir dir;
    std::string target = dir.file("target");
    std::string link = dir.file("link");
    ASSERT_EQ(0, mkdir(target.c_str(), 0700));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_FALSE(File_EnsurePrivateDirectory((link + "/").c_str(), 0700));
    // The same error as for the link without a slash in the table above.
    EXPECT_EQ(ENOTDIR, errno);
}

// Missing parents are made with the parent mode; parents found are taken when only this user
// or root can change them.
TEST(FilePrivateDirectory, HierarchyMakesAndChecksParents)
{
    // prepare sets up only the shared folder; the two levels below it are missing in each row.
    struct Case {
        const char *name;
        std::function<bool(const std::string &)> prepare;  // the shared parent
        bool accepted;
        int error;
        bool needsRoot;
    } cases[] = {
        {"missing parents", [](const std::string &) { return true; }, true, 0, false},
        {"own parent", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }, true, 0,
         false},
        {"sticky parent open to all",
         [](const std::string &p) {
             // In a sticky folder other users cannot rename or delete entries they do not own.
             // That is why 01777 is accepted here while plain 0777 is refused below.
             return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 01777) == 0;
         },
         true, 0, false},
        {"link to an own parent",
         [](const std::string &p) {
             // A link is allowed among the parents as long as the folder behind it passes, unlike
             // in the last component.
             return mkdir((p + ".real").c_str(), 0755) == 0 &&
                    symlink((p + ".real").c_str(), p.c_str()) == 0;
         },
         true, 0, false},
        {"parent writable by others",
         [](const std::string &p) {
             return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0777) == 0;
         },
         false, EACCES, false},
        {"parent is a file",
         [](const std::string &p) { return close(creat(p.c_str(), 0600)) == 0; }, false, ENOTDIR,
         false},
        {"root's parent",
         [](const std::string &p) {
             return mkdir(p.c_str(), 0755) == 0 && chown(p.c_str(), 0, 0) == 0;
         },
         true, 0, true},
        {"another user's parent",
         [](const std::string &p) {
             return mkdir(p.c_str(), 0755) == 0 && chown(p.c_str(), kOtherUser, -1) == 0;
         },
         false, EACCES, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            continue;
        }
        TempDir dir;
        std::string shared = dir.file("run");
        ASSERT_TRUE(c.prepare(shared));
        // Two missing levels, so that the parent mode and the mode of the last folder can be
        // checked apart.
        std::string own = shared + "/user/own";
        errno = 0;
        EXPECT_EQ(c.accepted,
                  File_EnsurePrivateDirectoryHierarchy(own.c_str(), 0700, 0755) == TRUE);
        if (c.accepted) {
            // The last folder gets the first mode, 0700, and the parent made on the way gets the
            // second, 0755.
            EXPECT_EQ(0700u, ModeOf(own));
            EXPECT_EQ(0755u, ModeOf(shared + "/user"));
        } else {
            EXPECT_EQ(c.error, errno);
            // When the shared parent is a plain file, lstat below it fails too and ModeOf still
            // gives 0, so the check holds for each refused row.
            EXPECT_EQ(0u, ModeOf(shared + "/user"));  // nothing made below a refused parent
        }
    }
}

}  // namespace
