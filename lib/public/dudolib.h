// The public DUDO interface.
#pragma once

#include "dudotypes.h"

// Fixed English text of a result code; never freed.
const char *Dudo_GetErrorText(DudoRet code);

// Path operations on caller buffers of DUDO_PATH_BUF_SIZE bytes: 0 or DUDO_E_INVALID_PATH
// (DUDO_E_INVALID_ARG for a missing buffer). A result never exceeds 253 characters.
DudoRet Dudo_JoinPath(const char *base, const char *relPath, char *buf);
DudoRet Dudo_GetParentPath(const char *path, char *buf);
DudoRet Dudo_GetLeafName(const char *path, char *buf);
DudoRet Dudo_MakeRelativePath(const char *path, const char *base, char *buf);
DudoRet Dudo_GetSchemaPath(const char *path, char *buf);
// DUDO_E_INVALID_ARG when the concrete path and the pattern disagree.
DudoRet Dudo_ResolvePathPattern(const char *path, const char *pattern, char *buf);
Bool Dudo_IsArrayElementPath(const char *path);
Bool Dudo_IsNewElementPath(const char *path);

// Databases. A handle is one address space's view of a shared database record.
struct DudoDb;
typedef DudoDb *DudoDbH;
struct MemPool;

typedef void (*DudoDebugFn)(void);

DudoRet Dudo_AllocDb(DudoDbH *db);
DudoRet Dudo_AllocDbEx(const MemPool *pool, const char *name, DudoDbH *db);
int32 Dudo_AddRefDb(DudoDbH db);
// The release that brings the count to 0 tears the database down and frees the handle.
int32 Dudo_ReleaseDb(DudoDbH db);
DudoRet Dudo_SetSecPolicy(DudoDbH db, IDudoSecPolicy *policy);
IDudoSecPolicy *Dudo_GetSecPolicy(DudoDbH db);
void Dudo_SetSynchronicity(DudoDbH db, DudoSynchronicity synchronicity);
DudoSynchronicity Dudo_GetSynchronicity(DudoDbH db);
uintptr_t Dudo_GetDbOffset(DudoDbH db);
DudoRet Dudo_GetSchemaInfo(DudoDbH db, const char *path, DudoSchemaInfo *info);
void Dudo_FreeSchemaInfo(DudoDbH db, DudoSchemaInfo *info);

// Contexts.
struct _DudoCtx;

typedef void (*DudoCbFn)(void *cbCtx, void *fn, DudoUpdateInfo *updates);
typedef void (*DudoCompletionCbFn)(void *cbCtx, void *fn, void *cookie, DudoRet status);
typedef void (*DudoWaitCbFn)(uintptr_t *waitArg);
typedef void (*DudoPollCbFn)(void *data);

struct DudoCtx {
    DudoDbH db;
    DudoCbFn cbFn;
    DudoCompletionCbFn cbCompletionFn;
    void *cbCtx;
    DudoWaitCbFn waitCbFn;
    DudoPollCbFn pollCbFn;
    void *pollCbData;
    uint8 ownInterface;
    _DudoCtx *_ctx;
};
typedef DudoCtx *DudoCtxH;

typedef enum : int32 {
    DUDO_P_CALLBACK_FN = 1,
    DUDO_P_CALLBACK_CTX = 2,
    DUDO_P_NO_CB_FEEDBACK = 3,
    DUDO_P_WAIT_CB_FN = 4,
    DUDO_P_CTX_NAME = 5,
    DUDO_P_PRIV = 6,
    DUDO_P_COMPLETION_FN = 7,
} DudoCtxParam;

// Flags of Dudo_CloneCtx.
enum {
    DUDO_CLONE_USER = 1,
    DUDO_CLONE_CALLBACKS = 2,
    DUDO_CLONE_CURRENT_PATH = 4,
    DUDO_CLONE_POLL = 8,
};

