// Grab and window-state requests, console commands, resolution jobs, message events, the
// display topology and the view, with the clean-up of their elements once the VM process has
// dealt with them.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "mksInterfaceInt.h"
#include "utilMem.h"

namespace {

void *AsFn(MKSIFHandler handler)
{
    return reinterpret_cast<void *>(handler);
}

// Remembers the context's current path and puts it back when it goes.
class CurrentPath {
public:
    explicit CurrentPath(DudoCtxH ctx) : ctx_(ctx) { saved_ = Dudo_GetCurrentPath(ctx, path_) >= 0; }
    ~CurrentPath()
    {
        if (saved_) {
            Dudo_SetCurrentPath(ctx_, path_);
        }
    }

private:
    DudoCtxH ctx_;
    char path_[DUDO_PATH_BUF_SIZE];
    Bool saved_;
};

// The registered status path of a command element, for its watch and its removal.
std::string StatusPath(const char *element)
{
    return std::string(element) + "status";
}

void MKSIFHandleStateChangeComplete(MKSInterface *iface, DudoUpdateInfo *updates)
{
    for (const DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action != DUDO_ACTION_UNSET) {
            continue;
        }
        DudoRet ret = Dudo_UnregisterCallback(iface->ctx, u->path,
                                              AsFn(MKSIFHandleStateChangeComplete));
        if (ret < 0) {
            Warning("MKSIFHandleStateChangeComplete: can't unregister cb (%d)\n", ret);
            return;
        }
        if (u->value == NULL || u->value[0] == '\0') {
            return;  // no element was pointed at
        }
        char element[DUDO_PATH_BUF_SIZE];
        ret = Dudo_JoinPath(u->path, u->value, element);
        if (ret < 0) {
            Warning("MKSIFHandleStateChangeComplete: can't compute path (%d)\n", ret);
            return;
        }
        ret = Dudo_Unset(iface->ctx, element);
        if (ret < 0) {
            Warning("MKSIFHandleStateChangeComplete: can't destroy job (%d)\n", ret);
        }
        return;
    }
}

// The steps of a state-change request inside the open transaction.
Bool WriteStateChange(MKSInterface *iface, const char *name, const char *value)
{
    DudoCtxH ctx = iface->ctx;
    char path[DUDO_PATH_BUF_SIZE];
    MKSIFJoin(path, name, "/new");
    char *pending = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path, &pending);
    Bool idle = ret >= 0 && (pending == NULL || pending[0] == '\0');
    free(pending);
    if (!idle) {
        return FALSE;
    }
    char array[DUDO_PATH_BUF_SIZE], element[DUDO_PATH_BUF_SIZE];
    MKSIFJoin(array, name, "/req/#");
    ret = Dudo_NewArrayIndex(ctx, array, element);
    if (ret < 0) {
        Warning("Dudo_NewArrayIndex(%s): fail, code %d\n", array, ret);
        return FALSE;
    }
    ret = MKSIFJoin(path, element, "val") ? Dudo_Set(ctx, path, value) : DUDO_E_PATH_TOO_LONG;
    if (ret < 0) {
        Warning("Dudo_Set(%s): fail, code %d\n", path, ret);
        return FALSE;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    ret = Dudo_GetAbsPath(ctx, element, abs);
    if (ret < 0) {
        Warning("Dudo_GetAbsPath: fail, code %d\n", ret);
        return FALSE;
    }
    MKSIFJoin(path, name, "/new");
    ret = Dudo_Set(ctx, path, abs);
    if (ret < 0) {
        Warning("Dudo_Set(%s/new): fail, code %d\n", name, ret);
        return FALSE;
    }
    return TRUE;
}

