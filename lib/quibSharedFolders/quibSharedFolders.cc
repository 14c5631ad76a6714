// Shared folders through the VM's configuration state: reading walks the shared-folder array
// of "rux/cfgState/val", changing posts a request element of "rux/cfgState/req" and points
// "new" at it; the VM process carries the request out and writes its status.
#include "quibSharedFolders.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <ctype.h>

#include <string>

#include "utilMem.h"

namespace {

const char kFolderArray[] = "rux/cfgState/val/sharedFolder/#";
const size_t kMaxValue = 255;  // 254 characters and the NUL

// Calls visit with each present element of the array, the context standing on it, until
// visit returns false. QUIB_E_DUDO when a step fails (a failing sibling step only ends the
// walk when stopOnStepError).
template <typename Visit>
QuibError ForEachPresent(DudoCtxH ctx, const char *vmRoot, bool stopOnStepError, Visit visit)
{
    char element[DUDO_PATH_BUF_SIZE];
    char next[DUDO_PATH_BUF_SIZE];
    snprintf(element, sizeof element, "%s", kFolderArray);
    for (;;) {
        if (Dudo_SetCurrentPath(ctx, vmRoot) < 0) {
            return QUIB_E_DUDO;
        }
        DudoRet ret = Dudo_GetNextSibling(ctx, element, next);
        if (ret == DUDO_S_FALSE || (ret < 0 && stopOnStepError)) {
            return QUIB_OK;
        }
        if (ret < 0) {
            return QUIB_E_DUDO;
        }
        snprintf(element, sizeof element, "%s", next);
        if (Dudo_SetCurrentPath(ctx, element) < 0) {
            return QUIB_E_DUDO;
        }
        Bool present = FALSE;
        if (Dudo_GetBool(ctx, "present", &present) >= 0 && present && !visit(element)) {
            return QUIB_OK;
        }
    }
}

char *GetText(DudoCtxH ctx, const char *path, DudoRet *ret)
{
    char value[kMaxValue] = "";
    *ret = Dudo_Get(ctx, path, value, sizeof value);
    return Util_SafeStrdup(value);
}

DudoRet Submit(DudoCtxH requestCtx, const char *requestPath)
{
    DudoRet ret = Dudo_SetCurrentPath(requestCtx, requestPath);
    if (ret >= 0) {
        ret = Dudo_Set(requestCtx, "../../new", requestPath);
    }
    return ret >= 0 ? Dudo_EndTransaction(requestCtx, TRUE) : ret;
}

// Ends the request's transaction unsaved after a failure.
QuibError Abandon(DudoCtxH requestCtx)
{
    if (Dudo_NotInTransaction(requestCtx) == DUDO_S_OK) {
        Dudo_EndTransaction(requestCtx, FALSE);
    }
    return QUIB_E_DUDO;
}

// The array element path up to and including "#", and its index.
bool SplitElement(const char *sharePath, char *base, size_t baseSize, uint64 *index)
{
    const char *hash = strchr(sharePath, '#');
    if (hash == nullptr || !isxdigit((unsigned char)hash[1]) ||
        (size_t)(hash + 1 - sharePath) >= baseSize) {
        return false;
    }
    char *end = nullptr;
    *index = strtoull(hash + 1, &end, 16);
    if (*index == ~0ull || (*end != '\0' && *end != '/')) {
        return false;
    }
    snprintf(base, baseSize, "%.*s", (int)(hash + 1 - sharePath), sharePath);
    return true;
}

}  // namespace

QuibError QuibSharedFolders_GetCount(DudoCtxH ctx, const char *vmRoot, int *count)
{
    if (ctx == nullptr || vmRoot == nullptr || count == nullptr) {
        return QUIB_E_INVALID_ARG;
    }
    int n = 0;
    QuibError err = ForEachPresent(ctx, vmRoot, true, [&](const char *) {
        n++;
        return true;
    });
    *count = n;
    return err;
}

QuibError QuibSharedFolders_GetInfo(DudoCtxH ctx, const char *vmRoot, int index, char **hostPath,
                                    char **guestName, int *flags)
{
    if (ctx == nullptr || vmRoot == nullptr || index < 0 || hostPath == nullptr ||
        guestName == nullptr || flags == nullptr) {
        return QUIB_E_INVALID_ARG;
    }
    *hostPath = nullptr;
    *guestName = nullptr;
    *flags = 0;
    bool found = false;
    DudoRet ret = DUDO_S_OK;
    QuibError err = ForEachPresent(ctx, vmRoot, false, [&](const char *) {
        if (index-- > 0) {
            return true;
        }
        found = true;
        DudoRet r1, r2;
        *hostPath = GetText(ctx, "hostPath", &r1);
        *guestName = GetText(ctx, "guestName", &r2);
        Bool write = FALSE;
        DudoRet r3 = Dudo_GetBool(ctx, "writeAccess", &write);
        *flags = write ? QUIB_SHAREDFOLDER_WRITE_ACCESS : 0;
        ret = r1 < 0 ? r1 : r2 < 0 ? r2 : r3;
        return false;
    });
    if (err == QUIB_OK && ret < 0) {
        err = QUIB_E_DUDO;
    }
    if (err == QUIB_OK && !found) {
        err = QUIB_E_NOT_FOUND;
    }
    if (err != QUIB_OK) {
        free(*hostPath);
        free(*guestName);
        *hostPath = *guestName = nullptr;
    }
    return err;
}

