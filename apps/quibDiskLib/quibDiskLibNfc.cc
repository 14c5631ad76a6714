// The default remote calls: no server can be reached.
#include "quibDiskLibNfc.h"

#include <stdlib.h>
#include <string.h>

namespace {

int NoConnection(const char *, const char *, const char *, int, uint32, NfcSession **session,
                 void **authdConnection, char **errorText)
{
    *session = NULL;
    *authdConnection = NULL;
    *errorText = strdup("Remote connections are not available");
    return QUIBDISKLIB_NFC_CANNOT_CONNECT;
}

int NoStatus(NfcSession *, int, const char *, int *status)
{
    *status = -1;
    return QUIBDISKLIB_NFC_CANNOT_CONNECT;
}

int NoDelete(NfcSession *, const char *)
{
    return QUIBDISKLIB_NFC_CANNOT_CONNECT;
}

int NoInfo(NfcSession *, const char *, const QuibDiskLibNfcDiskInfo *, int *status)
{
    *status = -1;
    return QUIBDISKLIB_NFC_CANNOT_CONNECT;
}

int NoTransfer(NfcSession *, const char *, const char *, int, uint32, QuibDiskLibNfcProgressFn,
               void *)
{
    return QUIBDISKLIB_NFC_CANNOT_CONNECT;
}

const char *NoText(NfcSession *)
{
    return "not connected";
}

void NoFree(NfcSession *, void *) {}

const QuibDiskLibNfcOps kDefault = {NoConnection, NoStatus,   NoDelete, NoInfo,
                                    NoTransfer,   NoTransfer, NoText,   NoFree};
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
