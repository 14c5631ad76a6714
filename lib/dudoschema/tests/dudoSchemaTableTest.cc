#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "dudoSchemaTable.h"
#include "schemaTestSupport.h"

namespace {

using namespace dudorow;
using namespace schematest;
using ombrix::test::LogCapture;

void DeclareMarker(DudoSchemaDeclState *s)
{
    DudoSchemaStep_Node(s, __FILE__, __LINE__, "marker", DUDO_TYPE_BOOL, "1");
}

// clang-format off
constexpr const char *kOnOff[] = {"on", "off", nullptr};

constexpr DudoSchemaRow kPairRows[] = {
    Str(0, "left"),
    Str(0, "right"),
};
constexpr DudoSchemaTable kPair("Pair", kPairRows);

// Every kind of row, with a flags store that stays at the table's own level.
constexpr DudoSchemaRow kEveryKindRows[] = {
    Node(0, "top"),
      Enum(1, "mode", kOnOff, "off"),
      Block(1, 0),
        Str(1, "local"),
        Node(1, "deep"),
          Int(2, "n", "5"),
      EndBlock(1),
      Boolean(1, "after", "0"),
      Node(1, "val"),
        Str(2, "k", "dflt"),
      Node(1, "req"),
        Flags(2, 7),
        Node(2, "#"),
          Copy(3, "val", "../../../val"),
          SetFlags(3, "val", 7),
      Move(1, "req/#"),
        Node(1, "param"),
          Binary(2, "blob"),
      Move(1, "../.."),
      Xref(1, "newest", "/top/req/#"),
      OneOf(1, "choice"),
        Node(2, "a"),
          Use(3, kPair),
        Node(2, "b"),
          Call(3, DeclareMarker),
    Flags(0, 7),
    Str(0, "next"),
};
constexpr DudoSchemaTable kEveryKind("EveryKind", kEveryKindRows);
// clang-format on

class SchemaTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        s = StateAtRoot(db);
    }
    void TearDown() override
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }

    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    DudoSchemaDeclState s;
};

TEST_F(SchemaTableTest, RowsDeclareTheirNodesWithTheFlagsOfTheirLevel)
{
    DudoSchemaTable_Declare(&s, &kEveryKind);
    ASSERT_GE(s.ret, 0);
    EXPECT_STREQ("/", s.path);
    EXPECT_EQ(0, s.depth);
    // The store at the table's own level stays for the caller's next node.
    EXPECT_EQ(7, s.flagStack[0]);

    const struct {
        const char *path;
        DudoDataType type;
        uint32 flags;
    } expected[] = {
        {"/top/", DUDO_TYPE_NONE, 1},
        {"/top/mode/", DUDO_TYPE_ENUM, 1},
        {"/top/local/", DUDO_TYPE_STR, 0},
        {"/top/deep/", DUDO_TYPE_NONE, 0},
        {"/top/deep/n/", DUDO_TYPE_INT, 0},
        {"/top/after/", DUDO_TYPE_BOOL, 1},
        {"/top/val/k/", DUDO_TYPE_STR, 1},
        {"/top/req/", DUDO_TYPE_NONE, 1},
        {"/top/req/#/", DUDO_TYPE_NONE, 7},
        {"/top/req/#/val/", DUDO_TYPE_NONE, 7},
        {"/top/req/#/val/k/", DUDO_TYPE_STR, 7},
        {"/top/req/#/param/", DUDO_TYPE_NONE, 1},
        {"/top/req/#/param/blob/", DUDO_TYPE_BINARY, 1},
        {"/top/newest/", DUDO_TYPE_XREF, 1},
        {"/top/choice/", DUDO_TYPE_ONEOF, 1},
        {"/top/choice/a/left/", DUDO_TYPE_STR, 1},
        {"/top/choice/a/right/", DUDO_TYPE_STR, 1},
        {"/top/choice/b/marker/", DUDO_TYPE_BOOL, 1},
        {"/next/", DUDO_TYPE_STR, 7},
    };
    for (const auto &e : expected) {
        SchemaNode node = SchemaOf(db, e.path);
        ASSERT_EQ(DUDO_S_OK, node.ret) << e.path;
        EXPECT_EQ(e.type, node.type) << e.path;
        EXPECT_EQ(e.flags, node.flags) << e.path;
    }
    EXPECT_EQ((std::vector<std::string>{"on", "off"}), SchemaOf(db, "/top/mode/").tags);
    EXPECT_EQ("../req/#", SchemaOf(db, "/top/newest/").xref);
    EXPECT_EQ("5", SchemaOf(db, "/top/deep/n/").defaultValue);
    EXPECT_EQ("dflt", Read(ctx, "/top/req/#1/val/k"));
}

