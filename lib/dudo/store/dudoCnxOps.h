// What the store needs of the connection layer, as a table of entry points the connection
// library registers when it makes its first connection. The store never calls that layer
// by name; without a table the database has no connections.
#pragma once

#include "dudoDb.h"

// What the commit checks need of the connection an update list came through.
enum {
    DUDO_CNX_ORIGIN_ACTIVE = 1,        // still in the database's table of connections
    DUDO_CNX_ORIGIN_PUBLISHER = 2,     // this database publishes to the peer
    DUDO_CNX_ORIGIN_LOCAL_SCHEMA = 4,  // updates of paths without schema node are skipped
};

struct DudoCnxOps {
    // The entry path of the connection whose mount covers path: 0, or 1 with an empty buffer.
    DudoRet (*getMountConnection)(DudoDbH db, const char *path, char *buf);
    // Commits a list under a subtree the connection mounts; the caller holds no database lock.
    DudoRet (*commit)(DudoCnx *cnx, DudoDbH db, const char *rootPath, DudoUpdateRecord *updates,
                      MemOffset ctx, Bool async);
    void (*addRef)(DudoCnx *cnx);
    void (*release)(DudoCnx *cnx);
    // DUDO_CNX_ORIGIN_* bits of the connection; called with the database lock held.
    uint32 (*origin)(const DudoCnx *cnx);
    // A schema node was added at path: peers subscribed above it get it with their next
    // publication. Called with the database lock held.
    void (*noteNewSchema)(DudoDbH db, const char *path);
};

// Registers the table (static storage) for every database of the process.
void DudoDbSetCnxOps(const DudoCnxOps *ops);
// The registered table, or NULL.
const DudoCnxOps *DudoDbCnxOps(void);

// The table's getMountConnection; 1 with an empty buffer when there is no table.
DudoRet DudoDbMountConnection(DudoDbH db, const char *path, char *buf);
// The table's noteNewSchema, when there is one.
void DudoDbNoteNewSchema(DudoDbH db, const char *path);
