// Event sources of the window server: the keyboard type and the modifier flags of the
// combined state of all sources, and the input menu that switches the keyboard layout. The
// flags are what the input devices of this host hold down; the input layer sets them as keys
// go down and up. Main thread only.
#pragma once

#include "keyboardLayouts.h"
#include "vm_basic_types.h"

typedef struct CGEventSource *CGEventSourceRef;
typedef uint64 CGEventFlags;

enum CGEventSourceStateID {
    kCGEventSourceStatePrivate = -1,
    kCGEventSourceStateCombinedSessionState = 0,
    kCGEventSourceStateHIDSystemState = 1,
};

#define kCGEventFlagMaskAlphaShift 0x00010000ULL
#define kCGEventFlagMaskShift 0x00020000ULL
#define kCGEventFlagMaskControl 0x00040000ULL
#define kCGEventFlagMaskAlternate 0x00080000ULL
#define kCGEventFlagMaskCommand 0x00100000ULL

// A source of that state, NULL when it cannot be made (unknown state, or while the window
// server is unavailable). Released with CGEventSourceRelease.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
void CGEventSourceRelease(CGEventSourceRef source);
// The keyboard type of the keyboard in use (LMGetKbdType).
uint32 CGEventSourceGetKeyboardType(CGEventSourceRef source);
CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID);
// Whether the mouse button (0 left, 1 right, 2 middle, then the others) is down; nothing
// is down in a private state or for a button beyond 31.
typedef uint32 CGMouseButton;
Bool CGEventSourceButtonState(CGEventSourceStateID stateID, CGMouseButton button);

// The input layer's side.
void QuartzEventSource_SetFlagsState(CGEventFlags flags);
// Bit n: mouse button n is down.
void QuartzEventSource_SetButtonsState(uint32 buttons);
// While unavailable, no event source can be made.
void QuartzEventSource_SetAvailable(Bool available);

// The input menu: makes the layout current and posts the distributed change notice. FALSE,
// nothing posted, when no layout has that id.
Bool QuartzInputMenu_SelectKeyboardLayout(const char *inputSourceID);