Bool MKSIFRequestStateChange(MKSInterface *iface, const char *name, const char *value)
{
    DudoCtxH ctx = iface->ctx;
    if (Dudo_BeginTransaction(ctx) < 0) {
        return FALSE;
    }
    if (!WriteStateChange(iface, name, value)) {
        Dudo_EndTransaction(ctx, FALSE);
        return FALSE;
    }
    if (Dudo_EndTransaction(ctx, TRUE) < 0) {
        return FALSE;
    }
    char path[DUDO_PATH_BUF_SIZE];
    MKSIFJoin(path, name, "/new");
    DudoRet ret = Dudo_RegisterCallback(ctx, path, 2, AsFn(MKSIFHandleStateChangeComplete));
    if (ret < 0) {
        Warning("Dudo_RegisterCallback(%s): fail, code %d\n", path, ret);
    }
    return TRUE;
}

void MKSIFCmdCleanup(MKSInterface *iface, DudoUpdateInfo *updates)
{
    if (updates == NULL) {
        return;
    }
    // The command element is the part of the updated path before its status node.
    std::string path = updates->path;
    size_t status = path.rfind("/status/");
    if (status == std::string::npos) {
        status = path.rfind("/status");
    }
    DudoCtxH ctx = iface->ctx;
    CurrentPath restore(ctx);
    std::string element = status == std::string::npos ? "" : path.substr(0, status + 1);
    Bool ok = !element.empty() && Dudo_BeginTransaction(ctx) >= 0;
    if (ok) {
        ok = Dudo_LocalArrayUnset(ctx, element.c_str(), TRUE) >= 0 &&
             Dudo_UnregisterCallback(ctx, StatusPath(element.c_str()).c_str(),
                                     AsFn(MKSIFCmdCleanup)) >= 0;
        ok = Dudo_EndTransaction(ctx, ok) >= 0 && ok;
    }
    if (!ok) {
        Log("MKSIFCmdCleanup failed to clean up command state\n");
    }
}

typedef Bool (*CommandInputs)(DudoCtxH ctx, const void *args);

// Posts a command under array (cmd/##/ or remote/cmd/##/) with op and its inputs.
Bool PostCommand(MKSInterface *iface, const char *array, const char *op, CommandInputs inputs,
                 const void *args)
{
    DudoCtxH ctx = iface->ctx;
    char element[DUDO_PATH_BUF_SIZE], abs[DUDO_PATH_BUF_SIZE];
    if (Dudo_NewArrayIndex(ctx, array, element) < 0 || Dudo_GetAbsPath(ctx, element, abs) < 0) {
        return FALSE;
    }
    CurrentPath restore(ctx);
    if (Dudo_SetCurrentPath(ctx, abs) < 0 || Dudo_BeginTransaction(ctx) < 0) {
        return FALSE;
    }
    Bool ok = Dudo_Set(ctx, "op", op) >= 0 && inputs(ctx, args) &&
              Dudo_SetCurrentPath(ctx, abs) >= 0 &&
              Dudo_RegisterCallback(ctx, StatusPath(abs).c_str(), 3, AsFn(MKSIFCmdCleanup)) >= 0;
    if (!ok) {
        Dudo_UnregisterCallback(ctx, StatusPath(abs).c_str(), AsFn(MKSIFCmdCleanup));
        Dudo_EndTransaction(ctx, FALSE);
        return FALSE;
    }
    if (Dudo_EndTransaction(ctx, TRUE) < 0) {
        Dudo_UnregisterCallback(ctx, StatusPath(abs).c_str(), AsFn(MKSIFCmdCleanup));
        return FALSE;
    }
    return TRUE;
}

struct TopologyArgs {
    const Rect *rects;
    int32 count;
};

