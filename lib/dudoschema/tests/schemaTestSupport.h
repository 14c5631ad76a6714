// Helpers of the declarer tests: what the schema holds at a path, the nodes below a path,
// reading and writing values, and counting the declaration error lines of a log capture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dudoDb.h"
#include "dudoSchemaDecl.h"
#include "dudoSchemaTable.h"
#include "logCapture.h"

namespace schematest {

// The declaration of one schema node; ret is the lookup's result.
struct SchemaNode {
    DudoRet ret = DUDO_E_NO_SCHEMA;
    uint32 flags = 0;
    DudoDataType type = DUDO_TYPE_NONE;
    std::string defaultValue = "(null)";
    std::string xref = "(null)";
    std::vector<std::string> tags;
};

inline SchemaNode SchemaOf(DudoDbH db, const std::string &path)
{
    SchemaNode node;
    DudoSchemaInfo info;
    node.ret = Dudo_GetSchemaInfo(db, path.c_str(), &info);
    if (node.ret != DUDO_S_OK) {
        return node;
    }
    auto text = [](const char *t) { return std::string(t == NULL ? "(null)" : t); };
    node.flags = info.flags;
    node.type = info.dataType;
    node.defaultValue = text(info.defaultValue);
    node.xref = text(info.xrefPath);
    for (int32 i = 0; i < info.enumTagsSize; i++) {
        node.tags.push_back(info.enumTags[i]);
    }
    Dudo_FreeSchemaInfo(db, &info);
    return node;
}

// The paths of the declared nodes below root (ending in "/"), relative to it, in path order.
inline std::vector<std::string> SchemaBelow(DudoDbH db, const std::string &root)
{
    struct Walk {
        std::string root;
        std::vector<std::string> paths;
    } walk = {root, {}};
    DudoDbForEach(
        db, root.c_str(), DUDO_DB_SCHEMA,
        [](void *data, const char *, const char *key, uintptr_t) {
            Walk *w = (Walk *)data;
            std::string path = key;
            if (path.size() > w->root.size()) {
                w->paths.push_back(path.substr(w->root.size()));
            }
            return 0;
        },
        &walk);
    return walk.paths;
}

// The names of the declared children of root, in path order.
inline std::vector<std::string> SchemaChildren(DudoDbH db, const std::string &root)
{
    std::vector<std::string> names;
    for (const std::string &p : SchemaBelow(db, root)) {
        if (p.find('/') == p.size() - 1) {
            names.push_back(p.substr(0, p.size() - 1));
        }
    }
    return names;
}

// The value read, "<unset>" when there is none, or "<error N>".
inline std::string Read(DudoCtxH ctx, const std::string &path)
{
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path.c_str(), &value);
    if (ret < 0) {
        return "<error " + std::to_string(ret) + ">";
    }
    std::string text = value == NULL ? "<unset>" : value;
    free(value);
    return text;
}

// The absolute path of a fresh element of an array ("/a/#" or "/a/##"), ending in "/".
inline std::string NewElement(DudoCtxH ctx, const std::string &array)
{
    char relative[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, array.c_str(), relative)) << array;
    char absolute[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, relative, absolute)) << relative;
    return absolute;
}

// A fresh command of the list at list ("/.../cmd"), its op set; the path of that op's node.
inline std::string NewCommand(DudoCtxH ctx, const std::string &list, const std::string &op)
{
    std::string cmd = NewElement(ctx, list + "/##");
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), op.c_str())) << op;
    return cmd + "op/" + op + "/";
}

inline size_t DeclarationErrors(const ombrix::test::LogCapture &log)
{
    return log.count("Schema declaration error");
}

// A state at "/" on db, as a caller creates it.
inline DudoSchemaDeclState StateAtRoot(DudoDbH db)
{
    DudoSchemaDeclState state;
    DudoSchemaStep_Init(&state, db);
    return state;
}

// Runs declare on db below a node "/m/" whose level has the given flags; returns the state
// the declarer left.
inline DudoSchemaDeclState DeclareBelowM(DudoDbH db, void (*declare)(DudoSchemaDeclState *),
                                         int32 flags)
{
    DudoSchemaDeclState state = StateAtRoot(db);
    DudoSchemaStep_Node(&state, __FILE__, __LINE__, "m", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&state, __FILE__, __LINE__);
    DudoSchemaStep_Flags(&state, flags);
    declare(&state);
    return state;
}

// Runs declare below "/m/" of a fresh database, at the given flags, and expects it to succeed,
// to leave path, depth and flags as it found them and to declare nothing outside "/m/".
// Returns the flags of the nodes it declared, by path relative to "/m/".
inline std::vector<std::pair<std::string, uint32>> DeclaredBelowM(
    void (*declare)(DudoSchemaDeclState *), int32 flags)
{
    std::vector<std::pair<std::string, uint32>> nodes;
    DudoDbH db = NULL;
    EXPECT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    size_t before = SchemaBelow(db, "/").size();
    DudoSchemaDeclState s = DeclareBelowM(db, declare, flags);
    EXPECT_GE(s.ret, 0);
    EXPECT_STREQ("/m/", s.path);
    EXPECT_EQ(1, s.depth);
    EXPECT_EQ(flags, s.flagStack[1]);
    for (const std::string &p : SchemaBelow(db, "/m/")) {
        nodes.emplace_back(p, SchemaOf(db, "/m/" + p).flags);
    }
    EXPECT_EQ(nodes.size() + 1, SchemaBelow(db, "/").size() - before);
    Dudo_ReleaseDb(db);
    return nodes;
}

