#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoPath.h"
#include "dudoSchemaDecl.h"
#include "dudoTestSupport.h"

namespace {

class SchemaDeclTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        DudoSchemaStep_Init(&s, db);
    }

    // The stored description of a node, "<error N>" when it is not declared.
    struct Node {
        DudoRet ret;
        uint32 flags;
        DudoDataType type;
        std::string defaultValue;
        std::string xref;
        std::vector<std::string> tags;
        std::string baseRoot;
        std::string subRoot;
    };
    Node Info(const char *path)
    {
        DudoSchemaInfo info;
        Node n = {};
        n.ret = Dudo_GetSchemaInfo(db, path, &info);
        if (n.ret != DUDO_S_OK) {
            return n;
        }
        auto text = [](const char *t) { return std::string(t == NULL ? "(null)" : t); };
        n.flags = info.flags;
        n.type = info.dataType;
        n.defaultValue = text(info.defaultValue);
        n.xref = text(info.xrefPath);
        for (int32 i = 0; i < info.enumTagsSize; i++) {
            n.tags.push_back(info.enumTags[i]);
        }
        n.baseRoot = text(info.baseRoot);
        n.subRoot = text(info.subRoot);
        Dudo_FreeSchemaInfo(db, &info);
        return n;
    }

    // Counts the declaration error lines of the capture.
    static int Errors(const LogCapture &)
    {
        int n = 0;
        for (const std::string &line : LogCapture::lines()) {
            n += line.find("Schema declaration error") != std::string::npos;
        }
        return n;
    }

    DudoSchemaDeclState s;
};

TEST_F(SchemaDeclTest, NodesAreDeclaredWithTypesOrTagLists)
{
    const char *tags[] = {"info", "warning", NULL};
    EXPECT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/", "kind", 7, (uintptr_t)tags, "warning"));
    Node kind = Info("/kind/");
    EXPECT_EQ(DUDO_TYPE_ENUM, kind.type);
    EXPECT_EQ((std::vector<std::string>{"info", "warning"}), kind.tags);
    EXPECT_EQ(7u, kind.flags);

    EXPECT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/", "n", 1, DUDO_TYPE_INT, "-1"));
    EXPECT_EQ(DUDO_S_FALSE, DudoSchema_AddNode(db, "/", "n", 7, DUDO_TYPE_INT, "-1"));
    EXPECT_EQ(1u, Info("/n/").flags);  // a repeated declaration changes nothing
    LogCapture log;
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, DudoSchema_AddNode(db, "/", "n", 1, DUDO_TYPE_INT, "0"));
    EXPECT_EQ(DUDO_E_INVALID_TYPE, DudoSchema_AddNode(db, "/", "odd", 1, 8, NULL));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, DudoSchema_AddNode(db, "/", "i", 1, DUDO_TYPE_INT, NULL));
    // A tag list of one NULL is an ENUM without tags, which no default can satisfy.
    const char *none[] = {NULL};
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, DudoSchema_AddNode(db, "/", "e", 1, (uintptr_t)none, "x"));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoSchema_AddNode(db, "/nope/", "c", 1, DUDO_TYPE_STR, NULL));
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoSchema_AddNode(db, "/", NULL, 1, DUDO_TYPE_STR, NULL));
    std::string longName(DUDO_PATH_MAX_LEN, 'z');
    EXPECT_EQ(DUDO_E_INVALID_PATH,
              DudoSchema_AddNode(db, "/", longName.c_str(), 1, DUDO_TYPE_STR, NULL));

    EXPECT_EQ(DUDO_S_OK, DudoSchema_AddXref(db, "/", "ref", 1, "/kind"));
    EXPECT_EQ("../kind", Info("/ref/").xref);
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoSchema_AddXref(db, "/", "bad", 1, NULL));
}

TEST_F(SchemaDeclTest, PathStepsStayWithinTheRootAndTheLimit)
{
    char path[DUDO_PATH_BUF_SIZE] = "/";
    EXPECT_EQ(DUDO_E_INVALID_PATH, DudoSchema_Up(path));
    EXPECT_EQ(DUDO_S_OK, DudoSchema_Down(path, "a"));
    EXPECT_EQ(DUDO_S_OK, DudoSchema_ChangePath(path, "req/#"));
    EXPECT_STREQ("/a/req/#/", path);
    EXPECT_EQ(DUDO_S_OK, DudoSchema_ChangePath(path, "../.."));
    EXPECT_STREQ("/a/", path);
    EXPECT_EQ(DUDO_S_OK, DudoSchema_Up(path));
    EXPECT_STREQ("/", path);
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoSchema_Down(path, NULL));
    std::string longName(DUDO_PATH_MAX_LEN, 'z');
    EXPECT_EQ(DUDO_E_INVALID_PATH, DudoSchema_Down(path, longName.c_str()));

    LogCapture log;
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoSchema_CheckError("decl.dsch", 12, DUDO_E_NO_SCHEMA));
    EXPECT_TRUE(
        log.contains("decl.dsch:12: Schema declaration error: -2, Schema path not found\n"));
    EXPECT_EQ(DUDO_S_FALSE, DudoSchema_CheckError("decl.dsch", 13, DUDO_S_FALSE));
    EXPECT_EQ(1, Errors(log));
}