Bool TopologyInputs(DudoCtxH ctx, const void *p)
{
    const TopologyArgs *args = static_cast<const TopologyArgs *>(p);
    char command[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetCurrentPath(ctx, command) < 0) {
        return FALSE;
    }
    for (int32 i = 0; i < args->count; i++) {
        const Rect &r = args->rects[i];
        char element[DUDO_PATH_BUF_SIZE];
        Bool ok = Dudo_SetCurrentPath(ctx, command) >= 0 &&
                  Dudo_NewArrayIndex(ctx, "op/setDisplayTopology/in/extents/#/", element) >= 0 &&
                  Dudo_SetCurrentPath(ctx, element) >= 0 && Dudo_SetInt(ctx, "x", r.left) >= 0 &&
                  Dudo_SetInt(ctx, "y", r.top) >= 0 &&
                  Dudo_SetInt(ctx, "width", r.right - r.left) >= 0 &&
                  Dudo_SetInt(ctx, "height", r.bottom - r.top) >= 0;
        if (!ok) {
            return FALSE;
        }
    }
    return Dudo_SetCurrentPath(ctx, command) >= 0;
}

struct ReconnectArgs {
    Bool sslRequired;
    const char *hostname;
    const char *thumbprint;
};

Bool ReconnectInputs(DudoCtxH ctx, const void *p)
{
    const ReconnectArgs *args = static_cast<const ReconnectArgs *>(p);
    return Dudo_SetBool(ctx, "op/reconnect/in/sslRequired", args->sslRequired) >= 0 &&
           Dudo_Set(ctx, "op/reconnect/in/sslHostname", args->hostname) >= 0 &&
           Dudo_Set(ctx, "op/reconnect/in/sslThumbprint", args->thumbprint) >= 0;
}

// The hexadecimal number after the last "#" of a job element's path, or -1.
int32 MKSIFParseJobId(const char *element)
{
    const char *hash = strrchr(element, '#');
    if (hash == NULL || !isxdigit((unsigned char)hash[1])) {
        return -1;
    }
    return (int32)strtol(hash + 1, NULL, 16);
}

void MKSIFHandleResolutionSetStatus(MKSInterface *iface, DudoUpdateInfo *updates)
{
    for (const DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action != DUDO_ACTION_SET) {
            continue;
        }
        Bool success = FALSE;
        if (u->value != NULL && strcmp(u->value, "done") == 0) {
            success = TRUE;
        } else if (u->value != NULL && strcmp(u->value, "error") == 0) {
            Warning("Resolution set job failed '%s'\n", u->path);
        }
        char job[DUDO_PATH_BUF_SIZE];
        if (Dudo_GetParentPath(u->path, job) < 0) {
            return;
        }
        std::string status = u->path;  // the update list goes with the unregistration
        if (iface->callbacks.resolutionSetDone != NULL) {
            iface->callbacks.resolutionSetDone(iface, iface->clientData, MKSIFParseJobId(job),
                                               success);
        }
        Dudo_UnregisterCallback(iface->ctx, status.c_str(),
                                AsFn(MKSIFHandleResolutionSetStatus));
        Dudo_Unset(iface->ctx, job);
        return;
    }
}

// Reads one string node of the message element (the clone's current path).
DudoRet ReadString(DudoCtxH ctx, const char *path, char **out)
{
    DudoRet ret = Dudo_AllocGet(ctx, NULL, path, out);
    if (ret >= 0 && *out == NULL) {
        *out = Util_SafeStrdup("");
    }
    return ret;
}

