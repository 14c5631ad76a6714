// The database of the policy fuzz targets: the access tree declared, and a privileged
// context that writes what the input brings.
#pragma once

#include <stdlib.h>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"

inline DudoDbH AccessDb(DudoCtxH *ctx)
{
    DudoDbH db = NULL;
    if (Dudo_AllocDb(&db) != DUDO_S_OK) {
        abort();
    }
    DudoSchemaDeclState state;
    DudoSchemaStep_Init(&state, db);
    DudoSchema_DeclareAccess(&state);
    Dudo_AllocCtx(db, ctx);
    Dudo_SetCtxParam(*ctx, DUDO_P_PRIV, 1);
    return db;
}