TEST_F(SchemaTableTest, DeclaringATableAgainKeepsTheFirstFlags)
{
    DudoSchemaTable_Declare(&s, &kEveryKind);
    size_t declared = SchemaBelow(db, "/").size();
    DudoSchemaDeclState again = StateAtRoot(db);
    again.flagStack[0] = 7;
    DudoSchemaTable_Declare(&again, &kEveryKind);
    EXPECT_GE(again.ret, 0);
    EXPECT_EQ(declared, SchemaBelow(db, "/").size());
    EXPECT_EQ(1u, SchemaOf(db, "/top/mode/").flags);
    EXPECT_EQ(0u, SchemaOf(db, "/top/deep/n/").flags);
}

// The node that the failing row meets, or a row the store refuses by itself.
std::array<char, DUDO_PATH_MAX_LEN + 2> constexpr kLongName = [] {
    std::array<char, DUDO_PATH_MAX_LEN + 2> name{};
    for (size_t i = 0; i + 1 < name.size(); i++) {
        name[i] = 'z';
    }
    return name;
}();

// clang-format off
constexpr DudoSchemaRow kBadIntRows[] = {
    Node(0, "f"),
      Int(1, "n", nullptr),
      Str(1, "later"),
};
constexpr DudoSchemaRow kBadBoolRows[] = {
    Node(0, "f"),
      Boolean(1, "b", "true"),
      Str(1, "later"),
};
constexpr DudoSchemaRow kBadEnumRows[] = {
    Node(0, "f"),
      Enum(1, "e", kOnOff, "maybe"),
      Str(1, "later"),
};
constexpr DudoSchemaRow kMismatchRows[] = {
    Node(0, "f"),
      OneOf(1, "status"),
      Str(1, "later"),
};
constexpr DudoSchemaRow kNoParentRows[] = {
    Node(0, "f"),
      Move(1, "missing"),
      Str(1, "x"),
      Move(1, ".."),
      Str(1, "later"),
};
constexpr DudoSchemaRow kLongRows[] = {
    Node(0, "f"),
      Str(1, kLongName.data()),
      Str(1, "later"),
};
constexpr DudoSchemaRow kCopyClashRows[] = {
    Node(0, "f"),
      Str(1, "src"),
      Copy(1, "status", "../src"),
      SetFlags(1, "status", 7),
      Str(1, "later"),
};
constexpr DudoSchemaTable kCopyClash("CopyClash", kCopyClashRows);
constexpr DudoSchemaTable kBadInt("BadInt", kBadIntRows);
constexpr DudoSchemaTable kBadBool("BadBool", kBadBoolRows);
constexpr DudoSchemaTable kBadEnum("BadEnum", kBadEnumRows);
constexpr DudoSchemaTable kMismatch("Mismatch", kMismatchRows);
constexpr DudoSchemaTable kNoParent("NoParent", kNoParentRows);
constexpr DudoSchemaTable kLong("Long", kLongRows);
// clang-format on

