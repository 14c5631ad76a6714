// A minimal model of the run loop and of Mach-port run-loop sources. Each thread has one run
// loop; running it receives the messages waiting on its sources' ports and hands each to the
// source's callout on that thread.
#pragma once

#include "mach.h"
#include "vm_basic_types.h"

typedef long CFIndex;
typedef double CFTimeInterval;
typedef const char *CFRunLoopMode;
typedef struct __CFRunLoop *CFRunLoopRef;
typedef struct __CFRunLoopSource *CFRunLoopSourceRef;
typedef struct __CFMachPort *CFMachPortRef;

extern const CFRunLoopMode kCFRunLoopDefaultMode;

// Results of CFRunLoopRunInMode.
enum {
    kCFRunLoopRunFinished = 1,  // the mode has no sources
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

typedef void (*CFMachPortCallBack)(CFMachPortRef port, void *msg, CFIndex size, void *info);

typedef struct {
    CFIndex version;
    void *info;
} CFMachPortContext;

CFRunLoopRef CFRunLoopGetCurrent(void);

// The object of a port holding its receive right: an existing one (with another reference)
// or a new one. NULL when the name is not a port.
CFMachPortRef CFMachPortCreateWithPort(mach_port_t port, CFMachPortCallBack callout,
                                       const CFMachPortContext *context);
mach_port_t CFMachPortGetPort(CFMachPortRef port);
void CFMachPortRelease(CFMachPortRef port);

// The port's source (one per port, with another reference on each call).
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFMachPortRef port, CFIndex order);
void CFRunLoopSourceRelease(CFRunLoopSourceRef source);

void CFRunLoopAddSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Bool CFRunLoopContainsSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);

// Runs the calling thread's run loop in mode for up to seconds (0: only what is waiting now);
// with returnAfterSourceHandled it returns after the first message handled.
int32 CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Bool returnAfterSourceHandled);
