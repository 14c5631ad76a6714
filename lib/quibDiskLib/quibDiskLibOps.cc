// Disk operations of the disk access library: open, I/O, information, metadata, the
// whole-disk operations the disk library offers, and error texts.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "quibDiskLibInt.h"
#include "quibDiskLibNfc.h"

namespace {

const int kNfcDiskFile = 2;

uint32 DiskLibOpenFlags(uint32 flags)
{
    uint32 openFlags = DISKLIB_OPEN_LOCK;
    if (!(flags & QUIBDISKLIB_FLAG_OPEN_UNBUFFERED)) {
        openFlags |= DISKLIB_OPEN_PARENTS;
    }
    if (!(flags & QUIBDISKLIB_FLAG_OPEN_SINGLE_LINK)) {
        openFlags |= DISKLIB_OPEN_BUFFERED;
    }
    if (flags & QUIBDISKLIB_FLAG_OPEN_READ_ONLY) {
        openFlags |= DISKLIB_OPEN_READ_ONLY;
    }
    return openFlags;
}

QuibError OpenThroughPlugin(QuibDiskLibConnection connection, const char *path, uint32 openFlags,
                            void *cryptoParam, DiskHandle *disk, char **modeName)
{
    const TransportPluginEntry *plugin = gQuibDiskLib.plugin;
    TransportPluginIterator *it = NULL;
    QuibError pluginErr = plugin->openStart(connection->pluginConnection, path, &it);
    DiskLibError diskErr = DiskLib_MakeError(DISKLIB_NOINIT, 0);
    while (*disk == NULL && pluginErr == QUIB_OK && it != NULL && it->present) {
        QuibDiskLibLog("QuibDiskLib: Trying to open disk %s using mode %s.\n", path, it->modeName);
        diskErr =
            DiskLib_Open(it->path, openFlags, (const DiskLibEncryptionParams *)cryptoParam, disk);
        if (DISKLIB_IS_SUCCESS(diskErr)) {
            *modeName = strdup(it->modeName);
        } else {
            *disk = NULL;
            pluginErr = plugin->openNext(connection->pluginConnection, &it);
        }
    }
    plugin->openEnd(connection->pluginConnection, &it);
    return pluginErr != QUIB_OK ? pluginErr : QuibDiskLib_FromDiskLibError(diskErr);
}

uint32 DBNumber(DiskHandle disk, const char *key)
{
    char *value = NULL;
    DiskLib_DBGet(disk, key, &value);
    uint32 number = 0;
    if (value != NULL) {
        char *end;
        errno = 0;
        unsigned long parsed = strtoul(value, &end, 10);
        if (errno == 0 && end != value && *end == '\0' && value[0] != '-' &&
            parsed <= 0xFFFFFFFFul) {
            number = (uint32)parsed;
        }
        free(value);
    }
    return number;
}

uint32 AdapterType(DiskHandle disk)
{
    char *value = NULL;
    DiskLib_DBGet(disk, "adapterType", &value);
    if (value == NULL) {
        return 0;
    }
    static const char *const kNames[] = {"ide", "buslogic", "lsilogic"};
    uint32 type = QUIBDISKLIB_ADAPTER_UNKNOWN;
    for (uint32 i = 0; i < 3; i++) {
        if (strcasecmp(value, kNames[i]) == 0) {
            type = i + 1;
        }
    }
    free(value);
    return type;
}

QuibError UnlinkRemote(QuibDiskLibConnection connection, const char *path)
{
    NfcSession *session;
    void *authd;
    QuibError err = QuibDiskLibNfcConnect(connection, path, FALSE, &session, &authd);
    if (err == QUIB_OK) {
        if (!QuibDiskLibRemoteFileExists(session, kNfcDiskFile, path)) {
            err = QUIB_E_FILE_NOT_FOUND;
        } else {
            int nfcErr = QuibDiskLibNfc()->deleteFile(session, path);
            if (nfcErr != 0) {
                err = QUIB_E_FAIL | ((QuibError)(uint32)nfcErr << 32);
            }
        }
    }
    if (session != NULL || authd != NULL) {
        QuibDiskLibNfc()->freeSession(session, authd);
    }
    return err;
}

}  // namespace

QuibError QuibDiskLib_FromDiskLibError(uint32 diskLibError)
{
    if (DISKLIB_IS_SUCCESS(diskLibError)) {
        return QUIB_OK;
    }
    return (Quib_TranslateDiskLibError(diskLibError) & 0xFFFF) | ((QuibError)diskLibError << 32);
}

QuibError QuibDiskLib_Open(QuibDiskLibConnection connection, const char *path, uint32 flags,
                           QuibDiskLibHandle *handle)
{
    return QuibDiskLib_OpenEx(connection, path, flags, NULL, handle);
}

