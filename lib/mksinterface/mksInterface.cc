// Module set-up, the interface's life, its watches and the typed getters and setters.
#include "mksInterface.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dudoServiceRefs.h"
#include "log.h"
#include "mksInterfaceInt.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

DudoServiceRefs moduleRefs;

// The VM tree declares the console preferences below prefs/, the mouse enter and leave pair
// under the names of their preference keys.
const char kGrabOnKeyPress[] = "prefs/grabOnKeyPress";
const char kGrabOnMouseClick[] = "prefs/grabOnMouseClick";
const char kGrabOnMouseEnter[] = "prefs/motionGrab";
const char kUngrabOnMouseLeave[] = "prefs/motionUngrab";
const char kHideCursorOnUngrab[] = "prefs/hideCursorOnUngrab";

void *AsFn(MKSIFHandler handler)
{
    return reinterpret_cast<void *>(handler);
}

void Dispatch(void *cbCtx, void *fn, DudoUpdateInfo *updates)
{
    reinterpret_cast<MKSIFHandler>(fn)(static_cast<MKSInterface *>(cbCtx), updates);
}

void DispatchCompletion(void *cbCtx, void *fn, void *cookie, DudoRet status)
{
    reinterpret_cast<MKSIFCompletion>(fn)(static_cast<MKSInterface *>(cbCtx), cookie, status);
}

// The first SET update of the list, or NULL.
const DudoUpdateInfo *FirstSet(const DudoUpdateInfo *updates)
{
    for (; updates != NULL; updates = updates->next) {
        if (updates->action == DUDO_ACTION_SET) {
            return updates;
        }
    }
    return NULL;
}

Bool DecimalNonZero(const char *value)
{
    return value != NULL && strtol(value, NULL, 10) != 0;
}

void ForwardResolutionSetCap(MKSInterface *iface, DudoUpdateInfo *updates)
{
    const DudoUpdateInfo *u = FirstSet(updates);
    Bool value = FALSE;
    if (u != NULL && Dudo_GetBool(iface->ctx, u->path, &value) >= 0 &&
        iface->callbacks.resolutionSetCapChanged != NULL) {
        iface->callbacks.resolutionSetCapChanged(iface, iface->clientData, value);
    }
}

void ForwardPresent(MKSInterface *iface, DudoUpdateInfo *)
{
    int32 value;
    int8 present = Dudo_GetInt(iface->ctx, "present", &value) < 0 ? -1 : (value != 0);
    if (iface->callbacks.presentChanged != NULL) {
        iface->callbacks.presentChanged(iface, iface->clientData, present);
    }
}

void ForwardVirtualScreen(MKSInterface *iface, DudoUpdateInfo *)
{
    if (iface->callbacks.virtualScreenChanged != NULL) {
        iface->callbacks.virtualScreenChanged(iface, iface->clientData);
    }
}

void ForwardGrabState(MKSInterface *iface, DudoUpdateInfo *)
{
    MKSInterfaceGrabState state = MKSInterface_GetGrabState(iface);
    if (iface->callbacks.grabStateChanged != NULL) {
        iface->callbacks.grabStateChanged(iface, iface->clientData, state);
    }
}

void ForwardReleaseEvent(MKSInterface *iface, DudoUpdateInfo *updates)
{
    if (FirstSet(updates) == NULL) {
        return;
    }
    Bool value;
    if (Dudo_GetBool(iface->ctx, "releaseEvent", &value) < 0) {
        Log("MKSIFForwardReleaseEventChange unable to retrieve value\n");
        return;
    }
    if (iface->callbacks.releaseEvent != NULL) {
        iface->callbacks.releaseEvent(iface, iface->clientData, value);
    }
}

void ForwardWindowState(MKSInterface *iface, DudoUpdateInfo *)
{
    MKSInterfaceWindowState state = MKSInterface_GetWindowState(iface);
    if (iface->callbacks.windowStateChanged != NULL) {
        iface->callbacks.windowStateChanged(iface, iface->clientData, state);
    }
}

