/*
 * Translates keyboard and mouse mappings between their written form, the preferences and the
 * layout files. A mapping has a host side and a guest side, each a DUIKeyboardAndMouseMappingInfo
 * that parses space-separated tokens such as "CONTROL 0x1d" and writes them back in one fixed
 * order. DUIKeyboardAndMouseMapping holds just a profile and a key and goes to cui::GetPrefs() for
 * the rest, while DUICachedMapping keeps both sides in memory.
 * DUIKeyboardAndMouseLocalizedMappings reads the .csv table of a keyboard layout into
 * dictionaries, which convertToDUIMappings() turns into cached mappings.
 */
#include "duiKeyMappings.h"

#include <dirent.h>
#include <errno.h>
#include <glib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cuiGlobal.h"
#include "cuiPrefs.h"
#include "duiController.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiModelShortcuts.h"
#include "foundationText.h"
#include "log.h"
#include "vscancode.h"

using ns::String;
using ns::Text;

namespace {

// Pairs a word with its modifier bit. Two tables use it: the one below for the written form, and a
// wider one in parseValueAsModifierMask() that also knows ALT-GR.
struct ModifierName {
    const char *name;
    int bit;
};

// In the order of the written form.
const ModifierName kModifierNames[] = {
    {"ALT", DUI_MODIFIER_ALT},
    {"CONTROL", DUI_MODIFIER_CONTROL},
    {"SHIFT", DUI_MODIFIER_SHIFT},
    {"GUI", DUI_MODIFIER_GUI},
};

// The written form has no word for ALT-GR, so keyMappingInfoForModifierMask() adds this scancode
// to the list instead; it is written as 0x138.
const int kRightAltScancode = 312;

bool EqualsIgnoringCase(const std::string &a, const char *b)
{
    // The C comparison stops at a NUL byte, so the sizes must agree too, or a token with an
    // embedded NUL could match on its first part.
    return g_ascii_strcasecmp(a.c_str(), b) == 0 && a.size() == strlen(b);
}

bool StartsIgnoringCase(const std::string &text, const char *prefix)
{
    size_t n = strlen(prefix);
    return text.size() >= n && g_ascii_strncasecmp(text.c_str(), prefix, n) == 0;
}

// The whole text as an unsigned number of the base (digits only, no sign).
bool ParseWhole(const std::string &digits, int base, unsigned long max, unsigned long *value)
{
    if (digits.empty()) {
        return false;
    }
    // *value is written only on success, so a caller's variable keeps its old content when a digit
    // is refused.
    unsigned long v = 0;
    for (char c : digits) {
        int d = g_ascii_xdigit_value(c);
        if (d < 0 || d >= base || (base == 10 && !g_ascii_isdigit(c))) {
            return false;
        }
        // Tests for overflow before multiplying. With max 2147483647 and base 10, v = 214748364
        // may still take the digit 7, since (max - 7) / 10 is 214748364; the digit 8 gives
        // 214748363 and is refused. The digit must not exceed max, or the subtraction would wrap.
        if (v > (max - (unsigned long)d) / (unsigned long)base) {
            return false;
        }
        v = v * base + (unsigned long)d;
    }
    *value = v;
    return true;
}

// Strips ASCII white space from both ends and keeps it inside: " a b " has its first kept
// character at 1 and its last at 3, so three characters, "a b", are returned. Blank text gives "".
std::string Trimmed(const std::string &text)
{
    const char *space = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The guest side is asked first: a mapping that leads to an application command is an application
// shortcut even when a mouse button triggers it. Either side may be null, and with neither a
// command nor a button the result is a key mapping.
int TypeOf(const DUIKeyboardAndMouseMappingInfo *host, const DUIKeyboardAndMouseMappingInfo *guest)
{
    if (guest != nullptr && guest->applicationCommandID() != nullptr) {
        return DUIMappingTypeApplicationShortcut;
    }
    if (host != nullptr && host->mouseButton() != 0) {
        return DUIMappingTypeMouseShortcut;
    }
    return DUIMappingTypeKey;
}

}  // namespace

// VScancode_Init() runs on the first call only, so callers can ask for the tables before each
// lookup.
void DUIKeyMappingsInitScancodeTables()
{
    static bool built = false;
    if (!built) {
        VScancode_Init();
        built = true;
    }
}

// Gives null for an object that does not implement the mapping protocol, and for null itself.
// Stored and cached mappings are reached through the same interface this way.
duiProtocol::DUIKeyboardAndMouseMapping *DUIMappingOf(id object)
{
    return dynamic_cast<duiProtocol::DUIKeyboardAndMouseMapping *>(object);
}

// Mapping info.

const NSClassInfo &DUIKeyboardAndMouseMappingInfo::Class()
{
    static const NSClassInfo info("DUIKeyboardAndMouseMappingInfo", &NSObject::Class());
    return info;
}

// Null text makes an empty info, which copyWithZone() and the layout conversion fill in
// afterwards. Other text must parse as a whole: one bad token releases the object and returns
// null, so the caller must use the returned pointer. The split is at single spaces, so an empty
// string, a doubled space or a trailing one yields an empty token and fails.
DUIKeyboardAndMouseMappingInfo *DUIKeyboardAndMouseMappingInfo::initWithMappingString(
    NSString *mappingString, bool isHostMapping)
{
    isHostMapping_ = isHostMapping;
    scancodesArray_.reset(NSMutableArray::array());
    if (mappingString == nullptr) {
        return this;
    }
    std::string text = mappingString->UTF8String();
    size_t start = 0;
    while (true) {
        size_t end = text.find(' ', start);
        if (!parseToken(Trimmed(text.substr(start, end - start)))) {
            release();
            return nullptr;
        }
        if (end == std::string::npos) {
            return this;
        }
        start = end + 1;
    }
}

DUIKeyboardAndMouseMappingInfo *DUIKeyboardAndMouseMappingInfo::infoWithMappingString(
    NSString *mappingString, bool isHostMapping)
{
    DUIKeyboardAndMouseMappingInfo *info =
        (new DUIKeyboardAndMouseMappingInfo)->initWithMappingString(mappingString, isHostMapping);
    if (info != nullptr) {
        info->autorelease();
    }
    return info;
}

// Tries the kinds of token in turn and stores the first that fits. Modifiers and scancodes add up
// over several tokens, whereas a later command, button or character replaces the earlier one.
// "control 0x1D" sets the CONTROL bit and appends scancode 29.
bool DUIKeyboardAndMouseMappingInfo::parseToken(const std::string &token)
{
    for (const char *command : dui::shortcutActionNames) {
        if (EqualsIgnoringCase(token, command)) {
            setApplicationCommandID(String(token));
            return true;
        }
    }
    unsigned long value = 0;
    // The INT_MAX limit keeps the cast to int in range. "Mouse3" gives button 3; 0 is the value
    // for no button, and mappingString() leaves it out.
    if (StartsIgnoringCase(token, "mouse") && ParseWhole(token.substr(5), 10, INT_MAX, &value)) {
        mouseButton_ = (int)value;
        return true;
    }
    for (const ModifierName &m : kModifierNames) {
        if (EqualsIgnoringCase(token, m.name)) {
            modifierMask_ |= m.bit;
            return true;
        }
    }
    if (StartsIgnoringCase(token, "0x") && ParseWhole(token.substr(2), 16, INT_MAX, &value)) {
        scancodesArray_->addObject(NSNumber::numberWithInt((int)value));
        return true;
    }
    // Counts characters, not bytes, so an accented letter of two bytes still qualifies. The text
    // must be validated first because the GLib calls after it expect valid UTF-8.
    if (g_utf8_validate(token.c_str(), (gssize)token.size(), nullptr) &&
        g_utf8_strlen(token.c_str(), -1) == 1) {
        gunichar c = g_utf8_get_char(token.c_str());
        // character_ is a single UTF-16 unit, so letters beyond 0xffff cannot be held. Digits and
        // punctuation are refused as well and have to be given as scancodes.
        if (c <= 0xffff && g_unichar_isalpha(c)) {
            character_ = (UniChar)c;
            return true;
        }
    }
    return false;
}

// Writes command, button, modifiers, scancodes and character in that order, whatever order they
// were read in: "shift Control 0x1E" comes back as "CONTROL SHIFT 0x1e". isEqual() relies on this
// fixed order. Scancodes keep their array order, so the same codes in another sequence give a
// different string.
NSString *DUIKeyboardAndMouseMappingInfo::mappingString() const
{
    std::vector<std::string> parts;
    if (applicationCommandID_ != nullptr) {
        parts.push_back(applicationCommandID_->UTF8String());
    }
    if (mouseButton_ != 0) {
        parts.push_back("Mouse" + std::to_string(mouseButton_));
    }
    for (const ModifierName &m : kModifierNames) {
        if ((modifierMask_ & m.bit) != 0) {
            parts.push_back(m.name);
        }
    }
    for (CFIndex i = 0; i < scancodesArray_->count(); i++) {
        auto *number = dynamic_cast<NSNumber *>(scancodesArray_->objectAtIndex(i));
        char hex[16];
        snprintf(hex, sizeof hex, "0x%x", number != nullptr ? (unsigned)number->intValue() : 0u);
        parts.push_back(hex);
    }
    if (character_ != 0) {
        gchar *utf8 = g_utf16_to_utf8((const gunichar2 *)&character_, 1, nullptr, nullptr, nullptr);
        parts.push_back(utf8 != nullptr ? utf8 : "");
        g_free(utf8);
    }
    std::string joined;
    for (const std::string &part : parts) {
        joined += (joined.empty() ? "" : " ") + part;
    }
    return String(joined);
}

void DUIKeyboardAndMouseMappingInfo::setApplicationCommandID(NSString *commandID)
{
    applicationCommandID_.reset(commandID);
}

// Replaces the contents of the existing array and not the array itself, so the info does not share
// its list with the caller. Null empties the list.
void DUIKeyboardAndMouseMappingInfo::setScancodes(NSArray *scancodes)
{
    // Given its own array, the method would clear the source before copying from it.
    if (scancodes == scancodesArray_) {
        return;
    }
    scancodesArray_->removeAllObjects();
    for (CFIndex i = 0; scancodes != nullptr && i < scancodes->count(); i++) {
        scancodesArray_->addObject(scancodes->objectAtIndex(i));
    }
}

id DUIKeyboardAndMouseMappingInfo::copyWithZone(void *)
{
    // Starting from null text cannot fail, so the result needs no check. It also gives the copy a
    // scancode array of its own, and later changes to one list do not reach the other.
    auto *copy =
        (new DUIKeyboardAndMouseMappingInfo)->initWithMappingString(nullptr, isHostMapping_);
    copy->setApplicationCommandID(applicationCommandID_.get());
    copy->mouseButton_ = mouseButton_;
    copy->modifierMask_ = modifierMask_;
    copy->character_ = character_;
    copy->setScancodes(scancodesArray_.get());
    return copy;
}

// Two infos of exactly the same class are equal when their written forms are. Modifier order in
// the source text therefore does not matter, and neither does whether an info belongs to the host
// or the guest side.
bool DUIKeyboardAndMouseMappingInfo::isEqual(id other) const
{
    auto *info = dynamic_cast<const DUIKeyboardAndMouseMappingInfo *>(other);
    if (info == nullptr || &other->classInfo() != &classInfo()) {
        return NSObject::isEqual(other);
    }
    return mappingString()->UTF8String() == info->mappingString()->UTF8String();
}

std::string DUIKeyboardAndMouseMappingInfo::description() const
{
    return NSObject::description() + " " + mappingString()->UTF8String();
}

DUIKeyboardAndMouseMappingInfo::~DUIKeyboardAndMouseMappingInfo() {}

// Stored mapping.

const NSClassInfo &DUIKeyboardAndMouseMapping::Class()
{
    static const NSClassInfo info("DUIKeyboardAndMouseMapping", &NSObject::Class());
    return info;
}

// Opens a mapping that is already in the preferences. Returns null and releases the object if the
// guest side is absent or does not parse; the host side is not checked here, so hostMappingInfo()
// can still return null later.
DUIKeyboardAndMouseMapping *DUIKeyboardAndMouseMapping::initWithExistingMappingKey(
    NSNumber *mappingKey, NSString *profileKey)
{
    mappingKey_.reset(mappingKey);
    profileKey_.reset(profileKey);
    if (guestMappingInfo() == nullptr) {
        release();
        return nullptr;
    }
    return this;
}

DUIKeyboardAndMouseMapping *DUIKeyboardAndMouseMapping::initAsNewMapping(
    NSString *profileKey, DUIKeyboardAndMouseMappingInfo *hostMappingInfo,
    DUIKeyboardAndMouseMappingInfo *guestMappingInfo, bool enabled)
{
    return initAsNewMapping(
        profileKey, hostMappingInfo != nullptr ? hostMappingInfo->mappingString() : nullptr,
        guestMappingInfo != nullptr ? guestMappingInfo->mappingString() : nullptr, enabled);
}

// Writes the new mapping to the preferences at once; there is no separate save step. A null string
// for either side goes through Text() before it is stored.
DUIKeyboardAndMouseMapping *DUIKeyboardAndMouseMapping::initAsNewMapping(NSString *profileKey,
                                                                         NSString *fromHost,
                                                                         NSString *toGuest,
                                                                         bool enabled)
{
    std::vector<int> keys =
        cui::GetPrefs()->GetKeyboardAndMouseMappings(DUIUtfFromNSString(profileKey));
    // One above the highest key in the profile: keys 0 and 3 give 4, and an empty profile starts
    // at 0. Gaps are not filled, so an existing entry is not overwritten.
    int next = keys.empty() ? 0 : *std::max_element(keys.begin(), keys.end()) + 1;
    mappingKey_.reset(NSNumber::numberWithInt(next));
    profileKey_.reset(profileKey);
    store(enabled, Text(fromHost), Text(toGuest));
    return this;
}

// Hands over the whole record, both sides and the enabled flag together. A setter that changes one
// part must therefore read the other parts back and pass them along, or they would be lost.
void DUIKeyboardAndMouseMapping::store(bool enabled, const std::string &fromHost,
                                       const std::string &toGuest)
{
    cui::Prefs::KeyboardAndMouseMapping mapping;
    mapping.mappingKey = mappingKey_->intValue();
    mapping.enabled = enabled;
    mapping.fromHost = utf::string(fromHost.c_str());
    mapping.toGuest = utf::string(toGuest.c_str());
    cui::GetPrefs()->SetKeyboardAndMouseMappings(DUIUtfFromNSString(profileKey_.get()), mapping);
}

// Returns the raw text of the host side for true and of the guest side for false, with "" for a
// missing entry. Setters use this and not the parsed info, so text that does not parse is carried
// over unchanged.
std::string DUIKeyboardAndMouseMapping::storedString(bool host) const
{
    utf::string text;
    utf::string profile = DUIUtfFromNSString(profileKey_.get());
    bool found = host ? cui::GetPrefs()->GetKeyboardAndMouseMappingFromHost(
                            profile, mappingKey_->intValue(), text)
                      : cui::GetPrefs()->GetKeyboardAndMouseMappingToGuest(
                            profile, mappingKey_->intValue(), text);
    return found ? text.c_str() : std::string();
}

bool DUIKeyboardAndMouseMapping::enabled() const
{
    bool value = false;
    // A mapping that is no longer in the preferences counts as disabled.
    return cui::GetPrefs()->FindKeyboardAndMouseMapping(DUIUtfFromNSString(profileKey_.get()),
                                                        mappingKey_->intValue(), value) &&
           value;
}

void DUIKeyboardAndMouseMapping::setEnabled(bool enabled)
{
    store(enabled, storedString(true), storedString(false));
}

// Reads and parses the preferences afresh on each call, so changing the returned info does not
// change the stored mapping; setHostMappingInfo() has to be called with it. Null means no entry or
// text that does not parse.
DUIKeyboardAndMouseMappingInfo *DUIKeyboardAndMouseMapping::hostMappingInfo() const
{
    utf::string text;
    if (!cui::GetPrefs()->GetKeyboardAndMouseMappingFromHost(DUIUtfFromNSString(profileKey_.get()),
                                                             mappingKey_->intValue(), text)) {
        return nullptr;
    }
    return DUIKeyboardAndMouseMappingInfo::infoWithMappingString(DUINSStringFromUtf(text), true);
}

// Null stores an empty host side; the enabled flag and the guest side are read back and kept.
void DUIKeyboardAndMouseMapping::setHostMappingInfo(DUIKeyboardAndMouseMappingInfo *info)
{
    store(enabled(), info != nullptr ? info->mappingString()->UTF8String() : "",
          storedString(false));
}

DUIKeyboardAndMouseMappingInfo *DUIKeyboardAndMouseMapping::guestMappingInfo() const
{
    utf::string text;
    if (!cui::GetPrefs()->GetKeyboardAndMouseMappingToGuest(DUIUtfFromNSString(profileKey_.get()),
                                                            mappingKey_->intValue(), text)) {
        return nullptr;
    }
    return DUIKeyboardAndMouseMappingInfo::infoWithMappingString(DUINSStringFromUtf(text), false);
}

void DUIKeyboardAndMouseMapping::setGuestMappingInfo(DUIKeyboardAndMouseMappingInfo *info)
{
    store(enabled(), storedString(true),
          info != nullptr ? info->mappingString()->UTF8String() : "");
}

int DUIKeyboardAndMouseMapping::mappingType() const
{
    return TypeOf(hostMappingInfo(), guestMappingInfo());
}

// Only an application shortcut whose command is exactly grab or ungrab is fixed.
bool DUIKeyboardAndMouseMapping::isEditable() const
{
    DUIKeyboardAndMouseMappingInfo *guest = guestMappingInfo();
    if (TypeOf(hostMappingInfo(), guest) != DUIMappingTypeApplicationShortcut) {
        return true;
    }
    // TypeOf() reports an application shortcut only for a non-null guest with a command, so
    // neither pointer needs a test here.
    std::string command = guest->applicationCommandID()->UTF8String();
    return command != dui::shortcutAction::grab && command != dui::shortcutAction::ungrab;
}

bool DUIKeyboardAndMouseMapping::isEqual(id other) const
{
    auto *mapping = dynamic_cast<const DUIKeyboardAndMouseMapping *>(other);
    if (mapping == nullptr || &other->classInfo() != &classInfo()) {
        return NSObject::isEqual(other);
    }
    return mappingKey_->isEqual(mapping->mappingKey_.get());
}

std::string DUIKeyboardAndMouseMapping::description() const
{
    DUIKeyboardAndMouseMappingInfo *host = hostMappingInfo();
    DUIKeyboardAndMouseMappingInfo *guest = guestMappingInfo();
    return NSObject::description() + " mappingKey:" + mappingKey_->description() +
           " fromHost:" + (host != nullptr ? host->description() : "(null)") +
           ", toGuest:" + (guest != nullptr ? guest->description() : "(null)");
}

DUIKeyboardAndMouseMapping::~DUIKeyboardAndMouseMapping() {}

// Cached mapping.

const NSClassInfo &DUICachedMapping::Class()
{
    static const NSClassInfo info("DUICachedMapping", &NSObject::Class());
    return info;
}

// Nothing goes to the preferences from this class: both infos are held as given, and the getters
// return those same objects, not fresh ones as the stored mapping does.
DUICachedMapping *DUICachedMapping::initWithHostMappingInfo(DUIKeyboardAndMouseMappingInfo *host,
                                                            DUIKeyboardAndMouseMappingInfo *guest)
{
    setHostMappingInfo(host);
    setGuestMappingInfo(guest);
    return this;
}

DUIKeyboardAndMouseMappingInfo *DUICachedMapping::hostMappingInfo() const
{
    return host_.get();
}

void DUICachedMapping::setHostMappingInfo(DUIKeyboardAndMouseMappingInfo *info)
{
    host_.reset(info);
}

DUIKeyboardAndMouseMappingInfo *DUICachedMapping::guestMappingInfo() const
{
    return guest_.get();
}

void DUICachedMapping::setGuestMappingInfo(DUIKeyboardAndMouseMappingInfo *info)
{
    guest_.reset(info);
}

int DUICachedMapping::mappingType() const
{
    return TypeOf(host_.get(), guest_.get());
}

DUICachedMapping::~DUICachedMapping() {}

// Layout mappings.

namespace {

const char kFromModifierMask[] = "fromModifierMask";
const char kFromKey[] = "fromKey";
const char kToModifierMask[] = "toModifierMask";
const char kToKey[] = "toKey";

std::string MappingDirectory()
{
    DUIClientHost *host = DUIGetLocalClientHost();
    return host != nullptr ? Text(host->languageSpecificKeyMappingResourceDirectory()) : "";
}

// A missing entry or one that is not a number reads as 0, which for a mask means no modifiers and
// for a key means no key.
int IntFor(NSDictionary *entry, const char *key)
{
    auto *number = dynamic_cast<NSNumber *>(entry->objectForKey(key));
    return number != nullptr ? number->intValue() : 0;
}

// Lines at any newline character: LF, VT, FF, CR, NEL, LS and PS.
std::vector<std::string> SplitLines(const std::string &text)
{
    // Starts with one empty line, so empty text gives one line and not none. CR LF counts as two
    // breaks and leaves an empty line between, which parseFileContents() drops for lack of five
    // fields.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        size_t skip = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            // NEL is two bytes in UTF-8, LS and PS are three. All bytes of a break have to be
            // skipped, or the rest would end up at the start of the next line.
            skip = 1;
        } else if (c == 0xc2 && i + 1 < text.size() && (unsigned char)text[i + 1] == 0x85) {
            skip = 2;
        } else if (c == 0xe2 && i + 2 < text.size() && (unsigned char)text[i + 1] == 0x80 &&
                   ((unsigned char)text[i + 2] == 0xa8 || (unsigned char)text[i + 2] == 0xa9)) {
            skip = 3;
        }
        if (skip > 0) {
            lines.emplace_back();
            i += skip - 1;
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

}  // namespace

const NSClassInfo &DUIKeyboardAndMouseLocalizedMappings::Class()
{
    static const NSClassInfo info("DUIKeyboardAndMouseLocalizedMappings", &NSObject::Class());
    return info;
}

// Lists the layout ids for which the resource directory has a .csv file, sorted by name. Null
// means that the directory could not be opened.
NSArray *DUIKeyboardAndMouseLocalizedMappings::allMappingLanguages()
{
    static bool listed = false;
    static NSMutableArray *languages = nullptr;
    if (listed) {
        return languages;
    }
    // Set before the attempt, so a failure is remembered too: later calls return null without
    // looking or logging again.
    listed = true;
    std::string dir = MappingDirectory();
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (d == nullptr) {
        // With no directory name opendir() was not called and errno says nothing about it, so
        // ENOENT is reported.
        Log("%s, unable to find keymapping files, error: %s\n",
            "+[DUIKeyboardAndMouseLocalizedMappings allMappingLanguages]",
            strerror(dir.empty() ? ENOENT : errno));
        return nullptr;
    }
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        // The name must be longer than the suffix, so a file called just ".csv" does not give an
        // empty id.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) {
            names.push_back(name.substr(0, name.size() - 4));
        }
    }
    closedir(d);
    // readdir() promises no order.
    std::sort(names.begin(), names.end());
    // Kept for the life of the process.
    languages = static_cast<NSMutableArray *>(NSMutableArray::array()->retain());
    for (const std::string &name : names) {
        languages->addObject(String(name));
    }
    return languages;
}

