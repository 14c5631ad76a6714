// The remote calls over the file-transfer library: sessions through the authentication daemon
// and the whole-file requests of one disk.
#include "quibDiskLibNfc.h"

#include <stdlib.h>
#include <string.h>

#include "cnx.h"
#include "nfc.h"
#include "nfcFile.h"
#include "nfcInt.h"

namespace {

const int kDiskFile = 2;

int Connect(const char *host, const char *user, const char *secret, int peerFlag, uint32 port,
            NfcSession **session, void **authdConnection, char **errorText)
{
    CnxConnection *connection = NULL;
    *errorText = NULL;
    Bool ok = NfcNewAuthdConnection(host, user, secret, peerFlag != 0, NULL, (int)port, session,
                                    &connection, errorText);
    *authdConnection = connection;
    return ok ? 0 : QUIBDISKLIB_NFC_CANNOT_CONNECT;
}

// One record naming path as its source (or destination), its length counting the zero.
NfcFileInfo Record(int fileType, const char *path, bool asDestination)
{
    NfcFileInfo info = {};
    info.type = fileType;
    if (asDestination) {
        info.dstPath = const_cast<char *>(path);
        info.dstPathLen = (int32)strlen(path) + 1;
    } else {
        info.srcPath = const_cast<char *>(path);
        info.srcPathLen = (int32)strlen(path) + 1;
    }
    return info;
}

int FileStatus(NfcSession *session, int fileType, const char *path, int *status)
{
    NfcFileInfo info = Record(fileType, path, false);
    int code = Nfc_GetFilesInfo(session, 1, &info);
    *status = code == NFC_SUCCESS ? info.status : -1;
    return code;
}

int Delete(NfcSession *session, const char *path)
{
    const char *paths[] = {path, NULL};
    uint16 *errors = NULL;
    int code = Nfc_DeleteFiles(session, paths, &errors);
    free(errors);
    return code;
}

int PutDiskInfo(NfcSession *session, const char *path, const QuibDiskLibNfcDiskInfo *disk,
                int *status)
{
    NfcFileInfo info = Record(kDiskFile, path, true);
    NfcPutLE32(info.kindInfo, disk->flag);
    NfcPutLE64(info.kindInfo + 4, disk->capacityBytes);
    NfcPutLE64(info.kindInfo + 12, disk->allocatedBytes);
    NfcPutLE32(info.kindInfo + 20, (uint32)disk->hwVersion);
    int code = Nfc_PutFilesInfo(session, 1, &info);
    *status = code == NFC_SUCCESS ? info.status : -1;
    return code;
}

int Put(NfcSession *session, const char *src, const char *dst, int fileType, uint32 flags,
        QuibDiskLibNfcProgressFn progress, void *clientData)
{
    return Nfc_PutFile(session, src, dst, fileType, (int)flags, progress, clientData);
}

int Get(NfcSession *session, const char *src, const char *dst, int fileType, uint32 flags,
        QuibDiskLibNfcProgressFn progress, void *clientData)
{
    return Nfc_GetFile(session, src, dst, fileType, (int)flags, NULL, NULL, progress, clientData);
}

const char *ErrorString(NfcSession *session)
{
    return session != NULL ? Nfc_GetErrorString(session) : "not connected";
}

void Free(NfcSession *session, void *authdConnection)
{
    Nfc_FreeSessionAndConnection(session, (CnxConnection *)authdConnection);
}

const QuibDiskLibNfcOps kDefault = {Connect, FileStatus, Delete, PutDiskInfo,
                                    Put,     Get,        ErrorString, Free};
QuibDiskLibNfcOps gOps = kDefault;

}  // namespace

void QuibDiskLib_SetNfcOps(const QuibDiskLibNfcOps *ops)
{
    gOps = ops != NULL ? *ops : kDefault;
}

const QuibDiskLibNfcOps *QuibDiskLibNfc(void)
{
    return &gOps;
}
