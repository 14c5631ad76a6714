// The model of asynchronous I/O Kit notifications: a notification message names the callout
// and its reference, and dispatching the message calls them.
#pragma once

#include "mach.h"

typedef void (*IOAsyncCallout)(void *refcon, mach_msg_header_t *msg);

typedef struct {
    mach_msg_header_t header;
    IOAsyncCallout callout;
    void *refcon;
} IOAsyncMessage;

// Calls the callout that msg names; messages of another size are ignored.
void IODispatchCalloutFromMessage(void *unused, mach_msg_header_t *msg, void *reference);

// Queues a notification for callout(refcon) on port, as the device code's sources do.
kern_return_t IOAsyncMessage_Send(mach_port_t port, IOAsyncCallout callout, void *refcon);
