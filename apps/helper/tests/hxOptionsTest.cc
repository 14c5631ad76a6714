// The helper's command line against a private home: its session login items list and its own
// defaults, with what it logs.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "hxOptions.h"
#include "launchServicesLoginItems.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

class HelperOptionsTest : public ::testing::Test {
protected:
    HelperOptionsTest() : env("HOME", home.path().c_str())
    {
        NSBundle_SetMainBundleIdentifier("com.example.helper-options");
    }
    ~HelperOptionsTest() override { NSBundle_SetMainBundleIdentifier(""); }

    void SetFlag(bool value)
    {
        NSUserDefaults::standardUserDefaults()->setBool(value, HelperHasSetLoginItemKey);
    }
    // "set", "unset" or "none".
    std::string Flag()
    {
        auto *value = dynamic_cast<NSNumber *>(
            NSUserDefaults::standardUserDefaults()->objectForKey(HelperHasSetLoginItemKey));
        return value == nullptr ? "none" : value->boolValue() ? "set" : "unset";
    }
    void List(const std::string &text) { home.write("Library/Preferences/loginItems.list", text); }
    std::string Listed() { return ReadFile(LSSessionLoginItemsPath()); }
    HelperOptionsResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ombrix-halvarHelper");
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        return HelperRunOptions((int)args.size(), argv.data());
    }

    TempDir home;
    ScopedEnv env;
    NSAutoreleasePool pool;
};

TEST_F(HelperOptionsTest, EachOptionActsOnTheListAndTheFlag)
{
    const std::string bundle = HelperBundlePath();
    const std::string self = bundle + "\n";
    const struct {
        const char *name;
        std::vector<std::string> args;
        bool flagSet;
        std::string listBefore;
        bool given;
        int status;
        bool usage;
        std::string flagAfter;
        std::string listAfter;
        std::string logged;
    } cases[] = {
        {"-a with the flag set looks nothing up", {"-a"}, true, "", true, 0, false, "set", "", ""},
        {"-a adds",
         {"-a"},
         false,
         "/elsewhere\n",
         true,
         0,
         false,
         "set",
         "/elsewhere\n" + self,
         "Bundle " + bundle + " has been added to Login Items.\n"},
        {"-a while listed without the flag",
         {"-a"},
         false,
         self,
         true,
         1,
         false,
         "none",
         self,
         "Bundle " + bundle + " is already in the Login Items\n"},
        {"-r while not listed",
         {"-r"},
         true,
         "/elsewhere\n",
         true,
         0,
         false,
         "unset",
         "/elsewhere\n",
         "Bundle " + bundle + " has been removed from Login Items.\n"},
        {"-r removes",
         {"-r"},
         true,
         "/a\n" + self + "/b\n",
         true,
         0,
         false,
         "unset",
         "/a\n/b\n",
         "Bundle " + bundle + " has been removed from Login Items.\n"},
        {"-a twice",
         {"-a", "-a"},
         false,
         "",
         true,
         0,
         false,
         "set",
         self,
         "Bundle " + bundle + " has been added to Login Items.\n"},
        {"-a then -r",
         {"-a", "-r"},
         false,
         "",
         true,
         1,
         true,
         "set",
         self,
         "Bundle " + bundle + " has been added to Login Items.\n"},
        {"-ra",
         {"-ra"},
         false,
         self,
         true,
         1,
         true,
         "unset",
         "",
         "Bundle " + bundle + " has been removed from Login Items.\n"},
        {"-ar", {"-ar"}, true, "", true, 1, true, "set", "", ""},
        {"a process serial number starts normally",
         {"-psn_0_123"},
         false,
         "",
         false,
         0,
         false,
         "none",
         "",
         ""},
        {"letters outside the options", {"-xyz", "-q"}, false, "", false, 0, false, "none", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(HelperHasSetLoginItemKey);
        if (c.flagSet) {
            SetFlag(true);
        }
        List(c.listBefore);
        LogCapture log;
        HelperOptionsResult result = Run(c.args);
        EXPECT_EQ(c.given, result.optionGiven);
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.usage, result.usage);
        EXPECT_EQ(c.flagAfter, Flag());
        EXPECT_EQ(c.listAfter, Listed());
        EXPECT_EQ(c.logged, log.text());
    }
}

