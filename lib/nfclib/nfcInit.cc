#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "vm_assert.h"
#include "nfc.h"
#include "ssl.h"
#include "str.h"
#include "utilMem.h"

namespace {

NfcSettings gSettings = {0, 180000, 180000, 60000, 6000, 0, 0};
NfcPathHooks *gHooks;

char *DuplicatePath(const char *path)
{
    return Util_SafeStrdup(path);
}

void SetIfGiven(int32 *setting, int value)
{
    if (value >= 0) {
        *setting = value;
    }
}

const char *const kErrorTexts[] = {
    "Success",
    "Handshake failed",
    "Invalid arguments",
    "Network error",
    "File error",
    "Out of memory",
    "Not connected",
    "Session termination requested",
    "Session error",
    "Timeout",
    "DiskLib error",
    "No permission",
    NULL,
    "File is locked or in use",
    "No disk space",
    "Request would overwrite an existing file",
    "No file exists for given path",
    "Path specified is not a virtual disk",
    "Path specified already exists",
    "Request has invalid arguments",
    "Request is not supported",
};

void LogLine(const char *prefix, bool warning, const char *fmt, va_list args)
{
    char line[1024];
    size_t used = strlen(prefix);
    memcpy(line, prefix, used + 1);
    Str_Vsnprintf(line + used, sizeof line - used, fmt, args);
    if (warning) {
        Warning("%s", line);
    } else {
        Log("%s", line);
    }
}

}  // namespace

void Nfc_Init(int logLevel, int acceptTimeoutMs, int requestTimeoutMs, int readTimeoutMs,
              int writeTimeoutMs, int fssrvrValue1, int fssrvrValue2, const NfcPathHooks *hooks,
              Bool initDiskLib)
{
    gSettings.logLevel = logLevel;
    SetIfGiven(&gSettings.acceptTimeoutMs, acceptTimeoutMs);
    SetIfGiven(&gSettings.requestTimeoutMs, requestTimeoutMs);
    SetIfGiven(&gSettings.readTimeoutMs, readTimeoutMs);
    SetIfGiven(&gSettings.writePollMs, writeTimeoutMs >= 0 ? writeTimeoutMs / 100 : -1);
    SetIfGiven(&gSettings.fssrvrValue1, fssrvrValue1);
    SetIfGiven(&gSettings.fssrvrValue2, fssrvrValue2);

    free(gHooks);
    gHooks = (NfcPathHooks *)Util_SafeCalloc(1, sizeof *gHooks);
    if (hooks != NULL) {
        *gHooks = *hooks;
    } else {
        gHooks->localize = DuplicatePath;
        gHooks->other = DuplicatePath;
    }
    static char libDir[] = "/Library/Application Support/Ombrix Halvar";
    SSL_Init(NULL, libDir, NULL);
    if (initDiskLib) {
        NfcDiskLib_Init();
    }
}

NfcSettings Nfc_GetSettings(void)
{
    return gSettings;
}

const char *NfcErrorCodeToString(int code)
{
    if (code >= 0 && code < (int)ARRAYSIZE(kErrorTexts) && kErrorTexts[code] != NULL) {
        return kErrorTexts[code];
    }
    Warning("NfcErrorCodeToString: Unknown error code %d.\n", code);
    return "Unknown error";
}

int NfcSetError(NfcSession *session, int code, const char *where, const char *detail)
{
    if (session == NULL) {
        return code;
    }
    std::string text = NfcErrorCodeToString(code);
    if (where != NULL && *where != '\0') {
        text += " -- ";
        text += where;
        if (detail != NULL && *detail != '\0') {
            text += ": ";
            text += detail;
        }
    }
    session->lastError = code;
    Str_Strcpy(session->lastErrorText, text.substr(0, 255).c_str(), sizeof session->lastErrorText);
    return code;
}

const char *Nfc_GetErrorString(const NfcSession *session)
{
    return session->lastErrorText;
}

int Nfc_GetErrorCode(const NfcSession *session)
{
    return session->lastError;
}

void NfcLogError(const char *fmt, ...)
{
    if (gSettings.logLevel == 0) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    LogLine("[NFC ERROR] ", true, fmt, args);
    va_end(args);
}

void NfcLogDebug(const char *fmt, ...)
{
    if (gSettings.logLevel < 3) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    LogLine("[NFC DEBUG] ", false, fmt, args);
    va_end(args);
}

char *NfcFileLocalizePath(const char *path)
{
    if (gHooks == NULL || gHooks->localize == NULL) {
        return Util_SafeStrdup(path);
    }
    char *local = gHooks->localize(path);
    if (local == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    NfcLogDebug("NfcFileLocalizePath: Translated %s -> %s\n", path, local);
    return local;
}

void Nfc_SetPermissionCallback(NfcSession *session, NfcPermissionFn fn, void *data)
{
    session->permissionCb = fn;
    session->permissionData = data;
}

Bool NfcCheckPermission(NfcSession *session, const char *path, int access)
{
    char *local = NfcFileLocalizePath(path);
    Bool allowed = session->permissionCb == NULL ||
                   session->permissionCb(session->permissionData, local, access);
    free(local);
    return allowed;
}

int NfcDiskLibErrToNfcErr(DiskLibError err)
{
    if (NfcDiskLib_IsSuccess(err)) {
        return NFC_SUCCESS;
    }
    switch (err & 0xFF) {
        case NFC_DISKLIB_TOOBIGFORFS:
        case NFC_DISKLIB_NOSPACE:
            return NFC_NO_SPACE;
        case NFC_DISKLIB_INVALIDDISK:
        case NFC_DISKLIB_NOTZELDRA:
            return NFC_NOT_A_DISK;
        case NFC_DISKLIB_PERMISSIONS:
        case NFC_DISKLIB_FILENOPERMISSION:
            return NFC_NO_PERMISSION;
        case NFC_DISKLIB_OPENPARENT:
            return NFC_FILE_IN_USE;
        case NFC_DISKLIB_FILENOTFOUND:
            return NFC_FILE_MISSING;
        case NFC_DISKLIB_FILEEXISTS:
            return NFC_FILE_EXISTS;
        default:
            return NFC_DISKLIB_ERROR;
    }
}