void ForwardHookedKeys(MKSInterface *iface, DudoUpdateInfo *updates)
{
    for (const DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action == DUDO_ACTION_SET && iface->callbacks.hookedKeyPressed != NULL) {
            iface->callbacks.hookedKeyPressed(iface, iface->clientData, u->value);
        }
    }
}

void ForwardRemoteConnected(MKSInterface *iface, DudoUpdateInfo *updates)
{
    const DudoUpdateInfo *u = FirstSet(updates);
    if (u != NULL && iface->callbacks.remoteConnectedChanged != NULL) {
        iface->callbacks.remoteConnectedChanged(iface, iface->clientData, DecimalNonZero(u->value));
    }
}

void ForwardRemoteCanReconnect(MKSInterface *iface, DudoUpdateInfo *updates)
{
    const DudoUpdateInfo *u = FirstSet(updates);
    if (u != NULL && iface->callbacks.remoteCanReconnectChanged != NULL) {
        iface->callbacks.remoteCanReconnectChanged(iface, iface->clientData,
                                                   DecimalNonZero(u->value));
    }
}

void ForwardLocalConsoles(MKSInterface *iface, DudoUpdateInfo *)
{
    if (iface->callbacks.localConsolesChanged != NULL) {
        iface->callbacks.localConsolesChanged(iface, iface->clientData);
    }
}

struct Watch {
    const char *path;
    uint32 flags;
    MKSIFHandler handler;
};

// The watches below mks/, registered for the interface's whole life.
const Watch kWatches[] = {
    {"present", 0, ForwardPresent},
    {"virtualScreen", 1, ForwardVirtualScreen},
    {"grabState/val", 0, ForwardGrabState},
    {"releaseEvent", 2, ForwardReleaseEvent},
    {"windowState/val", 0, ForwardWindowState},
    {"uiHookedKeys/pressed", 2, ForwardHookedKeys},
    {"msg/event/#/id", 6, MKSIFForwardMsgEvent},
    {"remote/connected", 2, ForwardRemoteConnected},
    {"remote/canReconnect", 2, ForwardRemoteCanReconnect},
    {"consoles/local/#", 1, ForwardLocalConsoles},
    {"screen/#", 1, MKSIFForwardDisplayTopologyChanged},
};

Bool AsyncCommits(MKSInterface *iface)
{
    return Dudo_GetSynchronicity(Dudo_GetDb(iface->ctx)) == DUDO_SYNCHRONOUS_DISABLED;
}

Bool SetCtxParams(MKSInterface *iface)
{
    DudoRet ret = Dudo_SetCtxParam(iface->ctx, DUDO_P_CALLBACK_FN, (uintptr_t)Dispatch);
    if (ret < 0) {
        Warning("Dudo_SetCtxParam(CALLBACK_FN): fail, code %d\n", ret);
        return FALSE;
    }
    if (AsyncCommits(iface)) {
        ret = Dudo_SetCtxParam(iface->ctx, DUDO_P_COMPLETION_FN, (uintptr_t)DispatchCompletion);
        if (ret < 0) {
            Warning("Dudo_SetCtxParam(COMPLETION_FN): fail, code %d\n", ret);
            return FALSE;
        }
    }
    ret = Dudo_SetCtxParam(iface->ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)iface);
    if (ret < 0) {
        Warning("Dudo_SetCtxParam(CALLBACK_CTX): fail, code %d\n", ret);
        return FALSE;
    }
    return TRUE;
}

