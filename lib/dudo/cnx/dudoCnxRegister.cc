// The connection layer's entry points in the store's table.
#include "dudoCnx.h"
#include "dudoCnxOps.h"

namespace {

// Packs connection state into flag bits: an active publisher without local schema gives ACTIVE |
// PUBLISHER.
uint32 Origin(const DudoCnx *cnx)
{
    uint32 origin = 0;
    if (cnx->active) {
        origin |= DUDO_CNX_ORIGIN_ACTIVE;
    }
    if (cnx->type == DUDO_CNX_PUB) {
        origin |= DUDO_CNX_ORIGIN_PUBLISHER;
    }
    if (cnx->flags & DUDO_CNX_LOCAL_SCHEMA) {
        origin |= DUDO_CNX_ORIGIN_LOCAL_SCHEMA;
    }
    return origin;
}

// The initialisers are positional, so their order must follow the members of DudoCnxOps. The table
// is static because its address is handed over.
const DudoCnxOps cnxOps = {
    DudoCnx_GetMountConnection, DudoCnxCommit, DudoCnxAddRef, DudoCnxRelease, Origin,
    DudoCnxNoteNewSchema,
};

}  // namespace

void DudoCnxRegisterOps(void)
{
    DudoDbSetCnxOps(&cnxOps);
}
