#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "dudoCtx.h"
#include "dudoTestSupport.h"

namespace {

class SchemaTest : public DudoTest {
protected:
    DudoSchemaRecord *Find(const char *path)
    {
        DudoSchemaRecord *record = NULL;
        DudoDbLock(db);
        EXPECT_EQ(DUDO_S_OK, DudoDbFindSchema(db, path, &record)) << path;
        DudoDbUnlock(db);
        return record;
    }
    const char *Stored(MemOffset offset) { return DudoAt<const char>(db, offset); }
    DudoRet Check(const char *path, const char *value) { return Check(Find(path), path, value); }
    DudoRet Check(const DudoSchemaRecord *record, const char *path, const char *value)
    {
        return UnderLock(db, [&] { return DudoDbCheckDataType(db, record, path, value); });
    }
};

TEST_F(SchemaTest, DeclarationsNeedAbsoluteDirectoryPathsAndADeclaredParent)
{
    LogCapture log;
    EXPECT_EQ(DUDO_E_INVALID_ARG, Declare(db, "/a/b"));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Declare(db, "a/b/"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Declare(db, "/a/b/"));
    EXPECT_TRUE(log.contains("DudoAddSchema failed: path: /a/b/\n"));
    EXPECT_EQ(DUDO_S_OK, Declare(db, "/a/"));
    EXPECT_EQ(DUDO_S_OK, Declare(db, "/a/b/"));
}

TEST_F(SchemaTest, ARepeatedDeclarationMustMatchAndKeepsTheFirstFlags)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/", DUDO_TYPE_INT, "0", 1));
    EXPECT_EQ(DUDO_S_FALSE, Declare(db, "/n/", DUDO_TYPE_INT, "0", 7));
    EXPECT_EQ(1u, Find("/n/")->flags);
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, Declare(db, "/n/", DUDO_TYPE_INT, "1", 1));
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, Declare(db, "/n/", DUDO_TYPE_STR, "0", 1));
    EXPECT_STREQ("0", Stored(Find("/n/")->defaultValue));

    DudoSchemaInfo same = {1, DUDO_TYPE_INT, "0", NULL, NULL, 0, NULL, NULL};
    EXPECT_EQ(DUDO_S_OK, DudoCheckSchemaNode(db, "/n/", &same));
    LogCapture log;
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoCheckSchemaNode(db, "/missing/", &same));
    EXPECT_TRUE(log.contains("DudoAddSchema failed: path: /missing/\n"));
}

TEST_F(SchemaTest, DefaultsMustFitTheirType)
{
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Declare(db, "/i/", DUDO_TYPE_INT));
    EXPECT_EQ(DUDO_S_OK, Declare(db, "/i/", DUDO_TYPE_INT, "0"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Declare(db, "/b/", DUDO_TYPE_BOOL, "true"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, DeclareEnum(db, "/e/", {"red", "green"}, "blue"));
    EXPECT_EQ(DUDO_S_OK, DeclareEnum(db, "/e/", {"red", "green"}, "green"));
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, DeclareEnum(db, "/e/", {"green", "red"}, "green"));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Declare(db, "/x/", DUDO_TYPE_XREF));
    EXPECT_EQ(DUDO_E_INVALID_TYPE, Declare(db, "/t/", (DudoDataType)9));
}

struct TypeCase {
    DudoDataType type;
    const char *value;
    DudoRet expected;
};

