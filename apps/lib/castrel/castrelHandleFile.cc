// The handle operations on the XML store behind a handle.
#include "castrelFile.h"
#include "castrelHandles.h"
#include "castrelLog.h"
#include "unicode.h"

static CastrelHandleState *LookUp(QuibHandle handle, bool acceptDeleted)
{
    return CastrelSDKGetHandleState(
        handle, acceptDeleted ? CASTREL_LOOKUP_ACCEPT_DELETED : CASTREL_HANDLE_TYPE_NONE, NULL);
}

static QuibError LockOrUnlock(QuibHandle handle, Bool exclusive, bool lock)
{
    CastrelHandleState *record = LookUp(handle, !lock);
    if (record == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    QuibError err = QUIB_OK;
    CastrelLockHandleState(record);
    if (record->xmlFile != NULL) {
        err = lock ? CastrelFile_Lock(record->xmlFile, !exclusive)
                   : CastrelFile_Unlock(record->xmlFile, !exclusive);
    }
    CastrelUnlockHandleState(record);
    return err;
}

QuibError Quib_LockHandleFile(QuibHandle handle, Bool exclusive)
{
    return LockOrUnlock(handle, exclusive, true);
}

QuibError Quib_UnlockHandleFile(QuibHandle handle, Bool exclusive)
{
    return LockOrUnlock(handle, exclusive, false);
}

Bool Quib_IsHandleFileLocked(QuibHandle handle, Bool exclusive)
{
    CastrelHandleState *record = LookUp(handle, true);
    if (record == NULL) {
        return FALSE;
    }
    CastrelLockHandleState(record);
    Bool locked = record->xmlFile != NULL && CastrelFile_IsLocked(record->xmlFile, !exclusive);
    CastrelUnlockHandleState(record);
    return locked;
}

// A handle that is not live is refused as the file-lock operations refuse it.
QuibError Quib_MakeHandlePersistent(QuibHandle handle, const char *path)
{
    QUIB_LOG("Quib_MakeHandlePersistent. pathNameArg = %s\n", path != NULL ? path : "(null)");
    CastrelHandleState *record = LookUp(handle, false);
    if (record == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_HANDLE, NULL);
    }
    QuibError err = QUIB_OK;
    CastrelLockHandleState(record);
    const CastrelHandleTypeInfo *type = CastrelGetHandleTypeInfo(record->handleType);
    if (path == NULL || !Unicode_IsBufferValid(path, -1, STRING_ENCODING_UTF8)) {
        err = QUIB_E_INVALID_UTF8_STRING;
    } else if (!(type->typeFlags & CASTREL_TYPE_FLAG_PERSISTENT) || record->xmlFile == NULL) {
        err = QUIB_E_NOT_SUPPORTED_ON_HANDLE_TYPE;
    } else {
        err = CastrelFile_MakePersistent(record->xmlFile, path);
        if (err == QUIB_OK && record->ops->beforeMakePersistent != NULL) {
            err = record->ops->beforeMakePersistent(record);
        }
        if (err == QUIB_OK) {
            err = CastrelFile_Save(record->xmlFile);
        }
    }
    CastrelUnlockHandleState(record);
    return err;
}