// Runs declare below "/m/" of a fresh database where a string node clash stands already.
// Expects the run to fail there with one log line that names file, to declare nothing after
// it (undeclaredAfter), and to leave a database whose values are still checked: the clash
// takes a text, and intBefore, an INT the run declared before the failure, no other text.
// Returns the line that the log names.
inline int ExpectFailureAtClash(void (*declare)(DudoSchemaDeclState *), const std::string &file,
                                const char *clash, const char *intBefore,
                                const char *undeclaredAfter)
{
    SCOPED_TRACE(clash);
    const std::string m = "/m/";
    DudoDbH db = NULL;
    EXPECT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    EXPECT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/", "m", 1, DUDO_TYPE_NONE, NULL));
    EXPECT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/m/", clash, 1, DUDO_TYPE_STR, NULL));
    ombrix::test::LogCapture log;
    DudoSchemaDeclState state = DeclareBelowM(db, declare, 1);
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, state.ret);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(db, m + undeclaredAfter).ret);

    // "<file>:<line>: Schema declaration error: -13, Schema mismatch"
    std::string text = log.text();
    EXPECT_EQ(1u, DeclarationErrors(log)) << text;
    size_t at = text.find(file + ":");
    int line = 0;
    if (at != std::string::npos) {
        size_t digits = 0;
        line = std::stoi(text.substr(at + file.size() + 1), &digits);
        const std::string error = ": Schema declaration error: -13, Schema mismatch\n";
        EXPECT_EQ(error, text.substr(at + file.size() + 1 + digits, error.size())) << text;
    }
    EXPECT_NE(0, line) << text;

    DudoCtxH ctx = NULL;
    EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (m + clash).c_str(), "text"));
    if (intBefore != nullptr) {
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, (m + intBefore).c_str(), "many"));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (m + intBefore).c_str(), "2"));
    }
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
    return line;
}

// Expected declarations of nodes at paths relative to a root, checked as a table.
struct FlagsCase {
    std::string path;
    uint32 flags;
};
struct TypeCase {
    std::string path;
    DudoDataType type;
    std::string defaultValue;  // "(null)" for none
};
struct NamesCase {
    std::string path;
    std::vector<std::string> names;
};

inline void ExpectFlags(DudoDbH db, const std::string &root, const std::vector<FlagsCase> &cases)
{
    for (const FlagsCase &c : cases) {
        SchemaNode node = SchemaOf(db, root + c.path);
        ASSERT_EQ(DUDO_S_OK, node.ret) << c.path;
        EXPECT_EQ(c.flags, node.flags) << c.path;
    }
}

inline void ExpectTypes(DudoDbH db, const std::string &root, const std::vector<TypeCase> &cases)
{
    for (const TypeCase &c : cases) {
        SchemaNode node = SchemaOf(db, root + c.path);
        ASSERT_EQ(DUDO_S_OK, node.ret) << c.path;
        EXPECT_EQ(c.type, node.type) << c.path;
        EXPECT_EQ(c.defaultValue, node.defaultValue) << c.path;
    }
}

// The tags of enumerations, in declaration order.
inline void ExpectTags(DudoDbH db, const std::string &root, const std::vector<NamesCase> &cases)
{
    for (const NamesCase &c : cases) {
        EXPECT_EQ(c.names, SchemaOf(db, root + c.path).tags) << c.path;
    }
}

// The declared children, such as the alternatives of a one-of node, in path order.
inline void ExpectChildren(DudoDbH db, const std::string &root, const std::vector<NamesCase> &cases)
{
    for (const NamesCase &c : cases) {
        EXPECT_EQ(c.names, SchemaChildren(db, root + c.path)) << c.path;
    }
}

// Values written at paths relative to a root, and what the store answers.
struct SetCase {
    std::string path;
    std::string value;
    DudoRet expected;
};

inline void ExpectSets(DudoCtxH ctx, const std::string &root, const std::vector<SetCase> &cases)
{
    for (const SetCase &c : cases) {
        EXPECT_EQ(c.expected, Dudo_Set(ctx, (root + c.path).c_str(), c.value.c_str()))
            << c.path << " = " << c.value;
    }
}

// One database holds the tree for every test of a suite; each test writes only into
// elements of its own.
template <const DudoSchemaTable &tree>
class TreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState state = StateAtRoot(db);
        DudoSchemaTable_Declare(&state, &tree);
        ASSERT_GE(state.ret, 0);
        ASSERT_STREQ("/", state.path);
        ASSERT_EQ(0, state.depth);
    }
    static void TearDownTestSuite() { Dudo_ReleaseDb(db); }
    void SetUp() override { ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx)); }
    void TearDown() override { Dudo_FreeCtx(ctx); }

    std::string Get(const std::string &path) { return Read(ctx, path); }
    DudoRet Set(const std::string &path, const std::string &value)
    {
        return Dudo_Set(ctx, path.c_str(), value.c_str());
    }

    static inline DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
};

}  // namespace schematest
