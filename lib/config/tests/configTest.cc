#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "config.h"
#include "log.h"
#include "preference.h"
#include "testSupport.h"

namespace {

std::string logged;

void CaptureLog(const char *fmt, va_list args)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, args);
    logged += buf;
}

class ConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        logged.clear();
        Log_RegisterBasicFunctions(CaptureLog, CaptureLog);
    }
    void TearDown() override
    {
        Preference_Exit();
        Log_RegisterBasicFunctions(NULL, NULL);
    }
    ombrix::test::SandboxHome home_;
};

}  // namespace

TEST_F(ConfigTest, EarlyLookupsAnswerTheDefault)
{
    EXPECT_TRUE(Config_GetBool(TRUE, "a.%s", "b"));
    EXPECT_EQ(Config_GetLong(7, "n"), 7);
    EXPECT_FALSE(Preference_GetBool(FALSE, "msg.dictionary.errorCount"));
    EXPECT_EQ(logged,
              "PREF early PreferenceGet(a.b), using default\n"
              "PREF early PreferenceGet(n), using default\n");
}

TEST_F(ConfigTest, BooleanValues)
{
    Preference_Init();
    struct {
        const char *value;
        Bool defaultValue;
        Bool expected;
    } cases[] = {
        {"", FALSE, TRUE},  {"TRUE", FALSE, TRUE}, {"yes", FALSE, TRUE},   {"On", FALSE, TRUE},
        {"1", FALSE, TRUE}, {"y", FALSE, TRUE},    {"false", TRUE, FALSE}, {"OFF", TRUE, FALSE},
        {"0", TRUE, FALSE}, {"n", TRUE, FALSE},    {"maybe", TRUE, TRUE},  {"maybe", FALSE, FALSE},
        {"2", TRUE, TRUE},
    };
    for (const auto &c : cases) {
        Preference_SetFromString((std::string("a.b=") + c.value).c_str(), TRUE);
        EXPECT_EQ(Config_GetBool(c.defaultValue, "a.%s", "b"), c.expected) << c.value;
    }
}

TEST_F(ConfigTest, IntegerValues)
{
    Preference_Init();
    struct {
        const char *value;
        int32 expected;
    } cases[] = {
        {"42", 42},
        {"-3", -3},
        {"0x10", 16},
        {"010", 8},
        {"", 0},
        {"12abc", 5},
        {"99999999999", 5},
        {"4294967295", -1},
        {"2147483648", INT32_MIN},
    };
    for (const auto &c : cases) {
        Preference_SetFromString((std::string("n=") + c.value).c_str(), TRUE);
        EXPECT_EQ(Config_GetLong(5, "n"), c.expected) << c.value;
    }
}

TEST_F(ConfigTest, SetFromStringKeepsAnExistingValueWithoutOverwrite)
{
    Preference_Init();
    Preference_SetFromString("k=1", FALSE);
    Preference_SetFromString("k=2", FALSE);
    EXPECT_EQ(Config_GetLong(0, "k"), 1);
    Preference_SetFromString("k=2", TRUE);
    EXPECT_EQ(Config_GetLong(0, "k"), 2);
    Preference_SetFromString("flag", TRUE);
    EXPECT_TRUE(Config_GetBool(FALSE, "flag")) << "no '=': an empty value";
    Preference_SetFromString("eq=a=b", TRUE);
    EXPECT_FALSE(Config_GetBool(FALSE, "eq")) << "the value is everything after the first '='";

    Preference_Exit();
    EXPECT_EQ(Config_GetLong(9, "k"), 9) << "no values after exit";
}

TEST_F(ConfigTest, StringValuesAreCopies)
{
    char *early = Config_GetString("dflt", "s.%d", 1);
    EXPECT_STREQ(early, "dflt");
    free(early);
    EXPECT_EQ(Config_GetString(NULL, "s.1"), nullptr);

    Preference_Init();
    Preference_SetFromString("s.1=some text", TRUE);
    char *value = Config_GetString("dflt", "s.%d", 1);
    EXPECT_STREQ(value, "some text");
    free(value);
    Preference_SetFromString("s.1=", TRUE);
    value = Config_GetString("dflt", "s.1");
    EXPECT_STREQ(value, "") << "an empty value is a value";
    free(value);
    char *other = Preference_GetString("dflt", "s.2");
    EXPECT_STREQ(other, "dflt");
    free(other);
}

TEST_F(ConfigTest, TriStateValues)
{
    Preference_Init();
    struct {
        const char *value;
        int32 expected;
    } cases[] = {
        {"TRUE", 1}, {"no", 0}, {"default", -1}, {"DontCare", -1}, {"AUTO", -1}, {"bogus", 7},
    };
    for (const auto &c : cases) {
        Preference_SetFromString((std::string("t=") + c.value).c_str(), TRUE);
        EXPECT_EQ(Config_GetTriState(7, "%s", "t"), c.expected) << c.value;
    }
    EXPECT_EQ(Config_GetTriState(-1, "unset"), -1);
}

TEST_F(ConfigTest, PathNamesAreExpanded)
{
    Preference_Init();
    Preference_SetFromString("p=~/logs/$NO_SUCH_OMBRIX_VAR", TRUE);
    char *path = Config_GetPathName(NULL, "p");
    EXPECT_EQ(std::string(path), home_.path() + "/logs/");
    free(path);
    path = Config_GetPathName("~/default", "unset");
    EXPECT_EQ(std::string(path), home_.path() + "/default");
    free(path);
    EXPECT_EQ(Config_GetPathName(NULL, "unset"), nullptr);
}
