// A connection of the database to a peer database over a pipe: its entry under
// "/db/connection/#", its side, its subscriptions (and on the subscriber side their mounts),
// the sections it receives, commits under its mounts and the queue of asynchronous ones.
//
// Lock order, outermost first:
//   1. callLock: serialises the requests of every address space (DudoCnxRun);
//   2. lock: the connection's lock, held by every step on the pipe and by the functions
//      below that say so (they assert it);
//   3. the database lock (DudoDbLock, the security policy's lock before it); the store gives
//      it back before it calls DudoCnxCommit, never takes lock while holding it;
//   4. the work-queue pool's lock, then the key registry's mutex.
// requestLock is taken alone: by a caller handing a request over (holding only callLock) and
// by the owner once the request has run and lock is given back. The registry of ids has its
// own mutex, innermost: nothing is taken while it is held.
#pragma once

#include <pthread.h>

#include "dudoDb.h"
#include "dudoUpdate.h"
#include "mempool.h"
#include "offRBTree.h"

typedef enum : int32 {
    DUDO_CNX_SUB = 0,  // this database subscribes to the peer's tree
    DUDO_CNX_PUB = 1,  // this database publishes to the peer
} DudoCnxType;

// Connection flags.
enum {
    DUDO_CNX_LOCAL_SCHEMA = 1,  // updates of paths without schema node are skipped
};

// An asynchronous commit waiting for the publisher's STATUS; it owns its root and list.
struct DudoCnxAsyncCommit {
    DudoCnxAsyncCommit *next;
    char *rootPath;  // database pool
    MemOffset ctx;
    DudoUpdateRecord *updates;  // database pool
};

// The arguments of a request: pool offsets of the root path and update list, and the offset
// of the committing context's record.
struct DudoCnxRequestArgs {
    MemOffset rootPath;
    MemOffset updates;
    MemOffset ctx;
};

// Kinds of requests run by DudoCnxCommitUpdates.
enum {
    DUDO_CNX_REQ_COMMIT = 1,
    DUDO_CNX_REQ_DESTROY = 2,
    DUDO_CNX_REQ_FLUSH = 3,
    DUDO_CNX_REQ_COMMIT_ASYNC = 4,
};

struct DudoCnx {
    MemOffset path;       // the connection's entry, "/db/connection/#<key>/"
    MemOffset newSchema;  // OffRBTree of schema paths not yet sent to the peer
    uint32 flags;
    int32 active;  // 1 while in the database's table of connections
    DudoCnxType type;
    int32 refCount;
    MemOffset localPaths;   // array of count offsets of subscribed paths
    MemOffset remotePaths;  // subscriber side: the peer's path of each, index-parallel
    uint32 count;
    // Subscriber side: OffRBTreePrefix of the peer's paths an END was written for.
    MemOffset endedPaths;
    IDudoPipe2 *pipe;     // NULL once closed
    DudoCtxH ctx;         // acts for the connection in the local database
    MemOffset prefix;     // "<key>_", keeps the new elements of different peers apart
    MemOffset principal;  // the user authenticated on the connection; 0 when none
    int32 peerMajor;
    int32 peerMinor;
    uint32 waitMs;                  // how long a commit waits for the peer; 0 is DUDO_CNX_WAIT_MS
    uint8 statusSeen;               // a STATUS section was read since the flag was last cleared
    DudoCnxAsyncCommit *asyncHead;  // oldest first
    DudoCnxAsyncCommit *asyncTail;
    uint8 asyncSent;       // the oldest has been sent and waits for its STATUS
    int32 id;              // handle in the connection registry carried by loop callbacks; 0 if none
    DudoDbH db;            // the handle that created the connection
    IDudoPoll *poll;       // one reference held; NULL when the connection has no event loop
    SyncRecMutex lock;     // held by every step on the pipe
    uint8 delivering;      // the context's callbacks are being delivered
    int32 stuckSendTicks;  // keep-alive ticks in a row that found a send waiting
    uint8 keepAlive;       // the keep-alive timer is registered
    int32 addrSpaceId;     // of the handle that created it; only it runs the pipe
    pthread_mutex_t callLock;     // serialises the requests of every address space
    pthread_mutex_t requestLock;  // guards the hand-over of a request to the owner
    pthread_cond_t requestDone;   // the owner has answered the request handed over
    MemOffset workQueue;          // member in the work-queue pool; 0 without an event loop
    int32 requestKind;            // the request in progress; 0 when idle
    DudoCnxRequestArgs requestArgs;
    DudoRet requestResult;
    uint8 requestAnswered;
    uint8 requestPending;         // handed over and not yet taken by the owner
    uint8 destroyPending;  // the record is freed when the request in progress ends
};

#define DUDO_CNX_WAIT_MS 180000

// Reads one section from the connection's pipe and acts on it: accepted is the mask of
// section bits the caller takes; the bit handled goes to *section. A negative result is
// fatal for the connection.
DudoRet DudoCnxRecvSection(DudoDbH db, DudoCnx *cnx, uint32 accepted, uint32 *section);