QuibError QuibDiskLib_OpenEx(QuibDiskLibConnection connection, const char *path, uint32 flags,
                             void *cryptoParam, QuibDiskLibHandle *handle)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    *handle = NULL;
    if (!QuibDiskLibConnectionIsValid(connection)) {
        return QUIB_E_DISK_INVALID_CONNECTION;
    }
    if (path == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    uint32 openFlags = DiskLibOpenFlags(flags);
    Bool readOnly = (openFlags & DISKLIB_OPEN_READ_ONLY) != 0;
    if (!readOnly && connection->readOnly) {
        QuibDiskLibLog(
            "QuibDiskLib: Cannot open disk %s for read/write on a read-only "
            "connection.\n",
            path);
        return QUIB_E_INVALID_ARG;
    }
    DiskHandle disk = NULL;
    char *modeName = NULL;
    char *localPath = NULL;
    QuibError err;
    if (connection->pluginConnection != NULL && gQuibDiskLib.plugin != NULL) {
        err = OpenThroughPlugin(connection, path, openFlags, cryptoParam, &disk, &modeName);
    } else {
        char *diskPath;
        err = QuibDiskLibGetDiskPath(connection, path, readOnly, &diskPath);
        if (err == QUIB_OK) {
            err = QuibDiskLib_FromDiskLibError(DiskLib_Open(
                diskPath, openFlags, (const DiskLibEncryptionParams *)cryptoParam, &disk));
            if (connection->isRemote) {
                free(diskPath);
            } else {
                localPath = diskPath;
            }
            modeName = strdup(connection->isRemote ? "nbd" : "file");
        }
    }
    if (err != QUIB_OK || disk == NULL) {
        free(modeName);
        free(localPath);
        return err != QUIB_OK ? err : QUIB_E_FAIL;
    }
    auto *h = (QuibDiskLibHandleInt *)gQuibDiskLibCalloc(1, sizeof(QuibDiskLibHandleInt));
    if (h == NULL) {
        DiskLib_Close(disk);
        free(modeName);
        free(localPath);
        return QUIB_E_OUT_OF_MEMORY;
    }
    h->disk = disk;
    h->modeName = modeName;
    h->localPath = localPath;
    h->openFlags = openFlags;
    if (cryptoParam != NULL) {
        h->hasCrypto = TRUE;
        h->crypto = *(const DiskLibEncryptionParams *)cryptoParam;
        h->crypto.keyList = NULL;
    }
    *handle = h;
    return QUIB_OK;
}

QuibError QuibDiskLib_Close(QuibDiskLibHandle handle)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    free(handle->modeName);
    free(handle->localPath);
    QuibError err =
        handle->disk == NULL ? QUIB_OK : QuibDiskLib_FromDiskLibError(DiskLib_Close(handle->disk));
    free(handle);
    return err;
}

QuibError QuibDiskLib_Read(QuibDiskLibHandle handle, uint64 startSector, uint64 numSectors,
                           uint8 *buffer)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    if (buffer == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return QuibDiskLib_FromDiskLibError(
        DiskLib_Read(handle->disk, startSector, numSectors, buffer, NULL, NULL));
}

QuibError QuibDiskLib_Write(QuibDiskLibHandle handle, uint64 startSector, uint64 numSectors,
                            const uint8 *buffer)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    if (buffer == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return QuibDiskLib_FromDiskLibError(
        DiskLib_Write(handle->disk, startSector, numSectors, buffer, NULL, NULL));
}

QuibError QuibDiskLib_GetInfo(QuibDiskLibHandle handle, QuibDiskLibInfo **info)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    if (info == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    *info = NULL;
    DiskLibInfo *facts = NULL;
    QuibError err = QuibDiskLib_FromDiskLibError(DiskLib_GetInfo(handle->disk, &facts));
    if (err != QUIB_OK) {
        return err;
    }
    auto *out = (QuibDiskLibInfo *)gQuibDiskLibCalloc(1, sizeof(QuibDiskLibInfo));
    if (out == NULL) {
        DiskLib_FreeInfo(facts);
        return QUIB_E_OUT_OF_MEMORY;
    }
    out->capacity = facts->capacity;
    out->numLinks = (uint32)facts->numLinks;
    out->parentFileNameHint =
        facts->parentFileNameHint != NULL ? strdup(facts->parentFileNameHint) : NULL;
    DiskLib_FreeInfo(facts);
    DiskHandle disk = handle->disk;
    out->biosGeo = {DBNumber(disk, "geometry.biosCylinders"), DBNumber(disk, "geometry.biosHeads"),
                    DBNumber(disk, "geometry.biosSectors")};
    out->physGeo = {DBNumber(disk, "geometry.cylinders"), DBNumber(disk, "geometry.heads"),
                    DBNumber(disk, "geometry.sectors")};
    out->adapterType = AdapterType(disk);
    *info = out;
    return QUIB_OK;
}

