// Helpers of the declarer tests: what the schema holds at a path, the nodes below a path,
// reading and writing values, and counting the declaration error lines of a log capture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dudoDb.h"
#include "dudoSchemaDecl.h"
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

}  // namespace schematest

namespace schematest {

// Whether the subtrees at a and b hold the same nodes with the same types, defaults and tags;
// a difference is reported as a test failure naming the first node that differs. With flags
// set, every node below b must also carry those flags.
inline void ExpectSameShape(DudoDbH db, const std::string &a, const std::string &b,
                            int64_t flags = -1)
{
    std::vector<std::string> nodes = SchemaBelow(db, a);
    ASSERT_EQ(nodes, SchemaBelow(db, b)) << a << " vs " << b;
    ASSERT_FALSE(nodes.empty()) << a;
    for (const std::string &node : nodes) {
        SchemaNode x = SchemaOf(db, a + node);
        SchemaNode y = SchemaOf(db, b + node);
        ASSERT_EQ(x.type, y.type) << b << node;
        ASSERT_EQ(x.defaultValue, y.defaultValue) << b << node;
        ASSERT_EQ(x.tags, y.tags) << b << node;
        if (flags >= 0) {
            ASSERT_EQ((uint32)flags, y.flags) << b << node;
        }
    }
}

}  // namespace schematest

#include "dudoSchemaTable.h"

namespace schematest {

// One database holds the tree for every test of a suite; each test writes only into elements
// of its own.
template <const DudoSchemaTable &Tree>
class TreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState state = StateAtRoot(db);
        ombrix::test::LogCapture log;
        DudoSchemaTable_Declare(&state, &Tree);
        ASSERT_GE(state.ret, 0) << log.text();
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
    // Every node's reading below base, as Read gives it.
    void ExpectReads(const std::string &base,
                     const std::vector<std::pair<std::string, std::string>> &expected)
    {
        for (const auto &[node, value] : expected) {
            EXPECT_EQ(value, Get(base + node)) << base << node;
        }
    }
    // Declaring the tree again adds nothing and fails nowhere.
    static void ExpectRedeclarationChangesNothing()
    {
        size_t declared = SchemaBelow(db, "/").size();
        DudoSchemaDeclState again = StateAtRoot(db);
        DudoSchemaTable_Declare(&again, &Tree);
        EXPECT_GE(again.ret, 0);
        EXPECT_EQ(declared, SchemaBelow(db, "/").size());
    }

    static inline DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
};

// What a declarer leaves when it runs on its own below a caller at "/a/b/" whose level holds
// flags 0; b is declared with parentType, as the declarer's caller would.
struct PlacedRun {
    DudoSchemaDeclState state;
    size_t errors;  // declaration error lines logged
};

inline PlacedRun DeclareBelowCaller(DudoSchemaDeclarer declare,
                                    DudoDataType parentType = DUDO_TYPE_NONE)
{
    DudoDbH db = NULL;
    EXPECT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    DudoSchemaDeclState s = StateAtRoot(db);
    DudoSchemaStep_Node(&s, "t", 1, "a", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "t", 2);
    DudoSchemaStep_Node(&s, "t", 3, "b", parentType, NULL);
    DudoSchemaStep_Down(&s, "t", 4);
    DudoSchemaStep_Flags(&s, 0);
    ombrix::test::LogCapture log;
    declare(&s);
    PlacedRun run = {s, DeclarationErrors(log)};
    run.state.db = NULL;  // released here
    Dudo_ReleaseDb(db);
    return run;
}

}  // namespace schematest
