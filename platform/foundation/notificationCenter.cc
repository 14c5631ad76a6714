/*
 * Passes named notifications to observers in this process and to the user's other processes, using
 * one datagram socket file per process in a shared folder. A post runs the local observers first,
 * then sends a binary property list to the other inboxes found there. An incoming datagram goes
 * from the run loop through Readable and deliverDatagram to the local observers and is not sent
 * on, so it cannot circulate. The first addObserver opens the inbox; a process that only posts has
 * none. lock_ guards the observer list and the inbox, and is released before observers run.
 */
#include "notificationCenter.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "cfCollections.h"
#include "cfMessagePort.h"
#include "cfPropertyList.h"
#include "cfRuntime.h"
#include "log.h"

namespace foundation {

namespace {

// Shared by both directions: openInboxLocked names the socket file with it, and sendToOthers takes
// only files that start with it as inboxes.
const char kInboxPrefix[] = "notify.";
// Size of the receive buffer. A longer datagram, say 9000 bytes, arrives cut short and is dropped
// by Readable.
const size_t kMaxDatagram = 8192;

// The folder as a string, empty when there is none. Opening an inbox may create it; posting only
// looks, as a missing folder means nobody is listening.
std::string Folder(bool create)
{
    char *folder = create ? CFMessagePort_Folder() : CFMessagePort_ExistingFolder();
    std::string path = folder != NULL ? folder : "";
    free(folder);
    return path;
}

// {"name", "object"} as a binary property list.
CFDataRef EncodeNotification(const std::string &name, const std::string &object)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef n = CFRuntime_CreateString(name);
    CFStringRef o = CFRuntime_CreateString(object);
    CFDictionarySetValue(d, CFSTR("name"), n);
    CFDictionarySetValue(d, CFSTR("object"), o);
    // The dictionary retains its keys and values, so the local references can go at once.
    CFRelease(n);
    CFRelease(o);
    CFDataRef data = CFPropertyListCreateData(NULL, d, kCFPropertyListBinaryFormat_v1_0, 0, NULL);
    CFRelease(d);
    return data;
}

bool StringValue(CFDictionaryRef d, const char *key, std::string *out)
{
    CFStringRef k = CFRuntime_CreateString(key);
    CFTypeRef v = CFDictionaryGetValue(d, k);
    CFRelease(k);
    // A missing key and a value of another type are refused alike, leaving *out untouched. The
    // value is borrowed from the dictionary, so its text is copied out while the caller still
    // holds the property list.
    if (v == NULL || CFGetTypeID(v) != CFStringGetTypeID()) {
        return false;
    }
    *out = CFRuntime_StringUTF8((CFStringRef)v);
    return true;
}

}  // namespace

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    static DistributedNotificationCenter center;
    return center;
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    // Removing the file at exit spares other processes a dead inbox. After a crash it stays behind
    // until a sender is refused or a process with the same pid opens its own.
    if (!inboxPath_.empty()) {
        unlink(inboxPath_.c_str());
    }
}

void DistributedNotificationCenter::closeInbox()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (inbox_ != nullptr) {
        // Invalidated before it is released, so that the run loop stops calling Readable for it.
        // Observers stay registered and still get local posts; the next addObserver opens a new
        // inbox.
        CFSocketInvalidate(inbox_);
        CFRelease(inbox_);
        inbox_ = nullptr;
    }
    if (!inboxPath_.empty()) {
        unlink(inboxPath_.c_str());
        inboxPath_.clear();
    }
}

int DistributedNotificationCenter::addObserver(Observer observer, const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A failed open does not stop the registration: the observer still hears posts of this
    // process, and the next addObserver tries again.
    if (inbox_ == nullptr) {
        openInboxLocked();
    }
    // An empty name subscribes to every notification. The entry stores the token's current value,
    // and the return below hands out that same value before stepping it.
    observers_.push_back({nextToken_, name, std::move(observer)});
    return nextToken_++;
}

void DistributedNotificationCenter::removeObserver(int token)
{
    std::lock_guard<std::mutex> guard(lock_);
    // An unknown token removes nothing. A delivery that has already copied its observers may still
    // call this one after the removal.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [token](const Entry &e) { return e.token == token; }),
                     observers_.end());
}

void DistributedNotificationCenter::postNotificationName(const std::string &name,
                                                         const std::string &object,
                                                         const void *userInfo,
                                                         bool deliverImmediately)
{
    (void)userInfo;
    (void)deliverImmediately;
    // Local observers run on the calling thread and finish before anything is sent. Only the name
    // and object travel; userInfo reaches neither side.
    deliverLocally(name, object);
    sendToOthers(name, object);
}

void DistributedNotificationCenter::deliverLocally(const std::string &name,
                                                   const std::string &object)
{
    std::vector<Observer> matching;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Entry &e : observers_) {
            if (e.name.empty() || e.name == name) {
                // Copies are taken, so a change to observers_ during delivery cannot disturb the
                // loop below. lock_ is not recursive: an observer that posts or removes while it
                // was held would deadlock.
                matching.push_back(e.observer);
            }
        }
    }
    // Outside the lock: an observer may post or remove observers itself.
    for (const Observer &observer : matching) {
        observer(name, object);
    }
}

