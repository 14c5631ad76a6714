#include "dudoCnx.h"

void DudoCnxAddRef(DudoCnx *cnx)
{
    __atomic_add_fetch(&cnx->refCount, 1, __ATOMIC_ACQ_REL);
}

// Connections are destroyed by the connection layer, which holds the first reference.
void DudoCnxRelease(DudoCnx *cnx)
{
    __atomic_sub_fetch(&cnx->refCount, 1, __ATOMIC_ACQ_REL);
}

// No connection can carry a commit yet: mounts and their connections come with the
// connection layer.
DudoRet DudoCnxCommit(DudoCnx *, DudoDbH, const char *, DudoUpdateRecord *, MemOffset, Bool)
{
    return DUDO_E_NOT_IMPLEMENTED;
}
