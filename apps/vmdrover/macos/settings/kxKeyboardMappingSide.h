// One side of a keyboard-and-mouse mapping as the preferences show and edit it: its state
// (empty, modifiers only, number of keys), setting its one key, its display pieces and text;
// the names of application commands and mouse buttons; and the send-key menu built from the
// same key names. Main thread only.
#pragma once

#include <string>

#include "duiKeyMappings.h"

class NSMenu;

// No command, no modifiers, no mouse button, no key codes and no character.
bool KXMappingIsEmpty(DUIKeyboardAndMouseMappingInfo *side);
// Modifiers and nothing else.
bool KXMappingIsModifiersOnly(DUIKeyboardAndMouseMappingInfo *side);
// Key codes, plus one for a character, plus one per modifier bit.
int KXMappingKeyCount(DUIKeyboardAndMouseMappingInfo *side);
// Command, mouse button, modifiers, character and key codes all cleared.
void KXMappingClear(DUIKeyboardAndMouseMappingInfo *side);
// The side's one key: the letter the key types alone on the current layout, else the key
// code; modifiers, mouse button and command stay.
void KXMappingSetKey(DUIKeyboardAndMouseMappingInfo *side, uint16 keyCode);
// The key's name for the host (Mac names) or the guest side.
NSString *KXKeyDisplayString(uint16 keyCode, bool host);
// The text of an application command id ("Unknown Command" for any other).
NSString *KXApplicationCommandDisplayName(NSString *commandID);
NSString *KXMouseButtonDisplayName(int button);
// Strings and images (the guest's Windows logo), autoreleased: command, modifiers when asked
// for, mouse button, key names, character.
NSArray *KXMappingDisplayComponents(DUIKeyboardAndMouseMappingInfo *side, bool withModifiers);
// The pieces joined with " - " (an image counts as the guest's modifier name).
NSString *KXMappingDisplayString(DUIKeyboardAndMouseMappingInfo *side, bool withModifiers);

// An untitled menu of the keys a VM can be sent, separators between the groups; each item
// sends onSendKey: to the first responder with the key code as its tag. Retained (the caller
// owns it).
NSMenu *KXCreateSendKeyMenu();
