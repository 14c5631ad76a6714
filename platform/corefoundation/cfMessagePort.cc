#include "cfMessagePort.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "cfRuntime.h"
#include "cfSocket.h"
#include "locations.h"
#include "log.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

const uint32 kWantsReply = 0x1;
// Requests and replies larger than this end the connection.
const uint32 kMaxFrame = 64u << 20;
const size_t kRequestHeader = 12;  // msgid, flags, length
const size_t kReplyHeader = 4;     // length
// Reply bytes a connection's peer has not taken yet are held up to one largest reply frame;
// a peer that leaves more unread is dropped.
const size_t kMaxQueued = kMaxFrame + kReplyHeader;
// A thread's request frame buffer outgrown beyond this is given back after the request.
const size_t kKeptFrameCapacity = 64 << 10;

thread_local pid_t currentSender = 0;

void PutUInt32(std::string *out, uint32 v)
{
    for (int i = 3; i >= 0; i--) {
        out->push_back((char)(v >> (8 * i)));
    }
}

uint32 GetUInt32(const char *p)
{
    const uint8 *u = (const uint8 *)p;
    return ((uint32)u[0] << 24) | ((uint32)u[1] << 16) | ((uint32)u[2] << 8) | u[3];
}

// The peer's pid when it runs as this user, else 0.
pid_t SameUserPeer(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        return 0;
    }
    return cred.pid;
}

bool ValidName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Waits for the descriptor until the deadline; FALSE on time-out.
bool WaitFor(int fd, short events, double deadline)
{
    for (;;) {
        double left = deadline - Now();
        if (left <= 0) {
            return false;
        }
        struct pollfd p = {fd, events, 0};
        int ms = left > 86400.0 ? 86400000 : (int)(left * 1000) + 1;
        int n = poll(&p, 1, ms);
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return true;  // let the read or write report it
        }
    }
}

enum IOResult { kIODone, kIOTimeout, kIOClosed };

// The time-out counts from the first wait: a write the socket takes at once reads no clock.
IOResult WriteAll(int fd, const std::string &bytes, double timeout)
{
    double deadline = 0;
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (deadline == 0) {
                deadline = Now() + timeout;
            }
            if (!WaitFor(fd, POLLOUT, deadline)) {
                return kIOTimeout;
            }
        } else {
            return kIOClosed;
        }
    }
    return kIODone;
}

IOResult ReadAll(int fd, char *buf, size_t size, double deadline)
{
    for (size_t done = 0; done < size;) {
        ssize_t n = recv(fd, buf + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLIN, deadline)) {
                return kIOTimeout;
            }
        } else {
            return kIOClosed;
        }
    }
    return kIODone;
}

struct Connection;

}  // namespace

struct CFMessagePortObj : CFObject {
    CFMessagePortObj(bool remote, std::string n, int d)
        : CFObject(CFMessagePortGetTypeID()), isRemote(remote), name(std::move(n)), fd(d)
    {
    }
    ~CFMessagePortObj() override
    {
        CFMessagePortInvalidate(this);
        if (nameRef != NULL) {
            CFRelease(nameRef);
        }
    }

    const bool isRemote;
    const std::string name;
    std::string path;
    ino_t inode = 0;
    CFStringRef nameRef = NULL;
    std::mutex lock;
    std::mutex fdLock;  // held to close fd, or to shut it down from another thread
    int fd;             // -1 once closed
    bool valid = true;
    CFMessagePortCallBack callout = NULL;
    CFMessagePortContext context = {};
    CFSocketRef listener = NULL;
    CFRunLoopSourceRef source = NULL;
    std::vector<CFSocketRef> connections;
};

