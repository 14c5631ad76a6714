// Copies of disks: to and from a server over the file-transfer protocol, and between local
// paths through the disk library's clone.
#include <stdlib.h>
#include <string.h>

#include "createParam.h"
#include "file.h"
#include "quibDiskLibInt.h"
#include "quibDiskLibNfc.h"

namespace {

const int kNfcDiskFile = 2;
const uint32 kRemoteOnlyDisk = 7;

// An NFC session that is closed with its connection record when the scope ends.
struct Session {
    NfcSession *session = NULL;
    void *authd = NULL;
    ~Session()
    {
        if (session != NULL || authd != NULL) {
            QuibDiskLibNfc()->freeSession(session, authd);
        }
    }
};

// The disk block of the files-info record announcing an upload of the local disk at path.
bool DescribeSource(const char *path, uint32 putFlags, QuibDiskLibNfcDiskInfo *info)
{
    DiskHandle disk = NULL;
    if (!DISKLIB_IS_SUCCESS(DiskLib_Open(path, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_PARENTS, NULL,
                                         &disk))) {
        return false;
    }
    DiskLibInfo *facts = NULL;
    bool ok = DISKLIB_IS_SUCCESS(DiskLib_GetInfo(disk, &facts));
    if (ok) {
        info->flag = (putFlags & 0x80) ? 0 : 1;
        info->capacityBytes = facts->capacity * QUIBDISKLIB_SECTOR_SIZE;
        info->allocatedBytes = facts->hostBytes;
        char *hw = NULL;
        DiskLib_DBGet(disk, "virtualHWVersion", &hw);
        info->hwVersion = hw != NULL ? atoi(hw) : -1;
        free(hw);
    }
    DiskLib_FreeInfo(facts);
    DiskLib_Close(disk);
    return ok;
}

QuibError Upload(QuibDiskLibConnection dst, const char *dstPath, const char *srcPath,
                 const QuibDiskLibCreateParams *params, QuibDiskLibProgressFn progress,
                 void *clientData, Bool overWrite)
{
    if (dst->params.credType != QUIBDISKLIB_CRED_USER_PASSWORD) {
        return QUIB_E_NOT_SUPPORTED;
    }
    Session s;
    QuibError err = QuibDiskLibNfcConnect(dst, dstPath, FALSE, &s.session, &s.authd);
    if (err != QUIB_OK) {
        return err;
    }
    uint32 flags = params->diskType == kRemoteOnlyDisk ? 0x88 : 0x08;
    if (overWrite) {
        flags |= 0x10;
    } else if (QuibDiskLibRemoteFileExists(s.session, kNfcDiskFile, dstPath)) {
        return QUIB_E_FILE_ALREADY_EXISTS;
    }
    QuibDiskLibNfcDiskInfo info;
    if (DescribeSource(srcPath, flags, &info)) {
        int status = 0;
        if (QuibDiskLibNfc()->putDiskInfo(s.session, dstPath, &info, &status) != 0) {
            QuibDiskLibLog("QuibDiskLib: PutFilesInfo for %s Error: %s\n", srcPath,
                           QuibDiskLibNfc()->errorString(s.session));
        } else if (status == 3) {
            return QUIB_E_DISK_FULL;
        }
    }
    int nfcErr = QuibDiskLibNfc()->putFile(s.session, srcPath, dstPath, kNfcDiskFile, flags,
                                           progress, clientData);
    return nfcErr == 0 ? QUIB_OK
                       : QUIB_E_CANNOT_CONNECT_TO_HOST | ((QuibError)(uint32)nfcErr << 32);
}

QuibError Download(QuibDiskLibConnection src, const char *srcPath, const char *dstPath,
                   const QuibDiskLibCreateParams *params, QuibDiskLibProgressFn progress,
                   void *clientData, Bool overWrite)
{
    uint32 flags = 0x14;
    if (!overWrite) {
        if (File_Exists(dstPath)) {
            return QUIB_E_FILE_ALREADY_EXISTS;
        }
        flags = 0x04;
    }
    Session s;
    QuibError err = QuibDiskLibNfcConnect(src, srcPath, TRUE, &s.session, &s.authd);
    if (err != QUIB_OK) {
        return err;
    }
    switch (params->diskType) {
        case 1: flags |= 0x400; break;
        case 2: flags |= 0x440; break;
        case 3: case 256: break;
        case 4: flags |= 0x40; break;
        case 6: flags |= 0x800; break;
        default: return QUIB_E_NOT_SUPPORTED;
    }
    if ((params->diskType == 2 || params->diskType == 4) &&
        File_GetFreeSpace(dstPath, FALSE) < params->capacity * QUIBDISKLIB_SECTOR_SIZE) {
        return QUIB_E_DISK_FULL;
    }
    int nfcErr = QuibDiskLibNfc()->getFile(s.session, srcPath, dstPath, kNfcDiskFile, flags,
                                           progress, clientData);
    return nfcErr == 0 ? QUIB_OK
                       : QUIB_E_CANNOT_CONNECT_TO_HOST | ((QuibError)(uint32)nfcErr << 32);
}

QuibError CloneLocal(const char *dstPath, const char *srcPath,
                     const QuibDiskLibCreateParams *params, QuibDiskLibProgressFn progress,
                     void *clientData, Bool overWrite)
{
    if (!overWrite && File_Exists(dstPath)) {
        return QUIB_E_FILE_ALREADY_EXISTS;
    }
    DiskLibCreateParam record;
    QuibError err = QuibDiskLibCreateRecord(params->diskType, params->adapterType, dstPath,
                                            params->capacity, &record);
    if (err != QUIB_OK) {
        return err;
    }
    DiskHandle source = NULL;
    err = QuibDiskLib_FromDiskLibError(DiskLib_Open(
        srcPath, DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_LOCK, NULL,
        &source));
    if (err != QUIB_OK) {
        return err;
    }
    QuibDiskLibProgressAdapter adapter = {progress, clientData};
    err = QuibDiskLib_FromDiskLibError(
        DiskLib_CloneEx(source, &record, QuibDiskLibProgress, &adapter));
    DiskLib_Close(source);
    return err;
}

}  // namespace

QuibError QuibDiskLib_Clone(QuibDiskLibConnection dstConnection, const char *dstPath,
                            QuibDiskLibConnection srcConnection, const char *srcPath,
                            const QuibDiskLibCreateParams *createParams,
                            QuibDiskLibProgressFn progress, void *clientData, Bool overWrite)
{
    if (!QuibDiskLibConnectionIsValid(dstConnection) ||
        !QuibDiskLibConnectionIsValid(srcConnection)) {
        return QUIB_E_DISK_INVALID_CONNECTION;
    }
    if (dstPath == NULL || srcPath == NULL || createParams == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    if (dstConnection->isRemote) {
        return Upload(dstConnection, dstPath, srcPath, createParams, progress, clientData,
                      overWrite);
    }
    if (srcConnection->isRemote) {
        return Download(srcConnection, srcPath, dstPath, createParams, progress, clientData,
                        overWrite);
    }
    return CloneLocal(dstPath, srcPath, createParams, progress, clientData, overWrite);
}