TEST_F(SchemaTest, EachTypeAcceptsExactlyItsValues)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/none/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/str/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/int/", DUDO_TYPE_INT, "0"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/bool/", DUDO_TYPE_BOOL, "0"));
    ASSERT_EQ(DUDO_S_OK, DeclareEnum(db, "/enum/", {"red", "green"}, "red"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/bin/", DUDO_TYPE_BINARY));
    const DudoRet ok = DUDO_S_OK;
    const DudoRet bad = DUDO_E_TYPE_MISMATCH;
    const struct {
        const char *path;
        const char *value;
        DudoRet expected;
    } cases[] = {
        {"/none/", NULL, ok},  {"/none/", "", ok},           {"/none/", "x", bad},
        {"/str/", NULL, ok},   {"/str/", "any / thing", ok}, {"/int/", "12abc", ok},
        {"/int/", " 42", ok},  {"/int/", "-7", ok},          {"/int/", "x1", bad},
        {"/int/", NULL, bad},  {"/int/", "", bad},           {"/bool/", "1", ok},
        {"/bool/", "0", ok},   {"/bool/", "true", bad},      {"/bool/", "01", bad},
        {"/bool/", NULL, bad}, {"/enum/", "green", ok},      {"/enum/", "Green", bad},
        {"/enum/", NULL, bad}, {"/bin/", "abc", ok},         {"/bin/", "aGk=", ok},
        {"/bin/", "a b", bad}, {"/bin/", NULL, ok},          {"/int/", "+5", ok},
        {"/int/", "\t-3", ok}, {"/int/", "-", bad},          {"/int/", " ", bad},
        {"/int/", "+-1", bad}, {"/int/", "- 1", bad},        {"/int/", "99999999999999999999", ok},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, Check(c.path, c.value))
            << c.path << " " << (c.value == NULL ? "NULL" : c.value);
    }
    LogCapture log;
    Check("/bool/", "true");
    EXPECT_TRUE(log.contains(
        "DudoDbCheckDataType failed for path=/bool/ and value=true: (-11) Type mismatch\n"));
}

TEST_F(SchemaTest, AnEnumWithoutTagsRefusesEveryValueEvenItsDefault)
{
    DudoSchemaInfo info = {1, DUDO_TYPE_ENUM, "x", NULL, NULL, 0, NULL, NULL};
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, DudoAddSchemaNode(db, "/e/", &info));
    info.defaultValue = NULL;
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, DudoAddSchemaNode(db, "/e/", &info));
    EXPECT_FALSE(DudoDbSchemaExists(db, "/e/"));
}

TEST_F(SchemaTest, AnXrefTargetIsStoredRelativeAndValuesAreCheckedAgainstIt)
{
    for (const char *p : {"/db/", "/db/connection/", "/db/connection/#/", "/rmtDb/", "/rmtDb/#/"}) {
        ASSERT_GE(Declare(db, p), 0);  // part of every database's own tree
    }
    ASSERT_GE(Declare(db, "/db/connection/#/rmtDb/", DUDO_TYPE_XREF, NULL, 1, "/rmtDb/#/"), 0);
    DudoSchemaRecord *xref = Find("/db/connection/#/rmtDb/");
    EXPECT_STREQ("../../../../rmtDb/#", Stored(xref->xrefPath));
    const char *node = "/db/connection/#1/rmtDb/";
    EXPECT_EQ(DUDO_S_OK, Check(xref, node, "../../../../rmtDb/#3/"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Check(xref, node, "/rmtDb/#3/"));
    EXPECT_EQ(DUDO_S_OK, Check(xref, node, NULL));
    // The same declaration again is identical; another target is not.
    EXPECT_EQ(DUDO_S_FALSE,
              Declare(db, "/db/connection/#/rmtDb/", DUDO_TYPE_XREF, NULL, 1, "/rmtDb/#/"));
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH,
              Declare(db, "/db/connection/#/rmtDb/", DUDO_TYPE_XREF, NULL, 1, "/rmtDb/"));
}