DudoRet ReadCustomChoices(DudoCtxH ctx, MKSInterfaceMsg *msg, Bool *allocFailed)
{
    int32 count = 0;
    DudoRet ret = Dudo_GetArrayCount(ctx, "choiceType/custom/choice/#/", &count);
    if (ret < 0 || count <= 0) {
        return ret;
    }
    msg->customChoices = (MKSInterfaceCustomChoice *)calloc(count, sizeof *msg->customChoices);
    if (msg->customChoices == NULL) {
        *allocFailed = TRUE;
        return DUDO_S_OK;
    }
    msg->numCustomChoices = count;
    char element[DUDO_PATH_BUF_SIZE] = "choiceType/custom/choice/#/";
    for (int32 i = 0; i < count; i++) {
        char next[DUDO_PATH_BUF_SIZE], path[DUDO_PATH_BUF_SIZE];
        if (Dudo_GetNextSibling(ctx, element, next) != DUDO_S_OK) {
            break;
        }
        MKSIFJoin(element, next, "");
        ret = MKSIFJoin(path, element, "id") ? Dudo_GetInt(ctx, path, &msg->customChoices[i].id)
                                             : DUDO_E_PATH_TOO_LONG;
        if (ret >= 0) {
            ret = MKSIFJoin(path, element, "text") ? ReadString(ctx, path, &msg->customChoices[i].text)
                                                   : DUDO_E_PATH_TOO_LONG;
        }
        if (ret < 0) {
            return ret;
        }
    }
    return DUDO_S_OK;
}

void FreeMsg(MKSInterfaceMsg *msg)
{
    free(msg->type);
    free(msg->text);
    free(msg->choiceType);
    for (int32 i = 0; i < msg->numCustomChoices; i++) {
        free(msg->customChoices[i].text);
    }
    free(msg->customChoices);
}

DudoRet ReadMsg(DudoCtxH ctx, MKSInterfaceMsg *msg, Bool *allocFailed)
{
    DudoRet ret = ReadString(ctx, "type", &msg->type);
    if (ret >= 0) {
        ret = ReadString(ctx, "text", &msg->text);
    }
    if (ret >= 0) {
        ret = ReadString(ctx, "choiceType", &msg->choiceType);
    }
    if (ret >= 0) {
        ret = Dudo_GetInt(ctx, "defaultChoice", &msg->defaultChoice);
    }
    if (ret >= 0) {
        ret = Dudo_GetInt(ctx, "cancelChoice", &msg->cancelChoice);
    }
    if (ret >= 0 && strcmp(msg->choiceType, "custom") == 0) {
        ret = ReadCustomChoices(ctx, msg, allocFailed);
    }
    return ret;
}

DudoRet WriteAnswer(DudoCtxH ctx, const MKSInterfaceMsg *msg)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_SetInt(ctx, "input/choice", msg->choice);
    if (ret >= 0) {
        ret = Dudo_SetInt(ctx, "input/suppress", msg->suppress);
    }
    if (ret < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return ret;
    }
    return Dudo_EndTransaction(ctx, TRUE);
}

}  // namespace

void MKSIFForwardMsgEvent(MKSInterface *iface, DudoUpdateInfo *updates)
{
    const DudoUpdateInfo *u = updates;
    while (u != NULL && u->action != DUDO_ACTION_SET) {
        u = u->next;
    }
    if (u == NULL || iface->callbacks.msgEvent == NULL) {
        return;
    }
    char event[DUDO_PATH_BUF_SIZE];
    DudoCtxH clone = NULL;
    DudoRet ret = Dudo_GetParentPath(u->path, event);
    if (ret >= 0) {
        ret = Dudo_CloneCtx(iface->ctx, DUDO_CLONE_CURRENT_PATH, &clone);
    }
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(clone, event);
    }
    MKSInterfaceMsg msg = {};
    Bool allocFailed = FALSE;
    if (ret >= 0) {
        ret = ReadMsg(clone, &msg, &allocFailed);
    }
    if (ret >= 0 && !allocFailed) {
        iface->callbacks.msgEvent(iface, iface->clientData, &msg);
        ret = WriteAnswer(clone, &msg);
    }
    if (ret < 0) {
        Log("MKSIFForwardMsgEvent: Unable to build msg: %d\n", ret);
    }
    FreeMsg(&msg);
    Dudo_FreeCtx(clone);
}

