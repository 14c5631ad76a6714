// The token pipe over a stream: a non-blocking descriptor or an SSL socket.
#pragma once

#include <stdint.h>

#include "dudotypes.h"

// A pipe with no reference yet (the creator takes the first), or NULL when memory, a buffer
// or the overlapped open fails; the caller then still owns the handle. handle is the
// descriptor, or with isSSL the SSLSock cast to intptr_t. The pipe closes it when destroyed.
IDudoPipe *DudoPipe_AllocOnStreams(intptr_t handle, Bool isSSL);