TEST_F(SchemaTest, AOneofNamesOneOfItsDeclaredChildren)
{
    for (const char *p : {"/c/", "/c/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/#/type/", DUDO_TYPE_ONEOF));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/#/type/sub/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/#/type/pub/"));
    DudoSchemaRecord *oneof = Find("/c/#/type/");
    const char *node = "/c/#4/type/";
    EXPECT_EQ(DUDO_S_OK, Check(oneof, node, "sub"));
    EXPECT_EQ(DUDO_S_OK, Check(oneof, node, "pub"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Check(oneof, node, "sub/x"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Check(oneof, node, "other"));
}

// A one-of's branch sought along a walk, wherever the walk was left (nowhere yet, at the
// one-of, in a branch, in another element, elsewhere, past the walk's depth), is accepted or
// refused as the plain check does: array and "#"-named branches, names that climb or name
// no child, a branch at the length limit and one past it, a one-of deeper than the walk keeps.
TEST_F(SchemaTest, AOneofsBranchSoughtAlongAWalkIsCheckedAsThePlainCheckDoes)
{
    std::string deep = "/d/";
    for (const char *p : {"/e/", "/e/#/", "/x/", "/x/y/", "/d/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    while (deep.size() < 2 + DUDO_SCHEMA_WALK_DEPTH + 4) {
        deep += "/";
        ASSERT_EQ(DUDO_S_OK, Declare(db, deep.c_str())) << deep.size();
    }
    const std::string deepOneof = deep + "o/";
    const std::string longest(DUDO_PATH_MAX_LEN - 4, 'L');
    for (const std::string &p :
         {std::string("/e/#/c/"), std::string("/c/"), std::string("/l/"), deepOneof}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p.c_str(), DUDO_TYPE_ONEOF));
    }
    for (const std::string &p :
         {std::string("/e/#/c/sub/"), std::string("/e/#/c/pub/"), std::string("/e/#/c/#/"),
          std::string("/e/#/c/a#/"), std::string("/e/#/c/sub/n/"), std::string("/c/sub/"),
          "/l/" + longest + "/", deepOneof + "b/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p.c_str())) << p;
    }
    const DudoRet ok = DUDO_S_OK;
    const DudoRet bad = DUDO_E_TYPE_MISMATCH;
    const std::string pastLimit = longest + "L";
    const struct {
        std::string oneof;
        const char *value;
        DudoRet expected;
    } cases[] = {
        {"/e/#1/c/", "sub", ok},       {"/e/#1/c/", "pub", ok},    {"/e/#1/c/", "n", bad},
        {"/e/#1/c/", "su", bad},       {"/e/#1/c/", "subs", bad},  {"/e/#1/c/", "#7", ok},
        {"/e/#1/c/", "#", ok},         {"/e/#1/c/", "##7", bad},   {"/e/#1/c/", "a#x", ok},
        {"/e/#1/c/", "a", bad},        {"/e/#1/c/", "..sub", bad}, {"/e/#1/c/", ".", bad},
        {"/e/#1/c/", "..", bad},       {"/e/#1/c/", "sub/n", bad}, {"/e/#1/c/", "", ok},
        {"/e/#1/c/", NULL, ok},        {"/e/#12345/c/", "sub", ok}, {"/e/#2/c/", "other", bad},
        {"/c/", "sub", ok},            {"/c/", "#1", bad},         {"/c/", "pub", bad},
        {"/l/", longest.c_str(), ok},  {"/l/", pastLimit.c_str(), bad},
        {deepOneof, "b", ok},          {deepOneof, "c", bad},
    };
    const std::string lefts[] = {
        "",         "/e/#1/c/", "/e/#1/c/sub/n/", "/e/#2/c/", "/e/#1/", "/x/y/",
        deepOneof,  "/c/sub/",  "/l/",            "/e/",
    };
    LogCapture quiet;  // each refusal is logged
    DudoDbLock(db);
    for (const std::string &left : lefts) {
        for (const auto &c : cases) {
            SCOPED_TRACE(left + " " + c.oneof + " " + (c.value == NULL ? "NULL" : c.value));
            DudoSchemaRecord *record = NULL;
            ASSERT_EQ(DUDO_S_OK, DudoDbFindSchema(db, c.oneof.c_str(), &record));
            DudoSchemaWalk walk = {};
            MemOffset node;
            if (!left.empty()) {
                ASSERT_EQ(DUDO_S_OK,
                          DudoDbFindSchemaNodeAlong(db, left.c_str(), left.size(), &walk, &node));
            }
            EXPECT_EQ(c.expected, DudoDbCheckDataType(db, record, c.oneof.c_str(), c.value));
            EXPECT_EQ(c.expected, DudoDbCheckDataTypeAlong(db, record, c.oneof.c_str(),
                                                           c.oneof.size(), c.value, &walk));
        }
    }
    DudoDbUnlock(db);
}

// The branches a check knows, declared or found before, stand for the one-of they belong to
// alone: checks at random of one-ofs in elements whose branch names overlap, along one walk,
// are accepted or refused as the plain check does, as are a branch known under a key long
// enough to take the child past the length limit, a one-of's path without its "/", branches
// declared with names a value does not give as they are ("a#b", "..x"), and a branch declared
// after it was refused.
TEST_F(SchemaTest, AOneofsKnownBranchesAreCheckedAsThePlainCheckDoes)
{
    for (const char *p : {"/f/", "/f/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    const std::vector<std::string> names = {"a", "b", "ab", "ba", "abc", "#", "x#"};
    std::vector<std::string> oneofs;
    // More branches than the memo has slots.
    for (int i = 0; i < 300; i++) {
        oneofs.push_back("/f/#/o" + std::to_string(i) + "/");
        ASSERT_EQ(DUDO_S_OK, Declare(db, oneofs.back().c_str(), DUDO_TYPE_ONEOF));
        for (size_t n = 0; n < names.size(); n++) {
            if ((n + i) % 3 != 0) {
                ASSERT_EQ(DUDO_S_OK, Declare(db, (oneofs.back() + names[n] + "/").c_str()));
            }
        }
    }
    for (const char *p : {"/f/#/o2/a#b/", "/f/#/o2/..x/", "/f/#/o2/.y/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p)) << p;
    }
    LogCapture quiet;  // each refusal is logged
    std::mt19937 random(2853);
    DudoSchemaWalk walk = {};
    DudoDbLock(db);
    for (int i = 0; i < 4000; i++) {
        const std::string &oneof = oneofs[random() % oneofs.size()];
        const std::string &name = names[random() % names.size()];
        std::string path = "/f/#" + std::to_string(random() % 3) + oneof.substr(4);
        SCOPED_TRACE(path + " " + name);
        DudoSchemaRecord *record = NULL;
        ASSERT_EQ(DUDO_S_OK, DudoDbFindSchema(db, path.c_str(), &record));
        DudoRet plain = DudoDbCheckDataType(db, record, path.c_str(), name.c_str());
        ASSERT_EQ(plain, DudoDbCheckDataTypeAlong(db, record, path.c_str(), path.size(),
                                                  name.c_str(), &walk));
    }
    DudoSchemaRecord *record = NULL;
    ASSERT_EQ(DUDO_S_OK, DudoDbFindSchema(db, oneofs[2].c_str(), &record));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH,
              DudoDbCheckDataTypeAlong(db, record, "/f/#1/o2/", 9, "a#b", &walk));
    for (const char *name : {"..x", ".y"}) {
        EXPECT_EQ(DudoDbCheckDataType(db, record, "/f/#1/o2/", name),
                  DudoDbCheckDataTypeAlong(db, record, "/f/#1/o2/", 9, name, &walk))
            << name;
    }
    ASSERT_EQ(DUDO_S_OK, DudoDbFindSchema(db, oneofs[1].c_str(), &record));
    const std::string longKey = "/f/#" + std::string(DUDO_PATH_MAX_LEN - 9, 'k') + "/o1/";
    const std::string cut = "/f/#1/o1";
    const struct {
        std::string path;
        const char *name;
        DudoRet expected;
    } cases[] = {
        {"/f/#1/o1/", "a", DUDO_S_OK},
        {longKey, "a", DUDO_E_TYPE_MISMATCH},
        {longKey.substr(0, longKey.size() - 5) + "/o1/", "a", DUDO_S_OK},
        {cut, "a", DudoDbCheckDataType(db, record, cut.c_str(), "a")},
        {"/f/#1/o1/", "c", DUDO_E_TYPE_MISMATCH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " " + c.name);
        EXPECT_EQ(c.expected, DudoDbCheckDataType(db, record, c.path.c_str(), c.name));
        EXPECT_EQ(c.expected, DudoDbCheckDataTypeAlong(db, record, c.path.c_str(), c.path.size(),
                                                       c.name, &walk));
    }
    DudoDbUnlock(db);
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/f/#/o1/c/"));
    EXPECT_EQ(DUDO_S_OK, UnderLock(db, [&] {
                  return DudoDbCheckDataTypeAlong(db, record, "/f/#1/o1/", 9, "c", &walk);
              }));
}

TEST_F(SchemaTest, FlagsAreCheckedAndReplacedPerSubtree)
{
    for (const char *p : {"/a/", "/a/b/", "/a/b/c/", "/ab/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_NONE, NULL, 1));
    }
    EXPECT_EQ(DUDO_E_ACCESS_DENIED, DudoDbCheckFlags(db, "/a/b/", 0, 0, DUDO_FLAG_PEER_SET));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoDbCheckFlags(db, "/zz/", 0, 0, DUDO_FLAG_PEER_SET));
    ASSERT_EQ(DUDO_S_OK, DudoDbSetSchemaFlags(db, "/a/b/", 7));
    EXPECT_EQ(DUDO_S_OK, DudoDbCheckFlags(db, "/a/b/c/", 0, 0, DUDO_FLAG_PEER_SET));
    EXPECT_EQ(1u, Find("/a/")->flags);
    EXPECT_EQ(1u, Find("/ab/")->flags);
    EXPECT_EQ(7u, Find("/a/b/")->flags);
    // A caller's record as of the schema's epoch stands for the path's; an older one does not.
    MemOffset other = DudoOffset(db, Find("/ab/"));
    uint64 epoch = db->_db->schemaEpoch;
    EXPECT_EQ(DUDO_E_ACCESS_DENIED,
              DudoDbCheckFlags(db, "/a/b/c/", other, epoch, DUDO_FLAG_PEER_SET));
    EXPECT_EQ(DUDO_S_OK, DudoDbCheckFlags(db, "/a/b/c/", other, epoch - 1, DUDO_FLAG_PEER_SET));
}

TEST_F(SchemaTest, SchemaInfoIsACopyInTheDatabasePool)
{
    ASSERT_EQ(DUDO_S_OK, DeclareEnum(db, "/e/", {"red", "green"}, "red", 7));
    DudoSchemaInfo info;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetSchemaInfo(db, "/e/", &info));
    EXPECT_EQ(7u, info.flags);
    EXPECT_EQ(DUDO_TYPE_ENUM, info.dataType);
    EXPECT_STREQ("red", info.defaultValue);
    ASSERT_EQ(2, info.enumTagsSize);
    EXPECT_STREQ("green", info.enumTags[1]);
    Dudo_FreeSchemaInfo(db, &info);
    EXPECT_EQ(nullptr, info.enumTags);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_GetSchemaInfo(db, "/x/", &info));
}

TEST_F(SchemaTest, ACopiedSubtreeKeepsItsShapeAndItsXrefsPointAtTheSameNodes)
{
    for (const char *p : {"/s/", "/s/val/", "/s/req/", "/s/req/#/", "/t/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/s/val/n/", DUDO_TYPE_INT, "3", 1));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/s/val/ref/", DUDO_TYPE_XREF, NULL, 1, "/t/"));
    ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/s/req/#/val/", "../../../val"));

    DudoSchemaRecord *n = Find("/s/req/#/val/n/");
    EXPECT_EQ(DUDO_TYPE_INT, n->dataType);
    EXPECT_STREQ("3", Stored(n->defaultValue));
    EXPECT_STREQ("../../../../val/", Stored(n->baseRoot));
    DudoSchemaRecord *ref = Find("/s/req/#/val/ref/");
    EXPECT_STREQ("../../../../../t", Stored(ref->xrefPath));
    EXPECT_STREQ("../../../t", Stored(Find("/s/val/ref/")->xrefPath));
    // Copying again declares identical nodes.
    EXPECT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/s/req/#/val/", "../../../val"));
}

// Look-ups between declarations, of more nodes than the memo has slots, each find the node's
// own record: the one declared last, earlier ones, and one a refused declaration left alone.
TEST_F(SchemaTest, EachNodeIsFoundWithItsOwnRecordWhileTheSchemaGrows)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/kept/", DUDO_TYPE_STR, "kept"));
    const int count = 3 * DUDO_SCHEMA_MEMO_SLOTS;
    auto path = [](int i) { return "/n/" + std::to_string(i) + "/"; };
    for (int i = 0; i < count; i++) {
        std::string value = "v" + std::to_string(i);
        ASSERT_EQ(DUDO_S_OK, Declare(db, path(i).c_str(), DUDO_TYPE_STR, value.c_str()));
        for (int j : {i, i / 2, i / 7}) {
            const DudoSchemaRecord *record = Find(path(j).c_str());
            ASSERT_NE(nullptr, record) << j;
            ASSERT_STREQ(("v" + std::to_string(j)).c_str(), Stored(record->defaultValue)) << j;
        }
        if (i % 4096 == 0) {
            LogCapture log;
            EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, Declare(db, "/n/kept/", DUDO_TYPE_INT, "1"));
            EXPECT_STREQ("kept", Stored(Find("/n/kept/")->defaultValue));
        }
    }
}

