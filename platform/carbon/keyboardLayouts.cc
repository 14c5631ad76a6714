/*
 * Translates Mac virtual key codes to characters and scan codes, and keeps the process's current
 * layout. The shared state sits behind TheLayouts: the registered layouts by id, the current one
 * and the keyboard type. Selecting a layout sets the last two together; input sources copied
 * afterwards carry the new layout, and CarbonKeyCode_OnKeyboard follows the new keyboard type.
 * UCKeyTranslate reads none of that state: it works from the layout passed to it, which a caller
 * gets by copying the current source and asking for its layout data.
 */
#include "keyboardLayouts.h"

#include <string.h>

#include <map>
#include <string>

// Holds the layout that was current when the source was copied, so a later selection does not
// change it. The layout itself is not owned.
struct TISInputSource {
    const UCKeyboardLayout *layout;
    int refs;
};

namespace {

// The US layout: letters, digits and punctuation of the main block, the control characters of
// Return, Tab, Delete, Escape, the keypad, the navigation keys and the arrows (0x10 for the
// function keys).
UCKeyboardLayout MakeUSLayout()
{
    UCKeyboardLayout l = {};
    l.inputSourceID = kCarbonUSLayoutID;
    l.keyboardType = kKeyboardTypeANSI;
    // The strings are indexed by key code: index 0 gives 'a' and 'A', index 18 gives '1' and '!'.
    // The NULs at 10 and 36 only hold places, since both entries are set further down.
    const char *keys = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.";
    const char *shiftedKeys = "ASDFHGZXCV\0BQWERYT!@#$^%+(&_*)}OU{IP\0LJ\"K:|<?NM>";
    for (int i = 0; i <= 47; i++) {
        l.unshifted[i] = (unsigned char)keys[i];
        l.shifted[i] = (unsigned char)shiftedKeys[i];
    }
    l.unshifted[10] = 0xa7;  // section sign
    l.shifted[10] = 0xb1;    // plus-minus
    const struct {
        int key;
        UniChar both;
    } same[] = {
        {36, '\r'},  {48, '\t'},  {49, ' '},   {51, 0x08},  {53, 0x1b},  {52, 0x03},  {76, 0x03},
        {65, '.'},   {67, '*'},   {69, '+'},   {71, 0x1b},  {75, '/'},   {78, '-'},   {81, '='},
        {82, '0'},   {83, '1'},   {84, '2'},   {85, '3'},   {86, '4'},   {87, '5'},   {88, '6'},
        {89, '7'},   {91, '8'},   {92, '9'},   {114, 0x05}, {115, 0x01}, {116, 0x0b}, {117, 0x7f},
        {119, 0x04}, {121, 0x0c}, {123, 0x1c}, {124, 0x1d}, {125, 0x1f}, {126, 0x1e},
    };
    for (const auto &s : same) {
        l.unshifted[s.key] = l.shifted[s.key] = s.both;
    }
    l.unshifted[50] = '`';
    l.shifted[50] = '~';
    for (int key : {96,  97,  98,  99,  100, 101, 103, 105, 106, 107,
                    109, 111, 113, 118, 120, 122, 64,  79,  80,  90}) {
        l.unshifted[key] = l.shifted[key] = 0x10;
    }
    return l;
}

const UCKeyboardLayout kUSLayout = MakeUSLayout();

const uint16 kScancodeForKeyCode[kCarbonKeyCodeCount] = {
    0x1e,  0x1f,  0x20,  0x21,  0x23,  0x22, 0x2c,  0x2d,  0x2e,  0x2f,  0x56,  0x30,  0x10,
    0x11,  0x12,  0x13,  0x15,  0x14,  0x2,  0x3,   0x4,   0x5,   0x7,   0x6,   0xd,   0xa,
    0x8,   0xc,   0x9,   0xb,   0x1b,  0x18, 0x16,  0x1a,  0x17,  0x19,  0x1c,  0x26,  0x24,
    0x28,  0x25,  0x27,  0x2b,  0x33,  0x35, 0x31,  0x32,  0x34,  0xf,   0x39,  0x29,  0xe,
    0x11c, 0x1,   0x15c, 0x15b, 0x2a,  0x3a, 0x38,  0x1d,  0x36,  0x138, 0x11d, 0,     0x68,
    0x53,  0,     0x37,  0,     0x4e,  0,    0x45,  0,     0,     0,     0x135, 0x11c, 0,
    0x4a,  0x69,  0x6a,  0xd,   0x52,  0x4f, 0x50,  0x51,  0x4b,  0x4c,  0x4d,  0x47,  0,
    0x48,  0x49,  0x7d,  0x73,  0x7e,  0x3f, 0x40,  0x41,  0x3d,  0x42,  0x43,  0x3a,  0x57,
    0x70,  0x137, 0x67,  0x46,  0,     0x44, 0x15d, 0x58,  0,     0x100, 0x152, 0x147, 0x149,
    0x153, 0x3e,  0x14f, 0x3c,  0x151, 0x3b, 0x14b, 0x14d, 0x150, 0x148, 0x15e,
};

// The current layout is never null: it starts as the US one, and registering or selecting only
// puts another non-null layout in its place.
struct Layouts {
    std::map<std::string, const UCKeyboardLayout *> registered{{kCarbonUSLayoutID, &kUSLayout}};
    const UCKeyboardLayout *current = &kUSLayout;
    uint8 keyboardType = kKeyboardTypeANSI;
};

Layouts &TheLayouts()
{
    // Built on first use, so a call made during static initialisation finds the map ready.
    static Layouts layouts;
    return layouts;
}

}  // namespace

TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void)
{
    const UCKeyboardLayout *layout = TheLayouts().current;
    return layout != nullptr ? new TISInputSource{layout, 1} : nullptr;
}

void TISInputSourceRelease(TISInputSourceRef source)
{
    // The count starts at 1 for the caller of the copy function. The last release frees the
    // source, not its layout.
    if (source != nullptr && --source->refs == 0) {
        delete source;
    }
}

const char *TISGetInputSourceID(TISInputSourceRef source)
{
    return source != nullptr ? source->layout->inputSourceID : nullptr;
}

const UCKeyboardLayout *TISGetUnicodeKeyLayoutData(TISInputSourceRef source)
{
    return source != nullptr ? source->layout : nullptr;
}

// Gives at most one character. With the US layout, key code 0 gives 'a', or 'A' when the Shift bit
// (2) is set in the modifiers. Both outputs are cleared before the key code is checked, so a bad
// key code leaves a length of 0.
OSStatus UCKeyTranslate(const UCKeyboardLayout *layout, uint16 virtualKeyCode, uint16 keyAction,
                        uint32 modifierKeyState, uint32 /*keyboardType*/,
                        uint32 /*keyTranslateOptions*/, uint32 *deadKeyState,
                        UniCharCount maxStringLength, UniCharCount *actualStringLength,
                        UniChar unicodeString[])
{
    if (layout == nullptr || actualStringLength == nullptr || deadKeyState == nullptr) {
        return paramErr;
    }
    *actualStringLength = 0;
    *deadKeyState = 0;
    if (virtualKeyCode >= kCarbonKeyCodeCount) {
        return kUCInvalidKeyCode;
    }
    if (keyAction != kUCKeyActionDown) {
        return noErr;
    }
    bool shift = (modifierKeyState & kUCKeyModifierShift) != 0;
    UniChar c = shift ? layout->shifted[virtualKeyCode] : layout->unshifted[virtualKeyCode];
    // A key that types nothing is a success of length 0. This is tested before the buffer, so a
    // missing buffer is an error only when there is a character to store.
    if (c == 0) {
        return noErr;
    }
    if (maxStringLength < 1 || unicodeString == nullptr) {
        return kUCOutputBufferTooSmall;
    }
    unicodeString[0] = c;
    *actualStringLength = 1;
    return noErr;
}

uint8 LMGetKbdType(void)
{
    return TheLayouts().keyboardType;
}

uint32 KBGetLayoutType(int16 keyboardType)
{
    switch (keyboardType) {
        case kKeyboardTypeANSI:
            return kKeyboardANSI;
        case kKeyboardTypeISO:
            return kKeyboardISO;
        case kKeyboardTypeJIS:
            return kKeyboardJIS;
        default:
            return kKeyboardUnknown;
    }
}

Bool CarbonKeyboardLayout_Register(const UCKeyboardLayout *layout)
{
    if (layout == nullptr || layout->inputSourceID == nullptr || *layout->inputSourceID == '\0') {
        return FALSE;
    }
    Layouts &layouts = TheLayouts();
    auto &slot = layouts.registered[layout->inputSourceID];
    // Compared before the slot is overwritten: when the layout being replaced is the current one,
    // current must move to the new pointer too. For a new id the slot is null and matches nothing.
    if (layouts.current == slot) {
        layouts.current = layout;
    }
    slot = layout;
    return TRUE;
}

Bool CarbonKeyboardLayout_Select(const char *inputSourceID)
{
    Layouts &layouts = TheLayouts();
    auto found = inputSourceID != nullptr ? layouts.registered.find(inputSourceID)
                                          : layouts.registered.end();
    // An unknown or NULL id leaves the current layout and keyboard type as they were.
    if (found == layouts.registered.end()) {
        return FALSE;
    }
    layouts.current = found->second;
    layouts.keyboardType = found->second->keyboardType;
    return TRUE;
}

uint16 CarbonKeyCode_Scancode(uint16 keyCode)
{
    return keyCode < kCarbonKeyCodeCount ? kScancodeForKeyCode[keyCode] : 0;
}

// Some scan codes stand at two key codes, and the lower one wins: 0x11c is at 52 and 76 and gives
// 52; 0x0d is at 24 and 81 and gives 24.
int CarbonKeyCode_ForScancode(uint16 scancode)
{
    for (int keyCode = 0; keyCode < kCarbonKeyCodeCount; keyCode++) {
        if (kScancodeForKeyCode[keyCode] == scancode) {
            return keyCode;
        }
    }
    return -1;
}

uint16 CarbonKeyCode_OnKeyboard(uint16 keyCode)
{
    // The exchange is its own inverse, so one function serves both directions. Other keyboard
    // types leave the code unchanged.
    if (KBGetLayoutType(LMGetKbdType()) == kKeyboardISO) {
        if (keyCode == 10) {
            return 50;
        }
        if (keyCode == 50) {
            return 10;
        }
    }
    return keyCode;
}
