// Copying one file between the host and a running guest. The file-copy engine builds the
// guest's file-sharing requests one at a time; each travels to the VM process in one op 84
// request and the reply's body goes back to the engine. The copy as a whole is one op (12 or
// 13) that stays active until the engine reports its end.
#pragma once

#include <stddef.h>

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "hgFileCopy.h"

#define QUIB_COMMAND_COPY_FILE_FROM_GUEST_TO_HOST 12
#define QUIB_COMMAND_COPY_FILE_FROM_HOST_TO_GUEST 13
#define RUXI_HGFS_SEND_PACKET_COMMAND 84

// Directions of QuibVMCopyFileImpl.
#define CASTREL_COPY_GUEST_TO_HOST 0
#define CASTREL_COPY_HOST_TO_GUEST 1

// The options and the property list are accepted and ignored.
QuibHandle QuibVM_CopyFileFromGuestToHost(QuibHandle vmHandle, const char *guestPathName,
                                          const char *hostPathName, int32 options,
                                          QuibHandle propertyListHandle, QuibEventProc callback,
                                          void *clientData);
QuibHandle QuibVM_CopyFileFromHostToGuest(QuibHandle vmHandle, const char *hostPathName,
                                          const char *guestPathName, int32 options,
                                          QuibHandle propertyListHandle, QuibEventProc callback,
                                          void *clientData);
QuibHandle QuibVMCopyFileImpl(QuibHandle vmHandle, const char *hostPathName,
                              const char *guestPathName, QuibEventProc callback, void *clientData,
                              uint8 direction);

// The engine's side: the copy op's cookie (its low 32 bits) is the client data of both.
void CastrelExecuteCopyFile(CastrelAsyncOp *op);
void QuibVMCopyFileSendPacket(const char *packet, size_t packetLength, void *sendData,
                              HGFileCopyReplyFn reply, void *replyData, uint32 engineValue);
void QuibVMCopyFileSendPacketCallback(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
Bool QuibVMCopyFileDoneCallback(Bool success, int status, void *sendData, void *doneData);
void QuibVMFinishCopyFile(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