// Returns the id of the active layout if a mapping file exists for it, otherwise null. An input
// source without an id becomes "" and skips the search.
NSString *DUIKeyboardAndMouseLocalizedMappings::languageForCurrentKeyboardLayout()
{
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    const char *id = TISGetInputSourceID(source);
    // Copied into a string before the source is released, since the id is used after that.
    std::string current = id != nullptr ? id : "";
    TISInputSourceRelease(source);
    NSArray *languages = allMappingLanguages();
    for (CFIndex i = 0; !current.empty() && languages != nullptr && i < languages->count(); i++) {
        if (languages->objectAtIndex(i)->description() == current) {
            return String(current);
        }
    }
    return nullptr;
}

// Only these two layouts have a display name here; for other ids, even listed ones, the result is
// null and the caller needs a fallback.
NSString *DUIKeyboardAndMouseLocalizedMappings::displayNameForLanguage(NSString *language)
{
    std::string id = Text(language);
    if (id == "com.apple.keylayout.French") {
        return DUILocalizedFormat("@&!*@*@(msg.dui.keyboardLayout.French)French");
    }
    if (id == "com.apple.keylayout.German") {
        return DUILocalizedFormat("@&!*@*@(msg.dui.keyboardLayout.German)German");
    }
    return nullptr;
}