// A walk finds the nodes of paths the memo no longer holds, among more nodes than it has slots,
// as the plain look-up does: the tree is searched for the path's schema path alone, also where
// the walk keeps deeper components after it (an ancestor of the last path, a sibling of a
// deeper one), and a path whose schema path is undeclared fails. The walk reads the path's
// own bytes alone.
TEST_F(SchemaTest, AWalkFindsTheNodesOfPathsTheMemoNoLongerHolds)
{
    const char *early[] = {"/n/", "/n/0/", "/n/0/x/", "/n/0/x/y/", "/n/0/xy/", "/n/1/", "/m/"};
    for (const char *path : early) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, path)) << path;
    }
    for (int i = 0; i < 2 * DUDO_SCHEMA_MEMO_SLOTS; i++) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, ("/m/" + std::to_string(i) + "/").c_str()));
    }
    const char *paths[] = {
        "/n/0/x/y/", "/n/0/x/", "/n/0/",   "/n/0/x/y/", "/n/0/xy/",  "/n/0/x/y/",
        "/n/",       "/n/1/",   "/n/0/z/", "/n/0/x/y/", "/n/0/x/z/",
    };
    DudoSchemaWalk walk = {};
    DudoDbLock(db);
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        MemOffset along = 0;
        // In a buffer of its own length, without a NUL after it.
        std::vector<char> own(path, path + strlen(path));
        DudoRet alongRet = DudoDbFindSchemaNodeAlong(db, own.data(), own.size(), &walk, &along);
        MemOffset plain = 0;
        DudoRet plainRet = DudoDbFindSchemaNode(db, path, &plain);
        EXPECT_EQ(plainRet, alongRet);
        EXPECT_EQ(plain, along);
        OffRBTreeNode *node = OffRBTree_Find(DudoDbSchemaTree(db), path);
        EXPECT_EQ(node == NULL ? 0 : DudoOffset(db, node), along);
    }
    DudoDbUnlock(db);
}

