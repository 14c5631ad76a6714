// Key codes: Mac virtual key codes, virtual scan codes (set-1 make codes, 0x100 added for keys
// with the E0 prefix, 0x100 alone for Pause, 0 for no key), the characters keys type on the
// current keyboard layout, and the texts that name keys and modifiers. Main thread only.
#pragma once

#include "foundationValues.h"
#include "keyboardLayouts.h"
#include "vm_basic_types.h"

// Whether the keyboard in use is an ISO keyboard.
bool DUIKeycodesIsISOKeyboard();
// The scan code of a key code (0 above 126); on an ISO keyboard 10 and 50 are exchanged first.
uint16 DUIKeycodesScancodeForMacKeyCode(uint16 keyCode);
// The label of the first modifier of the mask (0x1 Alt, 0x2 Control, 0x4 Shift, 0x8 the
// Windows or Command key) in the order of the naming; nil when the mask has none.
NSString *DUIKeycodesModifierDisplayString(int modifierMask, bool macNaming);
// The keyboard type of the combined event-source state; 0 when no event source is available.
uint32 DUIKeycodesGetKeyboardType();
// What the key types on the current layout ("\r" becomes "\n"), or nil.
NSString *DUIKeycodesStringForMacKeyCode(uint16 keyCode, bool shift);
// The upper-cased character the scan code's key types alone, 0 when none.
UniChar DUIKeycodesCharacterForScancode(uint16 scancode, bool shift);
// The scan code of the key whose unshifted character (upper-cased) is character, 0 when none:
// a lower-case letter matches no key.
uint16 DUIKeycodesScancodeForCharacter(UniChar character);
// The name of the key, never nil: "<?>" when it has neither a name nor a character.
NSString *DUIKeyCodeDisplayString(uint16 scancode, bool macNaming);
