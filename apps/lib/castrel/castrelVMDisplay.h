// The screen of a running VM: the capture of the guest screen (a request to the VM process)
// and the guest's resolution and monitor layout (MKS commands in the VM's DUDO tree, or the
// back-end's own slots).
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelMsg.h"

#define QUIB_COMMAND_CAPTURE_SCREEN 58
#define QUIB_COMMAND_CHANGE_SCREEN_RESOLUTION 69
#define QUIB_COMMAND_CHANGE_DISPLAY_TOPOLOGY 170

#define VM_SUPPORT_SET_RESOLUTION 193
#define VM_SUPPORT_SET_DISPLAY_TOPOLOGY 269
#define GUEST_MONITOR_X_COORDINATE 4521
#define GUEST_MONITOR_Y_COORDINATE 4522
#define GUEST_MONITOR_WIDTH 4523
#define GUEST_MONITOR_HEIGHT 4524

// Length of the capture request without credential.
#define QUIB_CAPTURE_SCREEN_REQUEST_LENGTH 63

// The job holds the image's size (3058) and, when it is not empty, its bytes (3059). The
// property list is not used.
QuibHandle QuibVM_CaptureScreenImage(QuibHandle vmHandle, uint32 captureType,
                                     QuibHandle propertyList, QuibEventProc callback,
                                     void *clientData);
void CastrelFinishCaptureScreenImage(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

QuibHandle QuibVM_SetScreenResolutionInGuest(QuibHandle vmHandle, int32 width, int32 height,
                                             QuibEventProc callback, void *clientData);
// monitors: property lists with the x, y, width and height of each monitor; the op keeps its
// own copy of the array and a reference to each list.
QuibHandle QuibVM_SetDisplayTopologyInGuest(QuibHandle vmHandle, const QuibHandle *monitors,
                                            int32 count, QuibEventProc callback, void *clientData);
void CastrelVMExecuteSetScreenResolution(CastrelAsyncOp *op);
void CastrelVMExecuteSetDisplayTopology(CastrelAsyncOp *op);