namespace {

struct Connection {
    CFMessagePortObj *port;  // retained
    pid_t pid;
    std::string pending;  // request bytes not handled yet
    std::string unsent;   // reply bytes, of which the peer has taken the first `taken`
    size_t taken = 0;
    bool ended = false;  // the peer sends no more requests
};

void ReleaseConnection(const void *info)
{
    Connection *c = (Connection *)info;
    CFRelease(c->port);
    delete c;
}

void DropConnection(CFMessagePortObj *port, CFSocketRef s)
{
    bool listed = false;
    {
        Guard g(port->lock);
        auto &list = port->connections;
        for (auto it = list.begin(); it != list.end() && !listed; ++it) {
            if (*it == s) {
                list.erase(it);
                listed = true;
            }
        }
    }
    CFSocketInvalidate(s);
    if (listed) {
        CFRelease(s);  // else invalidating the port released it
    }
}

// Writes what the socket takes of the queued replies without waiting, and asks for the write
// call-back while some are left; FALSE when the peer has gone.
bool SendQueued(CFSocketRef s, Connection *c)
{
    while (c->taken < c->unsent.size()) {
        ssize_t n = send(CFSocketGetNative(s), c->unsent.data() + c->taken,
                         c->unsent.size() - c->taken, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->taken += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            CFSocketEnableCallBacks(s, kCFSocketWriteCallBack);
            return true;
        } else {
            return false;
        }
    }
    std::string().swap(c->unsent);  // an idle connection keeps no buffer
    c->taken = 0;
    return true;
}

// Queues a reply frame of the bytes behind those the peer has not taken; FALSE when that would
// hold more than the limit.
bool Queue(Connection *c, const char *bytes, size_t length)
{
    if (c->unsent.size() - c->taken + kReplyHeader + length > kMaxQueued) {
        return false;
    }
    if (c->taken > c->unsent.size() / 2) {
        c->unsent.erase(0, c->taken);  // moves no more bytes than were taken meanwhile
        c->taken = 0;
    }
    PutUInt32(&c->unsent, (uint32)length);
    c->unsent.append(bytes, length);
    return true;
}

// Hands every complete request to the callout and queues the replies asked for; FALSE when
// the connection must end.
bool HandleRequests(CFMessagePortObj *port, Connection *c, CFSocketRef s)
{
    while (c->pending.size() >= kRequestHeader) {
        SInt32 msgid = (SInt32)GetUInt32(c->pending.data());
        uint32 flags = GetUInt32(c->pending.data() + 4);
        uint32 length = GetUInt32(c->pending.data() + 8);
        if (length > kMaxFrame) {
            Warning("CFMessagePort: %s: request of %u bytes refused\n", port->name.c_str(), length);
            return false;
        }
        if (c->pending.size() < kRequestHeader + length) {
            return true;
        }
        CFDataRef data =
            CFDataCreate(NULL, (const uint8 *)c->pending.data() + kRequestHeader, length);
        c->pending.erase(0, kRequestHeader + length);
        currentSender = c->pid;
        CFDataRef reply =
            port->callout != NULL ? port->callout(port, msgid, data, port->context.info) : NULL;
        currentSender = 0;
        CFRelease(data);
        size_t replyLength = reply != NULL ? (size_t)CFDataGetLength(reply) : 0;
        bool queued = true;
        if ((flags & kWantsReply) != 0 && replyLength <= kMaxFrame) {
            // The loop never waits for a peer to read: one that leaves too much unread is cut
            // off.
            queued = Queue(c, reply != NULL ? (const char *)CFDataGetBytePtr(reply) : "",
                           replyLength);
        }
        if (reply != NULL) {
            CFRelease(reply);
        }
        if ((flags & kWantsReply) == 0) {
            continue;
        }
        if (replyLength > kMaxFrame) {
            Warning("CFMessagePort: %s: reply of %zu bytes refused\n", port->name.c_str(),
                    replyLength);
            return false;  // the peer would refuse it
        }
        if (!queued) {
            Warning("CFMessagePort: %s: process %d does not read its replies; dropped\n",
                    port->name.c_str(), (int)c->pid);
            return false;
        }
        if (!SendQueued(s, c)) {
            return false;
        }
    }
    return true;
}

void ConnectionEvent(CFSocketRef s, CFSocketCallBackType type, CFDataRef, const void *, void *info)
{
    Connection *c = (Connection *)info;
    CFMessagePortObj *port = c->port;
    bool keep = true;
    CFRetain(port);
    if (type == kCFSocketWriteCallBack) {
        keep = SendQueued(s, c) && !(c->ended && c->unsent.empty());
    } else {
        char buf[65536];
        ssize_t n = recv(CFSocketGetNative(s), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c->pending.append(buf, n);
            keep = HandleRequests(port, c, s);
        } else if (n == 0 && !c->unsent.empty()) {
            // A peer that has sent its last request still gets the replies it asked for.
            c->ended = true;
            CFSocketDisableCallBacks(s, kCFSocketReadCallBack);
        } else {
            keep = n < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }
    if (!keep) {
        DropConnection(port, s);
    }
    CFRelease(port);
}

void ListenerReadable(CFSocketRef, CFSocketCallBackType, CFDataRef, const void *, void *info)
{
    CFMessagePortObj *port = (CFMessagePortObj *)info;
    int fd = accept4(port->fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    pid_t pid = SameUserPeer(fd);
    if (pid == 0) {
        Warning("CFMessagePort: %s: connection from another user refused\n", port->name.c_str());
        close(fd);
        return;
    }
    CFRetain(port);
    Connection *c = new Connection{port, pid, {}, {}, 0, false};
    CFSocketContext ctx = {0, c, NULL, ReleaseConnection, NULL};
    CFSocketRef s = CFSocketCreateWithNative(
        NULL, fd, kCFSocketReadCallBack | kCFSocketWriteCallBack, ConnectionEvent, &ctx);
    CFSocketDisableCallBacks(s, kCFSocketWriteCallBack);  // until a reply waits
    CFRunLoopSourceRef src = CFSocketCreateRunLoopSource(NULL, s, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopCommonModes);
    CFRelease(src);
    Guard g(port->lock);
    port->connections.push_back(s);
}

// Binds the socket file, replacing one that nothing listens on; -1 when a live port has it.
int Bind(const struct sockaddr_un &addr, const std::string &path, ino_t *inode)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (bind(fd, (const struct sockaddr *)&addr, sizeof addr) == 0 && listen(fd, 64) == 0) {
        struct stat st;
        *inode = stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
        return fd;
    }
    int err = errno;
    close(fd);
    errno = err;
    return -1;
}

int Listen(const std::string &path, ino_t *inode)
{
    struct sockaddr_un addr;
    if (!CFMessagePort_SocketAddress(path.c_str(), &addr)) {
        return -1;
    }
    int fd = Bind(addr, path, inode);
    struct stat st;
    if (fd >= 0 || errno != EADDRINUSE || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return fd;
    }
    // A socket left by a process that ended is replaced under the folder's lock, so that of
    // two processes replacing it at once one finds the other's live port.
    const std::string folder = path.substr(0, path.find_last_of('/'));
    int dir = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    while (flock(dir, LOCK_EX) != 0 && errno == EINTR) {
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && connect(probe, (struct sockaddr *)&addr, sizeof addr) == 0;
    bool refused = !live && errno == ECONNREFUSED;
    if (probe >= 0) {
        close(probe);
    }
    if (refused) {  // a live port keeps its name
        unlink(path.c_str());
        fd = Bind(addr, path, inode);
    }
    close(dir);  // and with it the lock
    return fd;
}

std::string PortPath(CFStringRef name)
{
    const std::string &text = CFRuntime_StringUTF8(name);
    char *folder = ValidName(text) ? CFMessagePort_Folder() : NULL;
    if (folder == NULL) {
        return "";
    }
    std::string path = std::string(folder) + "/" + text;
    free(folder);
    return path;
}

// Under fdLock, so that a cancel never shuts down a number that was reused meanwhile.
void CloseDescriptor(CFMessagePortObj *port)
{
    Guard g(port->fdLock);
    close(port->fd);
    port->fd = -1;
}

// Called with the port's lock held.
void EndRemote(CFMessagePortObj *port)
{
    port->valid = false;
    CloseDescriptor(port);
}

CFMessagePortObj *AsPort(CFMessagePortRef p)
{
    return CFRuntime_As<CFMessagePortObj>(p, CFMessagePortGetTypeID());
}

}  // namespace

bool CFMessagePort_SocketAddress(const char *path, struct sockaddr_un *addr)
{
    size_t length = strlen(path);
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (length >= sizeof addr->sun_path) {
        return false;
    }
    memcpy(addr->sun_path, path, length + 1);
    return true;
}

char *CFMessagePort_Folder(void)
{
    return Location_UserScope(TRUE);
}

char *CFMessagePort_ExistingFolder(void)
{
    return Location_UserScope(FALSE);
}

CFTypeID CFMessagePortGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFMessagePort");
    return id;
}

CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef, CFStringRef name,
                                          CFMessagePortCallBack callout,
                                          CFMessagePortContext *context, Boolean *shouldFreeInfo)
{
    if (shouldFreeInfo != NULL) {
        *shouldFreeInfo = TRUE;
    }
    std::string path = PortPath(name);
    ino_t inode = 0;
    int fd = path.empty() ? -1 : Listen(path, &inode);
    if (fd < 0) {
        return NULL;
    }
    CFMessagePortObj *port = new CFMessagePortObj(false, CFRuntime_StringUTF8(name), fd);
    port->path = path;
    port->inode = inode;
    port->callout = callout;
    if (context != NULL) {
        port->context = *context;
        if (context->retain != NULL) {
            port->context.info = const_cast<void *>(context->retain(context->info));
        }
    }
    if (shouldFreeInfo != NULL) {
        *shouldFreeInfo = FALSE;
    }
    return port;
}

CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef, CFStringRef name)
{
    std::string path = PortPath(name);
    struct sockaddr_un addr;
    if (path.empty() || !CFMessagePort_SocketAddress(path.c_str(), &addr)) {
        return NULL;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return NULL;
    }
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || SameUserPeer(fd) == 0) {
        close(fd);
        return NULL;
    }
    return new CFMessagePortObj(true, CFRuntime_StringUTF8(name), fd);
}

SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data,
                                CFTimeInterval sendTimeout, CFTimeInterval rcvTimeout,
                                CFRunLoopMode replyMode, CFDataRef *returnData)
{
    CFMessagePortObj *port = AsPort(remote);
    if (returnData != NULL) {
        *returnData = NULL;
    }
    if (port == NULL || !port->isRemote) {
        return kCFMessagePortIsInvalid;
    }
    Guard g(port->lock);
    if (!port->valid) {
        return kCFMessagePortIsInvalid;
    }
    bool wantsReply = replyMode != NULL;
    uint32 length = data != NULL ? (uint32)CFDataGetLength(data) : 0;
    if (length > kMaxFrame) {
        return kCFMessagePortTransportError;
    }
    // The thread's frame buffer is kept for its next request unless a large one grew it.
    thread_local std::string frame;
    frame.clear();
    PutUInt32(&frame, (uint32)msgid);
    PutUInt32(&frame, wantsReply ? kWantsReply : 0);
    PutUInt32(&frame, length);
    if (length > 0) {
        frame.append((const char *)CFDataGetBytePtr(data), length);
    }
    // After a failure the stream is out of step (a late reply would answer the next
    // request), so the port is done.
    IOResult sent = WriteAll(port->fd, frame, sendTimeout);
    if (frame.capacity() > kKeptFrameCapacity) {
        std::string().swap(frame);
    }
    if (sent != kIODone) {
        EndRemote(port);
        return sent == kIOTimeout ? kCFMessagePortSendTimeout : kCFMessagePortBecameInvalidError;
    }
    if (!wantsReply) {
        return kCFMessagePortSuccess;
    }
    double deadline = Now() + rcvTimeout;
    char header[4];
    IOResult got = ReadAll(port->fd, header, sizeof header, deadline);
    uint32 replyLength = got == kIODone ? GetUInt32(header) : 0;
    if (got == kIODone && replyLength > kMaxFrame) {
        got = kIOClosed;  // refused before anything is made for it
    }
    std::string reply;
    if (got == kIODone) {
        reply.resize(replyLength);
        got = ReadAll(port->fd, reply.data(), replyLength, deadline);
    }
    if (got != kIODone) {
        EndRemote(port);
        return got == kIOTimeout ? kCFMessagePortReceiveTimeout : kCFMessagePortBecameInvalidError;
    }
    if (returnData != NULL && replyLength > 0) {
        *returnData = CFDataCreate(NULL, (const uint8 *)reply.data(), replyLength);
    }
    return kCFMessagePortSuccess;
}

CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef, CFMessagePortRef local,
                                                    CFIndex order)
{
    CFMessagePortObj *port = AsPort(local);
    if (port == NULL || port->isRemote) {
        return NULL;
    }
    Guard g(port->lock);
    if (!port->valid) {
        return NULL;
    }
    if (port->listener == NULL) {
        // The listener holds the port only through its info: the port invalidates it first.
        CFSocketContext ctx = {0, port, NULL, NULL, NULL};
        port->listener =
            CFSocketCreateWithNative(NULL, port->fd, kCFSocketReadCallBack, ListenerReadable, &ctx);
    }
    if (port->source == NULL) {
        port->source = CFSocketCreateRunLoopSource(NULL, port->listener, order);
    }
    return (CFRunLoopSourceRef)CFRetain(port->source);
}

Boolean CFMessagePortIsRemote(CFMessagePortRef port)
{
    return AsPort(port) != NULL && AsPort(port)->isRemote;
}

CFStringRef CFMessagePortGetName(CFMessagePortRef p)
{
    CFMessagePortObj *port = AsPort(p);
    Guard g(port->lock);
    if (port->nameRef == NULL) {
        port->nameRef = CFRuntime_CreateString(port->name);
    }
    return port->nameRef;
}

void CFMessagePortInvalidate(CFMessagePortRef p)
{
    CFMessagePortObj *port = AsPort(p);
    std::vector<CFSocketRef> connections;
    CFSocketRef listener = NULL;
    CFRunLoopSourceRef source = NULL;
    {
        Guard g(port->lock);
        if (!port->valid) {
            return;
        }
        port->valid = false;
        connections.swap(port->connections);
        std::swap(listener, port->listener);
        std::swap(source, port->source);
    }
    if (!port->isRemote) {
        // Only our own socket file: a later port of the same name may have replaced it.
        struct stat st;
        if (stat(port->path.c_str(), &st) == 0 && st.st_ino == port->inode) {
            unlink(port->path.c_str());
        }
    }
    if (source != NULL) {
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
    if (listener != NULL) {
        CFSocketInvalidate(listener);  // closes the descriptor
        CFRelease(listener);
    } else {
        CloseDescriptor(port);
    }
    for (CFSocketRef s : connections) {
        CFSocketInvalidate(s);
        CFRelease(s);
    }
    if (port->context.release != NULL) {
        port->context.release(port->context.info);
        port->context.release = NULL;
    }
}

void CFMessagePort_Cancel(CFMessagePortRef remote)
{
    CFMessagePortObj *port = AsPort(remote);
    if (port == NULL || !port->isRemote) {
        return;
    }
    Guard g(port->fdLock);
    if (port->fd >= 0) {
        shutdown(port->fd, SHUT_RDWR);
    }
}

Boolean CFMessagePortIsValid(CFMessagePortRef p)
{
    CFMessagePortObj *port = AsPort(p);
    Guard g(port->lock);
    return port->valid;
}

pid_t CFMessagePort_SenderPID(void)
{
    return currentSender;
}
