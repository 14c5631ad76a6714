#include <gtest/gtest.h>

#include <limits.h>

#include <string>
#include <vector>

#include "searchPath.h"
#include "testSupport.h"

using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

std::vector<std::string> DocumentsPaths()
{
    std::vector<std::string> paths;
    char path[PATH_MAX];
    NSSearchPathEnumerationState state =
        NSStartSearchPathEnumeration(NSDocumentDirectory, NSUserDomainMask);
    while ((state = NSGetNextSearchPathEnumeration(state, path)) != 0) {
        paths.push_back(path);
    }
    return paths;
}

}  // namespace

TEST(SearchPath, UserDocumentsFolder)
{
    struct {
        const char *userDirs;  // nullptr: no such file
        const char *expected;
    } cases[] = {
        {nullptr, "~/Documents"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "~/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "~/My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "~"},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", "~/Documents"},  // not a valid form
    };
    for (const auto &c : cases) {
        TempDir config;
        ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
        if (c.userDirs != nullptr) {
            config.write("user-dirs.dirs", c.userDirs);
        }
        EXPECT_EQ(DocumentsPaths(), std::vector<std::string>{c.expected})
            << (c.userDirs ? c.userDirs : "(none)");
    }
}

TEST(SearchPath, ConfigFolderDefaultsToHome)
{
    ombrix::test::SandboxHome home;
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    home.dir().write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(DocumentsPaths(), std::vector<std::string>{"~/Papers"});
}

TEST(SearchPath, OtherFoldersAndDomainsAreEmpty)
{
    EXPECT_EQ(NSStartSearchPathEnumeration(NSDocumentDirectory, (NSSearchPathDomainMask)2), 0u);
    char path[PATH_MAX];
    EXPECT_EQ(NSGetNextSearchPathEnumeration(0, path), 0u);
}
