#include "duiKeycodes.h"

#include <glib.h>

#include <string>

#include "duiLocalized.h"
#include "log.h"
#include "quartzEventSource.h"

namespace {

struct KeyName {
    uint16 scancode;
    const char *text;
    bool localised;
};

const KeyName kKeyNames[] = {
    {0x0, "", false},
    {0x1, "@&!*@*@(msg.key.localizedMac.escape)Escape", true},
    {0xe, "@&!*@*@(msg.key.localizedMac.backspace)Delete", true},
    {0xf, "Tab", false},
    {0x1c, "@&!*@*@(msg.key.localizedMac.enter)Return", true},
    {0x1d, "@&!*@*@(msg.key.localizedMac.leftControl)Left Control", true},
    {0x2a, "@&!*@*@(msg.key.localizedMac.leftShift)Left Shift", true},
    {0x2b, "\\", false},
    {0x36, "@&!*@*@(msg.key.localizedMac.rightShift)Right Shift", true},
    {0x37, "@&!*@*@(msg.key.numPadStar)Num Pad *", true},
    {0x38, "@&!*@*@(msg.key.localizedMac.leftAlt)Left Alt", true},
    {0x39, "@&!*@*@(msg.key.space)Space", true},
    {0x3a, "@&!*@*@(msg.key.localizedMac.capsLock)Caps Lock", true},
    {0x3b, "F1", false},
    {0x3c, "F2", false},
    {0x3d, "F3", false},
    {0x3e, "F4", false},
    {0x3f, "F5", false},
    {0x40, "F6", false},
    {0x41, "F7", false},
    {0x42, "F8", false},
    {0x43, "F9", false},
    {0x44, "F10", false},
    {0x45, "@&!*@*@(msg.key.numLock)Num Lock", true},
    {0x46, "@&!*@*@(msg.key.scrollLock)Scroll Lock", true},
    {0x47, "@&!*@*@(msg.key.numPadHome)Num Pad Home (7)", true},
    {0x48, "@&!*@*@(msg.key.numPadUp)Num Pad Up (8)", true},
    {0x49, "@&!*@*@(msg.key.numPadPageUp)Num Pad Page Up  (9)", true},
    {0x4a, "@&!*@*@(msg.key.numPadMinus)Num Pad -", true},
    {0x4b, "@&!*@*@(msg.key.numPadLeft)Num Pad Left (4)", true},
    {0x4c, "@&!*@*@(msg.key.numPad5)Num Pad 5", true},
    {0x4d, "@&!*@*@(msg.key.numPadRight)Num Pad Right (6)", true},
    {0x4e, "@&!*@*@(msg.key.numPadPlus)Num Pad +", true},
    {0x4f, "@&!*@*@(msg.key.numPadEnd)Num Pad End (1)", true},
    {0x50, "@&!*@*@(msg.key.numPadDown)Num Pad Down (2)", true},
    {0x51, "@&!*@*@(msg.key.numPadPageDown)Num Pad Page Down (3)", true},
    {0x52, "@&!*@*@(msg.key.numPadInsert)Num Pad Insert (0)", true},
    {0x53, "@&!*@*@(msg.key.numPadDelete)Num Pad Delete (.)", true},
    {0x54, "@&!*@*@(msg.key.sysReq)Sys Req", true},
    {0x57, "F11", false},
    {0x58, "F12", false},
    {0x64, "F13", false},
    {0x65, "F14", false},
    {0x66, "F15", false},
    {0x67, "F16", false},
    {0x68, "F17", false},
    {0x69, "F18", false},
    {0x6a, "F19", false},
    {0x6b, "F20", false},
    {0x6c, "F21", false},
    {0x6d, "F22", false},
    {0x6e, "F23", false},
    {0x70, "ひらがな (Hiragana)", false},
    {0x73, "ろ", false},
    {0x76, "F24", false},
    {0x79, "変換 (Henkan)", false},
    {0x7b, "無変換 (Muhenkan)", false},
    {0x7e, ",", false},
    {0x100, "@&!*@*@(msg.key.pause)Pause", true},
    {0x11c, "@&!*@*@(msg.key.numPadEnter)Num Pad Enter", true},
    {0x11d, "@&!*@*@(msg.key.rightControl)Right Control", true},
    {0x135, "@&!*@*@(msg.key.numPadSlash)Num Pad /", true},
    {0x137, "@&!*@*@(msg.key.printScreen)Print Scrn", true},
    {0x138, "@&!*@*@(msg.key.rightAlt)Right Alt (AltGr)", true},
    {0x146, "@&!*@*@(msg.key.break)Break", true},
    {0x147, "@&!*@*@(msg.key.localizedMac.home)Home", true},
    {0x148, "@&!*@*@(msg.key.up)Up", true},
    {0x149, "@&!*@*@(msg.key.localizedMac.pageUp)Page Up", true},
    {0x14b, "@&!*@*@(msg.key.left)Left", true},
    {0x14d, "@&!*@*@(msg.key.right)Right", true},
    {0x14f, "@&!*@*@(msg.key.localizedMac.end)End", true},
    {0x150, "@&!*@*@(msg.key.down)Down", true},
    {0x151, "@&!*@*@(msg.key.localizedMac.pageDown)Page Down", true},
    {0x152, "@&!*@*@(msg.key.insert)Insert", true},
    {0x153, "@&!*@*@(msg.key.localizedMac.forwardDelete)⌦ (Forward Delete)", true},
    {0x15b, "@&!*@*@(msg.key.leftWindows)Left Windows", true},
    {0x15c, "@&!*@*@(msg.key.rightWindows)Right Windows", true},
    {0x15d, "@&!*@*@(msg.key.menu)Menu", true},
};

const KeyName kMacKeyNames[] = {
    {0x15b, "@&!*@*@(msg.key.localizedMac.LeftCommand)Left ⌘", true},
    {0x15c, "@&!*@*@(msg.key.localizedMac.rightCommand)Right ⌘", true},
    {0x38, "@&!*@*@(msg.key.localizedMac.leftOption)Left Option", true},
    {0x138, "@&!*@*@(msg.key.localizedMac.rightOption)Right Option", true},
    {0x152, "@&!*@*@(msg.key.localizedMac.help)Help", true},
    {0x45, "@&!*@*@(msg.key.localizedMac.clear)Clear (Num Lock)", true},
};

struct ModifierName {
    int bit;
    const char *text;
};

const ModifierName kGuestModifierNames[] = {
    {0x2, "@&!*@*@(msg.key.control)Control"},
    {0x1, "@&!*@*@(msg.key.alt)Alt"},
    {0x4, "@&!*@*@(msg.key.shift)Shift"},
    {0x8, "@&!*@*@(msg.key.windows)Windows"},
};

const ModifierName kMacModifierNames[] = {
    {0x8, "@&!*@*@(msg.key.localizedMac.command)⌘"},
    {0x4, "@&!*@*@(msg.key.localizedMac.shift)Shift"},
    {0x2, "@&!*@*@(msg.key.localizedMac.control)Control"},
    {0x1, "@&!*@*@(msg.key.localizedMac.option)Option"},
};

// The characters of each key on the layout it was built for; rebuilt when the layout changes.
struct LayoutCharacterCache {
    bool valid = false;
    std::string inputSourceID;
    UniChar unshifted[kCarbonKeyCodeCount] = {};
    UniChar shifted[kCarbonKeyCodeCount] = {};
};

LayoutCharacterCache gLayoutCache;

NSString *StringFromUTF16(const UniChar *chars, long length)
{
    gchar *utf8 = g_utf16_to_utf8((const gunichar2 *)chars, length, nullptr, nullptr, nullptr);
    if (utf8 == nullptr) {
        return nullptr;
    }
    NSString *result = NSString::stringWithUTF8String(utf8);
    g_free(utf8);
    return result;
}

NSString *KeyNameText(const KeyName &name)
{
    return name.localised ? DUILocalizedFormat(name.text, 0)
                          : NSString::stringWithUTF8String(name.text);
}

}  // namespace

