// The helper VM's log as the Boot Camp VM creation reads it: the real grep finds the result
// and version lines, a log of many MiB of matching lines is read without stalling, and the
// version lines choose the new VM's guest OS.
#include <gtest/gtest.h>

#include <string>

#include "foundationText.h"
#include "library/kxBootCampVMCreator.h"
#include "testSupport.h"

namespace {

NSString *Str(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

class KXBootCampVMCreatorTest : public ::testing::Test {
protected:
    // The log file with these contents; its path.
    NSString *Log(const std::string &contents)
    {
        const std::string path = dir.path() + "/ombrix.log";
        EXPECT_TRUE(ombrix::test::WriteFile(path, contents));
        return Str(path);
    }

    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
};

TEST_F(KXBootCampVMCreatorTest, TheLogIsSearchedByGrepForTheWholeString)
{
    const struct {
        std::string log;
        const char *wanted;
        bool found;
    } cases[] = {
        {"2026-12-31T10:00:00| helper| 200 reconfig : done\n", "200 reconfig :", true},
        {"2026-12-31T10:00:00| helper| 200 reconfig: done\n", "200 reconfig :", false},
        {"401 reconfig : volume dirty\n", "200 reconfig :", false},
        {"a\n401 reconfig : volume dirty", "401 reconfig :", true},  // last line unterminated
        {"", "200 reconfig :", false},
        {"103 reconfig\n", "103 reconfig", true},
        {"x 103 reconfigured\n", "103 reconfig", true},
        {std::string("bin\0ary 106 reconfig\n", 20), "106 reconfig", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log + " / " + c.wanted);
        EXPECT_EQ(c.found, KXFileContainsString(Log(c.log), Str(c.wanted)));
    }
    EXPECT_FALSE(KXFileContainsString(Str(dir.path() + "/none.log"), Str("200 reconfig :")));
    EXPECT_FALSE(KXFileContainsString(nullptr, Str("200 reconfig :")));
}

// Every line matches, so grep writes the whole log back: far more than a pipe holds.
TEST_F(KXBootCampVMCreatorTest, ATenMiBLogOfMatchingLinesIsReadToItsEnd)
{
    const std::string line = "2026-12-31T10:00:00| helper| 106 reconfig : windows 7\n";
    std::string log;
    while (log.size() < (10u << 20)) {
        log += line;
    }
    NSString *path = Log(log + "200 reconfig : done\n");
    EXPECT_TRUE(KXFileContainsString(path, Str("106 reconfig")));
    EXPECT_TRUE(KXFileContainsString(path, Str("200 reconfig :")));
    EXPECT_FALSE(KXFileContainsString(path, Str("401 reconfig :")));
}

TEST_F(KXBootCampVMCreatorTest, TheVersionLinesChooseTheGuestOS)
{
    const struct {
        const char *log;
        const char *key;
    } cases[] = {
        {"102 reconfig\n103 reconfig\n104 reconfig\n200 reconfig :\n", "longhorn-64"},
        {"102 reconfig\n", "winvista"},
        {"102 reconfig\n105 reconfig\n106 reconfig\n", "winvista"},
        {"105 reconfig\n103 reconfig\n", "winnetstandard-64"},
        {"105 reconfig\n106 reconfig\n", "winnetstandard"},
        {"106 reconfig\n103 reconfig\n200 reconfig :\n", "windows7-64"},
        {"106 reconfig\n104 reconfig\n", "windows7"},
        {"106 reconfig\n104 reconfig\n103 reconfig\n", "windows7srv-64"},
        {"200 reconfig :\n", "winxppro"},
        {"", "winxppro"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(c.key, KXBootCampGuestOSKey(true, Log(c.log)));
    }
    // Without preprocessing the log is not read.
    EXPECT_EQ("winxppro", KXBootCampGuestOSKey(false, Log("106 reconfig\n103 reconfig\n")));
    EXPECT_EQ("winxppro", KXBootCampGuestOSKey(true, Str(dir.path() + "/none.log")));
}

}  // namespace
