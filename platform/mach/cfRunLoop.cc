// Run loops hold Mach-port sources per mode; port objects and their sources are shared per
// port name and reference-counted under one lock.
#include "cfRunLoop.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define CF_RUN_LOOP_IDLE_US 1000

const CFRunLoopMode kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";

struct __CFMachPort {
    int refs;
    mach_port_t port;
    CFMachPortCallBack callout;
    void *info;
    __CFRunLoopSource *source;
};

struct __CFRunLoopSource {
    int refs;
    __CFMachPort *port;
    CFIndex order;
};

struct RunLoopEntry {
    std::string mode;
    CFRunLoopSourceRef source;
};

struct __CFRunLoop {
    std::mutex lock;
    std::vector<RunLoopEntry> entries;
    ~__CFRunLoop();
};

static std::mutex refLock;
static std::map<mach_port_t, __CFMachPort *> machPorts;

static void ReleasePortLocked(__CFMachPort *port)
{
    if (--port->refs == 0) {
        machPorts.erase(port->port);
        delete port;
    }
}

static void ReleaseSourceLocked(__CFRunLoopSource *source)
{
    if (--source->refs == 0) {
        source->port->source = NULL;
        ReleasePortLocked(source->port);
        delete source;
    }
}

static void RetainSource(CFRunLoopSourceRef source)
{
    std::lock_guard<std::mutex> guard(refLock);
    source->refs++;
}

__CFRunLoop::~__CFRunLoop()
{
    for (RunLoopEntry &entry : entries) {
        CFRunLoopSourceRelease(entry.source);
    }
}

CFRunLoopRef CFRunLoopGetCurrent(void)
{
    static thread_local std::unique_ptr<__CFRunLoop> current;
    if (current == nullptr) {
        current = std::make_unique<__CFRunLoop>();
    }
    return current.get();
}

CFMachPortRef CFMachPortCreateWithPort(mach_port_t port, CFMachPortCallBack callout,
                                       const CFMachPortContext *context)
{
    std::lock_guard<std::mutex> guard(refLock);
    auto it = machPorts.find(port);
    if (it != machPorts.end()) {
        it->second->refs++;
        return it->second;
    }
    mach_port_status_t status;
    mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
    if (mach_port_get_attributes(mach_task_self(), port, MACH_PORT_RECEIVE_STATUS,
                                 (mach_port_info_t)&status, &count) != KERN_SUCCESS) {
        return NULL;
    }
    __CFMachPort *object =
        new __CFMachPort{1, port, callout, context != NULL ? context->info : NULL, NULL};
    machPorts[port] = object;
    return object;
}

mach_port_t CFMachPortGetPort(CFMachPortRef port)
{
    return port->port;
}

void CFMachPortRelease(CFMachPortRef port)
{
    std::lock_guard<std::mutex> guard(refLock);
    ReleasePortLocked(port);
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFMachPortRef port, CFIndex order)
{
    std::lock_guard<std::mutex> guard(refLock);
    if (port->source != NULL) {
        port->source->refs++;
        return port->source;
    }
    port->refs++;
    port->source = new __CFRunLoopSource{1, port, order};
    return port->source;
}

void CFRunLoopSourceRelease(CFRunLoopSourceRef source)
{
    std::lock_guard<std::mutex> guard(refLock);
    ReleaseSourceLocked(source);
}

void CFRunLoopAddSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    if (CFRunLoopContainsSource(runLoop, source, mode)) {
        return;
    }
    RetainSource(source);
    std::lock_guard<std::mutex> guard(runLoop->lock);
    runLoop->entries.push_back({mode, source});
}

void CFRunLoopRemoveSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    Bool found = FALSE;
    {
        std::lock_guard<std::mutex> guard(runLoop->lock);
        for (auto it = runLoop->entries.begin(); it != runLoop->entries.end(); ++it) {
            if (it->source == source && it->mode == mode) {
                runLoop->entries.erase(it);
                found = TRUE;
                break;
            }
        }
    }
    if (found) {
        CFRunLoopSourceRelease(source);
    }
}

Bool CFRunLoopContainsSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    std::lock_guard<std::mutex> guard(runLoop->lock);
    for (const RunLoopEntry &entry : runLoop->entries) {
        if (entry.source == source && entry.mode == mode) {
            return TRUE;
        }
    }
    return FALSE;
}

// Receives a message waiting on port, whatever its size; FALSE when none waits.
static Bool ReceiveWaiting(mach_port_t port, std::vector<uint8_t> *buffer)
{
    buffer->resize(sizeof(mach_msg_header_t));
    for (;;) {
        mach_msg_header_t *msg = (mach_msg_header_t *)buffer->data();
        mach_msg_return_t result =
            mach_msg(msg, MACH_RCV_MSG | MACH_RCV_LARGE | MACH_RCV_TIMEOUT, 0,
                     (mach_msg_size_t)buffer->size(), port, 0, MACH_PORT_NULL);
        if (result != MACH_RCV_TOO_LARGE) {
            return result == MACH_MSG_SUCCESS;
        }
        buffer->resize(msg->msgh_size);
    }
}

// The sources of mode, each with a reference for the caller.
static std::vector<CFRunLoopSourceRef> SourcesOf(CFRunLoopRef runLoop, CFRunLoopMode mode)
{
    std::vector<CFRunLoopSourceRef> sources;
    std::lock_guard<std::mutex> guard(runLoop->lock);
    for (const RunLoopEntry &entry : runLoop->entries) {
        if (entry.mode == mode) {
            RetainSource(entry.source);
            sources.push_back(entry.source);
        }
    }
    return sources;
}

// Hands each waiting message of the sources to its callout; the count handled.
static int ServiceSources(const std::vector<CFRunLoopSourceRef> &sources, Bool justOne)
{
    int handled = 0;
    std::vector<uint8_t> buffer;
    for (CFRunLoopSourceRef source : sources) {
        if (justOne && handled > 0) {
            break;
        }
        __CFMachPort *port = source->port;
        if (ReceiveWaiting(port->port, &buffer)) {
            mach_msg_header_t *msg = (mach_msg_header_t *)buffer.data();
            port->callout(port, msg, msg->msgh_size, port->info);
            handled++;
        }
    }
    return handled;
}

int32 CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Bool returnAfterSourceHandled)
{
    CFRunLoopRef runLoop = CFRunLoopGetCurrent();
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds((long long)(seconds * 1e6));
    for (;;) {
        std::vector<CFRunLoopSourceRef> sources = SourcesOf(runLoop, mode);
        if (sources.empty()) {
            return kCFRunLoopRunFinished;
        }
        int handled = ServiceSources(sources, returnAfterSourceHandled);
        for (CFRunLoopSourceRef source : sources) {
            CFRunLoopSourceRelease(source);
        }
        if (handled > 0 && returnAfterSourceHandled) {
            return kCFRunLoopRunHandledSource;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return kCFRunLoopRunTimedOut;
        }
        if (handled == 0) {
            usleep(CF_RUN_LOOP_IDLE_US);
        }
    }
}
