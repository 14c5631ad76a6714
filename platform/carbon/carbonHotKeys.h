// System-wide hot keys and the application's event handlers for them. A hot key is held in a
// registry of this process; the scripted user presses one (Carbon_PressHotKey), which sends the
// handlers installed for class 'keyb' the pressed event (kind 5) and then the released one
// (kind 6), on the caller's thread.
#pragma once

#include <stddef.h>

#include <vector>

#include "carbonProcesses.h"

typedef uint32 OSType;
typedef uint32 OptionBits;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueEventHotKeyRef *EventHotKeyRef;
typedef struct OpaqueEventHandlerRef *EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;
typedef struct OpaqueEventRef *EventRef;

typedef struct EventHotKeyID {
    OSType signature;
    uint32 id;
} EventHotKeyID;

typedef struct EventTypeSpec {
    uint32 eventClass;
    uint32 eventKind;
} EventTypeSpec;

typedef OSStatus (*EventHandlerUPP)(EventHandlerCallRef next, EventRef event, void *userData);

#define kEventClassKeyboard 0x6b657962  // 'keyb'
#define kEventHotKeyPressed 5
#define kEventHotKeyReleased 6
#define eventHotKeyExistsErr (-9878)
#define eventNotHandledErr (-9874)

// Carbon modifier bits.
#define cmdKey 0x100
#define shiftKey 0x200
#define optionKey 0x800
#define controlKey 0x1000

EventTargetRef GetApplicationEventTarget(void);
EventTargetRef GetEventDispatcherTarget(void);

// eventHotKeyExistsErr when the key with those modifiers is registered already, paramErr for
// a NULL target or result.
OSStatus RegisterEventHotKey(uint32 keyCode, uint32 modifiers, EventHotKeyID hotKeyID,
                             EventTargetRef target, OptionBits options, EventHotKeyRef *outRef);
// paramErr for a reference that is not registered.
OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey);
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, size_t numTypes,
                             const EventTypeSpec *types, void *userData, EventHandlerRef *outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);
uint32 GetEventClass(EventRef event);
uint32 GetEventKind(EventRef event);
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
