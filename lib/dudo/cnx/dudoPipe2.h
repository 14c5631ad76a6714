// The completion-style pipe over a token pipe and an event loop: waiting for a send or receive
// completion registers the caller's function with the poll on the pipe's write or read
// descriptor, and the registration is dropped as soon as the completion is seen.
#pragma once

#include "dudotypes.h"

struct DudoPipe2Adapter {
    IDudoPipe2 iface;
    IDudoPipe *pipe;  // one reference held
    IDudoPoll *poll;  // one reference held
    uint8 unsent;     // tokens written and no send started since
    DudoPollFn sendFn;
    void *sendData;
    DudoPollFn recvFn;
    void *recvData;
    int32 refCount;
};

// The adapter with no reference yet (the creator takes the first); NULL when memory fails.
IDudoPipe2 *DudoPipe2_CreateFromPipe(IDudoPipe *pipe, IDudoPoll *poll);