// A socket file whose process is gone (the connect is refused) is replaced; a live one of
// the same name cannot exist, as the name holds this process's pid.
void DistributedNotificationCenter::openInboxLocked()
{
    // The caller holds lock_. On each early return inbox_ stays null and inboxPath_ empty, which
    // is the state of no inbox.
    std::string folder = Folder(true);
    sockaddr_un addr;
    std::string path = folder + "/" + kInboxPrefix + std::to_string(getpid());
    if (folder.empty() || !CFMessagePort_SocketAddress(path.c_str(), &addr)) {
        Warning("Notifications: no inbox in the user's run folder\n");
        return;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    // SO_PASSCRED makes the kernel attach the sender's pid and uid to each datagram. It is set
    // before bind, so no datagram can arrive without the credentials that Readable requires.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    unlink(path.c_str());
    if (bind(fd, (sockaddr *)&addr, sizeof addr) != 0) {
        Warning("Notifications: cannot bind %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return;
    }
    // The context carries a plain pointer with no retain callback, so the center must outlive the
    // socket.
    CFSocketContext ctx = {0, this, NULL, NULL, NULL};
    inbox_ = CFSocketCreateWithNative(NULL, fd, kCFSocketReadCallBack, Readable, &ctx);
    inboxPath_ = path;
    // The main run loop is preferred, so that observers hear other processes on the main thread;
    // without one, the loop of the thread that added the observer is used.
    CFRunLoopRef loop = CFRunLoopGetMain() != NULL ? CFRunLoopGetMain() : CFRunLoopGetCurrent();
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, inbox_, 0);
    CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
    CFRelease(source);
}

void DistributedNotificationCenter::sendToOthers(const std::string &name, const std::string &object)
{
    std::string folder = Folder(false);
    DIR *dir = folder.empty() ? NULL : opendir(folder.c_str());
    if (dir == NULL) {
        return;
    }
    CFDataRef data = EncodeNotification(name, object);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string own = std::string(kInboxPrefix) + std::to_string(getpid());
    while (data != NULL && fd >= 0) {
        dirent *e = readdir(dir);
        if (e == NULL) {
            break;
        }
        // The own inbox is skipped because deliverLocally has already served this process; sending
        // there would deliver each post twice.
        if (strncmp(e->d_name, kInboxPrefix, strlen(kInboxPrefix)) != 0 || own == e->d_name) {
            continue;
        }
        sockaddr_un addr;
        std::string path = folder + "/" + e->d_name;
        if (!CFMessagePort_SocketAddress(path.c_str(), &addr)) {
            continue;
        }
        // MSG_DONTWAIT keeps a slow receiver from blocking the poster. When its queue is full,
        // that process misses this notification, which is logged, and the loop goes on to the next
        // inbox.
        if (sendto(fd, CFDataGetBytePtr(data), CFDataGetLength(data), MSG_DONTWAIT,
                   (sockaddr *)&addr, sizeof addr) < 0) {
            if (errno == ECONNREFUSED) {
                unlink(path.c_str());  // its process ended without removing it
            } else {
                Log("Notifications: %s not sent to %s: %s\n", name.c_str(), e->d_name,
                    strerror(errno));
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    if (data != NULL) {
        CFRelease(data);
    }
    closedir(dir);
}

void DistributedNotificationCenter::Readable(CFSocketRef s, CFSocketCallBackType, CFDataRef,
                                             const void *, void *info)
{
    auto *center = static_cast<DistributedNotificationCenter *>(info);
    int fd = CFSocketGetNative(s);
    // One callback may stand for several queued datagrams, so the loop reads until recvmsg fails,
    // normally because the queue is empty.
    for (;;) {
        char buf[kMaxDatagram];
        char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov = {buf, sizeof buf};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            return;
        }
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        ucred cred = {};
        if (c != NULL && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            memcpy(&cred, CMSG_DATA(c), sizeof cred);
        }
        // Only whole datagrams from the same user pass. The missing header is tested by itself
        // because a zeroed cred has uid 0, which would match in a process running as root.
        if (c == NULL || cred.uid != geteuid() || (msg.msg_flags & MSG_TRUNC) != 0) {
            Warning("Notifications: dropped a datagram from pid %d, uid %u\n", (int)cred.pid,
                    (unsigned)cred.uid);
            continue;
        }
        center->deliverDatagram(buf, (size_t)n);
    }
}

bool DistributedNotificationCenter::deliverDatagram(const void *bytes, size_t length)
{
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes, (CFIndex)length);
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, data, 0, NULL, NULL);
    CFRelease(data);
    std::string name;
    std::string object;
    // Both keys must be present as strings: {"name": "a"} alone is refused, while empty strings
    // are accepted and further keys ignored. The texts are copied into name and object, so the
    // property list can be released before the observers run.
    bool ok = plist != NULL && CFGetTypeID(plist) == CFDictionaryGetTypeID() &&
              StringValue((CFDictionaryRef)plist, "name", &name) &&
              StringValue((CFDictionaryRef)plist, "object", &object);
    if (plist != NULL) {
        CFRelease(plist);
    }
    if (!ok) {
        Warning("Notifications: a datagram that is no notification was dropped\n");
        return false;
    }
    // Goes to local observers only. Calling postNotificationName here would make processes send
    // the same notification back and forth without end.
    deliverLocally(name, object);
    return true;
}

}  // namespace foundation
