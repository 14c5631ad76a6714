// What the fuzz targets over a VM's tree share: the VM schema declared once per process in a
// database of its own, a context that writes into it, and the length of a table.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"

namespace castrelfuzz {

template <typename T, size_t N>
constexpr size_t Count(const T (&)[N])
{
    return N;
}

inline DudoDbH treeDb;
inline DudoCtxH vmWriter;

inline void DeclareVMTree()
{
    static const bool declared = [] {
        if (Dudo_AllocDb(&treeDb) < 0) {
            abort();
        }
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, treeDb);
        DudoSchema_DeclareVM(&state);
        if (state.ret < 0 || Dudo_AllocCtx(treeDb, &vmWriter) < 0) {
            abort();
        }
        return true;
    }();
    (void)declared;
}

}  // namespace castrelfuzz
