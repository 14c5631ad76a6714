#include "carbonHotKeys.h"

#include <algorithm>
#include <memory>
#include <mutex>

struct OpaqueEventHotKeyRef {
    uint32 keyCode;
    uint32 modifiers;
    EventHotKeyID hotKeyID;
    EventTargetRef target;
};

struct OpaqueEventHandlerRef {
    EventTargetRef target;
    EventHandlerUPP handler;
    std::vector<EventTypeSpec> types;
    void *userData;
};

struct OpaqueEventRef {
    uint32 eventClass;
    uint32 eventKind;
    EventHotKeyID hotKeyID;
};

struct OpaqueEventTargetRef {
    int unused;
};

namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::unique_ptr<OpaqueEventHotKeyRef>> hotKeys;
    std::vector<std::unique_ptr<OpaqueEventHandlerRef>> handlers;
};

Registry &TheRegistry()
{
    static Registry registry;
    return registry;
}

OpaqueEventTargetRef gApplicationTarget;

}  // namespace

EventTargetRef GetApplicationEventTarget(void)
{
    return &gApplicationTarget;
}

// Events reach the application's handlers through its dispatcher: one target here.
EventTargetRef GetEventDispatcherTarget(void)
{
    return &gApplicationTarget;
}

OSStatus RegisterEventHotKey(uint32 keyCode, uint32 modifiers, EventHotKeyID hotKeyID,
                             EventTargetRef target, OptionBits, EventHotKeyRef *outRef)
{
    if (target == nullptr || outRef == nullptr) {
        return paramErr;
    }
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto &key : r.hotKeys) {
        if (key->keyCode == keyCode && key->modifiers == modifiers) {
            return eventHotKeyExistsErr;
        }
    }
    r.hotKeys.push_back(std::make_unique<OpaqueEventHotKeyRef>(
        OpaqueEventHotKeyRef{keyCode, modifiers, hotKeyID, target}));
    *outRef = r.hotKeys.back().get();
    return noErr;
}

OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = std::find_if(r.hotKeys.begin(), r.hotKeys.end(),
                              [&](const auto &key) { return key.get() == hotKey; });
    if (found == r.hotKeys.end()) {
        return paramErr;
    }
    r.hotKeys.erase(found);
    return noErr;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, size_t numTypes,
                             const EventTypeSpec *types, void *userData, EventHandlerRef *outRef)
{
    if (target == nullptr || handler == nullptr || (numTypes > 0 && types == nullptr)) {
        return paramErr;
    }
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.handlers.push_back(std::make_unique<OpaqueEventHandlerRef>(OpaqueEventHandlerRef{
        target, handler, std::vector<EventTypeSpec>(types, types + numTypes), userData}));
    if (outRef != nullptr) {
        *outRef = r.handlers.back().get();
    }
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef handler)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = std::find_if(r.handlers.begin(), r.handlers.end(),
                              [&](const auto &h) { return h.get() == handler; });
    if (found == r.handlers.end()) {
        return paramErr;
    }
    r.handlers.erase(found);
    return noErr;
}

uint32 GetEventClass(EventRef event)
{
    return event != nullptr ? event->eventClass : 0;
}

uint32 GetEventKind(EventRef event)
{
    return event != nullptr ? event->eventKind : 0;
}

EventHotKeyID Carbon_EventHotKeyID(EventRef event)
{
    return event != nullptr ? event->hotKeyID : EventHotKeyID{0, 0};
}

namespace {

// Each handler of the target that takes the event, called outside the lock (a handler may
// unregister); the first that answers other than eventNotHandledErr ends the dispatch.
void Dispatch(EventTargetRef target, OpaqueEventRef event)
{
    std::vector<OpaqueEventHandlerRef> handlers;
    {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto &h : r.handlers) {
            for (const EventTypeSpec &type : h->types) {
                if (h->target == target && type.eventClass == event.eventClass &&
                    type.eventKind == event.eventKind) {
                    handlers.push_back(*h);
                    break;
                }
            }
        }
    }
    for (const OpaqueEventHandlerRef &h : handlers) {
        if (h.handler(nullptr, &event, h.userData) != eventNotHandledErr) {
            return;
        }
    }
}

}  // namespace

bool Carbon_PressHotKey(uint32 keyCode, uint32 modifiers)
{
    EventTargetRef target = nullptr;
    EventHotKeyID id = {0, 0};
    {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto &key : r.hotKeys) {
            if (key->keyCode == keyCode && key->modifiers == modifiers) {
                target = key->target;
                id = key->hotKeyID;
            }
        }
    }
    if (target == nullptr) {
        return false;
    }
    Dispatch(target, OpaqueEventRef{kEventClassKeyboard, kEventHotKeyPressed, id});
    Dispatch(target, OpaqueEventRef{kEventClassKeyboard, kEventHotKeyReleased, id});
    return true;
}

std::vector<CarbonRegisteredHotKey> Carbon_RegisteredHotKeys(void)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<CarbonRegisteredHotKey> keys;
    for (const auto &key : r.hotKeys) {
        keys.push_back({key->keyCode, key->modifiers, key->hotKeyID});
    }
    return keys;
}
