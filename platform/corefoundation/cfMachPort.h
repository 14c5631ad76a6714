// Mach ports as run-loop sources. A port's object and its source are shared per port name;
// a message queued on the port signals the source, and the run loop that holds it receives
// every waiting message on its own thread and hands each to the object's callout. The
// source keeps its object alive; both are released with CFRelease.
#pragma once

#include "cfBase.h"
#include "cfRunLoop.h"
#include "mach.h"

typedef struct CFMachPortObj *CFMachPortRef;

// msg is the received message with its trailer, size its msgh_size.
typedef void (*CFMachPortCallBack)(CFMachPortRef port, void *msg, CFIndex size, void *info);

typedef struct {
    CFIndex version;  // 0
    void *info;
    const void *(*retain)(const void *info);
    void (*release)(const void *info);
    CFStringRef (*copyDescription)(const void *info);
} CFMachPortContext;

CFTypeID CFMachPortGetTypeID(void);
// The object of a port holding a receive right: the existing one (with another reference,
// keeping its own callout and info) or a new one. NULL when the name is not such a port.
// *shouldFreeInfo (when given) tells whether context's info was left to the caller.
CFMachPortRef CFMachPortCreateWithPort(CFAllocatorRef allocator, mach_port_t portNum,
                                       CFMachPortCallBack callout, CFMachPortContext *context,
                                       Boolean *shouldFreeInfo);
mach_port_t CFMachPortGetPort(CFMachPortRef port);
// The port's source: the existing one (with another reference) or a new one.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order);
