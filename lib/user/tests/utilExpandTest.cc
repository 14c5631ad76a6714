#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "msg.h"
#include "preference.h"
#include "testSupport.h"
#include "util.h"

using ombrix::test::ScopedEnv;

namespace {

std::string Expand(const char *path)
{
    char *expanded = Util_ExpandString(path);
    std::string out = expanded == NULL ? "<NULL>" : expanded;
    free(expanded);
    return out;
}

}  // namespace

TEST(UtilExpandString, TildeAndVariables)
{
    ScopedEnv home("HOME", "/Users/u");
    ScopedEnv var("OMBRIX_EXPAND_TEST", "val");
    ScopedEnv unset("NOSUCHVAR", NULL);
    ScopedEnv noPid("pid", NULL);
    ScopedEnv noPidUpper("PID", NULL);
    struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"~/x", "/Users/u/x"},
        {"~", "/Users/u"},
        {"~root/x", "/root/x"},
        {"~nosuchuser12345/x", "~nosuchuser12345/x"},
        {"$NOSUCHVAR/x", "/x"},
        {"a$", "a$"},
        {"$pid", std::to_string(getpid())},
        {"/a/$OMBRIX_EXPAND_TEST/b$OMBRIX_EXPAND_TEST", "/a/val/bval"},
        {"plain/path", "plain/path"},
        {"x~", "x~"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Expand(c.in), c.out) << c.in;
    }
}

TEST(UtilExpandString, TooManyChunks)
{
    std::string path;
    for (int i = 0; i < 60; i++) {
        path += "$A/";
    }
    Msg_Reset(FALSE);
    EXPECT_EQ(Expand(path.c_str()), "<NULL>");
    EXPECT_TRUE(Msg_Present());
    Msg_Reset(FALSE);
}

TEST(MsgQuestion, ConfiguredAnswerOrDefault)
{
    static const Msg_String buttons[] = {
        {"@&!*@*@(button.yes)_Yes"}, {"@&!*@*@(button.no)_No"}, {NULL}};
    Preference_IDontWantPoll();  // no poll loop runs here
    Preference_Init();
    Preference_SetFromString("msg.autoAnswer=TRUE", TRUE);
    EXPECT_EQ(Msg_Question(buttons, 1, "@&!*@*@(msg.test.q)Proceed with %s?", "x"), 1);
    EXPECT_FALSE(Msg_Present());

    Preference_SetFromString("answer.msg.test.q=yes", TRUE);
    Msg_Append("@&!*@*@(msg.test.before)Earlier message\n");
    EXPECT_EQ(Msg_Question(buttons, 1, "@&!*@*@(msg.test.q)Proceed with %s?", "x"), 0);
    EXPECT_FALSE(Msg_Present());
    Preference_SetFromString("answer.msg.test.q=maybe", TRUE);
    EXPECT_EQ(Msg_Question(buttons, 1, "@&!*@*@(msg.test.q)Proceed with %s?", "x"), 1);
    Preference_Exit();
}