void QuibDiskLib_FreeInfo(QuibDiskLibInfo *info)
{
    if (info != NULL) {
        free(info->parentFileNameHint);
        free(info);
    }
}

const char *QuibDiskLib_GetTransportMode(QuibDiskLibHandle handle)
{
    return handle != NULL ? handle->modeName : NULL;
}

QuibError QuibDiskLib_Attach(QuibDiskLibHandle parent, QuibDiskLibHandle child)
{
    if (parent == NULL || child == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    return QuibDiskLib_FromDiskLibError(DiskLib_Attach(parent->disk, child->disk));
}

QuibError QuibDiskLib_Reparent(QuibDiskLibConnection connection, const char *childPath,
                               const char *parentPath)
{
    if (!QuibDiskLibConnectionIsValid(connection)) {
        return QUIB_E_DISK_INVALID_CONNECTION;
    }
    if (connection->isRemote) {
        return QUIB_E_NOT_SUPPORTED;
    }
    if (childPath == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return QuibDiskLib_FromDiskLibError(DiskLib_Reparent(childPath, parentPath, NULL));
}

QuibError QuibDiskLib_Unlink(QuibDiskLibConnection connection, const char *path)
{
    if (!QuibDiskLibConnectionIsValid(connection)) {
        return QUIB_E_DISK_INVALID_CONNECTION;
    }
    if (path == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return connection->isRemote ? UnlinkRemote(connection, path) : QuibDiskLibUnlinkLocal(path);
}

QuibError QuibDiskLib_ReadMetadata(QuibDiskLibHandle handle, const char *key, char *buffer,
                                   size_t bufferLength, size_t *requiredLength)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    if (key == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    char *value = NULL;
    DiskLibError dlErr = DiskLib_DBGet(handle->disk, key, &value);
    if (!DISKLIB_IS_SUCCESS(dlErr)) {
        return QuibDiskLib_FromDiskLibError(dlErr);
    }
    if (value == NULL) {
        return QUIB_E_DISK_KEY_NOTFOUND;
    }
    size_t needed = strlen(value) + 1;
    if (requiredLength != NULL) {
        *requiredLength = needed;
    }
    QuibError err = QUIB_E_BUFFER_TOOSMALL;
    if (bufferLength >= needed) {
        if (buffer != NULL) {
            memcpy(buffer, value, needed);
        }
        err = QUIB_OK;
    }
    free(value);
    return err;
}

QuibError QuibDiskLib_WriteMetadata(QuibDiskLibHandle handle, const char *key, const char *value)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    if (key == NULL || value == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return QuibDiskLib_FromDiskLibError(DiskLib_DBSet(handle->disk, key, value));
}

QuibError QuibDiskLib_GetMetadataKeys(QuibDiskLibHandle handle, char *buffer, size_t bufferLength,
                                      size_t *requiredLength)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    if (buffer == NULL && requiredLength == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    char **keys = DiskLib_DBEnum(handle->disk);
    if (keys == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    size_t needed = 1;
    for (char **k = keys; *k != NULL; k++) {
        needed += strlen(*k) + 1;
    }
    if (requiredLength != NULL) {
        *requiredLength = needed;
    }
    QuibError err = QUIB_E_BUFFER_TOOSMALL;
    if (buffer != NULL && bufferLength >= needed) {
        char *out = buffer;
        for (char **k = keys; *k != NULL; k++) {
            size_t len = strlen(*k) + 1;
            memcpy(out, *k, len);
            out += len;
        }
        *out = '\0';
        err = QUIB_OK;
    }
    for (char **k = keys; *k != NULL; k++) {
        free(*k);
    }
    free(keys);
    return err;
}

char *QuibDiskLib_GetErrorText(QuibError error, const char *locale)
{
    if (locale != NULL) {
        return NULL;
    }
    uint32 code = QUIB_ERROR_CODE(error);
    uint32 extra = QUIB_ERROR_EXTRA(error);
    const char *text = code >= 16000 && code <= 16066 && extra != 0 ? DiskLib_Err2MsgString(extra)
                                                                    : Quib_GetErrorText(code, NULL);
    if (text == NULL) {
        text = "";
    }
    static const char kMsgIdPrefix[] = "@&!*@*@(";
    if (strncmp(text, kMsgIdPrefix, sizeof kMsgIdPrefix - 1) == 0) {
        const char *close = strchr(text + sizeof kMsgIdPrefix - 1, ')');
        if (close != NULL) {
            text = close + 1;
        }
    }
    return strdup(text);
}

void QuibDiskLib_FreeErrorText(char *text)
{
    free(text);
}

int QuibDiskLib_ErrorToErrno(QuibError error)
{
    uint32 extra = QUIB_ERROR_EXTRA(error);
    return (extra & 0xFF) == DISKLIB_SYSTEM ? (int)(extra >> 16) : EIO;
}
