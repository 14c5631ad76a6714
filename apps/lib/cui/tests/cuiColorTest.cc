#include <gtest/gtest.h>

#include <string>

#include "cuiColor.h"
#include "cuiError.h"
#include "cuiPriority.h"
#include "unicode.h"

namespace {

class CuiColorTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

TEST_F(CuiColorTest, ParsesAndPrintsTheTextForm)
{
    struct Case {
        const char *text;
        cui::Color color;
        const char *printed;
    } cases[] = {
        {"#00ff7F", {0, 255, 127}, "#00ff7f"},
        {"#FFFFFF", {255, 255, 255}, "#ffffff"},
        {"#000000", {0, 0, 0}, "#000000"},
        {"#c0c0c0", {192, 192, 192}, "#c0c0c0"},
    };
    for (const Case &c : cases) {
        cui::Color parsed{utf::string(c.text)};
        EXPECT_TRUE(parsed == c.color) << c.text;
        EXPECT_FALSE(parsed != c.color) << c.text;
        EXPECT_EQ(parsed.ToString(), utf::string(c.printed)) << c.text;
    }
    EXPECT_EQ(cui::Color(245, 102, 102).ToString(), utf::string("#f56666"));
    EXPECT_TRUE(cui::Color(1, 2, 3) != cui::Color(1, 2, 4));
}

TEST_F(CuiColorTest, RefusesOtherTextsQuotingThem)
{
    for (const char *text : {"#00ff7", "#00ff7f0", "00ff7f0", "", "#zzzzzz", "#00ff",
                             // Seven bytes but six characters.
                             "#00f\xC3\xA9"}) {
        try {
            cui::Color color{utf::string(text)};
            ADD_FAILURE() << text << " parsed as " << color.ToString().c_str();
        } catch (const cui::Error &e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Unable to parse \"") + text + "\" into a color.");
            EXPECT_TRUE(e.GetDetails().empty());
        }
    }
}

TEST_F(CuiColorTest, PriorityTexts)
{
    struct Case {
        const char *text;
        cui::Priority priority;
        const char *back;
    } cases[] = {
        {"high", cui::PRIORITY_HIGH, "high"},       {"normal", cui::PRIORITY_NORMAL, "normal"},
        {"low", cui::PRIORITY_LOW, "low"},          {"default", cui::PRIORITY_DEFAULT, "default"},
        {"High", cui::PRIORITY_DEFAULT, "default"}, {"DEFAULT", cui::PRIORITY_DEFAULT, "default"},
        {"", cui::PRIORITY_DEFAULT, "default"},     {"low ", cui::PRIORITY_DEFAULT, "default"},
        {"lo", cui::PRIORITY_DEFAULT, "default"},
    };
    for (const Case &c : cases) {
        cui::Priority p = cui::StringToPriority(c.text);
        EXPECT_EQ(p, c.priority) << c.text;
        EXPECT_EQ(cui::PriorityToString(p), utf::string(c.back)) << c.text;
    }
    EXPECT_EQ(cui::PriorityToString(static_cast<cui::Priority>(7)), utf::string("default"));
    EXPECT_EQ(cui::PriorityToString(static_cast<cui::Priority>(-1)), utf::string("default"));
    EXPECT_EQ(cui::PriorityToString(cui::PRIORITY_HIGH), utf::string("high"));
}

}  // namespace
