// Named message ports between the processes of one user: Unix stream sockets in the user's
// folder of the run folder (mode 0700, the user id as its name). A local port listens under
// its name; its run-loop source accepts connections and hands each request to the callout
// on the thread of the loop that holds the source, which may answer with reply data. The loop
// never waits for a peer to read a reply: what the socket does not take at once is queued and
// sent as it drains, and a peer that leaves more than one largest frame unread is dropped.
// Requests and replies over 64 MiB end the connection. Only processes of the same user are
// taken, in both directions. A socket file that nothing listens on any more is replaced; a
// live port is never taken over.
#pragma once

#include <sys/types.h>

#include "cfBase.h"
#include "cfPropertyList.h"
#include "cfRunLoop.h"

typedef struct CFMessagePortObj *CFMessagePortRef;
typedef int32 SInt32;

enum {
    kCFMessagePortSuccess = 0,
    kCFMessagePortSendTimeout = -1,
    kCFMessagePortReceiveTimeout = -2,
    kCFMessagePortIsInvalid = -3,
    kCFMessagePortTransportError = -4,
    kCFMessagePortBecameInvalidError = -5,
};

// The reply (created for the caller, released by the port after sending) or NULL.
typedef CFDataRef (*CFMessagePortCallBack)(CFMessagePortRef local, SInt32 msgid, CFDataRef data,
                                           void *info);

typedef struct {
    CFIndex version;  // 0
    void *info;
    const void *(*retain)(const void *info);
    void (*release)(const void *info);
    CFStringRef (*copyDescription)(const void *info);
} CFMessagePortContext;

CFTypeID CFMessagePortGetTypeID(void);
// NULL when the name is not a plain file name, a live port has it, or the user's folder is
// unsafe (not a folder of this user's, or open to others). *shouldFreeInfo, when given,
// tells whether the context's info was left to the caller.
CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef alloc, CFStringRef name,
                                          CFMessagePortCallBack callout,
                                          CFMessagePortContext *context, Boolean *shouldFreeInfo);
// NULL when no process of this user listens under the name.
CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef alloc, CFStringRef name);
// Sends data (may be NULL) as request msgid. With a reply mode the call waits up to
// rcvTimeout for the reply, stored in *returnData (when given) for the caller to release;
// without one it returns once the request is sent.
SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data,
                                CFTimeInterval sendTimeout, CFTimeInterval rcvTimeout,
                                CFRunLoopMode replyMode, CFDataRef *returnData);
// The port's source (local ports only): the existing one with another reference, or new.
CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef alloc, CFMessagePortRef local,
                                                    CFIndex order);
Boolean CFMessagePortIsRemote(CFMessagePortRef port);
CFStringRef CFMessagePortGetName(CFMessagePortRef port);
// Stops listening (removing the socket file) or closes the connection. Open connections hold
// a local port: invalidate it before the last release.
void CFMessagePortInvalidate(CFMessagePortRef port);
Boolean CFMessagePortIsValid(CFMessagePortRef port);
// Any thread, without waiting for a request under way (remote ports only): ends the
// connection, so that the request under way and every later one fail with
// kCFMessagePortBecameInvalidError.
void CFMessagePort_Cancel(CFMessagePortRef remote);

// The pid of the process whose request the callout is handling on this thread, else 0. The
// kernel vouches for it: callers check that a sender's claims about itself match.
pid_t CFMessagePort_SenderPID(void);
// The address of a socket file; FALSE when the path is too long for one.
struct sockaddr_un;
bool CFMessagePort_SocketAddress(const char *path, struct sockaddr_un *addr);
// The user's folder of ports, their scope (Location_UserScope), created when missing; NULL
// when it is unsafe. Caller frees.
char *CFMessagePort_Folder(void);
// The same folder only when it exists already (nothing listens in a missing one).
char *CFMessagePort_ExistingFolder(void);
