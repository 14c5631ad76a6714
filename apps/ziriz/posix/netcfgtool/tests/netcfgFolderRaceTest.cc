// A folder the tool makes that another process makes first, between the tool's look and its
// mkdir: a folder is taken and made root's; a link is refused and what it points to is left
// as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "netcfgToolSupport.h"
#include "netcfgtool.h"
#include "syscallTrace.h"

namespace {

using netcfgtest::ToolTest;

// What lstat reports of one path itself. Look leaves the defaults when lstat fails, so a missing
// path reads as owner 0, like root's; only its mode of 0 then tells it apart.
struct Seen {
    mode_t mode = 0;
    uid_t owner = 0;
    bool link = false;
};

Seen Look(const std::string &path)
{
    struct stat st;
    Seen seen;
    // lstat does not follow a link, so a planted link is seen as a link and not as the folder
    // behind it.
    if (lstat(path.c_str(), &st) == 0) {
        seen.mode = st.st_mode & 07777;
        seen.owner = st.st_uid;
        seen.link = S_ISLNK(st.st_mode);
    }
    return seen;
}

TEST_F(ToolTest, AFolderMadeFirstByAnotherIsTakenALinkIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const std::string leases = Host("/var/db/ombrix");
    const std::string victim = Host("/victim");
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "a link planted" : "a folder made first");
        std::filesystem::remove_all(leases);
        std::filesystem::remove_all(victim);
        // Mode 0700 and owner 65534 differ from the 0755 and 0 expected of a taken folder, so a
        // change made through the link would show.
        ASSERT_EQ(0, ::mkdir(victim.c_str(), 0700));
        ASSERT_EQ(0, chown(victim.c_str(), 65534, 65534));
        bool raced = false;
        ombrix::test::BeforeNextMkdir("/var/db/ombrix", [&](const char *path) {
            raced = true;
            if (planted) {
                ASSERT_EQ(0, symlink(victim.c_str(), path));
            } else {
                // The direct system call bypasses the C library's mkdir, the call this hook is set
                // on.
                ASSERT_EQ(0, (int)syscall(SYS_mkdirat, AT_FDCWD, path, 0777));
                ASSERT_EQ(0, chown(path, 65534, 65534));
            }
        });
        const bool prepared = NetcfgPrepareFolders(true);
        EXPECT_TRUE(raced) << "the race never ran";
        // The hook holds this pass's locals by reference, so it is cleared before they go, even if
        // it never ran.
        ombrix::test::BeforeNextMkdir("", nullptr);
        const Seen taken = Look(leases);
        const Seen target = Look(victim);
        EXPECT_EQ(!planted, prepared);
        EXPECT_EQ(planted, taken.link) << "the link is left where it was";
        if (!planted) {
            EXPECT_EQ(0755u, taken.mode);
            EXPECT_EQ(0u, taken.owner);
        }
        EXPECT_EQ(0700u, target.mode) << "the link's target was changed";
        EXPECT_EQ(65534u, target.owner) << "the link's target was given to root";
    }
}

}  // namespace
