// Asynchronous I/O managers: named implementations behind one operation table, picked by
// name at every open. A queued transfer reports through its callback; the built-in
// managers complete every request before the queue call returns.
#pragma once

#include <sys/uio.h>

#include "vm_basic_types.h"

// Kind in bits 0-3, a code above it.
typedef uint32 AIOMgrResult;

enum {
    AIOMGR_KIND_SUCCESS = 0,
    AIOMGR_KIND_ASYNC = 1,
    AIOMGR_KIND_SYSTEM = 2,   // errno in bits 8-23
    AIOMGR_KIND_FILEIO = 3,   // FileIOResult in bits 4-31
    AIOMGR_KIND_CRYPTO = 4,   // crypto error in bits 4-31
    AIOMGR_KIND_INVALID = 5,  // no manager of that name
    AIOMGR_KIND_SECTORCHECK = 6,
    AIOMGR_KIND_NBD = 7,
    AIOMGR_KIND_EOF = 9,
    AIOMGR_KIND_CORRUPT = 10,
    AIOMGR_KIND_RDONLY = 11,
    AIOMGR_KIND_AUTHD = 12,
    AIOMGR_KIND_HTTP = 13,
};

#define AIOMGR_KIND(result) ((result)&0xF)
#define AIOMGR_IS_SUCCESS(result) (AIOMGR_KIND(result) == AIOMGR_KIND_SUCCESS)
#define AIOMGR_RESULT_ASYNC ((AIOMgrResult)AIOMGR_KIND_ASYNC)

// (data, cookie, bytes transferred, 0, result)
typedef void (*AIOMgrCallback)(void *data, void *cookie, uint64 bytes, int unused,
                               AIOMgrResult result);

struct AIOMgr;
struct AIOMgrHandle;

struct AIOMgrOps {
    const char *name;
    void (*getSizes)(uint32 *mgrStateSize, uint32 *handleStateSize);
    Bool (*init)(AIOMgr *mgr);
    void (*exit)(AIOMgr *mgr);
    AIOMgrResult (*open)(AIOMgr *mgr, AIOMgrHandle *handle, const char *path, int access,
                         int action);
    AIOMgrResult (*close)(AIOMgrHandle *handle);
    AIOMgrResult (*queue)(AIOMgrHandle *handle, const struct iovec *entries, int numEntries,
                          Bool isWrite, uint64 offset, uint64 length, void *cookie,
                          AIOMgrCallback callback, void *data);
    void (*reserved)(void);
    AIOMgrResult (*queueIoctl)(AIOMgrHandle *handle, unsigned long command, void *argument,
                               void *cookie, AIOMgrCallback callback, void *data);
    Bool (*wait)(AIOMgrHandle *handle, Bool flag, void *pointer);
    AIOMgrResult (*getSize)(AIOMgrHandle *handle, uint64 *size);
    AIOMgrResult (*setSize)(AIOMgrHandle *handle, uint64 size);
    AIOMgrResult (*sync)(AIOMgrHandle *handle);
    Bool (*isBusy)(AIOMgrHandle *handle);
    void (*setAccessHint)(AIOMgrHandle *handle, Bool on);
    void (*poll)(AIOMgr *mgr);  // may be NULL
    Bool (*supportsFileSize)(AIOMgrHandle *handle, uint64 size);
    AIOMgrResult (*getAllocatedSize)(AIOMgrHandle *handle, uint64 *size);  // may be NULL
    AIOMgrResult (*adjustSize)(AIOMgrHandle *handle, uint64 size);         // may be NULL
};

// A registered manager; its private state follows the record.
struct AIOMgr {
    uint32 size;
    uint32 reserved;
    void *state;
    const AIOMgrOps *ops;
    uint32 handleStateSize;
    Bool enabled;
    AIOMgr *next;
};

// An open file; its per-handle state follows the record.
struct AIOMgrHandle {
    uint32 size;
    uint32 live;
    void *state;
    const AIOMgrOps *ops;
};

Bool AIOMgr_Init(void);
void AIOMgr_Exit(void);
Bool AIOMgr_Register(const AIOMgrOps *ops);
void AIOMgr_Unregister(const AIOMgrOps *ops);
void AIOMgr_SetEnabled(Bool enabled, const AIOMgrOps *ops);

// A NULL manager name means "Simple"; names compare ignoring case.
AIOMgrResult AIOMgr_Open(AIOMgrHandle **handle, const char *path, int access, int action,
                         const char *mgrName);
AIOMgrResult AIOMgr_Close(AIOMgrHandle *handle);
AIOMgrResult AIOMgr_Queue(AIOMgrHandle *handle, const struct iovec *entries, int numEntries,
                          Bool isWrite, uint64 offset, uint64 length, void *cookie,
                          AIOMgrCallback callback, void *data);
AIOMgrResult AIOMgr_QueueIoctl(AIOMgrHandle *handle, unsigned long command, void *argument,
                               void *cookie, AIOMgrCallback callback, void *data);
AIOMgrResult AIOMgr_Ioctl(AIOMgrHandle *handle, unsigned long command, void *argument);
Bool AIOMgr_Wait(AIOMgrHandle *handle, Bool flag, void *pointer);
AIOMgrResult AIOMgr_GetSize(AIOMgrHandle *handle, uint64 *size);
AIOMgrResult AIOMgr_SetSize(AIOMgrHandle *handle, uint64 size);
AIOMgrResult AIOMgr_Sync(AIOMgrHandle *handle);
Bool AIOMgr_IsBusy(AIOMgrHandle *handle);
void AIOMgr_SetAccessHint(AIOMgrHandle *handle, Bool on);
Bool AIOMgr_SupportsFileSize(AIOMgrHandle *handle, uint64 size);
AIOMgrResult AIOMgr_GetAllocatedSize(AIOMgrHandle *handle, uint64 *size);
AIOMgrResult AIOMgr_AdjustSize(AIOMgrHandle *handle, uint64 size);
void AIOMgr_Poll(void);

// Constant texts: with the catalogue id, and without it.
const char *AIOMgr_Err2MsgString(AIOMgrResult result);
const char *AIOMgr_Err2String(AIOMgrResult result);

// A result from a kind and a code: file-layer errors fold into their system or
// end-of-file kinds (a generic file error reads the current errno).
AIOMgrResult AIOMgr_MakeResult(uint32 kind, uint32 code);

// The message of a catalogue text ("@&!*@*@(id)text" gives "text"); other texts unchanged.
const char *AIOMgr_StripMsgId(const char *msg);
