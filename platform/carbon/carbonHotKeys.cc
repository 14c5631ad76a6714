/*
 * Holds the registered hot keys in a mutex-guarded list and turns a scripted press into two
 * events. Registration refuses a second entry for the same key and modifiers, so a press finds at
 * most one match. The press copies the target and id out under the lock, then sends both events
 * without it.
 */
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

namespace {

struct Registry {
    std::mutex lock;
    // Each entry is allocated on its own, so the reference handed to the caller keeps its address
    // when the vector grows or other entries are erased.
    std::vector<std::unique_ptr<OpaqueEventHotKeyRef>> hotKeys;
};

Registry &TheRegistry()
{
    static Registry registry;
    return registry;
}

}  // namespace

OSStatus RegisterEventHotKey(uint32 keyCode, uint32 modifiers, EventHotKeyID hotKeyID,
                             EventTargetRef target, OptionBits, EventHotKeyRef *outRef)
{
    if (target == nullptr || outRef == nullptr) {
        return paramErr;
    }
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto &key : r.hotKeys) {
        // Modifiers are compared as a whole: key 12 with cmdKey (0x100) and key 12 with cmdKey and
        // shiftKey (0x300) are two hot keys. The id takes no part, so several keys may share one.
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
    // Compares addresses without reading through hotKey, so NULL or a reference already
    // unregistered just isn't found.
    auto found = std::find_if(r.hotKeys.begin(), r.hotKeys.end(),
                              [&](const auto &key) { return key.get() == hotKey; });
    if (found == r.hotKeys.end()) {
        return paramErr;
    }
    r.hotKeys.erase(found);
    return noErr;
}

EventHotKeyID Carbon_EventHotKeyID(EventRef event)
{
    // Stays zero when the event is NULL or carries no hot-key id, since the status of the call is
    // dropped.
    EventHotKeyID id = {0, 0};
    GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id,
                      nullptr, &id);
    return id;
}

namespace {

void Send(EventTargetRef target, uint32 kind, EventHotKeyID id)
{
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassKeyboard, kind, GetCurrentEventTime(), 0, &event);
    SetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, sizeof id, &id);
    SendEventToEventTarget(event, target);
    ReleaseEvent(event);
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
    // Both events use the copies taken above: a handler that unregisters the hot key on the press
    // can do so without deadlock, and the release is still sent.
    Send(target, kEventHotKeyPressed, id);
    Send(target, kEventHotKeyReleased, id);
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