TEST_F(SchemaTableTest, AFailingRowIsLoggedOnceAtItsLineAndSilencesTheRest)
{
    const struct {
        const DudoSchemaTable *table;
        size_t failingRow;
        DudoRet code;
        const char *text;
    } cases[] = {
        {&kBadInt, 1, DUDO_E_TYPE_MISMATCH, "Type mismatch"},
        {&kBadBool, 1, DUDO_E_TYPE_MISMATCH, "Type mismatch"},
        {&kBadEnum, 1, DUDO_E_TYPE_MISMATCH, "Type mismatch"},
        {&kMismatch, 1, DUDO_E_SCHEMA_MISMATCH, "Schema mismatch"},
        {&kNoParent, 2, DUDO_E_NO_SCHEMA, "Schema path not found"},
        {&kLong, 1, DUDO_E_INVALID_PATH, "Invalid path"},
        {&kCopyClash, 2, DUDO_E_SCHEMA_MISMATCH, "Schema mismatch"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table->name);
        DudoDbH fresh = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&fresh));
        ASSERT_EQ(DUDO_S_OK, DudoSchema_AddNode(fresh, "/", "f", 1, DUDO_TYPE_NONE, NULL));
        ASSERT_EQ(DUDO_S_OK, DudoSchema_AddNode(fresh, "/f/", "status", 1, DUDO_TYPE_NONE, NULL));
        DudoSchemaDeclState state = StateAtRoot(fresh);
        LogCapture log;
        DudoSchemaTable_Declare(&state, c.table);
        // A caller's later declarer returns at once.
        DudoSchemaTable_Declare(&state, &kPair);

        EXPECT_EQ(c.code, state.ret);
        const DudoSchemaRow &row = c.table->rows[c.failingRow];
        std::string line = std::string(row.file) + ":" + std::to_string(row.line) +
                           ": Schema declaration error: " + std::to_string(c.code) + ", " +
                           c.text + "\n";
        EXPECT_TRUE(log.contains(line)) << log.text();
        EXPECT_EQ(1u, DeclarationErrors(log)) << log.text();
        EXPECT_EQ(1, state.depth);  // not restored after a failure
        EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(fresh, "/f/later/").ret);
        EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(fresh, "/left/").ret);

        // The database stays usable: a new run declares, and values are checked.
        DudoSchemaDeclState next = StateAtRoot(fresh);
        DudoSchemaTable_Declare(&next, &kEveryKind);
        EXPECT_GE(next.ret, 0);
        DudoCtxH c2 = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(fresh, &c2));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(c2, "/top/mode", "on"));
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(c2, "/top/mode", "dim"));
        Dudo_FreeCtx(c2);
        Dudo_ReleaseDb(fresh);
    }
}

// The flags of the current level each time the table calls it.
std::vector<int32> recordedFlags;
void RecordFlags(DudoSchemaDeclState *s)
{
    recordedFlags.push_back(s->flagStack[s->depth]);
}

// clang-format off
constexpr DudoSchemaRow kFailInBlockRows[] = {
    Block(0, 0),
      Int(0, "bad", nullptr),
    EndBlock(0),
    Call(0, RecordFlags),
    Flags(0, 7),
    Call(0, RecordFlags),
};
constexpr DudoSchemaTable kFailInBlock("FailInBlock", kFailInBlockRows);
// clang-format on

TEST_F(SchemaTableTest, FlagStoresBlocksAndCallsStillRunAfterAFailure)
{
    LogCapture log;
    recordedFlags.clear();
    DudoSchemaTable_Declare(&s, &kFailInBlock);
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, s.ret);
    EXPECT_EQ((std::vector<int32>{1, 7}), recordedFlags);
    EXPECT_EQ(1u, DeclarationErrors(log));
}

