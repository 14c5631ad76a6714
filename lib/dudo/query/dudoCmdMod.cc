// The command module: a context listening on the "op" nodes of "/db/info/cmd/##/" that runs
// each "query" command through a context acting for the command's user, writes the matches
// and their requested values into the command, marks it done or error and then forgets the
// command here, while the peer keeps its copy with the results.
#include "dudoCmdMod.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "dudoCmdInfo.h"
#include "dudoQuery.h"
#include "log.h"
#include "vm_assert.h"

namespace {

const char kCmdOpPath[] = "/db/info/cmd/##/op/";
const char kCmdEnabledPath[] = "/db/info/cmdEnabled";

// The elements of "in/tuplePath/#" as (key, relative path) pairs, read at the current path.
typedef std::vector<std::pair<std::string, std::string>> TuplePaths;

DudoRet ReadTuplePaths(DudoCtxH ctx, TuplePaths *paths)
{
    char element[DUDO_PATH_BUF_SIZE] = "in/tuplePath/#";
    for (;;) {
        DudoRet ret = Dudo_GetNextSibling(ctx, element, element);
        if (ret < 0) {
            return ret;
        }
        if (ret != DUDO_S_OK || !Dudo_IsArrayElementPath(element)) {
            return DUDO_S_OK;
        }
        char key[DUDO_PATH_BUF_SIZE];
        char *path = NULL;
        ret = Dudo_GetLeafName(element, key);
        if (ret >= 0) {
            ret = Dudo_AllocGet(ctx, NULL, element, &path);
        }
        if (ret >= 0 && (path == NULL || path[0] == '\0')) {
            ret = DUDO_E_INVALID_PATH;  // no path to read at the match
        }
        if (ret >= 0) {
            paths->emplace_back(key, path);
        }
        free(path);
        if (ret < 0) {
            return ret;
        }
    }
}

// Writes match number n (at match, an absolute path) and the values of the tuple paths read
// there through userCtx.
DudoRet WriteMatch(DudoCtxH ctx, DudoCtxH userCtx, uint64 n, const char *match,
                   const TuplePaths &tuplePaths)
{
    char out[DUDO_PATH_BUF_SIZE];
    snprintf(out, sizeof out, "out/match/#%llx/path", (unsigned long long)n);
    DudoRet ret = Dudo_Set(ctx, out, match);
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(userCtx, match);
    }
    for (size_t i = 0; ret >= 0 && i < tuplePaths.size(); i++) {
        char *value = NULL;
        ret = Dudo_AllocGet(userCtx, NULL, tuplePaths[i].second.c_str(), &value);
        if (ret >= 0) {
            snprintf(out, sizeof out, "out/match/#%llx/tupleValue/%s", (unsigned long long)n,
                     tuplePaths[i].first.c_str());
            ret = Dudo_Set(ctx, out, value == NULL ? "" : value);
        }
        free(value);
    }
    return ret;
}

// Builds, parses and runs the query of the command whose "op/query/" is ctx's current path.
DudoRet RunQueryAt(DudoCtxH ctx, DudoCtxH userCtx)
{
    char searchPath[DUDO_PATH_BUF_SIZE];
    char *filter = NULL;
    DudoRet ret = Dudo_Get(ctx, "in/searchPath", searchPath, sizeof searchPath);
    if (ret >= 0 && searchPath[0] == '\0') {
        ret = DUDO_E_INVALID_PATH;
    }
    if (ret >= 0) {
        ret = Dudo_AllocGet(ctx, NULL, "in/filter", &filter);
    }
    TuplePaths tuplePaths;
    if (ret >= 0) {
        ret = ReadTuplePaths(ctx, &tuplePaths);
    }
    if (ret < 0) {
        free(filter);
        return ret;
    }
    Bool filtered = filter != NULL && filter[0] != '\0';
    std::string text =
        std::string("SELECT FROM $") + searchPath + " WHERE " + (filtered ? filter : "$/ = $/");
    free(filter);
    DudoQuery *query = DudoQuery_Alloc();
    if (query == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    DudoQueryError error = {};
    ret = DudoQuery_Parse(query, text.c_str(), &error);
    if (ret >= 0) {
        ret = DudoQuery_Execute(query, userCtx, &error);
    }
    char match[DUDO_PATH_BUF_SIZE];
    for (uint64 n = 1; ret >= 0; n++) {
        if (DudoQuery_NextResult(query, match) != DUDO_S_OK) {
            ret = DUDO_S_OK;  // the results ran out
            break;
        }
        ret = WriteMatch(ctx, userCtx, n, match, tuplePaths);
    }
    DudoQuery_Free(query);
    return ret;
}

// Runs the query of command element q with the rights of the user behind its connection.
DudoRet RunQuery(DudoCtxH ctx, const char *q)
{
    DudoAuthInfo auth;
    DudoRet ret = Dudo_GetCmdAuthInfo(ctx, NULL, q, &auth);
    if (ret < 0) {
        return ret;
    }
    DudoCtxH userCtx = NULL;
    ret = Dudo_AllocCtxAsUser(Dudo_GetDb(ctx), auth.user, &userCtx);
    free(auth.user);
    free(auth.cmdUser);
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, q);
    }
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, "op/query");
    }
    if (ret >= 0) {
        ret = RunQueryAt(ctx, userCtx);
    }
    Dudo_FreeCtx(userCtx);
    return ret;
}