DudoRet Dudo_AllocCtx(DudoDbH db, DudoCtxH *ctx);
DudoRet Dudo_AllocCtxAsUser(DudoDbH db, const char *user, DudoCtxH *ctx);
DudoRet Dudo_CloneCtx(DudoCtxH ctx, uint32 flags, DudoCtxH *clone);
void Dudo_FreeCtx(DudoCtxH ctx);
DudoRet Dudo_SetCtxParam(DudoCtxH ctx, DudoCtxParam param, uintptr_t value);
DudoRet Dudo_GetCtxParam(DudoCtxH ctx, DudoCtxParam param, uintptr_t *value);
DudoDbH Dudo_GetDb(DudoCtxH ctx);
DudoRet Dudo_GetCtxUser(DudoCtxH ctx, MemPool *heap, char **user);
uintptr_t Dudo_GetCtxOffset(DudoCtxH ctx);
// The context's delivery passes run on this event loop.
DudoRet Dudo_PollRegister(DudoCtxH ctx, IDudoPoll *poll);
DudoRet Dudo_PollUnregister(DudoCtxH ctx);
// The context's event loop with a reference the caller releases, or NULL.
IDudoPoll *Dudo_GetPollInterface(DudoCtxH ctx);
// The debug level and function of the context's database.
void Dudo_SetDebugLevel(DudoCtxH ctx, int32 level);
void Dudo_SetDebugFn(DudoCtxH ctx, DudoDebugFn fn);

// Paths relative to the context. Buffers are DUDO_PATH_BUF_SIZE bytes.
DudoRet Dudo_SetCurrentPath(DudoCtxH ctx, const char *path);
DudoRet Dudo_GetCurrentPath(DudoCtxH ctx, char *buf);
DudoRet Dudo_GetAbsPath(DudoCtxH ctx, const char *path, char *buf);
DudoRet Dudo_GetRelPath(DudoCtxH ctx, const char *path, char *buf);
DudoRet Dudo_GetRelParentPath(DudoCtxH ctx, const char *path, char *buf);
// 0 when the path names a declared node, 1 when not.
DudoRet Dudo_CheckSchemaPath(DudoCtxH ctx, const char *path);
DudoRet Dudo_CheckAccess(DudoCtxH ctx, const char *path, DudoAction access);

// Values. Getters return DUDO_S_FALSE when the node is unset and the schema default was
// handed back.
DudoRet Dudo_Set(DudoCtxH ctx, const char *path, const char *value);
DudoRet Dudo_SetBool(DudoCtxH ctx, const char *path, Bool value);
DudoRet Dudo_SetInt(DudoCtxH ctx, const char *path, int32 value);
DudoRet Dudo_SetInt64(DudoCtxH ctx, const char *path, int64 value);
DudoRet Dudo_SetUint(DudoCtxH ctx, const char *path, uint32 value);
DudoRet Dudo_SetUint64(DudoCtxH ctx, const char *path, uint64 value);
DudoRet Dudo_SetBinary(DudoCtxH ctx, const char *path, const void *data, size_t length);
DudoRet Dudo_SetInOwnTransaction(DudoCtxH ctx, const char *path, const char *value);
DudoRet Dudo_TestAndSet(DudoCtxH ctx, const char *path, const char *value, Bool *wasSet);
DudoRet Dudo_TestAndSetBool(DudoCtxH ctx, const char *path, Bool value, Bool *wasSet);
DudoRet Dudo_TestAndSetInt(DudoCtxH ctx, const char *path, int64 value, Bool *wasSet);
DudoRet Dudo_Get(DudoCtxH ctx, const char *path, char *buf, int size);
// *value is NULL when the node has none; otherwise a copy in heap (or the C heap).
DudoRet Dudo_AllocGet(DudoCtxH ctx, MemPool *heap, const char *path, char **value);
DudoRet Dudo_GetBool(DudoCtxH ctx, const char *path, Bool *value);
DudoRet Dudo_GetInt(DudoCtxH ctx, const char *path, int32 *value);
DudoRet Dudo_GetInt64(DudoCtxH ctx, const char *path, int64 *value);
DudoRet Dudo_GetUint(DudoCtxH ctx, const char *path, uint32 *value);
DudoRet Dudo_GetUint64(DudoCtxH ctx, const char *path, uint64 *value);
DudoRet Dudo_GetBinary(DudoCtxH ctx, const char *path, void *buf, size_t *size);
// 0 equal, 1 different.
DudoRet Dudo_TestEqual(DudoCtxH ctx, const char *path, const char *value);
// Decides whether a node holds the value a set would give it, from the node's read: its result
// (as the getters give it, or an error), its value (NULL for none) and whether Dudo_IsUnset
// would find it unset. DUDO_S_FALSE keeps the node, DUDO_S_OK sets it, an error is given back.
typedef DudoRet (*DudoHoldsFn)(void *data, DudoRet read, const char *current, Bool unset);
// Dudo_Set of the node unless holds keeps it, the read and the set made in one hold of the lock
// through one look-up of the node; in the caller's transaction, or in one of its own. 0 when
// set or kept, or the error of the set or of holds.
DudoRet Dudo_SetUnlessHeld(DudoCtxH ctx, const char *path, const char *value, DudoHoldsFn holds,
                           void *data);
