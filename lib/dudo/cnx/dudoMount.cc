#include "dudoMount.h"

#include <stdio.h>
#include <string.h>

#include <functional>

#include "dudoPath.h"
#include "log.h"

#define DUDO_MNT_UNMOUNT_WAIT 10000

static const char kMounts[] = "type/sub/mountState/val/path/";
static const char kRequests[] = "type/sub/mountState/req/#";
static const char kNew[] = "type/sub/mountState/new";

// Runs fn with the absolute path of each element of the connection's current mounts (the
// current path is the connection's entry); stops at fn's first nonzero result.
static DudoRet ForEachMount(DudoCtxH ctx, const std::function<DudoRet(const char *)> &fn)
{
    char cnxPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, cnxPath);
    char rel[DUDO_PATH_BUF_SIZE];
    for (ret = ret < 0 ? ret : Dudo_GetFirstChild(ctx, kMounts, rel); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(ctx, rel, rel)) {
        char element[DUDO_PATH_BUF_SIZE];
        ret = Dudo_GetAbsPath(ctx, rel, element);
        if (ret == DUDO_S_OK) {
            ret = fn(element);
        }
        if (ret != DUDO_S_OK) {
            break;
        }
        Dudo_SetCurrentPath(ctx, cnxPath);
    }
    Dudo_SetCurrentPath(ctx, cnxPath);
    return ret == DUDO_S_FALSE ? DUDO_S_OK : ret;
}

// Reads a string node below an element ("" when unset).
static void ReadAt(DudoCtxH ctx, const char *element, const char *name, char *buf)
{
    char path[DUDO_PATH_BUF_SIZE];
    buf[0] = '\0';
    if (strlen(element) + strlen(name) < sizeof path) {
        strcpy(path, element);
        strcat(path, name);
        Dudo_Get(ctx, path, buf, DUDO_PATH_BUF_SIZE);
    }
}

// -1 when the local path is taken or the remote path is mounted elsewhere.
static DudoRet RefuseSecondMount(DudoCtxH ctx, const char *remotePath, const char *localPath)
{
    return ForEachMount(ctx, [&](const char *element) -> DudoRet {
        char local[DUDO_PATH_BUF_SIZE], remote[DUDO_PATH_BUF_SIZE];
        ReadAt(ctx, element, "local", local);
        ReadAt(ctx, element, "remote", remote);
        if (strcmp(local, localPath) == 0) {
            Warning("The local path %s is busy. Remote path %s is already mounted there.\n",
                    localPath, remote);
            return DUDO_E_FAIL;
        }
        if (strcmp(remote, remotePath) == 0) {
            Warning("Remote path %s is already mounted at %s. Multiple mounts not supported.\n",
                    remotePath, local);
            return DUDO_E_FAIL;
        }
        return DUDO_S_OK;
    });
}

