// Types and result codes shared by every DUDO layer.
#pragma once

#include "vm_basic_types.h"

// Result of every DUDO operation: 0 success, small positive values a successful outcome that
// carries information, negative values failures.
typedef int32 DudoRet;

enum {
    DUDO_S_OK = 0,
    DUDO_S_FALSE = 1,
    DUDO_S_NO_SCHEMA = 2,
    DUDO_S_MASTER_CHANGED = 3,

    DUDO_E_FAIL = -1,
    DUDO_E_NO_SCHEMA = -2,
    DUDO_E_NOT_IMPLEMENTED = -3,
    DUDO_E_ROOT_OPERATION = -4,
    DUDO_E_EXISTS = -5,
    DUDO_E_INVALID_ARG = -6,
    DUDO_E_NO_MEMORY = -7,
    DUDO_E_ALREADY_SUBSCRIBED = -8,
    DUDO_E_INVALID_POINTER = -9,
    DUDO_E_INVALID_TYPE = -10,
    DUDO_E_TYPE_MISMATCH = -11,
    DUDO_E_MASTER_CHANGED = -12,
    DUDO_E_SCHEMA_MISMATCH = -13,
    DUDO_E_PIPE_BROKEN = -14,
    DUDO_E_NOT_LOCAL = -15,
    DUDO_E_INVALID_PATH = -16,
    DUDO_E_NESTED_XREF = -17,
    DUDO_E_NULL_XREF = -18,
    DUDO_E_ONEOF_VIOLATION = -19,
    DUDO_E_STALE_DATA = -20,
    DUDO_E_IN_TRANSACTION = -21,
    DUDO_E_CIRCULAR_XREF = -22,
    DUDO_E_BUFFER_TOO_SMALL = -23,
    DUDO_E_NOT_IN_TRANSACTION = -24,
    DUDO_E_PIPE_WOULD_BLOCK = -26,
    DUDO_E_PIPE_END_OF_MESSAGE = -27,
    DUDO_E_PIPE_BAD_VERSION = -28,
    DUDO_E_PIPE_BAD_TOKEN = -29,
    DUDO_E_DISTRIBUTED_COMMIT = -30,
    DUDO_E_PIPE_WRITE_FAILED = -31,
    DUDO_E_PIPE_READ_FAILED = -32,
    DUDO_E_PIPE_READ_ERROR = -33,
    DUDO_E_NULL_POLL = -34,
    DUDO_E_NULL = -35,
    DUDO_E_NOT_NULL = -36,
    DUDO_E_ACCESS_DENIED = -37,
    DUDO_E_INVALID_SUBJECT_SID = -38,
    DUDO_E_INVALID_OBJECT_SID = -39,
    DUDO_E_NO_CALLBACK = -40,
    DUDO_E_TIMEOUT = -41,
    DUDO_E_NOT_FORMATTED = -42,
    DUDO_E_BAD_STATE = -43,
    DUDO_E_MESSAGE = -44,
    DUDO_E_PEER_CONNECT_FAILED = -45,
    DUDO_E_PEER_LAUNCH_FAILED = -46,
    DUDO_E_NO_SUBPOLICY = -47,
    DUDO_E_CANCELLED = -48,
    DUDO_E_WRONG_PROCESS = -49,
    DUDO_E_IN_PROGRESS = -50,
    DUDO_E_NO_PEER = -51,
    DUDO_E_BAD_SUBSCRIPTION = -52,
    DUDO_E_HOST_ONLY_DEVICE = -53,
    DUDO_E_KEY_MISSING = -54,
    DUDO_E_FILE_NOT_FOUND = -55,
    DUDO_E_ASYNC_COMMIT_PENDING = -56,
    DUDO_E_MESSAGE_SHOWN = -57,
    DUDO_E_CONFIG_CORRUPT = -58,
    DUDO_E_VM_IN_USE = -60,
    DUDO_E_ROAMING_SESSION_CONFLICT = -61,
    DUDO_E_ROAMING_CORRUPT_CACHE = -62,
    DUDO_E_ROAMING_CACHE_CONFLICT = -63,
    DUDO_E_PATH_TOO_LONG = -64,
    DUDO_E_PEER_RESOURCE_LIMIT = -65,
};

// A path has at most 253 characters and lives in a 254-byte buffer.
#define DUDO_PATH_MAX_LEN 253
#define DUDO_PATH_BUF_SIZE 254