// Only a listed id reaches the file system: a stored language is the user's text.
DUIKeyboardAndMouseLocalizedMappings *DUIKeyboardAndMouseLocalizedMappings::mappingsForLanguage(
    NSString *language)
{
    std::string id = Text(language);
    NSArray *languages = allMappingLanguages();
    bool listed = false;
    for (CFIndex i = 0; !id.empty() && languages != nullptr && i < languages->count(); i++) {
        listed = listed || languages->objectAtIndex(i)->description() == id;
    }
    if (!listed) {
        return nullptr;
    }
    // The id is joined into a path only after it matched a file name from the directory listing. A
    // file that cannot be opened gives null, like an unlisted id.
    auto *mappings = (new DUIKeyboardAndMouseLocalizedMappings)
                         ->initWithContentsOfFile(String(MappingDirectory() + "/" + id + ".csv"));
    if (mappings != nullptr) {
        mappings->autorelease();
    }
    return mappings;
}

// On failure the object releases itself and returns null, so only the returned pointer may be
// used.
DUIKeyboardAndMouseLocalizedMappings *DUIKeyboardAndMouseLocalizedMappings::initWithContentsOfFile(
    NSString *path)
{
    std::string file = Text(path);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    if (in) {
        // For an empty file this sets the fail bit on contents, not on in, so the file counts as
        // read and gives an empty list.
        contents << in.rdbuf();
    }
    if (!in || in.bad()) {
        Log("%s, error reading laungage specific keymappings from file :%s error: %s\n",
            "-[DUIKeyboardAndMouseLocalizedMappings initWithContentsOfFile:]", file.c_str(),
            strerror(errno != 0 ? errno : EIO));
        release();
        return nullptr;
    }
    setMappingInfoList(parseFileContents(contents.str()));
    return this;
}

