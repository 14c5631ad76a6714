/*
 * Exercises copying and comparing subtrees of the store, then the look-up of the text for a
 * message's answer. A helper declares the same small schema under a given root, so that source and
 * target match path by path, also across two databases. The tree tests start from a source with
 * two set values and a target with none, and use the target's version numbers to tell a skipped
 * write from a repeated one. The message tests run pairs of type and choice through one call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoTestSupport.h"

namespace {

// The root must end in "/", as child names are appended to it directly: "/src/" gives
// "/src/list/#/v/". Parents are declared before their children.
void DeclareTree(DudoDbH db, const char *root)
{
    std::string r = root;
    ASSERT_EQ(DUDO_S_OK, Declare(db, r.c_str()));
    ASSERT_EQ(DUDO_S_OK, Declare(db, (r + "s/").c_str(), DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, (r + "n/").c_str(), DUDO_TYPE_INT, "3"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, (r + "list/").c_str()));
    ASSERT_EQ(DUDO_S_OK, Declare(db, (r + "list/#/").c_str()));
    ASSERT_EQ(DUDO_S_OK, Declare(db, (r + "list/#/v/").c_str(), DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, (r + "empty/").c_str()));
}

// Node n is left at its default of 3 in both trees, which shows how a copy treats a value that was
// never set.
class TreeCopyTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        DeclareTree(db, "/src/");
        DeclareTree(db, "/dst/");
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/src/s", "text"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/src/list/#4/v", "four"));
    }

    // Gives 0 for a node that is not stored, which keeps it apart from the 1 of a first write.
    uint64 Version(const char *path)
    {
        DudoTuple *t = Tuple(path);
        return t == NULL ? 0 : t->version;
    }
};

TEST_F(TreeCopyTest, ACopyWritesOnlyWhatDiffersUnlessForced)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTree(ctx, ctx, "/src/", "/dst/"));
    EXPECT_EQ("text", Get("/dst/s"));
    EXPECT_EQ("four", Get("/dst/list/#4/v"));
    EXPECT_EQ(nullptr, Tuple("/dst/n/"));  // its default already matches
    EXPECT_EQ(DUDO_S_OK, Dudo_TreeDiffers(ctx, ctx, "/src/", "/dst/"));

    // This second copy finds equal values and writes nothing, so the version stays at 1; the
    // forced one writes them again and takes it to 2.
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTree(ctx, ctx, "/src/", "/dst/"));
    EXPECT_EQ(1u, Version("/dst/s/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTreeForce(ctx, ctx, "/src/", "/dst/"));
    EXPECT_EQ(2u, Version("/dst/s/"));
    EXPECT_EQ(2u, Version("/dst/list/#4/v/"));
    // Even a forced copy does not turn the source's default into a set value: n reads as 3 and
    // still counts as unset.
    EXPECT_EQ("3", Get("/dst/n"));
    EXPECT_EQ(DUDO_S_OK, Dudo_IsUnset(ctx, "/dst/n"));

    // Interior nodes hold nothing to copy.
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTreeForce(ctx, ctx, "/src/empty/", "/dst/empty/"));
    EXPECT_EQ(0, Dudo_CountNodes(db, "/dst/empty/", FALSE));
}

TEST_F(TreeCopyTest, ACopyJoinsTheTargetsTransactionAndMayCrossDatabases)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTree(ctx, ctx, "/src/", "/dst/"));
    // DUDO_S_OK also shows that the copy left the transaction open, since ending with FALSE when
    // none is open returns DUDO_S_FALSE.
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    EXPECT_EQ("<unset>", Get("/dst/s"));

    DudoDbH otherDb;
    DudoCtxH far;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&otherDb));
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(otherDb, &far));
    // Only the part below the root has to match: /src/list/#4/v lands at /copy/list/#4/v.
    DeclareTree(otherDb, "/copy/");
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTree(ctx, far, "/src/", "/copy/"));
    EXPECT_EQ("four", Get("/copy/list/#4/v", far));
    EXPECT_EQ(DUDO_S_OK, Dudo_TreeDiffers(ctx, far, "/src/", "/copy/"));
    // Paths the target does not declare end the copy with the target's error.
    LogCapture log;
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_CopyTree(ctx, far, "/src/", "/elsewhere/"));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_CopyTree(NULL, far, "/src/", "/copy/"));
    Dudo_FreeCtx(far);
    Dudo_ReleaseDb(otherDb);
}

TEST_F(TreeCopyTest, OnlyTheValuesOfTheFirstTreeAreCompared)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTree(ctx, ctx, "/src/", "/dst/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/dst/list/#9/v", "only in dst"));
    // DUDO_S_OK means no difference was found. The extra #9 goes unseen while /src/ comes first
    // and gives DUDO_S_FALSE once the trees are swapped.
    EXPECT_EQ(DUDO_S_OK, Dudo_TreeDiffers(ctx, ctx, "/src/", "/dst/"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_TreeDiffers(ctx, ctx, "/dst/", "/src/"));
    // The source's n is unset, yet its default of 3 is compared with this 4.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/dst/n", "4"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_TreeDiffers(ctx, ctx, "/src/", "/dst/"));
}

class MsgChoiceTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        for (const char *p : {"/msg/", "/msg/input/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        // This node holds the type's name as its value and also has the custom choices below it.
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/msg/choiceType/", DUDO_TYPE_STR));
        for (const char *p : {"/msg/choiceType/custom/", "/msg/choiceType/custom/choice/",
                              "/msg/choiceType/custom/choice/#/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/msg/input/choice/", DUDO_TYPE_INT, "-1"));
        ASSERT_EQ(DUDO_S_OK,
                  Declare(db, "/msg/choiceType/custom/choice/#/id/", DUDO_TYPE_INT, "0"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/msg/choiceType/custom/choice/#/text/", DUDO_TYPE_STR));
        // Dudo_GetMsgChoiceText is given no path, so the context's current path has to lead it to
        // the message.
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/msg/"));
    }
};

TEST_F(MsgChoiceTest, TheAnswerTextComesFromTheTableOrTheCustomChoices)
{
    // Custom choices are matched by id, not by element key: choice 5 finds element #2.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "choiceType/custom/choice/#1/id", "3"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "choiceType/custom/choice/#1/text", "Three"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "choiceType/custom/choice/#2/id", "5"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "choiceType/custom/choice/#2/text", "Five"));
    // Type names match in either case, and built-in choices count from 0. An unknown type or a
    // choice out of range succeeds with a NULL text, while a custom id that no element has gives
    // DUDO_S_FALSE and "Cancel".
    const struct {
        const char *type;
        const char *choice;
        DudoRet ret;
        const char *text;
    } cases[] = {
        {"ok", "-1", DUDO_S_OK, NULL},
        {"ok", "0", DUDO_S_OK, "OK"},
        {"ok", "1", DUDO_S_OK, NULL},
        {"YESNO", "1", DUDO_S_OK, "No"},
        {"okCancel", "1", DUDO_S_OK, "Cancel"},
        {"retryCancel", "0", DUDO_S_OK, "Retry"},
        {"retryAbort", "1", DUDO_S_OK, "Abort"},
        {"okCancel", "2", DUDO_S_OK, NULL},
        {"other", "0", DUDO_S_OK, NULL},
        {"", "0", DUDO_S_OK, NULL},
        {"Custom", "5", DUDO_S_OK, "Five"},
        {"custom", "3", DUDO_S_OK, "Three"},
        {"custom", "4", DUDO_S_FALSE, "Cancel"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "choiceType", c.type));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "input/choice", c.choice));
        // Starting from a non-null pointer proves that the call itself stores the NULL some cases
        // expect.
        char *text = (char *)"untouched";
        EXPECT_EQ(c.ret, Dudo_GetMsgChoiceText(ctx, &text)) << c.type << " " << c.choice;
        EXPECT_STREQ(c.text, text) << c.type << " " << c.choice;
        // The caller owns the text; free accepts NULL, so cases without a text need no branch.
        free(text);
    }
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_GetMsgChoiceText(ctx, NULL));
}

}  // namespace
