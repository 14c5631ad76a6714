// Schema helpers of the policy tests: the access tree and stand-in nodes beside it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"

namespace policytest {

// The actions and answers of the decision tables.
constexpr DudoAction R = DUDO_ACTION_GET;
constexpr DudoAction W = DUDO_ACTION_SET;
constexpr DudoAction U = DUDO_ACTION_UNSET;
constexpr DudoRet OK = DUDO_S_OK;
constexpr DudoRet NO = DUDO_E_ACCESS_DENIED;

inline void AddNodes(DudoDbH db, const std::string &parent, const std::vector<const char *> &names,
                     DudoDataType type)
{
    for (const char *name : names) {
        ASSERT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, parent.c_str(), name, 1, type, NULL))
            << parent << name;
    }
}

inline void DeclareAccessTree(DudoDbH db)
{
    DudoSchemaDeclState state;
    DudoSchemaStep_Init(&state, db);
    DudoSchemaStep_Flags(&state, 1);
    DudoSchema_DeclareAccess(&state);
    ASSERT_GE(state.ret, 0);
}

// The access tree and small stand-ins for a VM tree and the host's top-level trees.
inline void DeclareVmuserTrees(DudoDbH db)
{
    DeclareAccessTree(db);
    AddNodes(db, "/", {"vm", "user", "appdata", "host2"}, DUDO_TYPE_NONE);
    AddNodes(db, "/vm/", {"#"}, DUDO_TYPE_NONE);
    AddNodes(db, "/vm/#/", {"x"}, DUDO_TYPE_STR);
    AddNodes(db, "/vm/#/", {"rux", "cmd"}, DUDO_TYPE_NONE);
    AddNodes(db, "/vm/#/rux/", {"rawCfgState"}, DUDO_TYPE_STR);
    AddNodes(db, "/vm/#/cmd/", {"##"}, DUDO_TYPE_NONE);
    AddNodes(db, "/vm/#/cmd/##/", {"op", "user"}, DUDO_TYPE_STR);
    AddNodes(db, "/user/", {"x"}, DUDO_TYPE_STR);
}

}  // namespace policytest
