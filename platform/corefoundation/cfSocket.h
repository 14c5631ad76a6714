// Native descriptors as run-loop sources. There is one socket object per descriptor: a
// second CFSocketCreateWithNative of the same descriptor returns the existing object (with
// another reference, keeping its first call-out and context). The run loop that holds the
// socket's source watches the descriptor for the enabled call-back types and calls the
// call-out on its own thread; a type whose automatic re-enable flag is clear is disabled
// once it fired. Invalidation closes the descriptor only with kCFSocketCloseOnInvalidate.
#pragma once

#include "cfBase.h"
#include "cfRunLoop.h"

typedef struct CFSocketObj *CFSocketRef;
typedef int CFSocketNativeHandle;
typedef const struct CFDataObj *CFDataRef;

typedef CFOptionFlags CFSocketCallBackType;
enum {
    kCFSocketNoCallBack = 0,
    kCFSocketReadCallBack = 0x1,
    kCFSocketWriteCallBack = 0x8,
};

enum {
    kCFSocketAutomaticallyReenableReadCallBack = 0x1,
    kCFSocketAutomaticallyReenableWriteCallBack = 0x8,
    kCFSocketCloseOnInvalidate = 0x80,
};

typedef void (*CFSocketCallBack)(CFSocketRef s, CFSocketCallBackType type, CFDataRef address,
                                 const void *data, void *info);

typedef struct {
    CFIndex version;  // 0
    void *info;
    const void *(*retain)(const void *info);
    void (*release)(const void *info);
    CFStringRef (*copyDescription)(const void *info);
} CFSocketContext;

CFTypeID CFSocketGetTypeID(void);
// New sockets start with every type of callBackTypes enabled and the flags
// kCFSocketAutomaticallyReenableReadCallBack | kCFSocketCloseOnInvalidate.
CFSocketRef CFSocketCreateWithNative(CFAllocatorRef alloc, CFSocketNativeHandle sock,
                                     CFOptionFlags callBackTypes, CFSocketCallBack callout,
                                     const CFSocketContext *context);
void CFSocketGetContext(CFSocketRef s, CFSocketContext *context);
CFSocketNativeHandle CFSocketGetNative(CFSocketRef s);
void CFSocketEnableCallBacks(CFSocketRef s, CFOptionFlags callBackTypes);
void CFSocketDisableCallBacks(CFSocketRef s, CFOptionFlags callBackTypes);
CFOptionFlags CFSocketGetSocketFlags(CFSocketRef s);
void CFSocketSetSocketFlags(CFSocketRef s, CFOptionFlags flags);
// The socket's source: the existing one (with another reference) or a new one.
CFRunLoopSourceRef CFSocketCreateRunLoopSource(CFAllocatorRef alloc, CFSocketRef s, CFIndex order);
// Removes the socket from every loop and frees the descriptor for a new socket object; the
// context's info is released.
void CFSocketInvalidate(CFSocketRef s);
Boolean CFSocketIsValid(CFSocketRef s);
