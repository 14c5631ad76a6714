/*
 * Checks the folders the search path enumeration gives for the user domain: Paths runs one
 * enumeration to its end and the tests compare the whole list with the expected one. The tests
 * that read a documents setting point XDG_CONFIG_HOME at a temporary folder, or unset it under a
 * sandboxed home, so the account's own settings play no part. Folders below home are expected with
 * a leading tilde, not expanded.
 */
#include <gtest/gtest.h>

#include <limits.h>

#include <string>
#include <vector>

#include "searchPath.h"
#include "testSupport.h"

using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

std::vector<std::string> Paths(NSSearchPathDirectory dir, NSSearchPathDomainMask mask)
{
    std::vector<std::string> paths;
    char path[PATH_MAX];
    // The state from each step feeds the next. Zero ends the loop before path is read, so a start
    // that gives zero yields an empty vector.
    NSSearchPathEnumerationState state = NSStartSearchPathEnumeration(dir, mask);
    while ((state = NSGetNextSearchPathEnumeration(state, path)) != 0) {
        paths.push_back(path);
    }
    return paths;
}

std::vector<std::string> DocumentsPaths()
{
    return Paths(NSDocumentDirectory, NSUserDomainMask);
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
        // Made anew for each case, so one case's file cannot reach the next.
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
    // Unset, so the lookup has to fall back to .config below the sandboxed home.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    home.dir().write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(DocumentsPaths(), std::vector<std::string>{"~/Papers"});
}

TEST(SearchPath, UserLibraryFolder)
{
    // The documents setting has no say over it.
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    config.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
    EXPECT_EQ(Paths(NSLibraryDirectory, NSUserDomainMask), std::vector<std::string>{"~/Library"});
    EXPECT_TRUE(Paths(NSLibraryDirectory, (NSSearchPathDomainMask)2).empty());
}

TEST(SearchPath, OtherFoldersAndDomainsAreEmpty)
{
    EXPECT_EQ(NSStartSearchPathEnumeration(NSDocumentDirectory, (NSSearchPathDomainMask)2), 0u);
    EXPECT_EQ(NSStartSearchPathEnumeration((NSSearchPathDirectory)1, NSUserDomainMask), 0u);
    char path[PATH_MAX];
    // Stepping on from zero stays at zero, which is what ends the loop in Paths.
    EXPECT_EQ(NSGetNextSearchPathEnumeration(0, path), 0u);
}