TEST_F(SchemaTableTest, ATableStartsBelowItsCallerWithTheCallersFlags)
{
    DudoSchemaStep_Node(&s, "t", 1, "a", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "t", 2);
    DudoSchemaStep_Flags(&s, 7);
    DudoSchemaStep_Node(&s, "t", 3, "b", DUDO_TYPE_NONE, NULL);
    DudoSchemaStep_Down(&s, "t", 4);
    DudoSchemaTable_Declare(&s, &kPair);
    EXPECT_GE(s.ret, 0);
    EXPECT_STREQ("/a/b/", s.path);
    EXPECT_EQ(2, s.depth);
    EXPECT_EQ(7u, SchemaOf(db, "/a/b/left/").flags);
}

// The build-time check, run here on tables that would not compile as DudoSchemaTable.
TEST(SchemaTableCheckTest, MalformedTablesAreFoundAtTheirFaultyRow)
{
    using Rows = std::vector<DudoSchemaRow>;
    const struct {
        const char *what;
        Rows rows;
        DudoSchemaRowFault fault;
        size_t row;
    } cases[] = {
        {"well formed", {Node(0, "a"), Flags(1, 7), Str(1, "b"), Str(0, "c")},
         DUDO_ROW_FAULT_NONE, 4},
        {"nested first row", {Str(1, "a")}, DUDO_ROW_FAULT_FIRST_ROW_NESTED, 0},
        {"skipped level", {Node(0, "a"), Str(2, "b")}, DUDO_ROW_FAULT_SKIPS_LEVEL, 1},
        {"child of a flags row", {Flags(0, 7), Str(1, "b")}, DUDO_ROW_FAULT_NO_PARENT, 1},
        {"child of a call", {Call(0, DeclareMarker), Str(1, "b")}, DUDO_ROW_FAULT_NO_PARENT, 1},
        {"child of a move", {Node(0, "a"), Move(0, "a"), Str(1, "b"), Move(0, "..")},
         DUDO_ROW_FAULT_NO_PARENT, 2},
        {"name with a slash", {Str(0, "a/b")}, DUDO_ROW_FAULT_BAD_NAME, 0},
        {"empty name", {Node(0, "a"), SetFlags(0, "", 7)}, DUDO_ROW_FAULT_BAD_NAME, 1},
        {"flags 3", {Node(0, "a"), Block(1, 3), EndBlock(1)}, DUDO_ROW_FAULT_BAD_FLAGS, 1},
        {"end without block", {Str(0, "a"), EndBlock(0)}, DUDO_ROW_FAULT_STRAY_END, 1},
        {"block left open below", {Node(0, "a"), Block(1, 7), Str(1, "b"), Str(0, "c")},
         DUDO_ROW_FAULT_OPEN_BLOCK, 3},
        {"block open at the end", {Block(0, 0), Str(0, "a")}, DUDO_ROW_FAULT_OPEN_BLOCK, 2},
        {"end of an outer block", {Block(0, 0), Node(0, "a"), EndBlock(1), EndBlock(0)},
         DUDO_ROW_FAULT_STRAY_END, 2},
        {"absolute move", {Move(0, "/a"), Move(0, "..")}, DUDO_ROW_FAULT_BAD_MOVE, 0},
        {"move not undone", {Node(0, "a"), Move(1, "x/#"), Move(1, ".."), Str(0, "b")},
         DUDO_ROW_FAULT_MOVE_NOT_UNDONE, 3},
        {"move undone", {Move(0, "x/./#/"), Str(0, "a"), Move(0, "../..")}, DUDO_ROW_FAULT_NONE,
         3},
        {"cross-reference without target", {Xref(0, "r", nullptr)}, DUDO_ROW_FAULT_NO_TARGET, 0},
    };
    for (const auto &c : cases) {
        DudoSchemaRowCheck check = DudoSchemaTable_Check(c.rows.data(), c.rows.size());
        EXPECT_EQ(c.fault, check.fault) << c.what;
        EXPECT_EQ(c.row, check.row) << c.what;
    }
}

}  // namespace
