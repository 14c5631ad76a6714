// Keyboard layouts and key translation. A layout is a table of the characters each Mac virtual
// key code types, unshifted and shifted, with the layout's input-source id and the keyboard
// type its keyboard reports. The US layout is built in; others are registered by whoever owns
// them. Selecting a layout makes it current and sets the keyboard type to its own; the input
// menu of the window server (platform/quartz) also posts the change notice. Main thread only.
#pragma once

#include "carbonProcesses.h"
#include "vm_basic_types.h"

typedef uint16 UniChar;
typedef unsigned long UniCharCount;

#define kCarbonKeyCodeCount 128

// One layout: each key's unshifted and shifted character, 0 where the key types none.
typedef struct UCKeyboardLayout {
    const char *inputSourceID;
    uint8 keyboardType;
    UniChar unshifted[kCarbonKeyCodeCount];
    UniChar shifted[kCarbonKeyCodeCount];
} UCKeyboardLayout;

typedef struct TISInputSource *TISInputSourceRef;

// Keyboard types and the layout types they belong to.
#define kKeyboardTypeANSI 40
#define kKeyboardTypeISO 41
#define kKeyboardTypeJIS 42
// Four-character codes: 'ANSI', 'ISO ', 'JIS ' and '????'.
#define kKeyboardANSI 0x414E5349u
#define kKeyboardISO 0x49534F20u
#define kKeyboardJIS 0x4A495320u
#define kKeyboardUnknown 0x3F3F3F3Fu

#define kUCKeyActionDown 0
#define kUCKeyTranslateNoDeadKeysMask 1
#define kUCKeyModifierShift 2
#define kUCOutputBufferTooSmall (-25340)
#define kUCInvalidKeyCode (-25341)

// The distributed notice of a change of the current layout.
#define kCarbonInputSourceChangedNotification "com.apple.securityagent.InputPrefsChanged"
#define kCarbonUSLayoutID "com.apple.keylayout.US"

// The current layout's input source, retained for the caller; NULL when none is selectable.
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void);
void TISInputSourceRelease(TISInputSourceRef source);
// Owned by the source.
const char *TISGetInputSourceID(TISInputSourceRef source);
const UCKeyboardLayout *TISGetUnicodeKeyLayoutData(TISInputSourceRef source);

// The characters of the key pressed with the modifiers (only Shift counts). The dead-key
// state is kept at 0: no layout here has dead keys.
OSStatus UCKeyTranslate(const UCKeyboardLayout *layout, uint16 virtualKeyCode, uint16 keyAction,
                        uint32 modifierKeyState, uint32 keyboardType, uint32 keyTranslateOptions,
                        uint32 *deadKeyState, UniCharCount maxStringLength,
                        UniCharCount *actualStringLength, UniChar unicodeString[]);

// The keyboard type of the keyboard in use, and the layout type of a keyboard type.
uint8 LMGetKbdType(void);
uint32 KBGetLayoutType(int16 keyboardType);

// Registers a layout (not copied: it must outlive the process's use of it); a layout of the
// same id is replaced. FALSE for a layout without an id.
Bool CarbonKeyboardLayout_Register(const UCKeyboardLayout *layout);
// Makes the layout of that id current; FALSE when none is registered.
Bool CarbonKeyboardLayout_Select(const char *inputSourceID);

// The key at each Mac virtual key code as a set-1 scan code (0x100 added for keys with the E0
// prefix, 0x100 alone for Pause) on an ANSI keyboard: 0 for no key or a code of 128 or more.
uint16 CarbonKeyCode_Scancode(uint16 keyCode);
// The first key code whose entry is the scan code, -1 when none.
int CarbonKeyCode_ForScancode(uint16 scancode);
// The key code of the table's key on the keyboard in use: an ISO keyboard exchanges the key
// beside the left Shift (10) and the one below Escape (50); the same both ways.
uint16 CarbonKeyCode_OnKeyboard(uint16 keyCode);
