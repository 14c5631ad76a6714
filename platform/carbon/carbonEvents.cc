/*
 * Delivers events to targets. A target owns an ordered list of handlers, and a send picks those
 * whose class and kind pairs match, calls them until one takes the event, and falls back to the
 * target's standard handler. One mutex guards the handler lists of all targets and is not held
 * while handlers run. Events are plain heap objects with a fixed set of parameter slots and no
 * lock of their own; whoever creates one releases it.
 */
#include "carbonEvents.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "carbonControlEvents.h"
#include "carbonHotKeys.h"

// One installation. The target is kept so that RemoveEventHandler can find the owning list from
// the handler alone.
struct OpaqueEventHandlerRef {
    EventTargetRef target;
    EventHandlerUPP proc;
    std::vector<EventTypeSpec> types;
    void *userData;
};

struct OpaqueEventTargetRef {
    CarbonStandardHandler standard;
    void *owner;
    std::vector<EventHandlerRef> handlers;  // oldest first, owned
};

struct OpaqueEventRef {
    uint32 eventClass;
    uint32 eventKind;
    EventTime when;
    // Each parameter has a flag beside its value, so one that was never set can be told from one
    // set to zero or NULL.
    bool hasView = false;
    HIViewRef view = nullptr;
    bool hasHotKeyID = false;
    EventHotKeyID hotKeyID = {0, 0};
    bool hasMetrics = false;
    HIViewFrameMetrics metrics = {};
};

namespace {

// Guards every target's handler list.
std::mutex gHandlersLock;

// Static and shared by the two getters below, so it exists without being created and is never
// deleted.
OpaqueEventTargetRef gApplicationTarget{nullptr, nullptr, {}};

// The size and the slot of a parameter's value; NULL for a name or type the events lack.
void *ParameterSlot(EventRef event, uint32 name, uint32 type, size_t *size, bool **isSet)
{
    // Name and type choose the slot together: the direct object has one slot for a view and
    // another for a hot key's id, and setting one leaves the other as it was.
    if (name == kEventParamDirectObject && type == typeControlRef) {
        *size = sizeof(HIViewRef);
        *isSet = &event->hasView;
        return &event->view;
    }
    if (name == kEventParamDirectObject && type == typeEventHotKeyID) {
        *size = sizeof(EventHotKeyID);
        *isSet = &event->hasHotKeyID;
        return &event->hotKeyID;
    }
    if (name == kEventParamControlFrameMetrics && type == typeControlFrameMetrics) {
        *size = sizeof(HIViewFrameMetrics);
        *isSet = &event->hasMetrics;
        return &event->metrics;
    }
    return nullptr;
}

bool Handles(const OpaqueEventHandlerRef &handler, EventRef event)
{
    return std::any_of(handler.types.begin(), handler.types.end(), [&](const EventTypeSpec &t) {
        return t.eventClass == event->eventClass && t.eventKind == event->eventKind;
    });
}

}  // namespace

EventTargetRef GetApplicationEventTarget(void)
{
    return &gApplicationTarget;
}

EventTargetRef GetEventDispatcherTarget(void)
{
    return &gApplicationTarget;
}

EventTargetRef Carbon_NewEventTarget(CarbonStandardHandler standard, void *owner)
{
    return new OpaqueEventTargetRef{standard, owner, {}};
}

void Carbon_DisposeEventTarget(EventTargetRef target)
{
    // The application's target was not made with new, so it must not reach the delete below.
    if (target == nullptr || target == &gApplicationTarget) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(gHandlersLock);
        for (EventHandlerRef handler : target->handlers) {
            delete handler;
        }
    }
    delete target;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, size_t numTypes,
                             const EventTypeSpec *list, void *userData, EventHandlerRef *outRef)
{
    if (target == nullptr || handler == nullptr || numTypes == 0 || list == nullptr) {
        return paramErr;
    }
    // Copies the caller's list, which may go away once this returns.
    auto *ref = new OpaqueEventHandlerRef{target, handler, {list, list + numTypes}, userData};
    {
        std::lock_guard<std::mutex> guard(gHandlersLock);
        target->handlers.push_back(ref);
    }
    if (outRef != nullptr) {
        *outRef = ref;
    }
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef handler)
{
    if (handler == nullptr) {
        return paramErr;
    }
    std::lock_guard<std::mutex> guard(gHandlersLock);
    auto &list = handler->target->handlers;
    auto it = std::find(list.begin(), list.end(), handler);
    // A handler missing from its target's list is refused before anything is erased or deleted.
    if (it == list.end()) {
        return paramErr;
    }
    list.erase(it);
    delete handler;
    return noErr;
}