Bool RegisterWatches(MKSInterface *iface, const char *vmPath)
{
    DudoRet ret = Dudo_SetCurrentPath(iface->ctx, vmPath);
    if (ret < 0) {
        Warning("Dudo_SetCurrentPath: fail, path %s, code %d\n", vmPath, ret);
        return FALSE;
    }
    Dudo_RegisterCallback(iface->ctx, "guest/caps/resolutionSet", 2, AsFn(ForwardResolutionSetCap));
    ret = Dudo_SetCurrentPath(iface->ctx, "mks/");
    if (ret < 0) {
        Warning("Dudo_SetCurrentPath: fail, path mks/, code %d\n", ret);
        return FALSE;
    }
    for (const Watch &w : kWatches) {
        Dudo_RegisterCallback(iface->ctx, w.path, w.flags, AsFn(w.handler));
    }
    if (AsyncCommits(iface)) {
        Dudo_RegisterCompletionCallback(iface->ctx, "view/val", 1,
                                        reinterpret_cast<void *>(MKSIFViewSetComplete));
    }
    return TRUE;
}

Bool SetValue(MKSInterface *iface, const char *path, const char *value)
{
    return Dudo_Set(iface->ctx, path, value) >= 0;
}

Bool SetBool(MKSInterface *iface, const char *path, Bool value)
{
    return Dudo_SetBool(iface->ctx, path, value) >= 0;
}

Bool SetInt(MKSInterface *iface, const char *path, int32 value)
{
    return Dudo_SetInt(iface->ctx, path, value) >= 0;
}

// Writes every (path, value) in one transaction: all or nothing.
Bool SetIntsTogether(MKSInterface *iface, const char *const *paths, const int32 *values, int n)
{
    if (Dudo_BeginTransaction(iface->ctx) < 0) {
        return FALSE;
    }
    Bool ok = TRUE;
    for (int i = 0; i < n && ok; i++) {
        ok = Dudo_SetInt(iface->ctx, paths[i], values[i]) >= 0;
    }
    if (!ok) {
        Dudo_EndTransaction(iface->ctx, FALSE);
        return FALSE;
    }
    return Dudo_EndTransaction(iface->ctx, TRUE) >= 0;
}

Bool GetPref(MKSInterface *iface, const char *path, const std::string &name)
{
    Bool value;
    if (Dudo_GetBool(iface->ctx, path, &value) < 0) {
        Warning("MKSIF failed to query %s state\n", name.c_str());
        return FALSE;
    }
    return value;
}

// The preference's name in log lines: the function's name with a lower-case first letter.
std::string PrefName(const char *functionName)
{
    std::string name = functionName;
    name[0] = (char)tolower((unsigned char)name[0]);
    return name;
}

}  // namespace

Bool MKSInterface_Init(DudoDbH db, IDudoPoll *poll)
{
    DudoServiceRefs_Hold(&moduleRefs, db, poll);  // a second set-up replaces the first
    return TRUE;
}

Bool MKSInterface_Exit(void)
{
    DudoServiceRefs_Release(&moduleRefs);
    return TRUE;
}

MKSInterface *MKSInterface_Create(const char *vmPath, const MKSInterfaceCallbacks *callbacks,
                                  uint32 clientData)
{
    if (moduleRefs.poll == NULL) {
        NOT_IMPLEMENTED();
    }
    DudoCtxH ctx;
    DudoRet ret = Dudo_AllocCtx(moduleRefs.db, &ctx);
    if (ret < 0) {
        Warning("Unable to create ctx: %d.\n", ret);
        Log("MKSInterface_Create: fail\n");
        return NULL;
    }
    MKSInterface *iface = NULL;
    ret = Dudo_PollRegister(ctx, moduleRefs.poll);
    if (ret < 0) {
        Warning("Dudo_PollRegister: fail, code %d\n", ret);
    } else {
        iface = MKSInterface_CreateFromCtx(ctx, vmPath, callbacks, clientData);
    }
    Dudo_FreeCtx(ctx);
    if (iface == NULL) {
        Log("MKSInterface_Create: fail\n");
    }
    return iface;
}