// Paths in the order a load sets them, each the last one's head and a few random components
// after it, find through one walk what the plain look-up finds: names of many lengths around
// a word's and a block's, keys of one length and another, new elements, a "#" inside a name,
// ancestors, undeclared paths and paths of too many components.
TEST_F(SchemaTest, AWalkOverRandomPathsFindsWhatThePlainLookUpFinds)
{
    const char *declared[] = {
        "/r/", "/r/#/", "/r/#/a/", "/r/#/a/#/", "/r/#/a/#/x/", "/r/#/a/#/name16byteslong/",
        "/r/#/a/##/", "/r/#/a/##/x/", "/r/#/b/", "/r/#/bb#/", "/r/#/bb#/x/", "/r/#/x/",
        "/r/#/name16byteslong/", "/r/#/name16byteslong/#/", "/r/#/name16byteslong/#/y/",
        "/r/x/", "/r/x/y/", "/r/x/abcdefg/", "/r/x/abcdefg/#/", "/r/x/abcdefg/#/abcdefgh/",
    };
    for (const char *path : declared) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, path, DUDO_TYPE_STR)) << path;
    }
    const char *names[] = {"r", "a", "b", "x", "y", "bb#", "bb#q", "abcdefg", "abcdefgh",
                           "name16byteslong", "name16byteslongx", "#", "##", "#1", "#22",
                           "#abcdefg", "#abcdefgh", "#name16byteslong", "##n"};
    std::mt19937 random(285);
    std::vector<std::string> components;
    DudoSchemaWalk walk = {};
    DudoDbLock(db);
    for (int i = 0; i < 20000; i++) {
        // Mostly one component replaced or added, at times a climb of several.
        size_t keep = components.empty() ? 0 : random() % (components.size() + 1);
        if (random() % 4 != 0 && keep + 1 < components.size()) {
            keep = components.size() - 1;
        }
        components.resize(keep);
        size_t add = random() % 3;
        for (add += components.empty() && add == 0; add > 0; add--) {
            components.push_back(random() % 8 == 0 ? "r" : names[random() % ARRAYSIZE(names)]);
        }
        std::string path = "/";
        for (const std::string &c : components) {
            path += c + "/";
        }
        if (random() % 512 == 0) {
            path = std::string(DUDO_PATH_MAX_LEN, '/');
        }
        SCOPED_TRACE(path);
        std::vector<char> own(path.begin(), path.end());
        MemOffset along = 0;
        DudoRet alongRet = DudoDbFindSchemaNodeAlong(db, own.data(), own.size(), &walk, &along);
        MemOffset plain = 0;
        DudoRet plainRet = DudoDbFindSchemaNode(db, path.c_str(), &plain);
        ASSERT_EQ(plainRet, alongRet);
        ASSERT_EQ(plain, along);
        if (components.size() > 6) {
            components.resize(2);
        }
    }
    DudoDbUnlock(db);
}

