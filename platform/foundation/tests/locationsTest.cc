#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "locations.h"
#include "testSupport.h"

using ombrix::test::ScopedEnv;

static std::string Take(char *s)
{
    std::string r = s;
    free(s);
    return r;
}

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
    EXPECT_EQ(Take(Location_UserPath("")), "/home/someone");
}

TEST(Locations, SandboxHomeRedirectsBoth)
{
    ombrix::test::SandboxHome sandbox;
    EXPECT_EQ(Take(Location_HostPath(LOCATION_HOST_DB)), sandbox.path() + "/var/db/ombrix");
    EXPECT_EQ(Take(Location_UserPath(LOCATION_USER_LOGS)), sandbox.path() + "/Library/Logs");
}