bool DUIKeycodesIsISOKeyboard()
{
    return KBGetLayoutType(LMGetKbdType()) == kKeyboardISO;
}

uint16 DUIKeycodesScancodeForMacKeyCode(uint16 keyCode)
{
    if (keyCode > 126) {
        return 0;
    }
    return CarbonKeyCode_Scancode(CarbonKeyCode_OnKeyboard(keyCode));
}

NSString *DUIKeycodesModifierDisplayString(int modifierMask, bool macNaming)
{
    for (const ModifierName &name : macNaming ? kMacModifierNames : kGuestModifierNames) {
        if ((modifierMask & name.bit) != 0) {
            return DUILocalizedFormat(name.text, 0);
        }
    }
    return nullptr;
}

uint32 DUIKeycodesGetKeyboardType()
{
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
    if (source == nullptr) {
        Log("%s: CGEventSourceCreate failed.\n", "DUIKeycodesGetKeyboardType");
        return 0;
    }
    uint32 type = CGEventSourceGetKeyboardType(source);
    CGEventSourceRelease(source);
    return type;
}

NSString *DUIKeycodesStringForMacKeyCode(uint16 keyCode, bool shift)
{
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    if (source == nullptr) {
        return nullptr;
    }
    NSString *result = nullptr;
    const UCKeyboardLayout *layout = TISGetUnicodeKeyLayoutData(source);
    if (layout != nullptr) {
        UniChar chars[255];
        UniCharCount length = 0;
        uint32 deadKeyState = 0;
        OSStatus status =
            UCKeyTranslate(layout, keyCode, kUCKeyActionDown, shift ? kUCKeyModifierShift : 0,
                           DUIKeycodesGetKeyboardType(), 0, &deadKeyState,
                           sizeof chars / sizeof chars[0], &length, chars);
        if (status == noErr) {
            if (length == 1 && chars[0] == '\r') {
                chars[0] = '\n';
            }
            result = StringFromUTF16(chars, (long)length);
        }
    }
    TISInputSourceRelease(source);
    return result;
}

