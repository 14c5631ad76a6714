// "Simple": transfers through the host's file cache.
#include "aioMgrInt.h"
#include "vm_assert.h"

static Bool SimpleInit(AIOMgr *mgr)
{
    ((AIOMgrBuiltinState *)mgr->state)->transfer =
        [](AIOMgrBuiltinHandle *h, const struct iovec *entries, int numEntries, Bool isWrite,
           uint64 offset, uint64 length, uint64 *moved) {
            return AIOMgrPositionedTransfer(h->file.posix, entries, numEntries, isWrite, offset,
                                            length, moved);
        };
    return TRUE;
}

static void SimpleExit(AIOMgr *mgr)
{
    AIOMgrBuiltinExit(mgr, "AIOMGR-S : ");
}

static AIOMgrResult SimpleOpen(AIOMgr *mgr, AIOMgrHandle *handle, const char *path, int access,
                               int action)
{
    if (access & FILEIO_OPEN_UNBUFFERED) {
        NOT_IMPLEMENTED();
    }
    return AIOMgrBuiltinOpen(mgr, handle, path, access, action);
}

const AIOMgrOps aioMgrSimpleOps = AIOMGR_BUILTIN_OPS("Simple", SimpleInit, SimpleExit, SimpleOpen);