MKSInterface *MKSInterface_CreateFromCtx(DudoCtxH ctx, const char *vmPath,
                                         const MKSInterfaceCallbacks *callbacks, uint32 clientData)
{
    if (ctx == NULL || vmPath == NULL || callbacks == NULL) {
        Warning("MKSInterface_CreateFromCtx: Invalid argument(s).\n");
        return NULL;
    }
    MKSInterface *iface = (MKSInterface *)Util_SafeCalloc(1, sizeof *iface);
    iface->clientData = clientData;
    iface->callbacks = *callbacks;
    DudoRet ret = Dudo_CloneCtx(
        ctx, DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_CURRENT_PATH | DUDO_CLONE_POLL,
        &iface->ctx);
    if (ret < 0 || !SetCtxParams(iface) || !RegisterWatches(iface, vmPath)) {
        Warning("MKSInterface_CreateFromCtx: fail\n");
        MKSInterface_Destroy(iface);
        return NULL;
    }
    return iface;
}

void MKSInterface_Destroy(MKSInterface *iface)
{
    if (iface == NULL) {
        return;
    }
    if (iface->ctx != NULL) {
        for (const Watch &w : kWatches) {
            Dudo_UnregisterCallback(iface->ctx, w.path, AsFn(w.handler));
        }
        Dudo_UnregisterCompletionCallback(iface->ctx, "view/val",
                                          reinterpret_cast<void *>(MKSIFViewSetComplete));
        Dudo_FreeCtx(iface->ctx);
    }
    free(iface);
}

Bool MKSInterface_SendFocusEvent(MKSInterface *iface)
{
    return SetInt(iface, "focusEvent", 1);
}

Bool MKSInterface_SendCtrlAltDel(MKSInterface *iface)
{
    static const char *const paths[] = {"keyEvent/modifiers/", "keyEvent/scancode/"};
    static const int32 values[] = {3, 0x153};  // the extended Delete key
    return SetIntsTogether(iface, paths, values, 2);
}

Bool MKSInterface_SetFullscreenDesktop(MKSInterface *iface, int32 desktop)
{
    return SetInt(iface, "fullscreenDesktop", desktop);
}

Bool MKSInterface_SetReleaseEvent(MKSInterface *iface, Bool value)
{
    return SetBool(iface, "releaseEvent", value);
}

Bool MKSInterface_SetAllowButtonDownMotionUngrab(MKSInterface *iface, Bool value)
{
    return SetBool(iface, "allowButtonDownMotionUngrab", value);
}

Bool MKSInterface_SetAllowKeyboardUngrab(MKSInterface *iface, Bool value)
{
    return SetBool(iface, "allowKeyboardUngrab", value);
}

Bool MKSInterface_SetHookedKeys(MKSInterface *iface, const char *keys)
{
    return SetValue(iface, "uiHookedKeys/keylist", keys);
}

Bool MKSInterface_SetAttemptReconnect(MKSInterface *iface, Bool value)
{
    return SetBool(iface, "remote/attemptReconnect", value);
}

Bool MKSInterface_SetViewClip(MKSInterface *iface, int32 x, int32 y, int32 width, int32 height)
{
    static const char *const paths[] = {"view/clip/x", "view/clip/y", "view/clip/width",
                                        "view/clip/height"};
    const int32 values[] = {x, y, width, height};
    return SetIntsTogether(iface, paths, values, 4);
}

