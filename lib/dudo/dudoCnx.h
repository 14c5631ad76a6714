// The parts of a connection record that the store reads and writes: its entry path, whether
// the connection is still in the database, its side, its flags, its reference count, and on a
// publishing connection the subscribed paths and the schema still to be sent. The connection layer
// owns the rest of the record and its lifetime.
#pragma once

#include "dudoDb.h"
#include "dudoUpdate.h"
#include "mempool.h"

typedef enum : int32 {
    DUDO_CNX_SUB = 0,  // this database subscribes to the peer's tree
    DUDO_CNX_PUB = 1,  // this database publishes to the peer
} DudoCnxType;

// Connection flags.
enum {
    DUDO_CNX_LOCAL_SCHEMA = 1,  // updates of paths without schema node are skipped
};

struct DudoCnx {
    MemOffset path;       // the connection's entry, "/db/connection/#<key>/"
    MemOffset newSchema;  // OffRBTree of schema paths not yet sent to the peer
    uint32 flags;
    int32 active;  // 1 while in the database's table of connections
    DudoCnxType type;
    int32 refCount;
    MemOffset localPaths;  // array of count offsets of subscribed paths
    uint32 count;
};

void DudoCnxAddRef(DudoCnx *cnx);
void DudoCnxRelease(DudoCnx *cnx);
// The entry path of the connection whose mount covers path: 0, or 1 with an empty buffer.
DudoRet DudoCnx_GetMountConnection(DudoDbH db, const char *path, char *buf);
// Commits an update list whose paths lie under a subtree the connection mounts.
DudoRet DudoCnxCommit(DudoCnx *cnx, DudoDbH db, const char *rootPath, DudoUpdateRecord *updates,
                      MemOffset ctx, Bool async);
