/*
 * Declares one schema node for each form the printer has to show, then compares the captured
 * output of Dudo_PrintTree with the full expected text. Each test sets its values through ctx, and
 * Print captures stdout and passes it to WithoutOwnTree, which drops the database's own blocks so
 * that the expected text holds just the nodes declared here. The same tree is printed once as
 * schema and once as values.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dudoTestSupport.h"

namespace {

class PrintTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/"));
        // The fifth argument decides the brackets in the print: 7 gives "[a/#]", 0 gives "<s,
        // STR>", and nodes declared without it come out in round ones.
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/", DUDO_TYPE_NONE, NULL, 7));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/v/", DUDO_TYPE_STR, NULL, 7));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/b/", DUDO_TYPE_BOOL, "0"));
        ASSERT_EQ(DUDO_S_OK, DeclareEnum(db, "/e/", {"x", "y"}, "y"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/", DUDO_TYPE_INT, "5"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/", DUDO_TYPE_ONEOF));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/p/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/q/", DUDO_TYPE_STR, "d"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/##/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/", DUDO_TYPE_XREF, NULL, 7, "/a/#"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/s/", DUDO_TYPE_STR, NULL, 0));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/z/", DUDO_TYPE_INT, "0"));
    }

    // The print without the top-level blocks of the database's own tree ("/db/", "/rmtDb/").
    static std::string WithoutOwnTree(const std::string &text)
    {
        std::istringstream in(text);
        std::string out, line;
        bool skipping = false;
        while (std::getline(in, line)) {
            bool top = line.rfind("(00/00)", 0) == 0;
            if (top &&
                (line.rfind("(00/00)(db)", 0) == 0 || line.rfind("(00/00)(rmtDb/#)", 0) == 0)) {
                // A node printed on a single line ends in ";" and is dropped alone; one ending in
                // "{" starts a block to skip.
                skipping = line.back() == '{';
                continue;
            }
            if (skipping) {
                // Nested closing braces carry other numbers and an indent, such as "(01/01)  }",
                // so the exact match ends the skipping at the block's own brace.
                skipping = !(top && line == "(00/00)}");
                continue;
            }
            out += line + "\n";
        }
        return out;
    }

    std::string Print(const char *path, Bool schema)
    {
        testing::internal::CaptureStdout();
        Dudo_PrintTree(ctx, path, schema);
        return WithoutOwnTree(testing::internal::GetCapturedStdout());
    }
};

TEST_F(PrintTest, TheSchemaPrintsTypesTagsTargetsAndDefaults)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "elements are not printed"));
    // The second number of a line is its indent in steps of two spaces. Because "a/#" shares one
    // line, v is two levels deep but indented once, hence 02/01. A default of "0" shows as false
    // for the BOOL, yet is left out for the INT z.
    EXPECT_EQ(
        "====================DUDO=SCHEMA=BEGIN======================\n"
        "(00/00)[a/#] {\n"
        "(02/01)  [v, STR];\n"
        "(00/00)}\n"
        "(00/00)(b, BOOL, false);\n"
        "(00/00)(e, ENUM:{x, y}, y);\n"
        "(00/00)(n, INT, 5);\n"
        "(00/00)(o, ONEOF) {\n"
        "(01/01)  (p, STR);\n"
        "(01/01)  (q, STR, \"d\");\n"
        "(00/00)}\n"
        "(00/00)(q/##) {\n"
        "(00/00)}\n"
        "(00/00)[r, XREF:../a/#];\n"
        "(00/00)<s, STR>;\n"
        "(00/00)(z, INT);\n"
        "========================DUDO=END===========================\n",
        Print("/", TRUE));
}

TEST_F(PrintTest, ValuesShowElementsTheSelectedBranchAndUnsetMarks)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "hi"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/n", "7"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "q"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r", "/a/#1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/o/"));
    // "@@" marks nodes that were never set, so b keeps it and n, now 7, does not. The one-of holds
    // "q", so p is not printed; s has neither value nor default and prints as "".
    EXPECT_EQ(
        "=======================DUDO=BEGIN==========================\n"
        "(00/00)[a/#] {\n"
        "(01/01)  [#1] {\n"
        "(02/02)    [v, STR, \"hi\"];\n"
        "(01/01)  }\n"
        "(00/00)}\n"
        "(00/00)(b, BOOL@@, false);\n"
        "(00/00)(e, ENUM@@, y);\n"
        "(00/00)(n, INT, 7);\n"
        "(00/00)(o, ONEOF, q) {\n"
        "(01/01)  (q, STR@@, \"d\");\n"
        "(00/00)}\n"
        "(00/00)(q/##);\n"
        "(00/00)[r, XREF, /a/#1/];\n"
        "(00/00)<s, STR@@, \"\">;\n"
        "(00/00)(z, INT@@, 0);\n"
        "========================DUDO=END===========================\n",
        Print("/", FALSE));
    // A relative start path counts from the current path, which is left as it was.
    EXPECT_EQ(
        "=======================DUDO=BEGIN==========================\n"
        "(00/00)(q, STR@@, \"d\");\n"
        "========================DUDO=END===========================\n",
        Print("", FALSE));
    char buf[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, buf);
    EXPECT_STREQ("/o/", buf);
}

}  // namespace
