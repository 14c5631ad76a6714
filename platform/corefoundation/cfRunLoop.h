// Per-thread run loops with modes, signalled sources, timers, observers and descriptor
// sockets (cfSocket.h). A thread's run loop runs only inside CFRunLoopRunInMode on that
// thread, nested runs included; objects may be added, removed, signalled and invalidated
// from any thread, which wakes the loop.
#pragma once

#include "cfBase.h"

typedef struct CFRunLoopObj *CFRunLoopRef;
typedef struct CFRunLoopSourceObj *CFRunLoopSourceRef;
typedef struct CFRunLoopTimerObj *CFRunLoopTimerRef;
typedef struct CFRunLoopObserverObj *CFRunLoopObserverRef;
typedef CFStringRef CFRunLoopMode;
typedef double CFAbsoluteTime;

// The default mode, and the set of common modes (which holds the default mode and every
// mode given to CFRunLoopAddCommonMode).
extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

typedef int32 CFRunLoopRunResult;
enum {
    kCFRunLoopRunFinished = 1,  // the mode has no sources and no timers
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

typedef CFOptionFlags CFRunLoopActivity;
enum {
    kCFRunLoopEntry = 1u << 0,
    kCFRunLoopBeforeTimers = 1u << 1,
    kCFRunLoopBeforeSources = 1u << 2,
    kCFRunLoopBeforeWaiting = 1u << 5,
    kCFRunLoopAfterWaiting = 1u << 6,
    kCFRunLoopExit = 1u << 7,
    kCFRunLoopAllActivities = 0x0FFFFFFFu,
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

// The context of timers and observers: info is retained at creation and released when the
// object is invalidated (or freed).
typedef struct {
    CFIndex version;  // 0
    void *info;
    const void *(*retain)(const void *info);
    void (*release)(const void *info);
    CFStringRef (*copyDescription)(const void *info);
} CFRunLoopTimerContext;
typedef CFRunLoopTimerContext CFRunLoopObserverContext;

typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void *info);
typedef void (*CFRunLoopObserverCallBack)(CFRunLoopObserverRef observer, CFRunLoopActivity activity,
                                          void *info);

// Seconds on the wall clock (the reference date does not matter here: only differences do),
// or on the test clock while one is installed.
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

// A test clock in place of the wall clock: while installed, CFAbsoluteTimeGetCurrent answers
// its time, which moves only when advanced, and timers fall due by it. The time limits of
// CFRunLoopRunInMode keep running on the real clock.
void CFTestClockInstall(CFAbsoluteTime start);
void CFTestClockRemove(void);
Boolean CFTestClockIsInstalled(void);
// Moves the test clock on by seconds. On the way it stops at each fire date of the calling
// thread's timers in mode and runs one pass of the loop in that mode there, so a repeating
// timer fires once per interval covered, timers made by the call-outs included.
void CFTestClockAdvance(CFRunLoopMode mode, CFTimeInterval seconds);

CFTypeID CFRunLoopGetTypeID(void);
// The calling thread's run loop (not retained for the caller).
CFRunLoopRef CFRunLoopGetCurrent(void);
// The run loop of the process's main thread, once that thread asked for its own; else NULL.
CFRunLoopRef CFRunLoopGetMain(void);
// Runs the calling thread's loop in the mode until it is stopped, the time is up, or (with
// returnAfterSourceHandled) a pass handled a source or a queued function (timers do not
// count). Due timers fire and observers are told on every pass.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
// Makes the innermost running CFRunLoopRunInMode of the loop return.
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
// Adds the mode to the loop's common modes: objects added in kCFRunLoopCommonModes run in it.
void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode);
// The mode of the innermost running CFRunLoopRunInMode (retained), or NULL when idle.
CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl);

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

// A timer first fires at fireDate; with an interval above 0 it repeats every interval
// (missed fire dates are skipped), else it is invalidated once it fired. A timer belongs to
// one run loop at a time, in any number of its modes.
CFTypeID CFRunLoopTimerGetTypeID(void);
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef alloc, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext *context);
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer);

// An observer is told of the activities it asked for, in every mode it was added to; one
// that does not repeat is invalidated after its first call.
CFTypeID CFRunLoopObserverGetTypeID(void);
CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef alloc, CFOptionFlags activities,
                                             Boolean repeats, CFIndex order,
                                             CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext *context);
void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopObserverInvalidate(CFRunLoopObserverRef observer);
Boolean CFRunLoopObserverIsValid(CFRunLoopObserverRef observer);

#ifdef __cplusplus
#include <functional>
// Queues fn to run once on the loop's thread, on its next pass in a mode the given mode
// holds, and wakes the loop. Safe from any thread.
void CFRunLoopPerformFunction(CFRunLoopRef rl, CFRunLoopMode mode, std::function<void()> fn);
#endif
