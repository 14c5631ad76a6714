// Port objects are found by name through a table of weak entries; each object links weakly
// to its source, which holds the object. The port model calls back on every queued message,
// which signals the source. Lock order: the table lock, then a port's lock in the model,
// then the run loops' lock.
#include "cfMachPort.h"

#include <map>
#include <mutex>
#include <vector>

#include "cfRuntime.h"
#include "vm_assert.h"

// Guards the table and every object's link to its source.
static std::mutex &PortLock()
{
    static std::mutex *lock = new std::mutex;
    return *lock;
}

static std::map<mach_port_t, CFMachPortObj *> &PortTable()
{
    static auto *table = new std::map<mach_port_t, CFMachPortObj *>;
    return *table;
}

struct CFMachPortObj : CFObject {
    CFMachPortObj(mach_port_t p, CFMachPortCallBack c, const CFMachPortContext *ctx)
        : CFObject(CFMachPortGetTypeID()), port(p), callout(c)
    {
        if (ctx != NULL) {
            context = *ctx;
        }
        if (context.retain != NULL) {
            context.info = const_cast<void *>(context.retain(context.info));
        }
    }
    ~CFMachPortObj() override
    {
        {
            std::lock_guard<std::mutex> guard(PortLock());
            auto it = PortTable().find(port);
            if (it != PortTable().end() && it->second == this) {
                PortTable().erase(it);
            }
        }
        if (context.release != NULL) {
            context.release(context.info);
        }
    }

    const mach_port_t port;
    const CFMachPortCallBack callout;
    CFMachPortContext context = {};
    CFRunLoopSourceRef source = NULL;  // weak: the source holds this object
};

namespace {

CFMachPortObj *AsPort(CFMachPortRef port)
{
    CFMachPortObj *obj = CFRuntime_As<CFMachPortObj>(port, CFMachPortGetTypeID());
    VERIFY(obj != NULL);
    return obj;
}

bool HoldsReceiveRight(mach_port_t name)
{
    mach_port_status_t status;
    mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
    return mach_port_get_attributes(mach_task_self(), name, MACH_PORT_RECEIVE_STATUS,
                                    (mach_port_info_t)&status, &count) == KERN_SUCCESS;
}

// The live object of the name, retained for the caller, or NULL. The table lock is held.
CFMachPortObj *FindLocked(mach_port_t name)
{
    auto it = PortTable().find(name);
    if (it != PortTable().end() && CFRuntime_RetainIfAlive(it->second)) {
        return it->second;
    }
    return NULL;
}

void SignalSource(void *source)
{
    CFRunLoopSourceSignal(static_cast<CFRunLoopSourceRef>(source));
}

const void *RetainPort(const void *port)
{
    return CFRetain(port);
}

// The source's release of its object, as the source goes away: its link and the model's
// callback go with it unless a newer source already took them over.
void ReleasePort(const void *info)
{
    CFMachPortObj *obj = AsPort(static_cast<CFMachPortRef>(const_cast<void *>(info)));
    {
        std::lock_guard<std::mutex> guard(PortLock());
        if (obj->source != NULL && CFGetRetainCount(obj->source) == 0) {
            MachModel_SetQueueCallback(obj->port, NULL, NULL);
            obj->source = NULL;
        }
    }
    CFRelease(info);
}

// Hands every message waiting on the port to the callout.
void PerformPort(void *info)
{
    CFMachPortObj *obj = static_cast<CFMachPortObj *>(info);
    std::vector<uint8_t> buffer(sizeof(mach_msg_header_t));
    for (;;) {
        mach_msg_header_t *msg = (mach_msg_header_t *)buffer.data();
        mach_msg_return_t result =
            mach_msg(msg, MACH_RCV_MSG | MACH_RCV_LARGE | MACH_RCV_TIMEOUT, 0,
                     (mach_msg_size_t)buffer.size(), obj->port, 0, MACH_PORT_NULL);
        if (result == MACH_RCV_TOO_LARGE) {
            buffer.resize(msg->msgh_size);
            continue;
        }
        if (result != MACH_MSG_SUCCESS) {
            return;
        }
        if (obj->callout != NULL) {
            obj->callout(CFRuntime_Ref<CFMachPortRef>(obj), msg, msg->msgh_size, obj->context.info);
        }
    }
}

}  // namespace

CFTypeID CFMachPortGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFMachPort");
    return id;
}

CFMachPortRef CFMachPortCreateWithPort(CFAllocatorRef, mach_port_t portNum,
                                       CFMachPortCallBack callout, CFMachPortContext *context,
                                       Boolean *shouldFreeInfo)
{
    VERIFY(context == NULL || context->version == 0);
    if (shouldFreeInfo != NULL) {
        *shouldFreeInfo = TRUE;
    }
    CFMachPortObj *existing;
    {
        std::lock_guard<std::mutex> guard(PortLock());
        existing = FindLocked(portNum);
    }
    if (existing != NULL) {
        return CFRuntime_Ref<CFMachPortRef>(existing);
    }
    if (!HoldsReceiveRight(portNum)) {
        return NULL;
    }
    // Made outside the lock, as the context's retain may call anything.
    CFMachPortObj *created = new CFMachPortObj(portNum, callout, context);
    {
        std::lock_guard<std::mutex> guard(PortLock());
        existing = FindLocked(portNum);
        if (existing == NULL) {
            PortTable()[portNum] = created;
        }
    }
    if (existing != NULL) {  // another thread was first
        CFRelease(CFRuntime_Ref<CFMachPortRef>(created));
        return CFRuntime_Ref<CFMachPortRef>(existing);
    }
    if (shouldFreeInfo != NULL) {
        *shouldFreeInfo = FALSE;
    }
    return CFRuntime_Ref<CFMachPortRef>(created);
}

mach_port_t CFMachPortGetPort(CFMachPortRef port)
{
    return AsPort(port)->port;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order)
{
    CFMachPortObj *obj = AsPort(port);
    std::lock_guard<std::mutex> guard(PortLock());
    if (obj->source != NULL && CFRuntime_RetainIfAlive(CFRuntime_Object(obj->source))) {
        return obj->source;
    }
    CFRunLoopSourceContext context = {};
    context.info = obj;
    context.retain = RetainPort;
    context.release = ReleasePort;
    context.perform = PerformPort;
    obj->source = CFRunLoopSourceCreate(allocator, order, &context);
    // A port destroyed meanwhile leaves a source that never fires.
    MachModel_SetQueueCallback(obj->port, SignalSource, obj->source);
    return obj->source;
}
