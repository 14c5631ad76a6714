#include "ioDispatch.h"

#include <string.h>

void IODispatchCalloutFromMessage(void *unused, mach_msg_header_t *msg, void *reference)
{
    (void)unused;
    (void)reference;
    if (msg == NULL || msg->msgh_size != sizeof(IOAsyncMessage)) {
        return;
    }
    IOAsyncMessage *notification = (IOAsyncMessage *)msg;
    if (notification->callout != NULL) {
        notification->callout(notification->refcon, msg);
    }
}

kern_return_t IOAsyncMessage_Send(mach_port_t port, IOAsyncCallout callout, void *refcon)
{
    IOAsyncMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    msg.header.msgh_size = sizeof msg;
    msg.header.msgh_remote_port = port;
    msg.callout = callout;
    msg.refcon = refcon;
    return mach_msg(&msg.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof msg, 0, MACH_PORT_NULL,
                    0, MACH_PORT_NULL);
}