Bool QuibSharedFolders_Find(DudoCtxH ctx, const char *vmRoot, const char *guestName,
                            char **sharePath)
{
    if (ctx == nullptr || vmRoot == nullptr || guestName == nullptr || sharePath == nullptr) {
        return FALSE;
    }
    *sharePath = nullptr;
    std::string match;
    QuibError err = ForEachPresent(ctx, vmRoot, false, [&](const char *element) {
        char name[kMaxValue] = "";
        if (Dudo_Get(ctx, "guestName", name, sizeof name) >= 0 && strcasecmp(name, guestName) == 0) {
            match = element;
            return false;
        }
        return true;
    });
    const char *prefix = "rux/cfgState/";
    if (err != QUIB_OK || match.compare(0, strlen(prefix), prefix) != 0) {
        return FALSE;
    }
    *sharePath = Util_SafeStrdup(match.c_str() + strlen(prefix));
    return TRUE;
}

QuibError QuibSharedFolders_BeginRequest(DudoCtxH ctx, const char *vmRoot, DudoCtxH *requestCtx,
                                         char **requestPath)
{
    if (ctx == nullptr || vmRoot == nullptr || requestCtx == nullptr || requestPath == nullptr) {
        return QUIB_E_INVALID_ARG;
    }
    *requestCtx = nullptr;
    *requestPath = nullptr;
    DudoCtxH clone = nullptr;
    uint32 flags = DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_CURRENT_PATH | DUDO_CLONE_POLL;
    if (Dudo_CloneCtx(ctx, flags, &clone) < 0) {
        return QUIB_E_DUDO;
    }
    char relative[DUDO_PATH_BUF_SIZE];
    char absolute[DUDO_PATH_BUF_SIZE];
    if (Dudo_SetCurrentPath(clone, vmRoot) < 0 || Dudo_BeginTransaction(clone) < 0 ||
        Dudo_NewArrayIndex(clone, "rux/cfgState/req/#", relative) < 0 ||
        Dudo_GetAbsPath(clone, relative, absolute) < 0 || Dudo_SetCurrentPath(clone, absolute) < 0) {
        Abandon(clone);
        Dudo_FreeCtx(clone);
        return QUIB_E_DUDO;
    }
    *requestCtx = clone;
    *requestPath = Util_SafeStrdup(absolute);
    return QUIB_OK;
}