void DUIKeyboardAndMouseLocalizedMappings::setMappingInfoList(NSArray *list)
{
    mappingInfoList_.reset(list);
}

// Makes one dictionary per usable row and passes over the others, so a bad row does not cost the
// rest of the table. After normalizing, "a,alt-gr,0x1f,shift,0x20" gives the ALT-GR mask with key
// 31 on the from side and the SHIFT mask with key 32 on the to side. The first field is not used.
NSArray *DUIKeyboardAndMouseLocalizedMappings::parseFileContents(const std::string &contents)
{
    NSMutableArray *entries = NSMutableArray::array();
    std::vector<std::string> lines = SplitLines(contents);
    // Begins at 1 because the first line is not read as a mapping.
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> values = splitLine(lines[i]);
        for (std::string &value : values) {
            value = normalizeValue(value);
        }
        int fromMask = 0, toMask = 0;
        uint32 fromKey = 0, toKey = 0;
        // The field count must be checked first, since the calls after it index up to values[4].
        if (!isValidLineValues(values) || !parseValueAsModifierMask(values[1], &fromMask) ||
            !parseValueAsKey(values[2], &fromKey) ||
            !parseValueAsModifierMask(values[3], &toMask) || !parseValueAsKey(values[4], &toKey)) {
            continue;
        }
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        entry->setObject(NSNumber::numberWithInt(fromMask), kFromModifierMask);
        entry->setObject(NSNumber::numberWithLongLong(fromKey), kFromKey);
        entry->setObject(NSNumber::numberWithInt(toMask), kToModifierMask);
        entry->setObject(NSNumber::numberWithLongLong(toKey), kToKey);
        entries->addObject(entry);
    }
    return entries;
}