TEST_F(SchemaDeclTest, StepsCarryTheFlagsOfTheirDepth)
{
    const char *tags[] = {"on", "off", NULL};
    DudoSchemaStep_Flags(&s, 7);
    DudoSchemaStep_Node(&s, "f", 1, "top", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "f", 2);
    DudoSchemaStep_Enum(&s, "f", 3, "mode", tags, "off");
    DudoSchemaStep_Flags(&s, 1);
    DudoSchemaStep_Node(&s, "f", 4, "ro", DUDO_TYPE_STR, NULL);
    DudoSchemaStep_Up(&s, "f", 5);
    DudoSchemaStep_Node(&s, "f", 6, "after", DUDO_TYPE_BOOL, "0");
    int32 saved = DudoSchemaStep_Flags(&s, 0);
    DudoSchemaStep_Node(&s, "f", 7, "local", DUDO_TYPE_STR, NULL);
    DudoSchemaStep_Flags(&s, saved);
    DudoSchemaStep_Node(&s, "f", 8, "last", DUDO_TYPE_STR, NULL);
    DudoSchemaStep_Xref(&s, "f", 9, "ref", "top/mode");
    DudoSchemaStep_Finish(&s, "f", 10);

    EXPECT_GE(s.ret, 0);
    EXPECT_EQ(0, s.depth);
    EXPECT_STREQ("/", s.path);
    EXPECT_EQ(nullptr, s.enumTags[2]);
    const struct {
        const char *path;
        uint32 flags;
    } expected[] = {{"/top/", 7},   {"/top/mode/", 7}, {"/top/ro/", 1}, {"/after/", 7},
                    {"/local/", 0}, {"/last/", 7},     {"/ref/", 7}};
    for (const auto &e : expected) {
        Node n = Info(e.path);
        EXPECT_EQ(DUDO_S_OK, n.ret) << e.path;
        EXPECT_EQ(e.flags, n.flags) << e.path;
    }
    EXPECT_EQ((std::vector<std::string>{"on", "off"}), Info("/top/mode/").tags);

    // The same run again declares nothing new and succeeds.
    DudoSchemaStep_Init(&s, db);
    DudoSchemaStep_Node(&s, "f", 1, "top", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "f", 2);
    DudoSchemaStep_Enum(&s, "f", 3, "mode", tags, "off");
    EXPECT_EQ(DUDO_S_FALSE, s.ret);
    DudoSchemaStep_Up(&s, "f", 5);
    DudoSchemaStep_Finish(&s, "f", 10);
    EXPECT_EQ(DUDO_S_OK, s.ret);
}

TEST_F(SchemaDeclTest, TheFirstFailureSilencesEveryLaterStep)
{
    LogCapture log;
    DudoSchemaStep_Node(&s, "a.dsch", 1, "a", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "a.dsch", 2);
    DudoSchemaStep_Move(&s, "a.dsch", 3, "missing");
    EXPECT_EQ(nullptr, s.nodeName);
    DudoSchemaStep_Node(&s, "a.dsch", 4, "child", DUDO_TYPE_STR, NULL);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, s.ret);
    // Nothing after the failure runs or logs, but flag stores still do.
    DudoSchemaStep_Up(&s, "a.dsch", 5);
    DudoSchemaStep_Up(&s, "a.dsch", 6);
    DudoSchemaStep_Node(&s, "a.dsch", 7, "b", DUDO_TYPE_STR, NULL);
    DudoSchemaStep_Copy(&s, "a.dsch", 8, "c", "../a");
    DudoSchemaStep_Flags(&s, 7);
    DudoSchemaStep_Finish(&s, "a.dsch", 9);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, s.ret);
    EXPECT_STREQ("/a/missing/", s.path);
    EXPECT_EQ(1, s.depth);
    EXPECT_EQ(7, s.flagStack[1]);
    EXPECT_EQ(1, Errors(log));
    EXPECT_TRUE(log.contains("a.dsch:4: Schema declaration error: -2, Schema path not found\n"));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Info("/b/").ret);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Info("/c/").ret);
}

