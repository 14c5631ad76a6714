// Copies a file, a link or a directory tree between the host and a running guest through the
// guest's file-sharing server, one request at a time, with progress, an overwrite question,
// attributes and clean-up after failure. The caller's send function carries the requests;
// the copy runs on the thread that delivers the replies.
//
// Names from the guest never leave the local destination: a component holding NUL is
// refused, one holding "/" escaped, "." and ".." passed over; local paths below the
// destination are opened without following links, and an existing link at a target is
// replaced, never written through. Set-user-id and set-group-id bits from the guest are not
// applied.
#pragma once

#include <stddef.h>

#include "dynbuf.h"
#include "vm_basic_types.h"

// Options.
#define HGFC_OPT_SILENT 0x01         // no progress, question or message
#define HGFC_OPT_REMOVE_ALL 0x02     // guest to host: on failure remove what the copy created
#define HGFC_OPT_REMOVE_CURRENT 0x04 // guest to host: on failure remove the current item
#define HGFC_OPT_REPLACE 0x08        // replace existing local items without asking
#define HGFC_OPT_SKIP 0x10           // skip existing local items without asking
#define HGFC_OPT_WINDOWS_PATHS 0x20  // guest paths are in Windows form
#define HGFC_OPT_MODE_EXTRA 0x40     // open remote files with 4 added to the mode
#define HGFC_OPT_SKIP_LINKS 0x80     // host to guest: skip links, carry on when one is refused

// Statuses the copy produces itself; statuses of the server pass through.
#define HGFC_E_TRANSPORT 0     // with the failure flag
#define HGFC_E_NOT_FOUND 1
#define HGFC_E_SYMLINK 3
#define HGFC_E_EXISTS 4
#define HGFC_E_BAD_REPLY 7
#define HGFC_E_LOCAL_DIR 8
#define HGFC_E_NAME 9
#define HGFC_E_INTERNAL 10     // also a write of 0 bytes and a cancel
#define HGFC_E_NO_SPACE 12

// Called with the reply to one request; ok FALSE (or no reply) is a failed transport.
typedef void (*HGFileCopyReplyFn)(Bool ok, void *context, const char *reply, size_t replyLength);
// Hands one request to the guest; the reply comes later (or before this returns) through
// handler(ok, context, ...). timeout is 8000000 or 0, in the transport's unit.
typedef void (*HGFileCopySendFn)(const char *request, size_t length, void *sendData,
                                 HGFileCopyReplyFn handler, void *context, uint32 timeout);
// Called exactly once: (FALSE, status) or (TRUE, 0). Answering FALSE to success makes the
// copy clean up as after a failure.
typedef Bool (*HGFileCopyDoneFn)(Bool success, int status, void *sendData, void *completionData);

void HGFileCopy_GetFile(const char *localPath, const char *guestPath, HGFileCopySendFn send,
                        void *sendData, HGFileCopyDoneFn done, void *completionData,
                        uint32 options);
void HGFileCopy_PutFile(const char *localPath, const char *guestPath, HGFileCopySendFn send,
                        void *sendData, HGFileCopyDoneFn done, void *completionData,
                        uint32 options);
// Each local path of the NUL-separated list goes to the guest directory under the relative
// POSIX name at the same position of the guest list.
void HGFileCopy_PutList(const char *localList, size_t localLength, const char *guestList,
                        size_t guestLength, const char *guestDir, size_t guestDirLength,
                        HGFileCopySendFn send, void *sendData, HGFileCopyDoneFn done,
                        void *completionData, uint32 options);
// Each guest CP name (DynBuf elements) goes into localDir (empty: the drag-and-drop folder
// below the safe temporary directory).
void HGFileCopy_GetList(const char *localDir, const DynBufArray *guestNames, HGFileCopySendFn send,
                        void *sendData, HGFileCopyDoneFn done, void *completionData,
                        uint32 options);
