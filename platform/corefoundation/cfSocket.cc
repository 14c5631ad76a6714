/*
 * Connects poll results on native descriptors to C call-outs. A run-loop source holds a reference
 * on its socket, while the socket's back-pointer and the descriptor table hold none, so lookups
 * through either use CFRuntime_RetainIfAlive. CFSocket_PollEvents turns the enabled types into
 * poll events; CFSocket_Dispatch takes the result, checks the state again and calls out.
 * CFRunLoop_Lock guards changes to the shared state, but the context's functions and the call-out
 * run with it released, so they can call back in here.
 */
#include "cfSocket.h"

#include <poll.h>
#include <unistd.h>

#include <vector>

#include "cfRunLoopInt.h"
#include "vm_assert.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

const CFOptionFlags kDirections = kCFSocketReadCallBack | kCFSocketWriteCallBack;

}  // namespace

struct CFSocketObj : CFObject, CFRunLoop_Recycled<CFSocketObj> {
    CFSocketObj(int d, CFOptionFlags types, CFSocketCallBack c, const CFSocketContext &ctx)
        : CFObject(CFSocketGetTypeID()),
          fd(d),
          callBackTypes(types & kDirections),
          callout(c),
          context(ctx),
          enabled(types & kDirections)
    {
        if (context.retain != NULL) {
            context.info = const_cast<void *>(context.retain(context.info));
        }
    }
    ~CFSocketObj() override;

    const int fd;
    const CFOptionFlags callBackTypes;
    const CFSocketCallBack callout;
    CFSocketContext context;
    CFOptionFlags enabled;
    CFOptionFlags flags = kCFSocketAutomaticallyReenableReadCallBack | kCFSocketCloseOnInvalidate;
    bool valid = true;
    CFRunLoop_Firing firing;
    CFRunLoopSourceObj *source = nullptr;  // not retained: the source retains the socket
};

namespace {

// The live socket of each descriptor (not retained; cleared when it is invalidated or freed).
std::vector<CFSocketObj *> &SocketsByDescriptor()
{
    // Allocated once and not destroyed, so sockets freed while the process exits still find it.
    // Callers hold CFRunLoop_Lock.
    static auto *table = new std::vector<CFSocketObj *>;
    return *table;
}

CFSocketObj *AsSocket(CFSocketRef s)
{
    CFSocketObj *obj = CFRuntime_As<CFSocketObj>(s, CFSocketGetTypeID());
    VERIFY(obj != NULL);
    return obj;
}

// Clears the slot only if it still points to this socket: when a dying socket could not be
// retained, CFSocketCreateWithNative may have put a new one for the same descriptor there, and
// that entry must stay.
void ForgetDescriptor(CFSocketObj *s)
{
    auto &table = SocketsByDescriptor();
    if ((size_t)s->fd < table.size() && table[s->fd] == s) {
        table[s->fd] = nullptr;
    }
}

void ReleaseInfo(const CFSocketContext &context)
{
    if (context.release != NULL && context.info != NULL) {
        context.release(context.info);
    }
}

// Tells the loops watching the socket of its new directions, waking them when it has more;
// the guard is the lock's.
void NoteDirections(const Guard &guard, CFSocketObj *s, bool more)
{
    if (s->source != nullptr) {
        CFRunLoop_NoteChangedWatch(guard, s->source->loops);
        if (more) {
            CFRunLoop_WakeLoops(s->source->loops);
        }
    }
}

}  // namespace

CFSocketObj::~CFSocketObj()
{
    {
        Guard guard(CFRunLoop_Lock());
        ForgetDescriptor(this);
    }
    // Outside the lock, because release is caller code. Once an invalidation has released info,
    // the pointer is NULL and nothing happens here.
    ReleaseInfo(context);
}

CFTypeID CFSocketGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFSocket");
    return id;
}

