/*
 * Tests, changes and describes one side of a mapping, and builds the send-key menu. The functions
 * keep no state: the side passed in holds it all, and the constant tables fix the modifier order,
 * the command names and the menu's keys. For display a side first becomes an array of strings and
 * images in KXMappingDisplayComponents, which KXMappingDisplayString then flattens into one line
 * of text. The menu takes its titles from the same key names as a host side does.
 */
#include "kxKeyboardMappingSide.h"

#include <cwctype>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "duiKeycodes.h"
#include "duiLocalized.h"

namespace {

// Modifier bits in the order they are shown.
const int kModifierOrder[] = {DUI_MODIFIER_GUI, DUI_MODIFIER_SHIFT, DUI_MODIFIER_CONTROL,
                              DUI_MODIFIER_ALT};

const char kWindowsLogoImage[] = "windows_logo_small";

// id is compared as exact text with a side's command id; text goes through DUILocalizedString
// before it is shown.
struct Command {
    const char *id;
    const char *text;
};

const Command kCommands[] = {
    {"Grab", "@&!*@*@(msg.halvar.prefs.commandGrab)Grab Mouse and Keyboard"},
    {"Ungrab", "@&!*@*@(msg.halvar.prefs.commandUngrab)Ungrab Mouse and Keyboard"},
    {"Fullscreen", "@&!*@*@(msg.halvar.prefs.commandFullscreen)Full Screen"},
    {"SingleWindow", "@&!*@*@(msg.halvar.prefs.commandSingleWindow)Single Window"},
    {"Seamwork", "@&!*@*@(msg.halvar.prefs.commandSeamwork)Seamwork"},
    {"CycleWindow", "@&!*@*@(msg.halvar.prefs.commandCycleWindow)Cycle Through Windows"},
    {"CycleWindowReverse",
     "@&!*@*@(msg.halvar.prefs.commandCycleWindowReverse)Cycle Through Windows, Reverse"},
    {"HideApplication", "@&!*@*@(msg.halvar.prefs.commandHideApplicaiton)Hide Application"},
    {"HideOtherApplications",
     "@&!*@*@(msg.halvar.prefs.commandHideOtherApplicaitons)Hide Other Applications"},
    {"Quit", "@&!*@*@(msg.halvar.prefs.commandQuit)Quit"},
    {"Settings", "@&!*@*@(msg.halvar.prefs.commandSettings)Settings"},
};

// The send-key menu's keys in order; 0 is a separator.
const uint16 kSendKeys[] = {0x152, 0x147, 0x14F, 0x153, 0,    0x3A, 0x45, 0x46, 0x137,
                            0x100, 0x146, 0x15D, 0,     0x42, 0x43, 0x44, 0x57, 0x58,
                            0,     0x64,  0x65,  0x66,  0x67, 0,    0x79, 0x7B, 0x70};

NSString *ModifierName(int bit, bool host)
{
    return DUIKeycodesModifierDisplayString(bit, host);
}

}  // namespace

// Only the command pointer is tested, so a command id with no text in it still makes the side
// count as not empty.
bool KXMappingIsEmpty(DUIKeyboardAndMouseMappingInfo *side)
{
    return side->applicationCommandID() == nullptr && side->modifierMask() == 0 &&
           side->mouseButton() == 0 && side->scancodes()->count() == 0 && side->character() == 0;
}

bool KXMappingIsModifiersOnly(DUIKeyboardAndMouseMappingInfo *side)
{
    return side->applicationCommandID() == nullptr && side->mouseButton() == 0 &&
           side->scancodes()->count() == 0 && side->character() == 0 && side->modifierMask() != 0;
}

// Shift and Control with one key code count as 3. A mouse button or a command adds nothing, so a
// count of 0 does not mean that the side is empty.
int KXMappingKeyCount(DUIKeyboardAndMouseMappingInfo *side)
{
    int count = (int)side->scancodes()->count() + (side->character() != 0 ? 1 : 0);
    for (int bit : kModifierOrder) {
        count += (side->modifierMask() & bit) != 0 ? 1 : 0;
    }
    return count;
}

// The key codes become a new empty array and not null, because the tests above call count() on
// them unchecked.
void KXMappingClear(DUIKeyboardAndMouseMappingInfo *side)
{
    side->setApplicationCommandID(nullptr);
    side->setMouseButton(0);
    side->setModifierMask(0);
    side->setCharacter(0);
    side->setScancodes(NSMutableArray::array());
}

// Fills either the character or the key codes, not both. A key that types "a" stores that letter
// and an empty array; a key that types "1" is no letter, so its key code is stored instead. The
// old character is cleared first, or it would stay beside the new key code.
void KXMappingSetKey(DUIKeyboardAndMouseMappingInfo *side, uint16 keyCode)
{
    side->setCharacter(0);
    NSMutableArray *codes = NSMutableArray::array();
    UniChar character = DUIKeycodesCharacterForScancode(keyCode, false);
    if (character != 0 && std::iswalpha((wint_t)character)) {
        side->setCharacter(character);
    } else {
        codes->addObject(NSNumber::numberWithInt(keyCode));
    }
    side->setScancodes(codes);
}

