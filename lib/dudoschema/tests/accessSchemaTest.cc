#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "schemaTestSupport.h"

namespace {

using namespace dudorow;
using namespace schematest;

// clang-format off
constexpr DudoSchemaRow kTreeRows[] = {
    Call(0, DudoSchema_DeclareAccess),
};
constexpr DudoSchemaTable kTree("Tree", kTreeRows);
// clang-format on

class AccessTreeTest : public TreeTest<kTree> {};

TEST_F(AccessTreeTest, TopLevelAndArraysInDeclarationOrder)
{
    ExpectChildren(db, "/access/",
                   {{"", {"legacyPosix", "rules", "secgroups", "vmuser"}},
                    {"vmuser/", {"cmd", "hostId", "user", "vm", "zorvuser"}},
                    {"vmuser/cmd/##/op/", {"createSession", "destroySession"}}});
    // Every node of the tree, counted once: a row lost or doubled shows here.
    EXPECT_EQ(60u + SchemaBelow(db, "/access/vmuser/cmd/##/").size() - 10u,
              SchemaBelow(db, "/access/").size() + 1u);
}

TEST_F(AccessTreeTest, TypesDefaultsAndFlags)
{
    ExpectTypes(db, "/access/",
                {{"secgroups/#/rule/", DUDO_TYPE_STR, "(null)"},
                 {"rules/#/#/access/", DUDO_TYPE_ENUM, "N"},
                 {"rules/#/group/", DUDO_TYPE_STR, "(null)"},
                 {"legacyPosix/#/uid/", DUDO_TYPE_INT, "-1"},
                 {"legacyPosix/#/pathPerm/#/gid/", DUDO_TYPE_INT, "-1"},
                 {"vmuser/user/#/isLocalUser/", DUDO_TYPE_BOOL, "1"},
                 {"vmuser/user/#/vmList/#/getsAdmin/", DUDO_TYPE_BOOL, "0"},
                 {"vmuser/vm/#/pos/", DUDO_TYPE_INT, "-1"},
                 {"vmuser/cmd/##/op/", DUDO_TYPE_ONEOF, "(null)"},
                 {"vmuser/cmd/##/op/createSession/out/id/", DUDO_TYPE_INT, "-1"}});
    ExpectTags(db, "/access/", {{"rules/#/#/access/", {"R", "W", "N"}}});
    ExpectFlags(db, "/access/",
                {{"", 1},
                 {"secgroups/#/group/", 1},
                 {"vmuser/user/#/vmList/#/vmRights/", 1},
                 {"vmuser/cmd/", 1},
                 {"vmuser/cmd/##/", 7},
                 {"vmuser/cmd/##/op/createSession/in/passwd/", 7},
                 {"vmuser/cmd/##/op/destroySession/in/id/", 7},
                 {"vmuser/cmd/##/cancel/", 7}});
    // The caller's level keeps its flags.
    DudoDbH fresh = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&fresh));
    DudoSchemaDeclState state = StateAtRoot(fresh);
    DudoSchemaStep_Flags(&state, 0);
    DudoSchema_DeclareAccess(&state);
    EXPECT_GE(state.ret, 0);
    EXPECT_EQ(0, state.flagStack[0]);
    EXPECT_EQ(0, state.depth);
    Dudo_ReleaseDb(fresh);
}

TEST_F(AccessTreeTest, StoreRefusesValuesOutsideTypesAndTags)
{
    std::string rule = NewElement(ctx, "/access/rules/#admins");
    std::string user = NewElement(ctx, "/access/vmuser/user/#");
    ExpectSets(ctx, "",
               {{rule + "#guests/access", "R", DUDO_S_OK},
                {rule + "#guests/access", "W", DUDO_S_OK},
                {rule + "#guests/access", "N", DUDO_S_OK},
                {rule + "#guests/access", "r", DUDO_E_TYPE_MISMATCH},
                {rule + "#guests/access", "RW", DUDO_E_TYPE_MISMATCH},
                {user + "hostRights", "4", DUDO_S_OK},
                {user + "hostRights", "admin", DUDO_E_TYPE_MISMATCH},
                {user + "isLocalUser", "2", DUDO_E_TYPE_MISMATCH}});
    EXPECT_EQ("N", Get(rule + "#other/access"));
    ExpectRedeclarationChangesNothing();
}

TEST(AccessSchemaFailure, FailingRowIsReportedAndDatabaseStaysUsable)
{
    int line = ExpectFailureAtClash(DudoSchema_DeclareAccess, "accessSchema.cc", "access", nullptr,
                                    "access/secgroups/");
    EXPECT_GT(line, 0);
}

}  // namespace