CFSocketRef CFSocketCreateWithNative(CFAllocatorRef, CFSocketNativeHandle sock,
                                     CFOptionFlags callBackTypes, CFSocketCallBack callout,
                                     const CFSocketContext *context)
{
    VERIFY(sock >= 0);
    {
        Guard guard(CFRunLoop_Lock());
        auto &table = SocketsByDescriptor();
        if ((size_t)sock < table.size() && table[sock] != nullptr &&
            CFRuntime_RetainIfAlive(table[sock])) {
            return CFRuntime_Ref<CFSocketRef>(table[sock]);
        }
    }
    CFSocketContext ctx = {};
    if (context != NULL) {
        VERIFY(context->version == 0);
        ctx = *context;
    }
    auto *s = new CFSocketObj(sock, callBackTypes, callout, ctx);
    Guard guard(CFRunLoop_Lock());
    auto &table = SocketsByDescriptor();
    if ((size_t)sock >= table.size()) {
        table.resize(sock + 1, nullptr);
    }
    table[sock] = s;
    return CFRuntime_Ref<CFSocketRef>(s);
}

void CFSocketGetContext(CFSocketRef s, CFSocketContext *context)
{
    Guard guard(CFRunLoop_Lock());
    *context = AsSocket(s)->context;
}

CFSocketNativeHandle CFSocketGetNative(CFSocketRef s)
{
    // fd is const, so no lock is needed; the number stays the same after invalidation, even if the
    // descriptor was closed.
    return AsSocket(s)->fd;
}

void CFSocketEnableCallBacks(CFSocketRef s, CFOptionFlags callBackTypes)
{
    CFSocketObj *obj = AsSocket(s);
    Guard guard(CFRunLoop_Lock());
    // Types not asked for at creation are masked out: with callBackTypes 0x1, a request for 0x9
    // enables only 0x1.
    obj->enabled |= callBackTypes & obj->callBackTypes;
    NoteDirections(guard, obj, true);
}

void CFSocketDisableCallBacks(CFSocketRef s, CFOptionFlags callBackTypes)
{
    CFSocketObj *obj = AsSocket(s);
    Guard guard(CFRunLoop_Lock());
    obj->enabled &= ~callBackTypes;
    // Fewer directions need no wake-up: CFSocket_Dispatch checks enabled again, so a late event
    // for a disabled type is skipped.
    NoteDirections(guard, obj, false);
}

CFOptionFlags CFSocketGetSocketFlags(CFSocketRef s)
{
    Guard guard(CFRunLoop_Lock());
    return AsSocket(s)->flags;
}

void CFSocketSetSocketFlags(CFSocketRef s, CFOptionFlags flags)
{
    Guard guard(CFRunLoop_Lock());
    AsSocket(s)->flags = flags;
}

CFRunLoopSourceRef CFSocketCreateRunLoopSource(CFAllocatorRef, CFSocketRef s, CFIndex order)
{
    CFSocketObj *obj = AsSocket(s);
    {
        Guard guard(CFRunLoop_Lock());
        if (obj->source != nullptr && CFRuntime_RetainIfAlive(obj->source)) {
            return CFRuntime_Ref<CFRunLoopSourceRef>(obj->source);
        }
    }
    CFRunLoopSourceContext none = {};
    auto *source = new CFRunLoopSourceObj(order, none);
    // This reference belongs to the source and is given back in CFSocket_SourceGone.
    CFRetain(s);
    Guard guard(CFRunLoop_Lock());
    source->socket = obj;
    source->valid = obj->valid;
    obj->source = source;
    return CFRuntime_Ref<CFRunLoopSourceRef>(source);
}

void CFSocket_SourceGone(CFSocketObj *socket)
{
    {
        Guard guard(CFRunLoop_Lock());
        socket->source = nullptr;
    }
    // May drop the last reference, and the destructor takes the same lock, so the guard's block
    // has to end first.
    CFRelease(socket);
}

