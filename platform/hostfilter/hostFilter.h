// The control device of the host network filter driver, which filters the host's own traffic
// and logs what it drops. Requests carry a caller-laid-out block.
//
// Linux has no such driver: production opens nothing here. An in-process stand-in device
// can be opened instead; it records each request with its block and can refuse them.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

#define HOST_FILTER_BLOCK_SIZE 16

// ioctl's contract: 0, or -1 with errno. Requests on the stand-in's descriptor go to it.
int HostFilter_Control(int fd, unsigned long request, void *block);

struct HostFilterRequest {
    unsigned long request;
    uint8 block[HOST_FILTER_BLOCK_SIZE];
};

// Opens the stand-in device (one at a time) and forgets earlier requests; its descriptor,
// or -1 with errno. Closed with HostFilterStandIn_Close.
int HostFilterStandIn_Open(void);
void HostFilterStandIn_Close(void);
// Later requests fail with error (0: they succeed). Refused requests are recorded too.
void HostFilterStandIn_Refuse(int error);
size_t HostFilterStandIn_RequestCount(void);
// Request i in arrival order; FALSE when there is none.
Bool HostFilterStandIn_GetRequest(size_t i, HostFilterRequest *request);