void MKSIFForwardDisplayTopologyChanged(MKSInterface *iface, DudoUpdateInfo *)
{
    DudoCtxH ctx = iface->ctx;
    int32 count = 0;
    DudoRet ret = Dudo_GetArrayCount(ctx, "screen/#/", &count);
    Rect *rects = NULL;
    if (ret >= 0 && count > 0) {
        rects = (Rect *)calloc(count, sizeof *rects);
        ret = rects == NULL ? DUDO_E_NO_MEMORY : ret;
    }
    char element[DUDO_PATH_BUF_SIZE] = "screen/#/";
    int32 kept = 0;
    for (int32 i = 0; ret >= 0 && i < count; i++) {
        char next[DUDO_PATH_BUF_SIZE], path[DUDO_PATH_BUF_SIZE];
        int32 x = 0, y = 0, w = 0, h = 0;
        ret = Dudo_GetNextSibling(ctx, element, next);
        if (ret == DUDO_S_FALSE) {
            ret = DUDO_E_FAIL;  // fewer elements than counted
        }
        if (ret < 0) {
            break;
        }
        MKSIFJoin(element, next, "");
        const struct {
            const char *leaf;
            int32 *value;
        } reads[] = {{"root/x/", &x}, {"root/y/", &y}, {"size/width/", &w}, {"size/height/", &h}};
        for (const auto &r : reads) {
            if (ret >= 0) {
                ret = MKSIFJoin(path, element, r.leaf) ? Dudo_GetInt(ctx, path, r.value)
                                                       : DUDO_E_PATH_TOO_LONG;
            }
        }
        if (ret < 0) {
            break;
        }
        // The VM process chooses these numbers: edges outside 32 bits or a negative size
        // would make an overflowed or inverted rectangle.
        int64 right = (int64)x + w, bottom = (int64)y + h;
        if (w < 0 || h < 0 || right > INT32_MAX || bottom > INT32_MAX) {
            Log("MKSIFForwardDisplayTopologyChanged: Dropping unreadable screen %s "
                "(%d,%d %dx%d)\n",
                element, x, y, w, h);
            continue;
        }
        rects[kept++] = {x, y, (int32)right, (int32)bottom};
    }
    if (ret < 0) {
        Log("MKSIFForwardDisplayTopologyChanged: Unable to fetch extents: %d\n", ret);
    } else if (iface->callbacks.displayTopologyChanged != NULL) {
        iface->callbacks.displayTopologyChanged(iface, iface->clientData, rects, kept);
    }
    free(rects);
}

namespace {

// The view an asynchronous write carries travels in its cookie itself: a completion that
// never comes (the connection ends first) then leaves nothing behind.
const uintptr_t kViewCookieTag = (uintptr_t)1 << 32;

void *ViewCookie(int32 view)
{
    return (void *)(kViewCookieTag | (uint32)view);
}

}  // namespace

void MKSIFViewSetComplete(MKSInterface *iface, void *cookie, DudoRet status)
{
    uintptr_t value = (uintptr_t)cookie;
    if ((value & ~(uintptr_t)0xFFFFFFFFu) != kViewCookieTag) {
        return;
    }
    if (status == DUDO_E_STALE_DATA) {
        MKSInterface_SetView(iface, (int32)(uint32)value);
    }
}

Bool MKSInterface_SetView(MKSInterface *iface, int32 view)
{
    DudoCtxH ctx = iface->ctx;
    if (Dudo_BeginTransaction(ctx) < 0) {
        return FALSE;
    }
    if (Dudo_SetInt(ctx, "view/val", view) < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return FALSE;
    }
    if (Dudo_GetSynchronicity(Dudo_GetDb(ctx)) != DUDO_SYNCHRONOUS_DISABLED) {
        return Dudo_EndTransaction(ctx, TRUE) >= 0;
    }
    if (Dudo_EndTransactionAsync(ctx, TRUE, ViewCookie(view)) < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return FALSE;
    }
    return TRUE;
}