// Creates a request element (the current path is the connection's entry) and makes it current.
static DudoRet NewRequest(DudoCtxH ctx, char *request)
{
    char rel[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_NewArrayIndex(ctx, kRequests, rel);
    if (ret == DUDO_S_OK) {
        ret = Dudo_GetAbsPath(ctx, rel, request);
    }
    return ret == DUDO_S_OK ? Dudo_SetCurrentPath(ctx, request) : ret;
}

// Fills an entry of the current request: the element key of a current mount, or a new one
// when key is NULL. (The request's list starts as a copy of the current mounts.)
static DudoRet AddEntry(DudoCtxH ctx, const char *key, const char *local, const char *remote,
                        Bool present, Bool doUnset)
{
    char request[DUDO_PATH_BUF_SIZE];
    char rel[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, request);
    if (ret == DUDO_S_OK && key == NULL) {
        ret = Dudo_NewArrayIndex(ctx, "val/path/#", rel);
    } else if (ret == DUDO_S_OK) {
        ret = (size_t)snprintf(rel, sizeof rel, "val/path/%s/", key) < sizeof rel
                  ? DUDO_S_OK
                  : DUDO_E_INVALID_PATH;
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_SetCurrentPath(ctx, rel);
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_Set(ctx, "local", local);
    }
    if (ret == DUDO_S_OK && remote != NULL) {
        ret = Dudo_Set(ctx, "remote", remote);
    }
    if (ret == DUDO_S_OK && !present) {
        ret = Dudo_SetBool(ctx, "present", FALSE);
    }
    if (ret == DUDO_S_OK && !present) {
        ret = Dudo_SetBool(ctx, "doUnset", doUnset);
    }
    DudoRet back = Dudo_SetCurrentPath(ctx, request);
    return ret != DUDO_S_OK ? ret : back;
}

// Submits the request and waits for its status.
static DudoRet SubmitAndWait(DudoCtxH ctx, const char *cnxPath, const char *request, int32 timeout)
{
    DudoRet ret = Dudo_SetCurrentPath(ctx, cnxPath);
    if (ret == DUDO_S_OK) {
        ret = Dudo_Set(ctx, kNew, request);
    }
    return ret != DUDO_S_OK ? ret : DudoMntWaitForStatus(ctx, request, timeout);
}

DudoRet DudoMntWaitForStatus(DudoCtxH ctx, const char *request, int32 timeout)
{
    DudoRet ret = Dudo_SetCurrentPath(ctx, request);
    if (ret == DUDO_S_OK) {
        ret = Dudo_WaitForValue(ctx, "status", "", FALSE, (uintptr_t)(intptr_t)timeout);
        if (ret == DUDO_S_FALSE) {
            return DUDO_E_TIMEOUT;
        }
    }
    if (ret != DUDO_S_OK) {
        return ret;
    }
    char status[64];
    ret = Dudo_Get(ctx, "status", status, sizeof status);
    if (ret < 0) {
        return ret;
    }
    if (strcmp(status, "error") != 0) {
        return DUDO_S_OK;
    }
    // An error is never reported as success, whatever code came with it.
    int32 code = DUDO_E_FAIL;
    ret = Dudo_GetInt(ctx, "status/error", &code);
    return ret < 0 ? ret : code < 0 ? code : DUDO_E_FAIL;
}

DudoRet DudoMnt_Mount(DudoCtxH ctx, const char *cnxPath, const char *remotePath,
                      const char *localPath, int32 timeout)
{
    char saved[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetCurrentPath(ctx, saved) != DUDO_S_OK) {
        Warning("DudoMnt_Mount: Could not get current path.\n");
        return DUDO_E_FAIL;
    }
    if (Dudo_SetCurrentPath(ctx, cnxPath) != DUDO_S_OK) {
        return DUDO_E_FAIL;
    }
    DudoRet ret = RefuseSecondMount(ctx, remotePath, localPath);
    if (ret != DUDO_S_OK) {
        Dudo_SetCurrentPath(ctx, saved);
        return ret;
    }
    char request[DUDO_PATH_BUF_SIZE] = "";
    ret = NewRequest(ctx, request);
    if (ret == DUDO_S_OK) {
        ret = AddEntry(ctx, NULL, localPath, remotePath, TRUE, TRUE);
    }
    if (ret == DUDO_S_OK) {
        ret = SubmitAndWait(ctx, cnxPath, request, timeout);
    }
    if (request[0] != '\0') {
        Dudo_Unset(ctx, request);
    }
    Dudo_SetCurrentPath(ctx, saved);
    return ret;
}

DudoRet DudoMnt_Unmount(DudoCtxH ctx, const char *cnxPath, const char *localPath, Bool doUnset)
{
    char saved[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetCurrentPath(ctx, saved) != DUDO_S_OK) {
        Warning("DudoMnt_Mount: Could not get current path.\n");
        return DUDO_E_FAIL;
    }
    char local[DUDO_PATH_BUF_SIZE];
    if ((localPath != NULL && Dudo_GetAbsPath(ctx, localPath, local) != DUDO_S_OK) ||
        Dudo_SetCurrentPath(ctx, cnxPath) != DUDO_S_OK) {
        Dudo_SetCurrentPath(ctx, saved);
        return DUDO_E_FAIL;
    }
    // The request names every current mount it removes.
    char request[DUDO_PATH_BUF_SIZE] = "";
    DudoRet ret = ForEachMount(ctx, [&](const char *element) -> DudoRet {
        char mounted[DUDO_PATH_BUF_SIZE];
        ReadAt(ctx, element, "local", mounted);
        if (localPath != NULL && strcmp(mounted, local) != 0) {
            return DUDO_S_OK;
        }
        DudoRet r =
            request[0] == '\0' ? NewRequest(ctx, request) : Dudo_SetCurrentPath(ctx, request);
        char parent[DUDO_PATH_BUF_SIZE], key[DUDO_PATH_BUF_SIZE];
        if (r == DUDO_S_OK && !DudoPathSplit(element, parent, key)) {
            r = DUDO_E_INVALID_PATH;
        }
        return r == DUDO_S_OK ? AddEntry(ctx, key, mounted, NULL, FALSE, doUnset) : r;
    });
    // Nothing mounted there: there is nothing to ask for.
    if (ret == DUDO_S_OK && request[0] != '\0') {
        ret = SubmitAndWait(ctx, cnxPath, request, DUDO_MNT_UNMOUNT_WAIT);
    }
    if (doUnset && request[0] != '\0') {
        Dudo_Unset(ctx, request);
    }
    Dudo_SetCurrentPath(ctx, saved);
    return ret;
}