// What Dudo_SetAlike keeps of its last path for the next: zeroed before the first use.
struct DudoSetHint {
    alignas(8) unsigned char opaque[320];
};
// Dudo_Set, for a caller whose paths keep one form, differing only in the key of one element
// (the last component that holds a "#"): while they do, and the schema stands, the hint spares
// each set after the first the look-up of the path's schema node.
DudoRet Dudo_SetAlike(DudoCtxH ctx, const char *path, const char *value, DudoSetHint *hint);
// The number the typed getters read from a node's text (NULL reads as ""), as sscanf's %lld
// reads it: blanks, a sign and at least one digit. With bits32, a text up to 4294967295 reads
// as its low 32 bits, and one outside [INT32_MIN, UINT32_MAX] does not fit. 0, or
// DUDO_E_TYPE_MISMATCH for a text that gives no number.
DudoRet Dudo_NumberOfText(const char *text, Bool bits32, int64 *value);
// 1 unset, 0 set.
DudoRet Dudo_IsUnset(DudoCtxH ctx, const char *path);
// The getters with *unset set to what Dudo_IsUnset answers for the path, in the same look-up.
DudoRet Dudo_AllocGetState(DudoCtxH ctx, MemPool *heap, const char *path, char **value,
                           Bool *unset);
DudoRet Dudo_GetBoolState(DudoCtxH ctx, const char *path, Bool *value, Bool *unset);
DudoRet Dudo_GetIntState(DudoCtxH ctx, const char *path, int32 *value, Bool *unset);
DudoRet Dudo_GetInt64State(DudoCtxH ctx, const char *path, int64 *value, Bool *unset);
DudoRet Dudo_Unset(DudoCtxH ctx, const char *path);
DudoRet Dudo_LocalArrayUnset(DudoCtxH ctx, const char *path, Bool force);
DudoRet Dudo_NewArrayIndex(DudoCtxH ctx, const char *arrayPath, char *buf);

// Transactions.
DudoRet Dudo_BeginTransaction(DudoCtxH ctx);
DudoRet Dudo_EndTransaction(DudoCtxH ctx, Bool commit);
DudoRet Dudo_EndTransactionAsync(DudoCtxH ctx, Bool commit, void *cookie);
// 1 when no transaction is open.
DudoRet Dudo_NotInTransaction(DudoCtxH ctx);
DudoRet Dudo_CopyTreeCommit(DudoCtxH ctx, const char *source, const char *destination);

// Change callbacks. The registered function is handed to the context's trampoline (cbFn, or
// cbCompletionFn for completion registrations), which calls it as it sees fit.
enum {
    DUDO_CB_SUBTREE = 1,  // also fires for changes below the path
    DUDO_CB_LIST = 2,     // changes are kept per path (latest only) and delivered as a list
    DUDO_CB_HOLD = 4,     // held while the context's callbacks are suspended
};

DudoRet Dudo_RegisterCallback(DudoCtxH ctx, const char *path, uint32 flags, void *fn);
DudoRet Dudo_RegisterCompletionCallback(DudoCtxH ctx, const char *path, uint32 flags, void *fn);
// A table of registrations below base (joined to the current path): each row's path joined to
// base and registered as Dudo_RegisterCallback registers it, in order, under one hold of the
// database; a row that fails is logged as Dudo_RegisterCallback logs it and ends the table, the
// rows before it staying registered.
typedef struct DudoCallbackRow {
    const char *path;
    uint32 flags;
    void *fn;
} DudoCallbackRow;
DudoRet Dudo_RegisterCallbacks(DudoCtxH ctx, const char *base, const DudoCallbackRow *rows,
                               size_t count);
// 0 removed, 1 no such registration.
DudoRet Dudo_UnregisterCallback(DudoCtxH ctx, const char *path, void *fn);
DudoRet Dudo_UnregisterCompletionCallback(DudoCtxH ctx, const char *path, void *fn);
// Calls nest; resuming the outermost suspension runs the held callbacks.
void Dudo_SuspendCallbacks(DudoCtxH ctx, Bool suspend);
// One delivery pass on the caller's thread: 1, or 0 when the pass released the context.
DudoRet Dudo_DeliverCallbacks(DudoCtxH ctx);
// Waits until the node equals (or, untilEqual FALSE, differs from) value, calling the
// context's wait function with &waitArg each time it has to wait: 0 reached, 1 given up
// (waitArg brought to 0), DUDO_E_PIPE_BROKEN when the connection serving the path breaks.
DudoRet Dudo_WaitForValue(DudoCtxH ctx, const char *path, const char *value, Bool untilEqual,
                          uintptr_t waitArg);