// What a change does to a node; one numbering for transactions, update lists, callbacks and
// security-policy checks.
typedef enum : int32 {
    DUDO_ACTION_GET = 0,
    DUDO_ACTION_SET = 1,
    DUDO_ACTION_UNSET = 2,
} DudoAction;

// Value types of schema nodes.
typedef enum : int32 {
    DUDO_TYPE_NONE = 0,  // interior node without value
    DUDO_TYPE_STR = 1,
    DUDO_TYPE_INT = 2,
    DUDO_TYPE_BOOL = 3,
    DUDO_TYPE_ENUM = 4,
    DUDO_TYPE_XREF = 5,
    DUDO_TYPE_ONEOF = 6,
    DUDO_TYPE_BINARY = 7,
} DudoDataType;

// Protection bits of a schema node: what a peer across a publishing connection may do.
enum {
    DUDO_FLAG_PEER_READ = 1,
    DUDO_FLAG_PEER_SET = 2,
    DUDO_FLAG_PEER_UNSET = 4,
};

typedef enum : int32 {
    DUDO_SYNCHRONOUS_DISABLED = 0,
    DUDO_SYNCHRONOUS_ENABLED = 1,
} DudoSynchronicity;

// One change as callbacks and security policies see it.
struct DudoUpdateInfo {
    DudoUpdateInfo *next;
    DudoAction action;
    uint8 isLocalArrayUnset;
    uint8 isTestAndSet;
    const char *path;
    const char *value;
};

// The description of one schema node. A type of DUDO_TYPE_XREF needs xrefPath; enumTags
// holds enumTagsSize texts for DUDO_TYPE_ENUM; baseRoot and subRoot mark a node made by a
// subtree copy.
struct DudoSchemaInfo {
    uint32 flags;
    DudoDataType dataType;
    const char *defaultValue;
    const char *xrefPath;
    const char **enumTags;
    int32 enumTagsSize;
    const char *baseRoot;
    const char *subRoot;
};

// Work that an event loop runs for a registered descriptor or timer.
typedef void (*DudoPollFn)(void *clientData);

enum {
    DUDO_POLL_READ = 1,
    DUDO_POLL_WRITE = 2,
};

// The event loop the database registers its wake-ups with. The timer slots may be NULL.
struct IDudoPoll {
    int32 (*AddRef)(IDudoPoll *poll);
    int32 (*Release)(IDudoPoll *poll);
    DudoRet (*Register)(IDudoPoll *poll, int32 kind, DudoPollFn fn, void *clientData, int fd);
    DudoRet (*Unregister)(IDudoPoll *poll, int32 kind, DudoPollFn fn, void *clientData);
    DudoRet (*RegisterTimer)(IDudoPoll *poll, DudoPollFn fn, void *clientData, VmTimeType periodUs);
    DudoRet (*UnregisterTimer)(IDudoPoll *poll, DudoPollFn fn, void *clientData);
};

// A security policy. Lock(TRUE) is taken before the database lock and Lock(FALSE) after it
// is released. GetSecAccess answers 0 (allowed), DUDO_E_ACCESS_DENIED or another failure;
// the caches are two words each, kept by the caller per principal and per stored node.
// CheckCommit may be NULL: a commit is then checked record by record through GetSecAccess.
struct IDudoSecPolicy {
    IDudoSecPolicy *(*AddRef)(IDudoSecPolicy *policy);
    int32 (*Release)(IDudoSecPolicy *policy);
    void (*Lock)(IDudoSecPolicy *policy, Bool on);
    DudoRet (*GetSecAccess)(IDudoSecPolicy *policy, const char *user, const char *path,
                            DudoAction operation, const char *value, uint32 *subjectCache,
                            uint32 *objectCache);
    DudoRet (*CheckCommit)(IDudoSecPolicy *policy, const char *user, uint32 *subjectCache,
                           DudoUpdateInfo *updates);
};

struct MemPool;

// What a pipe's flush or block waits for.
typedef enum : int32 {
    DUDO_PIPE_WAIT_NONE = 0,
    DUDO_PIPE_WAIT_SEND = 1,  // everything flushed has gone out
    DUDO_PIPE_WAIT_RECV = 2,  // a whole message is buffered
} DudoPipeWait;

// The direction whose descriptor a caller polls.
typedef enum : int32 {
    DUDO_PIPE_EVENT_READ = 0,
    DUDO_PIPE_EVENT_WRITE = 1,
} DudoPipeEvent;