// A key stands for every path of its schema path, and for no other, until the schema changes.
TEST_F(SchemaTest, ASchemaKeyHoldsForThePathsOfItsSchemaPathOnly)
{
    const struct {
        const char *taken;  // the key is taken from this path
        const char *path;
        bool holds;
    } cases[] = {
        {"/a/#1/", "/a/#1/", true},  {"/a/#1/", "/a/#2f/", true},   {"/a/#1/", "/a/#/", true},
        {"/a/#1/", "/a/##/", false}, {"/a/##1/", "/a/##2/", true},  {"/a/#1/", "/a/x/", false},
        {"/a/#1/", "/b/#1/", false}, {"/a/#1/", "/a/#1/x/", false}, {"/a/x/", "/a/x/", true},
        {"/a/x/", "/a/y/", false},   {"/a/x/", "/a/xy/", false},    {"/", "/", true},
        {"/", "/a/", false},         {"/a/#1/", "/a/#1", false},    {"/a/#1", "/a/#1/", false},
    };
    DudoDbLock(db);
    for (const auto &c : cases) {
        DudoSchemaKey key = {};
        EXPECT_FALSE(DudoSchemaKeyHolds(db, c.taken, strlen(c.taken), &key)) << c.taken;
        EXPECT_EQ(c.holds, (bool)DudoSchemaKeyHolds(db, c.path, strlen(c.path), &key))
            << c.taken << " " << c.path;
    }
    DudoSchemaKey key = {};
    DudoSchemaKeyHolds(db, "/a/#1/", 6, &key);
    DudoDbUnlock(db);
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/later/"));
    DudoDbLock(db);
    EXPECT_FALSE(DudoSchemaKeyHolds(db, "/a/#1/", 6, &key));
    EXPECT_TRUE(DudoSchemaKeyHolds(db, "/a/#1/", 6, &key));
    DudoDbUnlock(db);
}

