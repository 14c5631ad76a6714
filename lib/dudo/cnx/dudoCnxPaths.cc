/*
 * Collects the path lines that follow a SUBSCRIBE or END header into a set the caller creates and
 * destroys, reading until a line read gives something other than DUDO_S_OK: a negative code is a
 * failure, a positive one the normal end.
 */
#include "dudoCnxWire.h"
#include "dudoDb.h"
#include "dudoPath.h"
#include "offRBTree.h"

static DudoRet AddPath(OffRBTree *paths, const char *path)
{
    // A path named twice in one list is kept once and is no error.
    if (OffRBTree_Find(paths, path) != NULL) {
        return DUDO_S_OK;
    }
    return OffRBTree_Insert(paths, path, 0) == NULL ? DUDO_E_NO_MEMORY : DUDO_S_OK;
}

static DudoRet CheckSubscribable(DudoDbH db, const char *path)
{
    if (path[0] != '/' || !DudoPathIsConcrete(path)) {
        return DUDO_E_INVALID_PATH;
    }
    DudoDbLock(db);
    Bool declared = DudoDbSchemaExists(db, path);
    DudoDbUnlock(db);
    return declared ? DUDO_S_OK : DUDO_E_NO_SCHEMA;
}

DudoRet DudoCnxReadSubscribeBody(IDudoPipe2 *pipe, DudoDbH db, OffRBTree *paths)
{
    for (;;) {
        char path[DUDO_CNX_ARG_SIZE];
        DudoRet ret = DudoCnxReadPathLine(pipe, path, sizeof path);
        if (ret == DUDO_S_OK) {
            ret = CheckSubscribable(db, path);
            if (ret >= 0) {
                ret = AddPath(paths, path);
            }
        }
        if (ret != DUDO_S_OK) {
            return ret < 0 ? ret : DUDO_S_OK;
        }
    }
}

// Unlike the SUBSCRIBE list, these paths are not checked against the schema:
// DudoCnxRemoveSubscriptions passes over those the connection does not hold.
DudoRet DudoCnxReadEndBody(IDudoPipe2 *pipe, OffRBTree *paths)
{
    for (;;) {
        char path[DUDO_CNX_END_PATH_SIZE];
        DudoRet ret = DudoCnxReadPathLine(pipe, path, sizeof path);
        if (ret == DUDO_S_OK) {
            ret = AddPath(paths, path);
        }
        if (ret != DUDO_S_OK) {
            return ret < 0 ? ret : DUDO_S_OK;
        }
    }
}
