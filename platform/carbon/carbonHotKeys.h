// System-wide hot keys. A hot key is held in a registry of this process; the scripted user
// presses one (Carbon_PressHotKey), which sends its target the pressed event (class 'keyb',
// kind 5) and then the released one (kind 6), each carrying the key's id as its direct object,
// through the handlers of carbonEvents.h, on the caller's thread.
#pragma once

#include <stddef.h>

#include <vector>

#include "carbonEvents.h"

typedef uint32 OptionBits;
typedef struct OpaqueEventHotKeyRef *EventHotKeyRef;

typedef struct EventHotKeyID {
    OSType signature;
    uint32 id;
} EventHotKeyID;

#define kEventClassKeyboard 0x6b657962  // 'keyb'
#define kEventHotKeyPressed 5
#define kEventHotKeyReleased 6
#define eventHotKeyExistsErr (-9878)

// Carbon modifier bits.
#define cmdKey 0x100
#define shiftKey 0x200
#define optionKey 0x800
#define controlKey 0x1000

// eventHotKeyExistsErr when the key with those modifiers is registered already, paramErr for
// a NULL target or result.
OSStatus RegisterEventHotKey(uint32 keyCode, uint32 modifiers, EventHotKeyID hotKeyID,
                             EventTargetRef target, OptionBits options, EventHotKeyRef *outRef);
// paramErr for a reference that is not registered.
OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey);
// The hot-key id the event carries.
EventHotKeyID Carbon_EventHotKeyID(EventRef event);

// The scripted user: presses and releases the registered hot key of the key and modifiers;
// FALSE, with nothing sent, when none is registered.
bool Carbon_PressHotKey(uint32 keyCode, uint32 modifiers);
struct CarbonRegisteredHotKey {
    uint32 keyCode;
    uint32 modifiers;
    EventHotKeyID hotKeyID;
};
std::vector<CarbonRegisteredHotKey> Carbon_RegisteredHotKeys(void);