OSStatus CreateEvent(void *, uint32 eventClass, uint32 eventKind, EventTime when, uint32,
                     EventRef *outEvent)
{
    if (outEvent == nullptr) {
        return paramErr;
    }
    *outEvent = new OpaqueEventRef{eventClass, eventKind, when};
    return noErr;
}

void ReleaseEvent(EventRef event)
{
    delete event;
}

uint32 GetEventClass(EventRef event)
{
    return event != nullptr ? event->eventClass : 0;
}

uint32 GetEventKind(EventRef event)
{
    return event != nullptr ? event->eventKind : 0;
}

EventTime GetCurrentEventTime()
{
    using namespace std::chrono;
    // The steady clock never runs backwards, but its zero is arbitrary: use these seconds for
    // differences, not as a time of day.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

OSStatus SetEventParameter(EventRef event, uint32 name, uint32 type, size_t size, const void *data)
{
    size_t slotSize = 0;
    bool *isSet = nullptr;
    void *slot = event != nullptr ? ParameterSlot(event, name, type, &slotSize, &isSet) : nullptr;
    // The size must match exactly. An EventHotKeyID is two 32-bit words, so 8 is accepted and 4 or
    // 16 gives paramErr, with the slot unchanged.
    if (slot == nullptr || size != slotSize || data == nullptr) {
        return paramErr;
    }
    memcpy(slot, data, size);
    *isSet = true;
    return noErr;
}

OSStatus GetEventParameter(EventRef event, uint32 name, uint32 desiredType, uint32 *actualType,
                           size_t bufferSize, size_t *actualSize, void *data)
{
    size_t slotSize = 0;
    bool *isSet = nullptr;
    void *slot =
        event != nullptr ? ParameterSlot(event, name, desiredType, &slotSize, &isSet) : nullptr;
    // Tested before the buffer, so an unset parameter gives eventParameterNotFoundErr even when
    // data is NULL. The flag is read only once a slot was found, as isSet is NULL otherwise.
    if (slot == nullptr || !*isSet) {
        return eventParameterNotFoundErr;
    }
    // A larger buffer is fine: slotSize bytes are written and the rest is left alone.
    if (data == nullptr || bufferSize < slotSize) {
        return paramErr;
    }
    memcpy(data, slot, slotSize);
    if (actualType != nullptr) {
        *actualType = desiredType;
    }
    if (actualSize != nullptr) {
        *actualSize = slotSize;
    }
    return noErr;
}

OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target)
{
    if (event == nullptr || target == nullptr) {
        return paramErr;
    }
    // A handler may install or remove handlers: call copies, newest first, outside the lock.
    std::vector<OpaqueEventHandlerRef> handlers;
    {
        std::lock_guard<std::mutex> guard(gHandlersLock);
        for (auto it = target->handlers.rbegin(); it != target->handlers.rend(); ++it) {
            if (Handles(**it, event)) {
                handlers.push_back(**it);
            }
        }
    }
    // The list was fixed above: a handler removed by an earlier one during this send is still
    // called, so its userData has to stay valid until the send ends, and one installed meanwhile
    // waits for the next send.
    for (const OpaqueEventHandlerRef &h : handlers) {
        const OSStatus status = h.proc(nullptr, event, h.userData);
        // Any other status ends the send, an error as much as noErr, and the standard handler is
        // then not asked.
        if (status != eventNotHandledErr) {
            return status;
        }
    }
    // The target is read again after the handlers ran, so they must not dispose of it during the
    // send.
    return target->standard != nullptr ? target->standard(target->owner, event)
                                       : eventNotHandledErr;
}
