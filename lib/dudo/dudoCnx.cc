#include "dudoCnx.h"

#include <string.h>

#include "dudoPath.h"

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

DudoRet DudoCnx_GetMountConnection(DudoDbH db, const char *path, char *buf)
{
    buf[0] = '\0';
    DudoDbLock(db);
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    OffRBTreeNode *mount = DudoFindCoveringEntry(mounts, path);
    DudoCnx *cnx = mount == NULL ? NULL : DudoAt<DudoCnx>(db, (MemOffset)mount->value);
    const char *cnxPath = cnx == NULL ? NULL : DudoAt<const char>(db, cnx->path);
    if (cnxPath != NULL) {
        strcpy(buf, cnxPath);
    }
    DudoDbUnlock(db);
    return cnxPath != NULL ? DUDO_S_OK : DUDO_S_FALSE;
}
