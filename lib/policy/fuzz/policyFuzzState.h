// The policy state the fuzz targets share: a VM tree's database made once per process.
#pragma once

#include "dudoSchema.h"
#include "policyState.h"

inline PolicyState *PolicyFuzzState()
{
    static DudoCtxH ctx = [] {
        DudoDbH db = NULL;
        Dudo_AllocDb(&db);
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db);
        DudoSchema_DeclareVM(&decl);
        DudoCtxH c = NULL;
        Dudo_AllocCtx(db, &c);
        return c;
    }();
    static PolicyState *state = [] {
        PolicyState *s = NULL;
        Policy_CreateState(ctx, "/vm/#1/mvm/policyState/val/", NULL, &s);
        return s;
    }();
    return state;
}
