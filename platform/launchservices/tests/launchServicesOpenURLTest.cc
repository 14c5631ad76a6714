// Opening a URL answers whether the user's opener was started: one that is missing or cannot
// be run is a failure, not a success.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "launchServices.h"
#include "testSupport.h"

using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

TEST(LaunchServicesOpenURL, TheAnswerSaysWhetherTheOpenerStarted)
{
    TempDir dir;
    const std::string runs = dir.write("runs", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, chmod(runs.c_str(), 0700));
    const std::string notExecutable = dir.write("plain", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, chmod(notExecutable.c_str(), 0600));
    const struct {
        const char *name;
        std::string opener;
        bool opened;
    } cases[] = {
        {"an opener that runs", runs, true},
        {"no opener wanted", "", true},
        {"a missing opener", dir.file("missing"), false},
        {"an opener that cannot be run", notExecutable, false},
        {"a program not on the path", "ombrix-no-such-opener", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv use("OMBRIX_URL_OPENER", c.opener.c_str());
        EXPECT_EQ(c.opened, LaunchServices_OpenURL("https://links.server.example/halvar"));
    }
}

}  // namespace