void CFSocketInvalidate(CFSocketRef s)
{
    CFSocketObj *obj = AsSocket(s);
    CFRunLoopSourceObj *source = nullptr;
    CFSocketContext context = {};
    bool releaseInfo = false;
    bool closeFd;
    // Keeps the socket alive to the end even if releasing the source or info drops the other
    // references.
    CFRetain(s);
    {
        Guard guard(CFRunLoop_Lock());
        if (!obj->valid) {
            CFRelease(s);
            return;
        }
        obj->valid = false;
        // Done before the close: after it the system may hand out the same number again, and a
        // lookup must not find this socket for it.
        ForgetDescriptor(obj);
        if (obj->source != nullptr && CFRuntime_RetainIfAlive(obj->source)) {
            source = obj->source;
        }
        closeFd = (obj->flags & kCFSocketCloseOnInvalidate) != 0;
        // When a call-out is running with info, the release is left to CFSocket_Dispatch;
        // otherwise info is moved out here, so that the destructor does not release it again.
        if (!obj->firing.DeferRelease(guard)) {
            context = obj->context;
            obj->context.info = NULL;
            releaseInfo = true;
        }
    }
    if (source != nullptr) {
        CFRunLoopSourceInvalidate(CFRuntime_Ref<CFRunLoopSourceRef>(source));
        CFRelease(source);
    }
    if (closeFd) {
        close(obj->fd);
    }
    if (releaseInfo) {
        ReleaseInfo(context);
    }
    CFRelease(s);
}

Boolean CFSocketIsValid(CFSocketRef s)
{
    Guard guard(CFRunLoop_Lock());
    return AsSocket(s)->valid;
}

short CFSocket_PollEvents(CFSocketObj *socket)
{
    if (!socket->valid) {
        return 0;
    }
    short events = 0;
    if (socket->enabled & kCFSocketReadCallBack) {
        events |= POLLIN;
    }
    if (socket->enabled & kCFSocketWriteCallBack) {
        events |= POLLOUT;
    }
    return events;
}

int CFSocket_Descriptor(CFSocketObj *socket)
{
    return socket->fd;
}

bool CFSocket_Dispatch(CFSocketObj *socket, short revents)
{
    // poll reports these without being asked. They count for both directions, so POLLHUP with both
    // types enabled calls out for read and then for write, unless the first call-out invalidated
    // the socket or disabled writing.
    const short failed = POLLERR | POLLHUP | POLLNVAL;
    const struct {
        CFOptionFlags type;
        short events;
        CFOptionFlags reenable;
    } directions[] = {
        {kCFSocketReadCallBack, (short)(POLLIN | failed),
         kCFSocketAutomaticallyReenableReadCallBack},
        {kCFSocketWriteCallBack, (short)(POLLOUT | failed),
         kCFSocketAutomaticallyReenableWriteCallBack},
    };
    bool ran = false;
    for (const auto &d : directions) {
        if ((revents & d.events) == 0) {
            continue;
        }
        void *info;
        {
            Guard guard(CFRunLoop_Lock());
            if (!socket->valid || (socket->enabled & d.type) == 0) {
                continue;
            }
            if ((socket->flags & d.reenable) == 0) {
                // Disabled before the call-out, so that the call-out can enable the type again
                // itself.
                socket->enabled &= ~d.type;
                NoteDirections(guard, socket, false);
            }
            socket->firing.Begin(guard);
            info = socket->context.info;
        }
        // The call-out may drop other references to the socket; this one keeps it usable for End
        // below.
        CFRetain(socket);
        socket->callout(CFRuntime_Ref<CFSocketRef>(socket), d.type, NULL, NULL, info);
        ran = true;
        // True when an invalidation came during the call-out and left info to be released here.
        if (socket->firing.End()) {
            CFSocketContext context;
            {
                Guard guard(CFRunLoop_Lock());
                context = socket->context;
                socket->context.info = NULL;
            }
            ReleaseInfo(context);
        }
        CFRelease(socket);
    }
    return ran;
}
