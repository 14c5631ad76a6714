// The console state of one VM (mouse, keyboard and screen) as the VM process publishes it in
// the VM's DUDO tree, turned into client callbacks; typed getters and setters of the console
// settings; and the console requests, commands and guest jobs the VM process acts on.
// Single-threaded: every call and callback runs on the thread of the interface's poll loop.
#pragma once

#include "dudolib.h"
#include "rect.h"
#include "vm_basic_types.h"

struct MKSInterface;

typedef enum {
    MKSIF_GRAB_UNGRABBED_HARD = 0,
    MKSIF_GRAB_UNGRABBED_SOFT = 1,
    MKSIF_GRAB_GRABBED = 2,
    MKSIF_GRAB_INVALID = 3,
} MKSInterfaceGrabState;

typedef enum {
    MKSIF_WINDOW_UNKNOWN = 0,
    MKSIF_WINDOW_WINDOWED = 1,
    MKSIF_WINDOW_FULLSCREEN = 2,
} MKSInterfaceWindowState;

struct MKSInterfaceCustomChoice {
    char *text;
    int32 id;
};

// A message the VM process asks the user to answer. The interface owns it; the client reads
// the inputs and sets choice and suppress during the call.
struct MKSInterfaceMsg {
    char *type;
    char *text;
    char *choiceType;
    int32 defaultChoice;
    int32 cancelChoice;
    int32 numCustomChoices;
    MKSInterfaceCustomChoice *customChoices;  // only when choiceType is "custom"
    int32 choice;
    int32 suppress;
};

struct MKSInterfaceCallbacks {
    void (*presentChanged)(MKSInterface *iface, uint32 clientData, int8 present);
    void (*grabStateChanged)(MKSInterface *iface, uint32 clientData, MKSInterfaceGrabState state);
    void (*releaseEvent)(MKSInterface *iface, uint32 clientData, Bool value);
    void (*virtualScreenChanged)(MKSInterface *iface, uint32 clientData);
    void (*windowStateChanged)(MKSInterface *iface, uint32 clientData,
                               MKSInterfaceWindowState state);
    void (*hookedKeyPressed)(MKSInterface *iface, uint32 clientData, const char *value);
    void (*msgEvent)(MKSInterface *iface, uint32 clientData, MKSInterfaceMsg *msg);
    void (*resolutionSetDone)(MKSInterface *iface, uint32 clientData, int32 jobId, Bool success);
    void (*resolutionSetCapChanged)(MKSInterface *iface, uint32 clientData, Bool value);
    void (*remoteConnectedChanged)(MKSInterface *iface, uint32 clientData, Bool value);
    void (*remoteCanReconnectChanged)(MKSInterface *iface, uint32 clientData, Bool value);
    void (*localConsolesChanged)(MKSInterface *iface, uint32 clientData);
    // rects are valid only during the call.
    void (*displayTopologyChanged)(MKSInterface *iface, uint32 clientData, const Rect *rects,
                                   int32 count);
};

struct MKSInterface {
    uint32 clientData;
    MKSInterfaceCallbacks callbacks;
    DudoCtxH ctx;  // current path: the VM's mks/ node
};

// The process-wide database and poll interface every interface lives on. Init takes a
// reference on both; Exit releases them (the poll interface first). Both answer TRUE.
Bool MKSInterface_Init(DudoDbH db, IDudoPoll *poll);
Bool MKSInterface_Exit(void);

MKSInterface *MKSInterface_Create(const char *vmPath, const MKSInterfaceCallbacks *callbacks,
                                  uint32 clientData);
MKSInterface *MKSInterface_CreateFromCtx(DudoCtxH ctx, const char *vmPath,
                                         const MKSInterfaceCallbacks *callbacks,
                                         uint32 clientData);
void MKSInterface_Destroy(MKSInterface *iface);

Bool MKSInterface_SendFocusEvent(MKSInterface *iface);
Bool MKSInterface_SendCtrlAltDel(MKSInterface *iface);
Bool MKSInterface_SetFullscreenDesktop(MKSInterface *iface, int32 desktop);
Bool MKSInterface_SetReleaseEvent(MKSInterface *iface, Bool value);
Bool MKSInterface_SetAllowButtonDownMotionUngrab(MKSInterface *iface, Bool value);
Bool MKSInterface_SetAllowKeyboardUngrab(MKSInterface *iface, Bool value);
Bool MKSInterface_SetHookedKeys(MKSInterface *iface, const char *keys);
Bool MKSInterface_SetAttemptReconnect(MKSInterface *iface, Bool value);
Bool MKSInterface_SetViewClip(MKSInterface *iface, int32 x, int32 y, int32 width, int32 height);
Bool MKSInterface_SetView(MKSInterface *iface, int32 view);

Bool MKSInterface_SetGrabOnKeyPress(MKSInterface *iface, Bool value);
Bool MKSInterface_GetGrabOnKeyPress(MKSInterface *iface);
Bool MKSInterface_SetGrabOnMouseClick(MKSInterface *iface, Bool value);
Bool MKSInterface_GetGrabOnMouseClick(MKSInterface *iface);
Bool MKSInterface_SetGrabOnMouseEnter(MKSInterface *iface, Bool value);
Bool MKSInterface_GetGrabOnMouseEnter(MKSInterface *iface);
Bool MKSInterface_SetUngrabOnMouseLeave(MKSInterface *iface, Bool value);
Bool MKSInterface_GetUngrabOnMouseLeave(MKSInterface *iface);
Bool MKSInterface_SetHideCursorOnUngrab(MKSInterface *iface, Bool value);
Bool MKSInterface_GetHideCursorOnUngrab(MKSInterface *iface);

Bool MKSInterface_IsPresent(MKSInterface *iface);
int32 MKSInterface_GetVirtualScreenWidth(MKSInterface *iface);
int32 MKSInterface_GetVirtualScreenHeight(MKSInterface *iface);
MKSInterfaceGrabState MKSInterface_GetGrabState(MKSInterface *iface);
Bool MKSInterface_IsGrabbed(MKSInterface *iface);
MKSInterfaceWindowState MKSInterface_GetWindowState(MKSInterface *iface);
Bool MKSInterface_IsFullScreen(MKSInterface *iface);
int32 MKSInterface_GetMKSWindow(MKSInterface *iface, int32 uiWindow);
Bool MKSInterface_CanSetResolution(MKSInterface *iface);

// reason 0: only from the soft-ungrabbed state; 1 to 3: from any state; above 3: refused.
Bool MKSInterface_RequestGrab(MKSInterface *iface, uint32 reason);
Bool MKSInterface_RequestWindowState(MKSInterface *iface, Bool fullScreen);
Bool MKSInterface_SetDisplayTopology(MKSInterface *iface, const Rect *rects, int32 count);
Bool MKSInterface_RemoteReconnect(MKSInterface *iface, Bool sslRequired, const char *sslHostname,
                                  const char *sslThumbprint);
// 0 when the guest cannot set its resolution, the job id when a job was started, -1 on failure.
int32 MKSInterface_SetResolution(MKSInterface *iface, int32 width, int32 height);