QuibError QuibSharedFolders_SetCallback(DudoCtxH requestCtx, void *callbackCtx,
                                        DudoCbFn callbackFn, void *callbackData)
{
    if (requestCtx == nullptr || (callbackCtx == nullptr && callbackFn == nullptr)) {
        return QUIB_E_INVALID_ARG;
    }
    char current[DUDO_PATH_BUF_SIZE];
    if (Dudo_SetCtxParam(requestCtx, DUDO_P_CALLBACK_CTX, (uintptr_t)callbackCtx) < 0 ||
        Dudo_SetCtxParam(requestCtx, DUDO_P_CALLBACK_FN, (uintptr_t)callbackFn) < 0 ||
        Dudo_GetCurrentPath(requestCtx, current) < 0 ||
        Dudo_RegisterCallback(requestCtx, current, DUDO_CB_SUBTREE | DUDO_CB_LIST, callbackData) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibError QuibSharedFolders_Set(DudoCtxH requestCtx, const char *requestPath, const char *sharePath,
                                const char *hostPath, const char *guestName, Bool exists,
                                Bool writeAccess)
{
    if (requestCtx == nullptr || requestPath == nullptr || hostPath == nullptr ||
        guestName == nullptr || (exists && sharePath == nullptr)) {
        return QUIB_E_INVALID_ARG;
    }
    char target[DUDO_PATH_BUF_SIZE];
    if (Dudo_SetCurrentPath(requestCtx, requestPath) < 0) {
        return Abandon(requestCtx);
    }
    if (exists) {
        if (Dudo_JoinPath(requestPath, sharePath, target) < 0) {
            return Abandon(requestCtx);
        }
    } else {
        int32 count = 0;
        char element[DUDO_PATH_BUF_SIZE];
        if (Dudo_GetArrayCount(requestCtx, "val/sharedFolder/#", &count) < 0) {
            return Abandon(requestCtx);
        }
        snprintf(element, sizeof element, "val/sharedFolder/#%x", (unsigned)count);
        if (Dudo_GetAbsPath(requestCtx, element, target) < 0) {
            return Abandon(requestCtx);
        }
    }
    if (Dudo_SetCurrentPath(requestCtx, target) < 0 || Dudo_SetBool(requestCtx, "present", TRUE) < 0 ||
        Dudo_SetBool(requestCtx, "enabled", TRUE) < 0 ||
        Dudo_Set(requestCtx, "hostPath", hostPath) < 0 ||
        Dudo_Set(requestCtx, "guestName", guestName) < 0 ||
        Dudo_SetBool(requestCtx, "readAccess", TRUE) < 0 ||
        Dudo_SetBool(requestCtx, "writeAccess", writeAccess) < 0 ||
        Dudo_Set(requestCtx, "expiration", "never") < 0 || Submit(requestCtx, requestPath) < 0) {
        return Abandon(requestCtx);
    }
    return QUIB_OK;
}

QuibError QuibSharedFolders_Remove(DudoCtxH requestCtx, const char *requestPath,
                                   const char *sharePath)
{
    if (requestCtx == nullptr || requestPath == nullptr || sharePath == nullptr) {
        return QUIB_E_INVALID_ARG;
    }
    char base[DUDO_PATH_BUF_SIZE];
    uint64 index;
    if (!SplitElement(sharePath, base, sizeof base, &index)) {
        return QUIB_E_DUDO;
    }
    DudoCtxH reader = nullptr;
    if (Dudo_SetCurrentPath(requestCtx, requestPath) < 0 ||
        Dudo_SetCurrentPath(requestCtx, "../../") < 0 ||
        Dudo_CloneCtx(requestCtx, DUDO_CLONE_USER | DUDO_CLONE_CURRENT_PATH, &reader) < 0) {
        return Abandon(requestCtx);
    }
    // The clone reads the stored elements while the request's transaction rewrites them.
    QuibError err = QUIB_OK;
    for (uint64 i = index;; i++) {
        char element[DUDO_PATH_BUF_SIZE];
        char following[DUDO_PATH_BUF_SIZE];
        // A cut path would name another node.
        if (snprintf(element, sizeof element, "%s%llx/", base, (unsigned long long)i) >=
                (int)sizeof element ||
            snprintf(following, sizeof following, "%s%llx/", base, (unsigned long long)(i + 1)) >=
                (int)sizeof following ||
            Dudo_Unset(requestCtx, element) < 0) {
            err = Abandon(requestCtx);
            break;
        }
        DudoRet absent = Dudo_IsUnset(reader, following);
        if (absent < 0) {
            err = Abandon(requestCtx);
            break;
        }
        if (absent == DUDO_S_FALSE) {
            if (Submit(requestCtx, requestPath) < 0) {
                err = Abandon(requestCtx);
            }
            break;
        }
        if (Dudo_CtxCopyTree(reader, requestCtx, following, element) < 0) {
            err = Abandon(requestCtx);
            break;
        }
    }
    Dudo_FreeCtx(reader);
    return err;
}

QuibError QuibSharedFolders_CheckRequest(DudoCtxH requestCtx, const char *requestPath,
                                         const DudoUpdateInfo *updates, void *callbackData,
                                         Bool *finished)
{
    if (requestCtx == nullptr || requestPath == nullptr || finished == nullptr) {
        return QUIB_E_INVALID_ARG;
    }
    *finished = FALSE;
    QuibError result = QUIB_OK;
    for (const DudoUpdateInfo *u = updates; u != nullptr && !*finished; u = u->next) {
        if (u->action == DUDO_ACTION_SET) {
            char status[DUDO_PATH_BUF_SIZE];
            char value[kMaxValue] = "";
            snprintf(status, sizeof status, "%sstatus", requestPath);
            if (Dudo_Get(requestCtx, status, value, sizeof value) < 0) {
                continue;
            }
            if (strcasecmp(value, "done") == 0) {
                *finished = TRUE;
            } else if (strcasecmp(value, "error") == 0) {
                *finished = TRUE;
                result = QUIB_E_FAIL;
            }
        } else if (u->action == DUDO_ACTION_UNSET) {
            *finished = Dudo_IsUnset(requestCtx, requestPath) == DUDO_S_FALSE;
        }
    }
    if (*finished) {
        Dudo_UnregisterCallback(requestCtx, requestPath, callbackData);
        Dudo_Unset(requestCtx, requestPath);
    }
    return result;
}
