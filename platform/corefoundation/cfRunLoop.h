// Per-thread run loops with modes and signalled sources. A thread's run loop runs only
// inside CFRunLoopRunInMode on that thread; sources may be signalled from any thread.
#pragma once

#include "cfBase.h"

typedef struct CFRunLoopObj *CFRunLoopRef;
typedef struct CFRunLoopSourceObj *CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;

// The default mode, and the set of common modes (which holds the default mode).
extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

typedef int32 CFRunLoopRunResult;
enum {
    kCFRunLoopRunFinished = 1,  // the mode has no sources
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

// A source signalled by its owner; the run loop calls perform(info) on its own thread.
typedef struct {
    CFIndex version;  // 0
    void *info;
    const void *(*retain)(const void *info);
    void (*release)(const void *info);
    CFStringRef (*copyDescription)(const void *info);
    Boolean (*equal)(const void *info1, const void *info2);
    unsigned long (*hash)(const void *info);
    void (*schedule)(void *info, CFRunLoopRef rl, CFRunLoopMode mode);
    void (*cancel)(void *info, CFRunLoopRef rl, CFRunLoopMode mode);
    void (*perform)(void *info);
} CFRunLoopSourceContext;

CFTypeID CFRunLoopGetTypeID(void);
// The calling thread's run loop (not retained for the caller).
CFRunLoopRef CFRunLoopGetCurrent(void);
// Runs the calling thread's loop in the mode until it is stopped, the time is up, or (with
// returnAfterSourceHandled) one source was handled.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
// Makes the innermost running CFRunLoopRunInMode of the loop return.
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);

CFTypeID CFRunLoopSourceGetTypeID(void);
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef alloc, CFIndex order,
                                         CFRunLoopSourceContext *context);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Marks the source ready and wakes the loops it is in; each calls perform once on its next
// pass in a mode that holds the source.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
// Removes the source from every loop; it never fires again.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);
