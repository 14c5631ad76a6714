// Schema helpers of the policy tests: the access tree and stand-in nodes beside it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"

namespace policytest {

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

}  // namespace policytest