// Navigation. Results are relative to the current path; 0 found, 1 none.
typedef enum : int32 {
    DUDO_TRAVERSE_PREORDER = 0,   // a node before its children
    DUDO_TRAVERSE_POSTORDER = 1,  // a node after its children
} DudoTraversal;

// Gets absolute paths; a negative result ends the traversal with it.
typedef DudoRet (*DudoTraverseCbFn)(DudoCtxH ctx, const char *path, void *data);

DudoRet Dudo_GetFirstChild(DudoCtxH ctx, const char *path, char *buf);
DudoRet Dudo_GetNextSibling(DudoCtxH ctx, const char *path, char *buf);
// Elements after the given element path; all of them for the template.
DudoRet Dudo_GetArrayCount(DudoCtxH ctx, const char *path, int32 *count);
DudoRet Dudo_IsLastSibling(DudoCtxH ctx, const char *path, Bool *isLast);
DudoRet Dudo_Traverse(DudoCtxH ctx, const char *path, DudoTraverseCbFn fn, void *data,
                      DudoTraversal order);
// Reads every node of the subtree into the open transaction.
DudoRet Dudo_ReadTree(DudoCtxH ctx, const char *path);
// Adds a SET for every stored value of the source subtree to the destination's transaction.
DudoRet Dudo_CtxCopyTree(DudoCtxH source, DudoCtxH destination, const char *sourcePath,
                         const char *destinationPath);
// Stored tuples (or schema nodes) at and below the path.
int32 Dudo_CountNodes(DudoDbH db, const char *path, Bool schema);
// 1 when the path lies in an array and every stored node below it lies under a "##" element.
DudoRet Dudo_IsNewElementSubtree(DudoCtxH ctx, const char *path);

// Writes the values (or the schema) of the subtree to standard output.
void Dudo_PrintTree(DudoCtxH ctx, const char *path, Bool schema);

// Copies every typed value of a subtree to another path, possibly of another database:
// Dudo_CopyTree writes only values that differ, Dudo_CopyTreeForce writes them all.
DudoRet Dudo_CopyTree(DudoCtxH source, DudoCtxH target, const char *sourcePath,
                      const char *targetPath);
DudoRet Dudo_CopyTreeForce(DudoCtxH source, DudoCtxH target, const char *sourcePath,
                           const char *targetPath);
// 1 when some value of A's subtree differs from B's node at the same place, else 0.
DudoRet Dudo_TreeDiffers(DudoCtxH a, DudoCtxH b, const char *pathA, const char *pathB);
// The answer text of the message node at the current path (caller frees), or NULL; 1 with
// "Cancel" for a custom choice that matches no entry.
DudoRet Dudo_GetMsgChoiceText(DudoCtxH ctx, char **text);

// Debugging dumps. They only read the database, under its lock; secret values are redacted.
#include <stdio.h>
// Counts the tuples at and below the path (set or not), their path lengths and the value
// lengths of the set ones; reserved stays 0. The result of resolving the path.
DudoRet Dudo_GetTreeStats(DudoCtxH ctx, const char *path, int32 *tuples, int32 *pathLength,
                          int32 *valueLength, int32 *reserved);
int32 Dudo_CountCtxCallbacks(DudoDbH db, DudoCtxH ctx);
int32 Dudo_CountDbCallbacks(DudoDbH db);
// Through Warning: the registrations of every context.
void Dudo_PrintCallbacks(DudoDbH db);
// Through Warning: one SET or UNSET line per tuple at and below the path.
void Dudo_DumpSetUnset(DudoCtxH ctx, const char *path);
void Dudo_DumpTuples(FILE *file, const char *path, DudoDbH db);
void Dudo_DumpMounts(FILE *file, DudoDbH db);
// Through Warning: store sizes and each context with its registrations (with verbose FALSE
// only those that have queued changes).
void Dudo_DumpDb(DudoDbH db, Bool verbose);
// The tag node of the connection a peer's command element came through ("##<key>_<n>");
// DUDO_E_INVALID_ARG for a path without such an element. The read copy is caller-freed.
DudoRet Dudo_SetCmdCnxTag(DudoCtxH ctx, const char *path, const char *value);
DudoRet Dudo_GetCmdCnxTag(DudoCtxH ctx, const char *path, char **value);