void HandleCommand(DudoCtxH ctx, const DudoUpdateInfo *change)
{
    char q[DUDO_PATH_BUF_SIZE];
    VERIFY(Dudo_BeginTransaction(ctx) == DUDO_S_OK);
    VERIFY(Dudo_JoinPath(change->path, "..", q) == DUDO_S_OK);
    DudoRet result = change->value != NULL && strcmp(change->value, "query") == 0
                         ? RunQuery(ctx, q)
                         : DUDO_E_INVALID_ARG;
    VERIFY(Dudo_SetCurrentPath(ctx, q) == DUDO_S_OK);
    if (result < 0) {
        // The partial outputs go with the aborted transaction.
        Dudo_EndTransaction(ctx, FALSE);
        VERIFY(Dudo_BeginTransaction(ctx) == DUDO_S_OK);
        VERIFY(Dudo_Set(ctx, "status", "error") >= 0);
        VERIFY(Dudo_SetInt(ctx, "status/error/errCode", result) >= 0);
    } else {
        VERIFY(Dudo_Set(ctx, "status", "done") >= 0);
    }
    // A peer that changes its command meanwhile must not bring the database down.
    DudoRet ret = Dudo_EndTransaction(ctx, TRUE);
    if (ret < 0) {
        Warning("Dudo command module: answer to %s not committed: %s\n", q, Dudo_GetErrorText(ret));
    }
    Dudo_LocalArrayUnset(ctx, q, FALSE);
}

void CmdModuleCallback(void *cbCtx, void *, DudoUpdateInfo *updates)
{
    DudoCmdModule *module = (DudoCmdModule *)cbCtx;
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        // Only a written operation is a request; removals of commands (our own included) are not.
        if (u->action == DUDO_ACTION_SET && !u->isLocalArrayUnset) {
            HandleCommand(module->ctx, u);
        }
    }
}

// Sets "/db/info/cmdEnabled" unless it is set already (DUDO_E_EXISTS).
DudoRet EnableModule(DudoCtxH ctx)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    Bool enabled = FALSE;
    ret = Dudo_GetBool(ctx, kCmdEnabledPath, &enabled);
    if (ret >= 0 && enabled) {
        ret = DUDO_E_EXISTS;
    }
    if (ret >= 0) {
        ret = Dudo_SetBool(ctx, kCmdEnabledPath, TRUE);
    }
    if (ret < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return ret;
    }
    ret = Dudo_EndTransaction(ctx, TRUE);
    return ret == DUDO_E_STALE_DATA ? DUDO_E_EXISTS : ret;  // another module came first
}

}  // namespace

DudoRet Dudo_AllocCmdModule(DudoCtxH ctx, IDudoPoll *poll, DudoCmdModule **out)
{
    if (ctx == NULL || out == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    *out = NULL;
    DudoCmdModule *module = (DudoCmdModule *)calloc(1, sizeof *module);
    if (module == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = Dudo_CloneCtx(ctx, DUDO_CLONE_USER, &module->ctx);
    if (ret >= 0) {
        ret = Dudo_PollRegister(module->ctx, poll);
    }
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(module->ctx, DUDO_P_CALLBACK_FN, (uintptr_t)CmdModuleCallback);
    }
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(module->ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)module);
    }
    if (ret >= 0) {
        ret = Dudo_RegisterCallback(module->ctx, kCmdOpPath, DUDO_CB_LIST, NULL);
    }
    if (ret >= 0) {
        ret = EnableModule(module->ctx);
    }
    if (ret < 0) {
        Dudo_FreeCtx(module->ctx);
        free(module);
        return ret;
    }
    *out = module;
    return DUDO_S_OK;
}

void Dudo_FreeCmdModule(DudoCmdModule *module)
{
    if (module == NULL) {
        return;
    }
    // No module serves the database any more.
    Dudo_SetBool(module->ctx, kCmdEnabledPath, FALSE);
    Dudo_FreeCtx(module->ctx);
    free(module);
}
