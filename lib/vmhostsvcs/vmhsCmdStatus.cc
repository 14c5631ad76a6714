// The issuing user of a command and the writers of a command's or request's status.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "dudoCmdInfo.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"
#include "vmhsCmd.h"

namespace {

// The authenticated principal of the command. A command user named inside the command is
// not taken: no proxy role can be checked on this host, so a command never runs as a user
// its connection did not authenticate.
DudoRet AuthUser(DudoCtxH ctx, const char *opPath, const char *logLine, char **user)
{
    *user = NULL;
    DudoAuthInfo info = {NULL, NULL};
    DudoRet ret = Dudo_GetCmdAuthInfo(ctx, NULL, opPath, &info);
    if (ret < 0) {
        return ret;
    }
    free(info.cmdUser);
    if (info.user == NULL) {
        Log(logLine, opPath);
        return DUDO_E_INVALID_ARG;
    }
    *user = info.user;
    return DUDO_S_OK;
}

// Runs write at the command element (opPath/../..) in the caller's transaction or its own.
template <typename Write>
DudoRet AtCmdElement(DudoCtxH ctx, const char *opPath, Write write)
{
    Bool ownTxn = Dudo_NotInTransaction(ctx) == 1;
    char saved[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetCurrentPath(ctx, saved) < 0 || (ownTxn && Dudo_BeginTransaction(ctx) < 0)) {
        Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
    }
    DudoRet ret = Dudo_SetCurrentPath(ctx, opPath);
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, "../..");
    }
    if (ret >= 0) {
        ret = write();
    }
    if (ret < 0) {
        Log("VMHSCmdSetStatus: failed. DUDO error = %d.\n", ret);
    }
    if (ownTxn && Dudo_EndTransaction(ctx, ret >= 0) < 0 && ret >= 0) {
        Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
    }
    if (Dudo_SetCurrentPath(ctx, saved) < 0) {
        Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet WriteProgress(DudoCtxH ctx, int32 percent, const char *message)
{
    Bool changed = FALSE;
    Bool wasSet = FALSE;
    DudoRet ret = Dudo_TestAndSet(ctx, "status", "inProgress", &wasSet);
    if (ret >= 0 && percent != -1) {
        ret = Dudo_TestAndSetInt(ctx, "status/inProgress/percentDone", percent, &wasSet);
        changed |= wasSet;
    }
    if (ret >= 0 && message != NULL) {
        ret = Dudo_TestAndSet(ctx, "status/inProgress/statusMessage", message, &wasSet);
        changed |= wasSet;
    }
    if (ret >= 0 && changed) {
        ret = Dudo_Set(ctx, "status", "inProgress");
    }
    return ret;
}

Bool StatusIsOneOf(DudoCtxH ctx, const char *path, const char *open)
{
    // Dudo_IsUnset answers DUDO_S_FALSE for a node without value.
    return Dudo_IsUnset(ctx, path) == DUDO_S_FALSE || Dudo_TestEqual(ctx, path, "") == DUDO_S_OK ||
           Dudo_TestEqual(ctx, path, open) == DUDO_S_OK;
}

}  // namespace

DudoRet VMHSCmd_GetUser(DudoCtxH ctx, const char *opPath, char **user, int32 *uid)
{
    *uid = 0;
    return AuthUser(ctx, opPath, "VMHS: Command auth info failed on: %s\n", user);
}

DudoRet VMHSCmd_GetCmdSession(DudoCtxH ctx, const char *opPath, char **session)
{
    return AuthUser(ctx, opPath, "VMHS: GetCmdSession: Command auth info failed on: %s\n",
                    session);
}

DudoRet VMHSCmdSetStatus(DudoCtxH ctx, const char *opPath, int32 kind, int32 errCode,
                         const char *message, int32 percent)
{
    return AtCmdElement(ctx, opPath, [&]() -> DudoRet {
        DudoRet ret;
        switch (kind) {
        case VMHS_CMD_STATUS_DONE:
            ret = Dudo_Set(ctx, "status", "done");
            break;
        case VMHS_CMD_STATUS_ERROR:
            ret = Dudo_Set(ctx, "status", "error");
            if (ret >= 0) {
                ret = Dudo_SetInt(ctx, "status/error/errCode", errCode);
            }
            if (ret >= 0) {
                ret = Dudo_Set(ctx, "status/error/errMsg", message != NULL ? message : "");
            }
            break;
        case VMHS_CMD_STATUS_PROGRESS:
            return WriteProgress(ctx, percent, message);
        default:
            NOT_REACHED();
        }
        if (ret >= 0) {
            ret = Dudo_LocalArrayUnset(ctx, "", FALSE);
        }
        return ret;
    });
}

