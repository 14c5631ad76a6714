#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "logCapture.h"
#include "preference.h"
#include "testSupport.h"
#include "weblink.h"

namespace {

class WebLinkTest : public testing::Test {
protected:
    ombrix::test::LogCapture log_;  // Log and Warning lines of the test

    void SetUp() override
    {
        Preference_IDontWantPoll();  // no poll loop runs here
        Preference_Init();
        log_.clear();  // what loading the settings logged
    }
    void TearDown() override
    {
        URL_Destroy();
        Preference_Exit();
    }
    // Settings files of the sandbox only.
    ombrix::test::SandboxHome home_;
};

// URL_Get as a string; "<null>" for no link.
std::string Link(UrlId id, Bool append)
{
    char *link = URL_Get(id, append);
    std::string result = link != NULL ? link : "<null>";
    free(link);
    return result;
}

std::string Encode(const std::string &text, size_t bufLen = 1024)
{
    std::string buf(bufLen + 1, '#');
    URL_EncodeURL(text.c_str(), buf.data(), bufLen);
    EXPECT_EQ(buf[bufLen], '#') << "nothing written past the buffer";
    return buf.c_str();
}

}  // namespace

TEST_F(WebLinkTest, LinksOfKnownIdsOnly)
{
    EXPECT_EQ(Link(URLINDEX_INCIDENT, FALSE), "https://www.ombrix.com/info?id=8");
    EXPECT_EQ(Link(904, FALSE), "https://www.ombrix.com/info?id=904");
    EXPECT_EQ(Link(0, FALSE), "<null>");
    EXPECT_EQ(Link(9999, TRUE), "<null>");
    EXPECT_EQ(Link(-8, FALSE), "<null>");
}

TEST_F(WebLinkTest, IncidentLinkCarriesTheRegisteredParameters)
{
    const std::string base = "https://www.ombrix.com/info?id=8";
    EXPECT_EQ(Link(URLINDEX_INCIDENT, TRUE), base) << "no value registered";

    URL_SetAppend(URLAPPEND_LOGFILE, "/tmp/a b.log");
    EXPECT_EQ(Link(URLINDEX_INCIDENT, FALSE), base);
    EXPECT_EQ(Link(URLINDEX_INCIDENT, TRUE), base + "&logFile=%2ftmp%2fa%20b%2elog");
    EXPECT_EQ(Link(5, TRUE), "https://www.ombrix.com/info?id=5") << "row without parameters";

    URL_SetAppend(URLAPPEND_CORELOCATION, "/cores/core.1&x=y");
    EXPECT_EQ(Link(URLINDEX_INCIDENT, TRUE),
              base + "&logFile=%2ftmp%2fa%20b%2elog&coreLocation=%2fcores%2fcore%2e1%26x%3dy");

    URL_SetAppend(URLAPPEND_LOGFILE, NULL);
    EXPECT_EQ(Link(URLINDEX_INCIDENT, TRUE), base + "&coreLocation=%2fcores%2fcore%2e1%26x%3dy");
    URL_Destroy();
    EXPECT_EQ(Link(URLINDEX_INCIDENT, TRUE), base);
}

TEST_F(WebLinkTest, LongParameterValuesAreCut)
{
    URL_SetAppend(URLAPPEND_LOGFILE, std::string(2000, '/').c_str());
    std::string link = Link(URLINDEX_INCIDENT, TRUE);
    std::string prefix = "https://www.ombrix.com/info?id=8&logFile=";
    ASSERT_EQ(link.substr(0, prefix.size()), prefix);
    std::string value = link.substr(prefix.size());
    EXPECT_EQ(value.size(), 1020u) << "the encoded text fits its 1024-byte buffer";
    EXPECT_EQ(value.substr(0, 6), "%2f%2f");
    EXPECT_EQ(value.substr(value.size() - 3), "%2f") << "no escape is split";
}

TEST_F(WebLinkTest, RedirectChangesThePage)
{
    EXPECT_TRUE(URL_SetRedirect(5, 7));
    EXPECT_EQ(Link(5, FALSE), "https://www.ombrix.com/info?id=7");
    EXPECT_EQ(Link(7, FALSE), "https://www.ombrix.com/info?id=7");
    EXPECT_TRUE(URL_SetRedirect(5, 5));
    EXPECT_EQ(Link(5, FALSE), "https://www.ombrix.com/info?id=5");
    EXPECT_EQ(log_.text(), "");

    EXPECT_FALSE(URL_SetRedirect(5, 0));
    EXPECT_FALSE(URL_SetRedirect(12345, 7));
    EXPECT_EQ(Link(12345, FALSE), "<null>");
    EXPECT_EQ(log_.text(),
              "URL_SetRedirect: Invalid target ID 0.\n"
              "URL_SetRedirect: ID 12345 doesn't exist.\n");
}

TEST_F(WebLinkTest, TheBaseIsAnHttpsSetting)
{
    Preference_SetFromString(URL_BASE_SETTING "=https://help.example.org", TRUE);
    EXPECT_EQ(Link(904, FALSE), "https://help.example.org/info?id=904");
    EXPECT_EQ(log_.text(), "");

    for (const char *insecure : {"http://help.example.org", "ftp://x", "", "help.example.org"}) {
        log_.clear();
        Preference_SetFromString((std::string(URL_BASE_SETTING "=") + insecure).c_str(), TRUE);
        EXPECT_EQ(Link(904, FALSE), "https://www.ombrix.com/info?id=904") << insecure;
        EXPECT_EQ(log_.text(),
                  "URL: url.base is not an https address, using https://www.ombrix.com\n");
    }
}

TEST_F(WebLinkTest, EncodeKeepsOnlyLettersAndDigits)
{
    struct {
        std::string text;
        size_t bufLen;
        const char *expected;
    } cases[] = {
        {"a.b", 1024, "a%2eb"},
        {"AZaz09", 1024, "AZaz09"},
        {"", 1024, ""},
        {" -_~%", 1024, "%20%2d%5f%7e%25"},
        {"\xff\x01\xc3\xa9", 1024, "%ff%01%c3%a9"},
        {"abcdef", 8, "abcd"},
        {"abc", 5, "a"},
        {"abc", 4, ""},
        {"abc", 1, ""},
        {"//", 7, "%2f"},
        {"//", 8, "%2f%2f"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Encode(c.text, c.bufLen), c.expected) << c.text << " in " << c.bufLen;
    }
    EXPECT_EQ(Encode(std::string(2000, 'x')).size(), 1020u);
}