// A walk kept from path to path finds each path's schema node, or its failure, as the plain
// look-up does: siblings, children and climbs of several components, elements, templates and
// a "#" inside a name, names across the word and 16-byte boundaries, paths shorter than 16
// bytes, the same path again, an ancestor of the last path and a path below the components
// that ancestor left kept, undeclared paths, paths the walk leaves to the plain look-up,
// elements whose keys replace those of the last path's, in keys of its length or of another,
// a "/" where the last path's key of up to eight bytes and of more had a name byte, and nodes
// declared between look-ups.
TEST_F(SchemaTest, AWalkFindsEachPathsNodeAsThePlainLookUpDoes)
{
    const char *declared[] = {
        "/v/",
        "/v/#/",
        "/v/#/name/",
        "/v/#/averyveryverylongcomponentname/",
        "/v/#/averyveryverylongcomponentname/x/",
        "/v/#/d/",
        "/v/#/d/#/",
        "/v/#/d/#/size/",
        "/v/#/d/#/sizes/",
        "/v/#/d/##/",
        "/v/#/d/##/k/",
        "/v/#/e#/",
        "/v/#/e#/t/",
        "/v/#/a/",
        "/v/#/a/b/",
        "/v/#/a/b/c/",
        "/v/#/a/b/c/d/",
        "/v/#/a/b/c/d/e/",
        "/w/",
        "/w/12345678/",
        "/w/12345678/1234567/",
        "/w/12345678/123456789/",
        "/w/0123456789abcde/",
        "/w/0123456789abcdef/",
        "/w/0123456789abcdef/0123456789abcdefghijklmnopqrstu/",
        "/w/0123456789abcdef/0123456789abcdefghijklmnopqrstu/k/",
        "/w/#/",
        "/w/#/k/",
        "/w/#/0123456789abcdef#/",
        "/w/#/0123456789abcdef#/t/",
        "/w/#/0123456789abcd#/",
        "/q/",
        "/q/r/",
    };
    for (const char *path : declared) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, path, DUDO_TYPE_STR)) << path;
    }
    std::string deep = "/";
    while (deep.size() < DUDO_PATH_MAX_LEN) {
        deep += "/";
    }
    const char *paths[] = {
        "/v/#1/name/",
        "/v/#1/averyveryverylongcomponentname/",
        "/v/#1/averyveryverylongcomponentname/x/",
        "/v/#1/averyveryverylongcomponentname/x/",
        "/v/#1/name/",
        "/v/#1/d/#a/size/",
        "/v/#1/d/#ab/sizes/",
        "/v/#1/d/#/size/",
        "/v/#1/d/##/k/",
        "/v/#1/d/##7_x/k/",
        "/v/#1/d/#a/size/",
        "/v/#1/e#anything/t/",
        "/v/#1/e#/t/",
        "/v/#1/a/b/c/d/e/",
        "/v/#1/a/b/",
        "/v/#1/a/b/c/d/e/",
        "/v/#1/a/",
        "/v/#1/a/b/c/d/",
        "/v/#2/a/b/c/d/e/",
        "/x/",
        "/v/#3/a/b/c/d/e/",
        "/v/#3/a/b/c/x/e/",
        "/v/#4/a/b/c/d/",
        "/v/#5/a/b/",
        "/v/#6/a/b/c/d/e/",
        "/v/#77/a/b/c/d/e/",
        "/v/#7/d/##/k/",
        "/v/#8/d/#9/size/",
        "/v/#8/d/##/size/",
        "/v/#8/d/#a/k/",
        "/v/#8/d/##/k/",
        "/v/##/d/#a/size/",
        "/v/#8/d/#/sizes/",
        "/v/#9/",
        "/v/#8/d/#b/size/",
        "/v/#8/d/#abcdefg/size/",
        "/v/#8/d/#abc/efg/",
        "/v/#8/d/#abcdefgh/size/",
        "/v/#8/d/#abcd/fgh/",
        "/v/#8/d/#ab/size/",
        "/v/#8/d/#/b/",
        "/w/12345678/1234567/",
        "/w/12345678/123456789/",
        "/w/12345678/12345678/",
        "/w/1234567/",
        "/q/r/",
        "/q/",
        "/q/s/",
        "/w/0123456789abcde/",
        "/w/0123456789abcdef/",
        "/w/0123456789abcdef/0123456789abcdefghijklmnopqrstu/",
        "/w/0123456789abcdef/0123456789abcdefghijklmnopqrstu/k/",
        "/w/0123456789abcdef/0123456789abcdefghijklmnopqrstv/",
        "/w/0123456789abcdef/0123456789abcdefghijklmnopqrstu/",
        "/w/0123456789abcdeg/",
        "/w/#0123456789abcdefghij/k/",
        "/w/#0123456789abcdefghij/0123456789abcdef#tail/",
        "/w/#0123456789abcdefghij/0123456789abcdef#tail/t/",
        "/w/#x/0123456789abcdef#a-tail-past-the-next-sixteen/",
        "/w/#x/0123456789abcd#/",
        "/w/#x/0123456789abcd#1/",
        "/w/#x/0123456789abcdef/",
        "/w/#0123456789abcdefghijk/",
        "/v/#1/a/b/c/d/e/f/",
        "/v/#1/nam/",
        "/v/#1/names/",
        "/",
        "/v/",
        "/v/#1/name",
        "v/#1/name/",
        deep.c_str(),
        "/v/#1/name/",
        "/x/",
    };
    DudoSchemaWalk walk = {};
    for (int round = 0; round < 2; round++) {
        for (const char *path : paths) {
            SCOPED_TRACE(path);
            MemOffset plain = 0;
            MemOffset along = 0;
            DudoDbLock(db);
            DudoRet plainRet = DudoDbFindSchemaNode(db, path, &plain);
            DudoRet alongRet = DudoDbFindSchemaNodeAlong(db, path, strlen(path), &walk, &along);
            DudoDbUnlock(db);
            EXPECT_EQ(plainRet, alongRet);
            EXPECT_EQ(plain, along);
        }
        // What the walk keeps holds for nodes declared since.
        if (round == 0) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/#/nam/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/x/", DUDO_TYPE_STR));
        }
    }
}

}  // namespace
