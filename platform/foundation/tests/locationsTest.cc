/*
 * Checks where host-wide and per-user folders end up when the environment moves them. A root
 * variable is put before host paths, HOME carries the user paths, and the user's runtime scope
 * comes from the root or else from XDG_RUNTIME_DIR, with a folder in /tmp as the last resort. The
 * path functions are judged by the string they return; the scope is also judged by the folder it
 * leaves on disk. Each test sets its variables through scoped objects before it calls the
 * functions.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "locations.h"
#include "testSupport.h"

using ombrix::test::ScopedEnv;

// Takes over a string from malloc and frees it after copying. The pointer must not be null, so a
// refused scope is compared with nullptr directly and not passed through here.
static std::string Take(char *s)
{
    std::string r = s;
    free(s);
    return r;
}

// An unset root and an empty one both leave the path as it is. Only one slash stands at the join,
// so "/srv/sandbox/" and "/var/db/ombrix/" give "/srv/sandbox/var/db/ombrix/", and the path's own
// last slash stays. The path "/" gives the root alone.
TEST(Locations, HostFoldersKeepTheirNamesBelowTheRoot)
{
    struct {
        const char *root;
        const char *mac;
        const char *expected;
    } cases[] = {
        {nullptr, LOCATION_HOST_APP_SUPPORT, "/Library/Application Support/Ombrix Halvar"},
        {"", LOCATION_HOST_LOCK, "/var/lock"},
        {"/srv/sandbox", LOCATION_HOST_RUN, "/srv/sandbox/var/run/ombrix"},
        {"/srv/sandbox/", "/var/db/ombrix/", "/srv/sandbox/var/db/ombrix/"},
        {"/srv/sandbox", "/", "/srv/sandbox"},
    };
    for (const auto &c : cases) {
        ScopedEnv root(LOCATION_ROOT_ENV, c.root);
        EXPECT_EQ(Take(Location_HostPath(c.mac)), c.expected) << (c.root ? c.root : "(unset)");
    }
}

TEST(Locations, UserFoldersLiveBelowHome)
{
    ScopedEnv home("HOME", "/home/someone/");
    EXPECT_EQ(Take(Location_UserPath(LOCATION_USER_PREFERENCES)),
              "/home/someone/Library/Preferences/Ombrix Halvar");
    // An empty path gives the home folder itself, without its trailing slash.
    EXPECT_EQ(Take(Location_UserPath("")), "/home/someone");
}

TEST(Locations, SandboxHomeRedirectsBoth)
{
    ombrix::test::SandboxHome sandbox;
    EXPECT_EQ(Take(Location_HostPath(LOCATION_HOST_DB)), sandbox.path() + "/var/db/ombrix");
    EXPECT_EQ(Take(Location_UserPath(LOCATION_USER_LOGS)), sandbox.path() + "/Library/Logs");
}

// The scope's folder for each environment; a runtime folder that is not the user's own and
// closed to others is passed over for the private folder below /tmp.
TEST(Locations, TheUserScopeFollowsTheRootElseASafeRuntimeFolder)
{
    ombrix::test::TempDir dir;
    const std::string uid = std::to_string(geteuid());
    const std::string own = dir.file("own"), open = dir.file("open"), other = dir.file("other");
    ASSERT_EQ(0, mkdir(own.c_str(), 0700));
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    // Set with chmod, because the umask could take bits away from the mode given to mkdir.
    ASSERT_EQ(0, chmod(open.c_str(), 0755));
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    // Only root can give a folder to another user. For other users the row meant for it uses the
    // open folder again.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(other.c_str(), 65534, 65534));
    }
    const std::string fallback = "/tmp/ombrix-" + uid;
    struct {
        const char *root;
        std::string runtime;
        std::string expected;
    } cases[] = {
        {"sandbox", own, dir.file("sandbox/var/run/ombrix/" + uid)},
        {nullptr, own, own + "/ombrix"},
        {nullptr, open, fallback},
        {nullptr, root ? other : open, fallback},
        {nullptr, "relative/run", fallback},
        {nullptr, "", fallback},
    };
    for (const auto &c : cases) {
        // Only the name is formed here. The sandbox root does not exist yet, so asking for the
        // scope has to create each folder on the way down.
        std::string at = c.root != nullptr ? dir.file(c.root) : "";
        ScopedEnv rootEnv(LOCATION_ROOT_ENV, c.root != nullptr ? at.c_str() : nullptr);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime.c_str());
        // The order matters: the call with TRUE makes the folder, and the call with FALSE then has
        // to find it.
        EXPECT_EQ(c.expected, Take(Location_UserScope(TRUE))) << c.runtime;
        EXPECT_EQ(c.expected, Take(Location_UserScope(FALSE))) << c.runtime;
        struct stat st;
        // lstat does not follow links, so a link to a folder would fail the check below.
        ASSERT_EQ(0, lstat(c.expected.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(geteuid(), st.st_uid);
        EXPECT_EQ(0700u, st.st_mode & 0777);
    }
    // A folder that was passed over must not have been written to either.
    EXPECT_NE(0, access((open + "/ombrix").c_str(), F_OK));
    EXPECT_NE(0, access((other + "/ombrix").c_str(), F_OK));
}

// What stands at the scope's name and is not a private folder of the user gives no scope:
// nothing listens or registers there. A missing scope is made only when asked for.
TEST(Locations, AScopeThatIsNotAPrivateFolderIsRefused)
{
    ombrix::test::TempDir dir;
    const std::string scope = dir.file("ombrix");
    ScopedEnv rootEnv(LOCATION_ROOT_ENV, nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    // With FALSE a missing scope gives null, and the next line checks that no folder was made.
    EXPECT_EQ(nullptr, Location_UserScope(FALSE));
    EXPECT_NE(0, access(scope.c_str(), F_OK));
    ombrix::test::TempDir elsewhere;
    // The link leads to a real folder and is still refused, since the name itself must be the
    // folder. Mode 0750 fails because the group can get in.
    const std::function<void()> plants[] = {
        [&] { ASSERT_EQ(0, symlink(elsewhere.path().c_str(), scope.c_str())); },
        [&] { ASSERT_EQ(0, mkdir(scope.c_str(), 0700)); ASSERT_EQ(0, chmod(scope.c_str(), 0750)); },
        [&] { ombrix::test::WriteFile(scope, "not a folder"); },
    };
    for (const auto &plant : plants) {
        plant();
        // Asking to create the scope does not replace or repair what stands there.
        EXPECT_EQ(nullptr, Location_UserScope(TRUE));
        EXPECT_EQ(nullptr, Location_UserScope(FALSE));
        // Clears the name for the next plant. Without a trailing slash, rm takes away the link and
        // not the folder behind it.
        ombrix::test::RunTool("rm -rf '" + scope + "'");
    }
}