DudoRet VMHSCmd_SetDone(DudoCtxH ctx, const char *opPath)
{
    return VMHSCmdSetStatus(ctx, opPath, VMHS_CMD_STATUS_DONE, 0, NULL, -1);
}

DudoRet VMHSCmd_SetError(DudoCtxH ctx, const char *opPath, int32 errCode, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *message = Str_Vasprintf(NULL, format, args);
    va_end(args);
    DudoRet ret = VMHSCmdSetStatus(ctx, opPath, VMHS_CMD_STATUS_ERROR, errCode, message, -1);
    free(message);
    return ret;
}

DudoRet VMHSCmd_SetProgress(DudoCtxH ctx, const char *opPath, int32 percent)
{
    return VMHSCmdSetStatus(ctx, opPath, VMHS_CMD_STATUS_PROGRESS, 0, NULL, percent);
}

DudoRet VMHSCmd_SetProgressMsg(DudoCtxH ctx, const char *opPath, const char *message)
{
    return VMHSCmdSetStatus(ctx, opPath, VMHS_CMD_STATUS_PROGRESS, 0, message, -1);
}

DudoRet VMHS_CompleteCmd(DudoCtxH ctx, const char *opPath, int32 errCode, const char *errMsg)
{
    Bool ownTxn = Dudo_NotInTransaction(ctx) == 1;
    DudoRet ret = Dudo_SetCurrentPath(ctx, opPath);
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, "../..");
    }
    if (ret >= 0 && ownTxn) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret < 0) {
        return ret;
    }
    if (StatusIsOneOf(ctx, "status", "inProgress")) {
        if (errCode != 0) {
            ret = Dudo_Set(ctx, "status", "error");
            if (ret >= 0) {
                ret = Dudo_SetInt(ctx, "status/error/errCode", errCode);
            }
            if (ret >= 0 && errMsg != NULL) {
                ret = Dudo_Set(ctx, "status/error/errMsg", errMsg);
            }
        } else {
            ret = Dudo_Set(ctx, "status", "done");
        }
    }
    if (ownTxn) {
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    return ret;
}

DudoRet VMHS_CompleteCmdCode(DudoCtxH ctx, const char *opPath, int32 errCode)
{
    return VMHS_CompleteCmd(ctx, opPath, errCode, NULL);
}

DudoRet VMHS_CompleteNewRequest(DudoCtxH ctx, const char *path, DudoRet result, const char *text)
{
    Bool ownTxn = Dudo_NotInTransaction(ctx) == 1;
    DudoRet ret = ownTxn ? Dudo_BeginTransaction(ctx) : DUDO_S_OK;
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, path);
    }
    if (ret < 0) {
        if (ownTxn) {
            Dudo_EndTransaction(ctx, FALSE);
        }
        return ret;
    }
    Bool open = StatusIsOneOf(ctx, "status", "progress");
    if (open) {
        if (result >= 0) {
            ret = Dudo_Set(ctx, "status", "done");
        } else {
            ret = Dudo_Set(ctx, "status", "error");
            if (ret >= 0) {
                ret = result == DUDO_E_MESSAGE ? Dudo_Set(ctx, "status/error/id", "errorText")
                                               : Dudo_SetInt(ctx, "status/error/id", result);
            }
            if (ret >= 0) {
                ret = Dudo_Set(ctx, "status/error/text", text != NULL ? text : "");
            }
        }
        if (ret >= 0) {
            ret = Dudo_SetCurrentPath(ctx, "../..");
        }
        if (ret >= 0) {
            ret = Dudo_Unset(ctx, "new");
        }
    }
    if (ownTxn) {
        DudoRet end = Dudo_EndTransaction(ctx, open && ret >= 0);
        ret = ret < 0 || !open ? ret : end;
    }
    return ret;
}

DudoRet VMHS_CompleteRunRequest(DudoCtxH ctx, const char *path, DudoRet result, const char *text)
{
    DudoRet ret = Dudo_SetCurrentPath(ctx, path);
    Bool ownTxn = Dudo_NotInTransaction(ctx) == 1;
    if (ret >= 0 && ownTxn) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret < 0) {
        return ret;
    }
    if (StatusIsOneOf(ctx, "status", "progress")) {
        if (result < 0) {
            ret = Dudo_Set(ctx, "status", "error");
            if (ret >= 0) {
                ret = Dudo_SetInt(ctx, "status/error/id", result);
            }
            if (ret >= 0 && text != NULL) {
                ret = Dudo_Set(ctx, "status/error/text", text);
            }
        } else {
            ret = Dudo_Set(ctx, "status", "done");
        }
    }
    if (ret >= 0) {
        ret = Dudo_Unset(ctx, "run");
    }
    if (ownTxn) {
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    return ret;
}
