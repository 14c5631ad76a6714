// The shared folders of a running VM, read from its configuration state in DUDO and changed by
// configuration requests that the VM process carries out. Paths are relative to the VM's root
// path; results are automation error codes.
#pragma once

#include "castrelMsg.h"
#include "dudolib.h"
#include "vm_basic_types.h"

// A shared folder's flags: write access.
#define QUIB_SHAREDFOLDER_WRITE_ACCESS 4

// The present elements of the shared-folder array.
QuibError QuibSharedFolders_GetCount(DudoCtxH ctx, const char *vmRoot, int *count);
// The index-th present element (from 0): host path and guest name (caller frees) and flags.
QuibError QuibSharedFolders_GetInfo(DudoCtxH ctx, const char *vmRoot, int index, char **hostPath,
                                    char **guestName, int *flags);
// TRUE when a present element has the guest name, ignoring case; *sharePath (caller frees)
// is then the element's path relative to "rux/cfgState/", for example "val/sharedFolder/#3/".
Bool QuibSharedFolders_Find(DudoCtxH ctx, const char *vmRoot, const char *guestName,
                            char **sharePath);

// A clone of ctx standing on a new request element, in an open transaction; *requestPath
// (caller frees) is the element's absolute path. The caller frees *requestCtx.
QuibError QuibSharedFolders_BeginRequest(DudoCtxH ctx, const char *vmRoot, DudoCtxH *requestCtx,
                                         char **requestPath);
// Installs the trampoline context and function and registers callbackData on the request.
QuibError QuibSharedFolders_SetCallback(DudoCtxH requestCtx, void *callbackCtx,
                                        DudoCbFn callbackFn, void *callbackData);
// Writes a shared folder into the request (over the request's copy of sharePath when exists)
// and submits the request.
QuibError QuibSharedFolders_Set(DudoCtxH requestCtx, const char *requestPath, const char *sharePath,
                                const char *hostPath, const char *guestName, Bool exists,
                                Bool writeAccess);
// Removes the element at sharePath from the configuration (later elements move down by one)
// and submits the request.
QuibError QuibSharedFolders_Remove(DudoCtxH requestCtx, const char *requestPath,
                                   const char *sharePath);
// Looks at a change callback's notices: *finished when the VM process answered (result 0 for
// "done", QUIB_E_FAIL for "error") or the request is gone; a finished request's callback
// (callbackData as registered) is unregistered and the request unset.
QuibError QuibSharedFolders_CheckRequest(DudoCtxH requestCtx, const char *requestPath,
                                         const DudoUpdateInfo *updates, void *callbackData,
                                         Bool *finished);