NSString *KXKeyDisplayString(uint16 keyCode, bool host)
{
    return DUIKeyCodeDisplayString(keyCode, host);
}

// The id must match exactly, case included. A null id matches no entry and ends at the unknown
// text.
NSString *KXApplicationCommandDisplayName(NSString *commandID)
{
    for (const Command &command : kCommands) {
        if (commandID != nullptr && commandID->UTF8String() == command.id) {
            return DUILocalizedString(command.text);
        }
    }
    return DUILocalizedString("@&!*@*@(msg.halvar.prefs.commandUnknown)Unknown Command");
}

// Buttons 1 and 2 have names; 3 gives "Button 3". A 0 would give "Button 0", so the caller below
// leaves out a side without a button.
NSString *KXMouseButtonDisplayName(int button)
{
    if (button == 1) {
        return DUILocalizedString("@&!*@*@(msg.halvar.prefs.mouseButton1)Primary Button");
    }
    if (button == 2) {
        return DUILocalizedString("@&!*@*@(msg.halvar.prefs.mouseButton2)Secondary Button");
    }
    return DUILocalizedFormat("@&!*@*@(msg.halvar.prefs.mouseButtonX)Button %d", button);
}

NSArray *KXMappingDisplayComponents(DUIKeyboardAndMouseMappingInfo *side, bool withModifiers)
{
    NSMutableArray *pieces = NSMutableArray::array();
    bool host = side->isHostMapping();
    if (side->applicationCommandID() != nullptr) {
        pieces->addObject(KXApplicationCommandDisplayName(side->applicationCommandID()));
    }
    if (withModifiers) {
        for (int bit : kModifierOrder) {
            if ((side->modifierMask() & bit) == 0) {
                continue;
            }
            // Only the guest's GUI modifier may be an image. If the image can't be loaded, logo
            // stays null and the modifier's name is used.
            NSImage *logo = nullptr;
            if (bit == DUI_MODIFIER_GUI && !host) {
                logo = NSImage::imageNamed(kWindowsLogoImage);
            }
            pieces->addObject(logo != nullptr ? static_cast<id>(logo) : ModifierName(bit, host));
        }
    }
    if (side->mouseButton() != 0) {
        pieces->addObject(KXMouseButtonDisplayName(side->mouseButton()));
    }
    NSArray *codes = side->scancodes();
    for (CFIndex i = 0; i < codes->count(); i++) {
        // An entry that is not a number is skipped.
        auto *code = dynamic_cast<NSNumber *>(codes->objectAtIndex(i));
        if (code != nullptr) {
            pieces->addObject(KXKeyDisplayString((uint16)code->intValue(), host));
        }
    }
    if (side->character() != 0) {
        // Encodes the 16-bit character as one to three UTF-8 bytes. U+00E9 takes the middle
        // branch: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9.
        UniChar c = side->character();
        std::string utf8;
        if (c < 0x80) {
            utf8 += (char)c;
        } else if (c < 0x800) {
            utf8 += (char)(0xC0 | (c >> 6));
            utf8 += (char)(0x80 | (c & 0x3F));
        } else {
            utf8 += (char)(0xE0 | (c >> 12));
            utf8 += (char)(0x80 | ((c >> 6) & 0x3F));
            utf8 += (char)(0x80 | (c & 0x3F));
        }
        pieces->addObject(NSString::stringWithUTF8String(utf8.c_str()));
    }
    return pieces;
}

NSString *KXMappingDisplayString(DUIKeyboardAndMouseMappingInfo *side, bool withModifiers)
{
    NSArray *pieces = KXMappingDisplayComponents(side, withModifiers);
    std::string text;
    for (CFIndex i = 0; i < pieces->count(); i++) {
        id piece = pieces->objectAtIndex(i);
        std::string part;
        // The only piece that is not a string is the logo, and that stands for the guest's GUI
        // modifier.
        if (auto *string = dynamic_cast<NSString *>(piece)) {
            part = string->UTF8String();
        } else if (NSString *name = ModifierName(DUI_MODIFIER_GUI, false)) {
            part = name->UTF8String();
        }
        text += (i > 0 ? " - " : "") + part;
    }
    return NSString::stringWithUTF8String(text.c_str());
}

NSMenu *KXCreateSendKeyMenu()
{
    auto *menu = (new NSMenu)->initWithTitle("");
    for (uint16 code : kSendKeys) {
        if (code == 0) {
            menu->addItem(NSMenuItem::separatorItem());
            continue;
        }
        NSString *title = KXKeyDisplayString(code, true);
        // The local holder drops its reference at the end of each pass, so the menu is what keeps
        // the item. A key without a name gets an empty title.
        auto item = NSAdopt((new NSMenuItem)
                                ->initWithTitle(title != nullptr ? title->UTF8String() : "",
                                                sel_registerName("onSendKey:"), ""));
        item->setTag(code);
        menu->addItem(item.get());
    }
    return menu;
}