// I/O state bits of a pipe. The last three are added by the completion-style wrapper.
enum {
    DUDO_PIPE_READABLE = 1,       // a whole received message is buffered
    DUDO_PIPE_WRITABLE = 2,       // no write in flight
    DUDO_PIPE_BROKEN = 4,         // failed, for good
    DUDO_PIPE_UNSENT = 8,         // tokens written and no send started since
    DUDO_PIPE_RECV_WAITING = 16,  // a receive completion is registered with the poll
    DUDO_PIPE_SEND_WAITING = 32,  // a send completion is registered with the poll
};

// A timeout of BlockTimeout that never expires.
#define DUDO_PIPE_NO_TIMEOUT 0xffffffffu

// The token pipe. Tokens are written into the current message and framed on Flush; reads take
// tokens of whole received messages. Nothing blocks unless asked to wait. Implementations
// begin with this table.
struct IDudoPipe {
    int32 (*AddRef)(IDudoPipe *pipe);
    int32 (*Release)(IDudoPipe *pipe);
    DudoRet (*WriteStr)(IDudoPipe *pipe, const char *str);
    DudoRet (*Flush)(IDudoPipe *pipe, DudoPipeWait wait);
    DudoRet (*Block)(IDudoPipe *pipe, DudoPipeWait wait);
    DudoRet (*BlockTimeout)(IDudoPipe *pipe, DudoPipeWait wait, uint32 timeoutMs);
    uint32 (*GetIoState)(IDudoPipe *pipe);
    DudoRet (*ReadStr)(IDudoPipe *pipe, char *buf, size_t size);
    DudoRet (*AllocReadStr)(IDudoPipe *pipe, MemPool *pool, char **str);
    int (*GetEvent)(IDudoPipe *pipe, DudoPipeEvent event);
    DudoRet (*ProcessIO)(IDudoPipe *pipe);
    // The unread bytes of the message at the read position, at most want of them and its
    // terminator left out, and how many bytes the pipe has read before them (terminators
    // included, given in every case); DUDO_E_PIPE_WOULD_BLOCK, and no bytes, when no whole
    // message is buffered.
    DudoRet (*PeekBytes)(IDudoPipe *pipe, uint32 want, const uint8 **bytes, uint32 *length,
                         uint64 *position);
    // Reads n of the bytes PeekBytes gave as reading the tokens they hold would: 0 or 1 as
    // ReadStr.
    DudoRet (*SkipBytes)(IDudoPipe *pipe, uint32 n);
};

typedef enum : int32 {
    DUDO_PIPE2_SEND_COMPLETION = 0,
    DUDO_PIPE2_RECV_COMPLETION = 1,
} DudoPipe2Completion;

// The pipe that connections drive: sends and receives are initiated, and the given function
// runs on the event loop when the pipe may have completed them.
struct IDudoPipe2 {
    int32 (*AddRef)(IDudoPipe2 *pipe);
    int32 (*Release)(IDudoPipe2 *pipe);
    DudoRet (*WriteStr)(IDudoPipe2 *pipe, const char *str);
    DudoRet (*ReadStr)(IDudoPipe2 *pipe, char *buf, size_t size);
    DudoRet (*AllocReadStr)(IDudoPipe2 *pipe, MemPool *pool, char **str);
    DudoRet (*Send)(IDudoPipe2 *pipe, uint32 timeoutMs);
    DudoRet (*Recv)(IDudoPipe2 *pipe, uint32 timeoutMs);
    DudoRet (*SendInitiate)(IDudoPipe2 *pipe, DudoPollFn fn, void *clientData);
    DudoRet (*RecvInitiate)(IDudoPipe2 *pipe, DudoPollFn fn, void *clientData);
    DudoRet (*CheckIOCompletion)(IDudoPipe2 *pipe, DudoPipe2Completion type);
    DudoRet (*WaitSend)(IDudoPipe2 *pipe, uint32 timeoutMs);
    uint32 (*GetIoState)(IDudoPipe2 *pipe);
    // As IDudoPipe's.
    DudoRet (*PeekBytes)(IDudoPipe2 *pipe, uint32 want, const uint8 **bytes, uint32 *length,
                         uint64 *position);
    DudoRet (*SkipBytes)(IDudoPipe2 *pipe, uint32 n);
};