// Cuts at every comma, with no quoting, so a field cannot contain one. Empty fields are kept:
// "a,b," has three, and that count decides whether a row is valid.
std::vector<std::string> DUIKeyboardAndMouseLocalizedMappings::splitLine(const std::string &line)
{
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Trims and converts to upper case, which the parsers depend on: they compare with "ALT-GR" and
// "0X" exactly. Text that is not valid UTF-8 is only trimmed, because g_utf8_strup() needs valid
// input.
std::string DUIKeyboardAndMouseLocalizedMappings::normalizeValue(const std::string &value)
{
    std::string trimmed = Trimmed(value);
    if (!g_utf8_validate(trimmed.c_str(), (gssize)trimmed.size(), nullptr)) {
        return trimmed;
    }
    gchar *upper = g_utf8_strup(trimmed.c_str(), (gssize)trimmed.size());
    std::string result = upper;
    g_free(upper);
    return result;
}

// Requires five fields, not all of them empty. A blank row such as ",,,," is dropped here quietly;
// otherwise its empty key would be logged as an error.
bool DUIKeyboardAndMouseLocalizedMappings::isValidLineValues(const std::vector<std::string> &values)
{
    return values.size() == 5 && std::any_of(values.begin(), values.end(),
                                             [](const std::string &v) { return !v.empty(); });
}

// Reads names separated by white space and combines their bits, so a repeated name changes
// nothing. An empty field is valid and means no modifiers. One unknown name fails the whole field
// and leaves *mask untouched.
bool DUIKeyboardAndMouseLocalizedMappings::parseValueAsModifierMask(const std::string &value,
                                                                    int *mask)
{
    static const ModifierName kLayoutModifiers[] = {
        {"ALT", DUI_MODIFIER_ALT}, {"CONTROL", DUI_MODIFIER_CONTROL}, {"SHIFT", DUI_MODIFIER_SHIFT},
        {"GUI", DUI_MODIFIER_GUI}, {"ALT-GR", DUI_MODIFIER_ALT_GR},
    };
    int bits = 0;
    std::istringstream parts(value);
    std::string part;
    while (parts >> part) {
        const ModifierName *found = nullptr;
        for (const ModifierName &m : kLayoutModifiers) {
            found = part == m.name ? &m : found;
        }
        if (found == nullptr) {
            Log("%s, error parsing modifier mask: %s\n",
                "-[DUIKeyboardAndMouseLocalizedMappings parseValue:asModifierMask:]",
                value.c_str());
            return false;
        }
        bits |= found->bit;
    }
    *mask = bits;
    return true;
}

// Like a hexadecimal scanner: an optional "0X", then at least one digit; what follows the
// digits is not read.
bool DUIKeyboardAndMouseLocalizedMappings::parseValueAsKey(const std::string &value, uint32 *key)
{
    // The prefix is skipped only when a digit follows: "0X1E" starts at 2 and gives 30, while a
    // bare "0X" starts at 0 and reads its "0" as key 0.
    size_t at =
        value.compare(0, 2, "0X") == 0 && value.size() > 2 && g_ascii_isxdigit(value[2]) ? 2 : 0;
    size_t end = at;
    uint64 v = 0;
    while (end < value.size() && g_ascii_isxdigit(value[end])) {
        // Held at the 32-bit maximum so that a long number cannot wrap round to a small key:
        // "123456789" ends as 0xffffffff. As v stays within 32 bits, the next multiplication fits
        // in 64.
        v = std::min<uint64>(v * 16 + (uint64)g_ascii_xdigit_value(value[end]), UINT32_MAX);
        end++;
    }
    if (end == at) {
        Log("%s, error parsing key code: %s\n",
            "-[DUIKeyboardAndMouseLocalizedMappings parseValue:asKey:]", value.c_str());
        return false;
    }
    *key = (uint32)v;
    return true;
}

// Builds new cached mappings on each call, in the order of the file's rows. A list that was never
// set gives an empty array, not null.
NSArray *DUIKeyboardAndMouseLocalizedMappings::convertToDUIMappings() const
{
    NSMutableArray *mappings = NSMutableArray::array();
    for (CFIndex i = 0; mappingInfoList_ != nullptr && i < mappingInfoList_->count(); i++) {
        auto *entry = dynamic_cast<NSDictionary *>(mappingInfoList_->objectAtIndex(i));
        if (entry == nullptr) {
            continue;
        }
        DUIKeyboardAndMouseMappingInfo *host = keyMappingInfoForModifierMask(
            IntFor(entry, kFromModifierMask), (uint32)IntFor(entry, kFromKey), true);
        DUIKeyboardAndMouseMappingInfo *guest = keyMappingInfoForModifierMask(
            IntFor(entry, kToModifierMask), (uint32)IntFor(entry, kToKey), false);
        // NSAdopt() takes over the reference from new, so once the array has the mapping no extra
        // reference is left behind.
        mappings->addObject(
            NSAdopt((new DUICachedMapping)->initWithHostMappingInfo(host, guest)).get());
    }
    return mappings;
}

// Turns a mask and a HID keyboard usage into an info that holds scancodes, the form the written
// mappings use. Key 0 adds no scancode, which leaves a mapping of modifiers alone.
DUIKeyboardAndMouseMappingInfo *DUIKeyboardAndMouseLocalizedMappings::keyMappingInfoForModifierMask(
    int mask, uint32 key, bool isHostMapping)
{
    DUIKeyMappingsInitScancodeTables();
    DUIKeyboardAndMouseMappingInfo *info =
        DUIKeyboardAndMouseMappingInfo::infoWithMappingString(nullptr, isHostMapping);
    // The bit is replaced by a scancode and then cleared, as mappingString() has no name for it
    // and would drop it silently. The scancode goes in ahead of the key's own.
    if ((mask & DUI_MODIFIER_ALT_GR) != 0) {
        info->scancodes()->addObject(NSNumber::numberWithInt(kRightAltScancode));
        mask &= ~DUI_MODIFIER_ALT_GR;
    }
    info->setModifierMask(mask);
    if (key != 0) {
        // The usage is packed as 16 bits. Without the range test a larger key would be cut down to
        // another one, 0x1001e to 0x1e for instance; it gets scancode 0 instead.
        uint16 scancode =
            key <= 0xffff
                ? VScancode_FromHID(VScancode_PackHID(VSCANCODE_HID_PAGE_KEYBOARD, (uint16)key))
                : 0;
        info->scancodes()->addObject(NSNumber::numberWithInt(scancode));
    }
    return info;
}

DUIKeyboardAndMouseLocalizedMappings::~DUIKeyboardAndMouseLocalizedMappings() {}