UniChar DUIKeycodesCharacterForScancode(uint16 scancode, bool shift)
{
    int keyCode = CarbonKeyCode_ForScancode(scancode);
    if (keyCode < 0) {
        return 0;
    }
    NSString *typed = DUIKeycodesStringForMacKeyCode((uint16)keyCode, shift);
    if (typed == nullptr || g_utf8_strlen(typed->UTF8String().c_str(), -1) != 1) {
        return 0;
    }
    gchar *upper = g_utf8_strup(typed->UTF8String().c_str(), -1);
    gunichar first = g_utf8_get_char(upper);
    g_free(upper);
    return first <= 0xffff ? (UniChar)first : 0;
}

uint16 DUIKeycodesScancodeForCharacter(UniChar character)
{
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    const char *id = TISGetInputSourceID(source);
    if (id == nullptr || !gLayoutCache.valid || gLayoutCache.inputSourceID != id) {
        gLayoutCache.valid = id != nullptr;
        gLayoutCache.inputSourceID = id != nullptr ? id : "";
        for (int i = 0; i < kCarbonKeyCodeCount; i++) {
            gLayoutCache.unshifted[i] =
                DUIKeycodesCharacterForScancode(CarbonKeyCode_Scancode(i), false);
            gLayoutCache.shifted[i] =
                DUIKeycodesCharacterForScancode(CarbonKeyCode_Scancode(i), true);
        }
    }
    TISInputSourceRelease(source);
    for (int i = 0; i < kCarbonKeyCodeCount; i++) {
        if (gLayoutCache.unshifted[i] != 0 && gLayoutCache.unshifted[i] == character) {
            return CarbonKeyCode_Scancode(i);
        }
    }
    return 0;
}

NSString *DUIKeyCodeDisplayString(uint16 scancode, bool macNaming)
{
    if (macNaming) {
        for (const KeyName &name : kMacKeyNames) {
            if (name.scancode == scancode) {
                return KeyNameText(name);
            }
        }
    }
    for (const KeyName &name : kKeyNames) {
        if (name.scancode == scancode) {
            return KeyNameText(name);
        }
    }
    UniChar character = DUIKeycodesCharacterForScancode(scancode, false);
    if (character != 0) {
        NSString *text = StringFromUTF16(&character, 1);
        if (text != nullptr) {
            return text;
        }
    }
    return NSString::stringWithUTF8String("<?>");
}