// The setter and getter of one boolean console preference.
#define MKSIF_BOOL_PREF(Name, path)                              \
    Bool MKSInterface_Set##Name(MKSInterface *iface, Bool value) \
    {                                                            \
        return SetBool(iface, path, value);                      \
    }                                                            \
    Bool MKSInterface_Get##Name(MKSInterface *iface)             \
    {                                                            \
        return GetPref(iface, path, PrefName(#Name));            \
    }

MKSIF_BOOL_PREF(GrabOnKeyPress, kGrabOnKeyPress)
MKSIF_BOOL_PREF(GrabOnMouseClick, kGrabOnMouseClick)
MKSIF_BOOL_PREF(GrabOnMouseEnter, kGrabOnMouseEnter)
MKSIF_BOOL_PREF(UngrabOnMouseLeave, kUngrabOnMouseLeave)
MKSIF_BOOL_PREF(HideCursorOnUngrab, kHideCursorOnUngrab)

Bool MKSInterface_IsPresent(MKSInterface *iface)
{
    int32 value;
    return Dudo_GetInt(iface->ctx, "present", &value) >= 0 && value != 0;
}

static int32 GetIntOr(MKSInterface *iface, const char *path, int32 fallback)
{
    int32 value;
    return Dudo_GetInt(iface->ctx, path, &value) >= 0 ? value : fallback;
}

int32 MKSInterface_GetVirtualScreenWidth(MKSInterface *iface)
{
    return GetIntOr(iface, "virtualScreen/width", -1);
}

int32 MKSInterface_GetVirtualScreenHeight(MKSInterface *iface)
{
    return GetIntOr(iface, "virtualScreen/height", -1);
}

MKSInterfaceGrabState MKSInterface_GetGrabState(MKSInterface *iface)
{
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(iface->ctx, NULL, "grabState/val", &value);
    MKSInterfaceGrabState state = MKSIF_GRAB_INVALID;
    if (ret < 0) {
        state = MKSIF_GRAB_UNGRABBED_HARD;
    } else if (ret != DUDO_S_FALSE && value != NULL) {
        if (strcmp(value, "ungrabbedHard") == 0) {
            state = MKSIF_GRAB_UNGRABBED_HARD;
        } else if (strcmp(value, "ungrabbedSoft") == 0) {
            state = MKSIF_GRAB_UNGRABBED_SOFT;
        } else if (strcmp(value, "grabbed") == 0) {
            state = MKSIF_GRAB_GRABBED;
        } else {
            Warning("Bad value for grabState: %s\n", value);
        }
    }
    free(value);
    return state;
}

Bool MKSInterface_IsGrabbed(MKSInterface *iface)
{
    return MKSInterface_GetGrabState(iface) == MKSIF_GRAB_GRABBED;
}

MKSInterfaceWindowState MKSInterface_GetWindowState(MKSInterface *iface)
{
    if (Dudo_IsUnset(iface->ctx, "windowState/val") != 0) {
        return MKSIF_WINDOW_UNKNOWN;
    }
    char *value = NULL;
    MKSInterfaceWindowState state = MKSIF_WINDOW_UNKNOWN;
    if (Dudo_AllocGet(iface->ctx, NULL, "windowState/val", &value) >= 0 && value != NULL) {
        if (strcmp(value, "fullScreen") == 0) {
            state = MKSIF_WINDOW_FULLSCREEN;
        } else if (strcmp(value, "windowed") == 0) {
            state = MKSIF_WINDOW_WINDOWED;
        } else {
            Warning("Bad value for windowState: %s\n", value);
        }
    }
    free(value);
    return state;
}

Bool MKSInterface_IsFullScreen(MKSInterface *iface)
{
    return MKSInterface_GetWindowState(iface) == MKSIF_WINDOW_FULLSCREEN;
}

int32 MKSInterface_GetMKSWindow(MKSInterface *iface, int32 uiWindow)
{
    char element[DUDO_PATH_BUF_SIZE] = "consoles/local/#/";
    char next[DUDO_PATH_BUF_SIZE];
    while (Dudo_GetNextSibling(iface->ctx, element, next) == DUDO_S_OK) {
        MKSIFJoin(element, next, "");
        char path[DUDO_PATH_BUF_SIZE];
        int32 value;
        if (!MKSIFJoin(path, element, "uiWindow") || Dudo_GetInt(iface->ctx, path, &value) < 0) {
            return 0;
        }
        if (uiWindow == 0 || value == uiWindow) {
            return MKSIFJoin(path, element, "mksWindow") &&
                           Dudo_GetInt(iface->ctx, path, &value) >= 0
                       ? value
                       : 0;
        }
    }
    return 0;
}

Bool MKSInterface_CanSetResolution(MKSInterface *iface)
{
    Bool value;
    return Dudo_GetBool(iface->ctx, "../guest/caps/resolutionSet/", &value) >= 0 && value;
}