TEST_F(SchemaDeclTest, UnbalancedLevelsFail)
{
    LogCapture log;
    DudoSchemaStep_Node(&s, "u", 1, "a", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "u", 2);
    DudoSchemaStep_Up(&s, "u", 3);
    DudoSchemaStep_Move(&s, "u", 4, "a");
    DudoSchemaStep_Up(&s, "u", 5);  // back at "/", but one level above the start
    EXPECT_EQ(DUDO_E_FAIL, s.ret);
    EXPECT_EQ(-1, s.depth);
    EXPECT_TRUE(log.contains("u:5: Schema declaration error: -1, DUDO failure\n"));
    DudoSchemaStep_Flags(&s, 7);  // no level to store into: ignored
    EXPECT_EQ(1, Errors(log));

    // A run that stays below its start level is reported at the caller's position.
    DudoSchemaStep_Init(&s, db);
    DudoSchemaStep_Node(&s, "u", 10, "a", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "u", 11);
    DudoSchemaStep_Finish(&s, "caller", 99);
    EXPECT_EQ(DUDO_E_FAIL, s.ret);
    EXPECT_TRUE(log.contains("caller:99: Schema declaration error: -1, DUDO failure\n"));

    // A descent whose path step fails still enters the level.
    std::string longName(DUDO_PATH_MAX_LEN, 'z');
    DudoSchemaStep_Init(&s, db);
    s.nodeName = longName.c_str();
    DudoSchemaStep_Flags(&s, 7);
    DudoSchemaStep_Down(&s, "u", 20);
    EXPECT_EQ(DUDO_E_INVALID_PATH, s.ret);
    EXPECT_EQ(1, s.depth);
    EXPECT_EQ(7, s.flagStack[1]);
}

TEST_F(SchemaDeclTest, ACopiedSubtreeFollowsItsSourceAndTakesNewFlags)
{
    // m/val/{k STR "dflt", r XREF "../k"}, m/req/#/val copy of "../../../val" with flags 7.
    DudoSchemaStep_Node(&s, "c", 1, "m", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "c", 2);
    DudoSchemaStep_Node(&s, "c", 3, "val", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "c", 4);
    DudoSchemaStep_Node(&s, "c", 5, "k", DUDO_TYPE_STR, "dflt");
    DudoSchemaStep_Xref(&s, "c", 6, "r", "../k");
    DudoSchemaStep_Up(&s, "c", 7);
    DudoSchemaStep_Node(&s, "c", 8, "req", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "c", 9);
    DudoSchemaStep_Node(&s, "c", 10, "#", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "c", 11);
    DudoSchemaStep_Copy(&s, "c", 12, "val", "../../../val");
    DudoSchemaStep_SetFlags(&s, "c", 13, "val", 7);
    DudoSchemaStep_Node(&s, "c", 14, "valx", DUDO_TYPE_STR, NULL);
    DudoSchemaStep_Up(&s, "c", 15);
    DudoSchemaStep_Up(&s, "c", 16);
    DudoSchemaStep_Up(&s, "c", 17);
    DudoSchemaStep_Finish(&s, "c", 18);
    ASSERT_GE(s.ret, 0);

    Node k = Info("/m/req/#/val/k/");
    EXPECT_EQ(DUDO_TYPE_STR, k.type);
    EXPECT_EQ("dflt", k.defaultValue);
    EXPECT_EQ(7u, k.flags);
    char source[DUDO_PATH_BUF_SIZE];
    ASSERT_NE(nullptr, DudoPathToCopySource(k.baseRoot.c_str(), k.subRoot.c_str(),
                                            "/m/req/#4/val/k/", source));
    EXPECT_STREQ("/m/val/k/", source);
    EXPECT_EQ(7u, Info("/m/req/#/val/").flags);
    EXPECT_EQ(1u, Info("/m/val/k/").flags);
    EXPECT_EQ(1u, Info("/m/req/#/").flags);
    EXPECT_EQ(1u, Info("/m/req/#/valx/").flags);

    // Unset values read the source, and the copied reference leads where its source does.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/val/k", "source"));
    EXPECT_EQ("source", Get("/m/req/#4/val/k"));
    EXPECT_EQ("source", Get("/m/val/r"));
    EXPECT_EQ("source", Get("/m/req/#4/val/r"));

    // An undeclared source copies nothing; a copy that clashes ends with the clash.
    EXPECT_EQ(DUDO_S_OK, DudoSchema_CopySubtree(db, "/m/", "none", "../absent"));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Info("/m/none/").ret);
    ASSERT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/m/", "clash", 1, DUDO_TYPE_INT, "0"));
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, DudoSchema_CopySubtree(db, "/m/", "clash", "../val"));
}

}  // namespace