void DudoCnxAddRef(DudoCnx *cnx);
// The connection's lock; failing to take or give it is fatal.
void DudoCnxLock(DudoCnx *cnx);
void DudoCnxUnlock(DudoCnx *cnx);
// Whether the calling thread holds the connection's lock.
Bool DudoCnxIsLockedByCaller(const DudoCnx *cnx);
// Runs a request in the address space that owns the connection: directly when callerDb is
// the owner's, else handed to the owner's event loop and waited for. Returns its result.
DudoRet DudoCnxRun(DudoCnx *cnx, DudoDbH callerDb, int32 kind, const DudoCnxRequestArgs *args);
// Performs a request with the lock held (commit, destroy, flush, asynchronous commit).
DudoRet DudoCnxCommitUpdates(DudoCnx *cnx, int32 kind, const DudoCnxRequestArgs *args);
// The owner's side of a request handed over (clientData is the record).
void DudoCnxOnRequest(void *clientData);
// Registers the connection's request hand-over with the work-queue pool of its event loop.
DudoRet DudoCnxRegisterRequests(DudoCnx *cnx);
// Sends what the publisher connection of cnxPath (every connection with NULL) has written:
// 0, 1 when the path names no publisher connection, or the failure that closed it.
DudoRet DudoCnx_FlushPublishers(DudoDbH db, const char *cnxPath);
// Drops one reference; the last one destroys the record.
void DudoCnxRelease(DudoCnx *cnx);
// The same from a loop callback of the connection's owner, which must keep serving requests
// handed over to it while the last release waits for the connection.
void DudoCnxReleaseOnLoop(DudoCnx *cnx);
// Frees the record and everything it holds; the entry is left to the caller.
// Called inside a request, it leaves the locks and the record to the request's end.
void DudoCnxDestroy(DudoDbH db, DudoCnx *cnx);
// Destroys the locks and frees the record itself.
void DudoCnxFreeRecord(DudoDbH db, DudoCnx *cnx);
// The flush request: sends what a publisher has written and pumps. Lock held.
DudoRet DudoCnxFlush(DudoCnx *cnx);
// Enters the connection in the registry of ids the event loop's callbacks carry. FALSE when
// memory fails.
Bool DudoCnxRegisterId(DudoCnx *cnx);
void DudoCnxUnregisterId(DudoCnx *cnx);
// The connection of id with one reference taken, or NULL when it is gone.
DudoCnx *DudoCnxLookup(int32 id);
// Drives the pipe: handles every complete message, starts sending what is written and waits
// for more input through the event loop. Called with the lock held; a negative result closes
// the connection.
DudoRet DudoCnxPump(DudoCnx *cnx);
// The entry path of the connection whose mount covers path: 0, or 1 with an empty buffer.
DudoRet DudoCnx_GetMountConnection(DudoDbH db, const char *path, char *buf);
// Commits an update list whose paths lie under a subtree the connection mounts. Takes the
// connection's lock; the caller holds no database lock.
DudoRet DudoCnxCommit(DudoCnx *cnx, DudoDbH db, const char *rootPath, DudoUpdateRecord *updates,
                      MemOffset ctx, Bool async);

// DUDO_E_ALREADY_SUBSCRIBED when one of the paths lies at, below or above a mounted subtree,
// or two of them overlap: a mount never covers another. Called with the database lock held.
DudoRet DudoCnxCheckMountsFree(DudoDbH db, const char *const *paths, size_t count);
// The paired path of a subscription: remote to local (toLocal) or local to remote. A path equal
// to a subscribed one maps to its pair; one below it maps to the same place below the pair.
// DUDO_S_FALSE when no subscription covers the path, DUDO_E_INVALID_PATH when the part below
// the subscription has an empty, "." or ".." component or the result does not fit out
// (DUDO_PATH_BUF_SIZE bytes).
DudoRet DudoCnxMapPath(DudoDbH db, const DudoCnx *cnx, const char *path, Bool toLocal, char *out);
// Whether a local path is one of the connection's subscribed paths or lies below one (with no
// empty, "." or ".." component below it).
Bool DudoCnxIsSubscribedPath(DudoDbH db, const DudoCnx *cnx, const char *path);