// The list's file is the user's: anything in it is read without harm, an entry whose target
// is gone (an unmounted volume) never matches, and a list that cannot be opened is reported.
TEST_F(HelperOptionsTest, OddListsAreReadWithoutHarm)
{
    const std::string bundle = HelperBundlePath();
    const struct {
        const char *name;
        std::string list;
        int status;
        std::string logged;
    } cases[] = {
        {"garbage", std::string("\x01\x02\0zz\n\xff relative\n", 17), 0,
         "Bundle " + bundle + " has been added to Login Items.\n"},
        {"a target that is gone", "/Volumes/Gone/Helper.app\n", 0,
         "Bundle " + bundle + " has been added to Login Items.\n"},
        {"the bundle with a trailing slash", bundle + "/\n", 0,
         "Bundle " + bundle + " has been added to Login Items.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(HelperHasSetLoginItemKey);
        List(c.list);
        LogCapture log;
        EXPECT_EQ(c.status, Run({"-a"}).status);
        EXPECT_EQ(c.logged, log.text());
        EXPECT_EQ(c.list + bundle + "\n", Listed());
    }

    // A folder where the list's file belongs: it cannot be opened.
    unlink(LSSessionLoginItemsPath().c_str());
    ASSERT_EQ(0, mkdir(LSSessionLoginItemsPath().c_str(), 0700));
    for (const char *option : {"-a", "-r"}) {
        SCOPED_TRACE(option);
        SetFlag(std::string(option) == "-r");
        LogCapture log;
        HelperOptionsResult result = Run({option});
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("Failed to get login item list.\n", log.text());
        EXPECT_EQ("unset", Flag());
    }
}

// Defaults of the wrong type read as the flag unset.
TEST_F(HelperOptionsTest, AFlagOfAnotherTypeCountsAsUnset)
{
    NSUserDefaults::standardUserDefaults()->setObject(NSString::stringWithUTF8String("YES"),
                                                      HelperHasSetLoginItemKey);
    List("");
    LogCapture log;
    EXPECT_EQ(0, HelperAddLoginItem());
    EXPECT_EQ("set", Flag());
    EXPECT_EQ(HelperBundlePath() + "\n", Listed());
}

// The usage text, as the program logs it before it ends with status 1.
TEST_F(HelperOptionsTest, TheUsageTextEndsTheProgram)
{
    std::string option = "-ar";
    char *argv[] = {(char *)"ombrix-halvarHelper", option.data(), nullptr};
    EXPECT_EXIT(HelperParseOptions(2, argv), testing::ExitedWithCode(1),
                "Usage:\n   -a       Add to login items.   -r       Remove from login items.");
}

// The program itself: each run's exit status, and the flag in the helper's own defaults.
TEST(HelperProgramTest, TheOptionsEndTheProgramWithTheirStatus)
{
    TempDir home;
    const struct {
        const char *args;
        int status;
        const char *flag;
    } runs[] = {
        {"-a", 0, "set"},  {"-a", 0, "set"},      {"-r", 0, "unset"},
        {"-ar", 1, "set"}, {"-r -a", 1, "unset"},
    };
    const std::string domain = home.path() + "/Library/Preferences/com.ombrix.halvar.helper.plist";
    char program[PATH_MAX];
    ASSERT_NE(nullptr, realpath(OMBRIX_HELPER_PROGRAM, program));
    const std::string list = home.path() + "/Library/Preferences/loginItems.list";
    for (const auto &r : runs) {
        SCOPED_TRACE(r.args);
        const std::string command =
            "HOME='" + home.path() + "' '" OMBRIX_HELPER_PROGRAM "' " + r.args + " 2>&1 >/dev/null";
        std::string errors;
        const int status = ombrix::test::RunCommand(command, &errors);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(r.status, WEXITSTATUS(status));
        // The usage, logged before the log opens, reaches the user on stderr.
        const bool usage = r.status != 0;
        EXPECT_EQ(usage,
                  errors.find("Usage:\n   -a       Add to login items.") != std::string::npos)
            << errors;
        // The login item is the Helper, not a folder of the tree it was built in.
        EXPECT_EQ(std::string(r.flag) == "set" ? std::string(program) + "\n" : std::string(),
                  ReadFile(list));
        const std::string xml = ReadFile(domain);
        EXPECT_FALSE(xml.empty());
        NSAutoreleasePool pool;
        NSBundle_SetMainBundleIdentifier("com.ombrix.halvar.helper");
        ScopedEnv env("HOME", home.path().c_str());
        auto *value = dynamic_cast<NSNumber *>(
            NSUserDefaults::standardUserDefaults()->objectForKey(HelperHasSetLoginItemKey));
        NSBundle_SetMainBundleIdentifier("");
        EXPECT_EQ(r.flag, std::string(value == nullptr     ? "none"
                                      : value->boolValue() ? "set"
                                                           : "unset"));
    }
}

}  // namespace