Bool MKSInterface_RequestGrab(MKSInterface *iface, uint32 reason)
{
    MKSInterfaceGrabState state = MKSInterface_GetGrabState(iface);
    if (state == MKSIF_GRAB_GRABBED) {
        return TRUE;
    }
    if (reason > 3 || (reason == 0 && state != MKSIF_GRAB_UNGRABBED_SOFT)) {
        return FALSE;
    }
    return MKSIFRequestStateChange(iface, "grabState", "grabbed");
}

Bool MKSInterface_RequestWindowState(MKSInterface *iface, Bool fullScreen)
{
    return MKSIFRequestStateChange(iface, "windowState", fullScreen ? "fullScreen" : "windowed");
}

Bool MKSInterface_SetDisplayTopology(MKSInterface *iface, const Rect *rects, int32 count)
{
    TopologyArgs args = {rects, count};
    return PostCommand(iface, "cmd/##/", "setDisplayTopology", TopologyInputs, &args);
}

Bool MKSInterface_RemoteReconnect(MKSInterface *iface, Bool sslRequired, const char *sslHostname,
                                  const char *sslThumbprint)
{
    ReconnectArgs args = {sslRequired, sslHostname, sslThumbprint};
    return PostCommand(iface, "remote/cmd/##/", "reconnect", ReconnectInputs, &args);
}

int32 MKSInterface_SetResolution(MKSInterface *iface, int32 width, int32 height)
{
    if (!MKSInterface_CanSetResolution(iface)) {
        return 0;
    }
    DudoCtxH ctx = iface->ctx;
    char root[DUDO_PATH_BUF_SIZE], path[DUDO_PATH_BUF_SIZE], job[DUDO_PATH_BUF_SIZE];
    char *state = NULL;
    DudoRet ret = Dudo_GetAbsPath(ctx, "../", root);
    if (ret >= 0) {
        ret = MKSIFJoin(path, root, "rux/execState/val") ? Dudo_AllocGet(ctx, NULL, path, &state)
                                                         : DUDO_E_PATH_TOO_LONG;
    }
    Bool poweredOn = ret >= 0 && state != NULL && strcmp(state, "poweredOn") == 0;
    free(state);
    if (!poweredOn) {
        return -1;
    }
    char element[DUDO_PATH_BUF_SIZE];
    ret = MKSIFJoin(path, root, "guest/resolutionSetJob/#/") ? Dudo_NewArrayIndex(ctx, path, element)
                                                             : DUDO_E_PATH_TOO_LONG;
    if (ret >= 0) {
        ret = Dudo_GetAbsPath(ctx, element, job);
    }
    char status[DUDO_PATH_BUF_SIZE] = "";
    if (ret >= 0) {
        ret = MKSIFJoin(path, job, "in/width/") ? Dudo_SetInt(ctx, path, width)
                                                : DUDO_E_PATH_TOO_LONG;
    }
    if (ret >= 0) {
        ret = MKSIFJoin(path, job, "in/height/") ? Dudo_SetInt(ctx, path, height)
                                                 : DUDO_E_PATH_TOO_LONG;
    }
    if (ret >= 0) {
        ret = MKSIFJoin(status, job, "status/")
                  ? Dudo_RegisterCallback(ctx, status, 2, AsFn(MKSIFHandleResolutionSetStatus))
                  : DUDO_E_PATH_TOO_LONG;
    }
    if (ret >= 0) {
        ret = MKSIFJoin(path, job, "run/") ? Dudo_SetBool(ctx, path, TRUE) : DUDO_E_PATH_TOO_LONG;
    }
    if (ret < 0) {
        if (status[0] != '\0') {
            Dudo_UnregisterCallback(ctx, status, AsFn(MKSIFHandleResolutionSetStatus));
        }
        if (ret == DUDO_E_ACCESS_DENIED) {
            Log("Resolution change permission denied");
        } else {
            Log("Resolution change failed: %d", ret);
        }
        return -1;
    }
    return MKSIFParseJobId(job);
}