// Appends the paths of set (keys: local paths; values: the remote path as a C string on the
// subscriber side) to the connection's subscriptions. FALSE when memory fails; nothing changes.
Bool DudoCnxAddSubscriptions(DudoDbH db, DudoCnx *cnx, OffRBTree *set);
// Subscriber side: remembers the peer's paths an END has been written for. Sections the peer
// sent under them before it read the END still arrive; they are no fault. FALSE when memory
// fails (such a section is then logged as a path not subscribed).
Bool DudoCnxRecordEnded(DudoDbH db, DudoCnx *cnx, const char *const *remotePaths, size_t count);
// Whether the peer's path lies at or below one the connection has ended.
Bool DudoCnxWasEnded(DudoDbH db, const DudoCnx *cnx, const char *remotePath);
// Drops the subscriptions whose local path is in set. The publisher side removes their change
// callbacks; the subscriber side removes their mount entries and, with unset, their local copies.
void DudoCnxRemoveSubscriptions(DudoDbH db, DudoCnx *cnx, OffRBTree *set, Bool unset);
DudoRet DudoCnxRecvSubscribe(DudoDbH db, DudoCnx *cnx);
DudoRet DudoCnxRecvEnd(DudoDbH db, DudoCnx *cnx);
// Closes the connection's pipe: a negative code is kept in the entry's "lastError", and a
// publisher's entry is unset. Every later step of the connection finds no pipe.
void DudoCnxClose(DudoDbH db, DudoCnx *cnx, DudoRet code);
// Completes the oldest asynchronous commit with the publisher's code and sends the next one.
// Returns the result of applying it (code 0), else 0.
DudoRet DudoCnxCompleteAsync(DudoDbH db, DudoCnx *cnx, DudoRet code);
// Writes the oldest queued asynchronous commit when none is on the wire (loop-driven pump).
DudoRet DudoCnxSendQueuedAsync(DudoCnx *cnx);
// Frees the asynchronous commits still queued, as a connection that goes away does.
void DudoCnxDropAsyncCommits(DudoDbH db, DudoCnx *cnx);

// Starts sending what is written; the loop completes it. Lock held.
DudoRet DudoCnxStartSend(DudoCnx *cnx);
// The context's callback (cbCtx is the connection's id): with a subscribed path as fn it
// publishes the changes under it; without, it removes the connection once its entry is unset
// or processes a mount request.
void DudoCnxOnChange(void *cbCtx, void *fn, DudoUpdateInfo *updates);
// Handles the request "mountState/new" under the entry names: subscribes, ends subscriptions,
// answers in the request's "status". Lock held. Returns the request's result.
DudoRet DudoCnxProcessMountRequest(DudoCnx *cnx);
// Sends the schema added under subscriptions since the last publication and the changes of
// updates under the subscribed path. Lock held.
DudoRet DudoCnxPublish(DudoCnx *cnx, const char *path, DudoUpdateRecord *updates);
// Rewrites "mountState/val/path" of the entry from the subscription list.
void DudoCnxUpdateMountStateVal(DudoCnx *cnx);
// The entry path followed by "type/sub/" or "type/pub/" in buf (DUDO_PATH_BUF_SIZE bytes).
Bool DudoCnxTypePath(const DudoCnx *cnx, char *buf);
// Whether the peer may see a tuple: the schema lets peers read it and, on the publisher side,
// the connection's principal may read it (data is the connection).
Bool DudoCnxPeerMayRead(void *data, const char *path, const char *value, MemOffset schema,
                        uint64 schemaEpoch);
// The publisher's keep-alive tick (data is the connection's id): the third tick in a row that
// finds a send waiting closes the connection with DUDO_E_TIMEOUT.
void DudoCnxOnKeepAlive(void *data);
void DudoCnxStopKeepAlive(DudoCnx *cnx);
#define DUDO_CNX_KEEPALIVE_US 120000000

// Creates a connection over pipe (one reference taken): its entry under "/db/connection/#"
// (written to outPath, DUDO_PATH_BUF_SIZE bytes) and its record in the database's table. A
// subscriber first exchanges versions and fails with the publisher's refusal; nothing is left
// behind by a failure. The connection's context acts for principal (none when NULL). waitMs 0 waits
// DUDO_CNX_WAIT_MS for each answer.
DudoRet DudoCnxCreate(DudoDbH db, DudoCnxType type, IDudoPipe2 *pipe, const char *principal,
                      uint32 flags, uint32 waitMs, char *outPath);
// Removes the connection of the entry: its mounts with their local copies, its entry and record.
DudoRet DudoCnx_RemoveConnection(DudoDbH db, const char *cnxPath);

// Attaches a peer through a token pipe driven by the event loop of poll: the connection's
// entry path goes to outPath (DUDO_PATH_BUF_SIZE bytes). A subscriber exchanges versions first.
DudoRet Dudo_AddPipeCnx(DudoDbH db, DudoCnxType type, IDudoPipe *pipe, IDudoPoll *poll,
                        char *outPath);
// The same with the connection's context acting for principal (none when NULL).
DudoRet Dudo_AddPipeCnxEx(DudoDbH db, DudoCnxType type, IDudoPipe *pipe, IDudoPoll *poll,
                          const char *principal, char *outPath);
DudoRet Dudo_AddPipeCnxWithFlags(DudoDbH db, DudoCnxType type, IDudoPipe *pipe, IDudoPoll *poll,
                                 const char *principal, uint32 flags, char *outPath);

// Registers the connection layer's table with the store; done when a connection is made.
void DudoCnxRegisterOps(void);
// Queues a new schema node for every publisher connection subscribed above it. Database
// lock held.
void DudoCnxNoteNewSchema(DudoDbH db, const char *path);
