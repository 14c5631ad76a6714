// Shared by the watch handlers and the request code of the interface.
#pragma once

#include <string.h>

#include "mksInterface.h"

// A change handler, registered as the DUDO callback function; the context's dispatcher calls
// it with the interface.
typedef void (*MKSIFHandler)(MKSInterface *iface, DudoUpdateInfo *updates);
// A completion handler of an asynchronous commit.
typedef void (*MKSIFCompletion)(MKSInterface *iface, void *cookie, DudoRet status);

void MKSIFForwardMsgEvent(MKSInterface *iface, DudoUpdateInfo *updates);
void MKSIFForwardDisplayTopologyChanged(MKSInterface *iface, DudoUpdateInfo *updates);
void MKSIFViewSetComplete(MKSInterface *iface, void *cookie, DudoRet status);

// buf := a followed by b, in a DUDO path buffer; FALSE (buf empty) when it does not fit.
static inline Bool MKSIFJoin(char *buf, const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    if (la + lb >= DUDO_PATH_BUF_SIZE) {
        buf[0] = '\0';
        return FALSE;
    }
    memcpy(buf, a, la);
    memcpy(buf + la, b, lb + 1);
    return TRUE;
}
