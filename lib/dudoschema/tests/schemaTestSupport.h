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

namespace schematest {

// Tables of what the schema must hold, each checked node by node.
struct TypedNode {
    std::string path;
    DudoDataType type;
    const char *defaultValue;  // "(null)" for none
};
struct EnumNode {
    std::string path;
    std::vector<std::string> tags;
    const char *defaultValue;
};
struct FlaggedNode {
    std::string path;
    uint32 flags;
};
struct OneOfNode {
    std::string path;
    std::vector<std::string> alternatives;  // in path order
};
struct SubtreeSize {
    std::string root;
    size_t nodes;  // below root
};
struct LikeSubtrees {
    std::string a;
    std::string b;
    int64_t flagsOfB;  // -1: any
};
// A value the node takes and one that the store refuses with a type mismatch.
struct ValueCheck {
    std::string path;
    const char *good;
    const char *bad;
};

inline void ExpectTypedNodes(DudoDbH db, const std::vector<TypedNode> &nodes)
{
    for (const TypedNode &n : nodes) {
        SchemaNode node = SchemaOf(db, n.path);
        ASSERT_EQ(DUDO_S_OK, node.ret) << n.path;
        EXPECT_EQ(n.type, node.type) << n.path;
        EXPECT_EQ(n.defaultValue, node.defaultValue) << n.path;
    }
}

inline void ExpectEnums(DudoDbH db, const std::vector<EnumNode> &nodes)
{
    for (const EnumNode &n : nodes) {
        SchemaNode node = SchemaOf(db, n.path);
        ASSERT_EQ(DUDO_TYPE_ENUM, node.type) << n.path;
        EXPECT_EQ(n.tags, node.tags) << n.path;
        EXPECT_EQ(n.defaultValue, node.defaultValue) << n.path;
    }
}

inline void ExpectFlags(DudoDbH db, const std::vector<FlaggedNode> &nodes)
{
    for (const FlaggedNode &n : nodes) {
        SchemaNode node = SchemaOf(db, n.path);
        ASSERT_EQ(DUDO_S_OK, node.ret) << n.path;
        EXPECT_EQ(n.flags, node.flags) << n.path;
    }
}

inline void ExpectOneOfs(DudoDbH db, const std::vector<OneOfNode> &nodes)
{
    for (const OneOfNode &n : nodes) {
        EXPECT_EQ(DUDO_TYPE_ONEOF, SchemaOf(db, n.path).type) << n.path;
        EXPECT_EQ(n.alternatives, SchemaChildren(db, n.path)) << n.path;
    }
}

inline void ExpectSizes(DudoDbH db, const std::vector<SubtreeSize> &subtrees)
{
    for (const SubtreeSize &s : subtrees) {
        EXPECT_EQ(s.nodes, SchemaBelow(db, s.root).size()) << s.root;
    }
}

inline void ExpectLikeSubtrees(DudoDbH db, const std::vector<LikeSubtrees> &pairs)
{
    for (const LikeSubtrees &p : pairs) {
        SCOPED_TRACE(p.b);
        ExpectSameShape(db, p.a, p.b, p.flagsOfB);
    }
}

// Each good value is stored and read back; each bad one is refused and leaves it.
inline void ExpectValueChecks(DudoCtxH ctx, const std::vector<ValueCheck> &checks)
{
    for (const ValueCheck &c : checks) {
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, c.path.c_str(), c.good)) << c.path << " = " << c.good;
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, c.path.c_str(), c.bad))
            << c.path << " = " << c.bad;
        EXPECT_EQ(c.good, Read(ctx, c.path)) << c.path;
    }
}

// A declarer run by DeclareBelowCaller returned where it was placed, kept the caller's flags
// and logged nothing.
inline void ExpectReturnedAsPlaced(const PlacedRun &run)
{
    EXPECT_GE(run.state.ret, 0);
    EXPECT_STREQ("/a/b/", run.state.path);
    EXPECT_EQ(2, run.state.depth);
    EXPECT_EQ(0, run.state.flagStack[2]);
    EXPECT_EQ(0u, run.errors);
}

// Declares the schema path clash ("/a/b/c/") with plain parents and its last node an integer,
// so that a declarer meeting it there fails with a schema mismatch.
inline void DeclareClash(DudoDbH db, const std::string &clash)
{
    std::string path = "/";
    for (size_t end = clash.find('/', 1); end != std::string::npos;
         end = clash.find('/', end + 1)) {
        std::string name = clash.substr(path.size(), end - path.size());
        bool last = end + 1 == clash.size();
        ASSERT_LE(0, DudoSchema_AddNode(db, path.c_str(), name.c_str(), 1,
                                        last ? DUDO_TYPE_INT : DUDO_TYPE_NONE, last ? "0" : NULL));
        path = clash.substr(0, end + 1);
    }
}

}  // namespace schematest

namespace schematest {

// A run of declarers on one state that meets a clashing node.
struct ClashRun {
    std::string clash;                  // declared beforehand, see DeclareClash
    const char *file;                   // where the failing row is written
    std::vector<std::string> declared;  // before the failure
    std::vector<std::string> missing;   // after it, in the same or a later declarer
};
// What shows the database still usable: a fresh run of next declares, and a new element of
// array refuses bad at node, which reads reads.
struct UsableAfter {
    DudoSchemaDeclarer next;
    std::string array;
    std::string node;
    const char *bad;
    const char *reads;
};

inline void ExpectFailureAtClash(const std::vector<DudoSchemaDeclarer> &run, const ClashRun &c,
                                 const UsableAfter &after)
{
    SCOPED_TRACE(c.clash);
    DudoDbH db = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    DeclareClash(db, c.clash);
    DudoSchemaDeclState s = StateAtRoot(db);
    ombrix::test::LogCapture log;
    for (DudoSchemaDeclarer declare : run) {
        declare(&s);
    }
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, s.ret);
    EXPECT_EQ(1u, DeclarationErrors(log)) << log.text();
    EXPECT_TRUE(log.contains(std::string(c.file) + ":")) << log.text();
    EXPECT_TRUE(log.contains(": Schema declaration error: -13, Schema mismatch\n")) << log.text();
    for (const std::string &path : c.declared) {
        EXPECT_EQ(DUDO_S_OK, SchemaOf(db, path).ret) << path;
    }
    for (const std::string &path : c.missing) {
        EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(db, path).ret) << path;
    }

    DudoSchemaDeclState next = StateAtRoot(db);
    after.next(&next);
    EXPECT_GE(next.ret, 0);
    DudoCtxH ctx = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    std::string node = NewElement(ctx, after.array) + after.node;
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, node.c_str(), after.bad));
    EXPECT_EQ(after.reads, Read(ctx, node));
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
}

}  // namespace schematest
