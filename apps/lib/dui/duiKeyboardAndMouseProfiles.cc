/*
 * Wraps keyboard-and-mouse profiles of the preferences store in objects and keeps a cache of them.
 * The shared preferences object loads the store, builds a profile object per stored key, adds a
 * first profile and a Mac profile where they are absent, and sees that a default is chosen. A
 * profile object caches its mappings by integer key and sorts them into three lists by type, while
 * its name and switches are read from the store at each question. New profiles are written to the
 * store first and then read back, so the mapping objects come from stored data. List rebuilds and
 * store signals end in notifications.
 */
#include "duiKeyboardAndMouseProfiles.h"

#include <algorithm>
#include <vector>

#include "cuiGlobal.h"
#include "cuiPrefs.h"
#include "duiGlue.h"
#include "duiKeycodes.h"
#include "duiLocalized.h"
#include "duiModelShortcuts.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "notificationCenter.h"
#include "preference.h"
#include "vmUUID.h"

using ns::String;

// Posted here without an object, so an observer cannot tell which profile changed and has to look
// again at what it shows.
const char *const DUIKeyboardAndMouseProfileChangedNotificaiton =
    "DUIKeyboardAndMouseProfileChangedNotificaiton";
// Carries the cached profile as its object, or null when the store names a profile that is not in
// the cache.
const char *const DUIKeyboardAndMouseMappingChangedNotificaiton =
    "DUIKeyboardAndMouseMappingChangedNotificaiton";
const char *const DUIDefaultKeyboardAndMouseProfileChangedNotificaiton =
    "DUIDefaultKeyboardAndMouseProfileChangedNotificaiton";
// Serves both as the full key of the first Mac profile and as the prefix that marks further ones,
// so changing it would turn stored Mac profiles into ordinary ones.
const char *const DUIMacProfileKey = "macProfile";

namespace {

// Row order fixes the stored keys: the 12 rows get keys 0 to 11, and initAsNewProfile starts the
// mouse shortcuts at 12 on that count. Adding a row means moving the later start numbers too, or
// the next table overwrites it. The last row maps to 0x138, which is 312, right Alt; it starts
// disabled and ImportOldPreferences may turn it on.
const DUIDefaultMapping kPCKeyMappings[] = {
    {true, "GUI", "GUI"},         {true, "ALT", "ALT"},         {true, "GUI Z", "CONTROL Z"},
    {true, "GUI X", "CONTROL X"}, {true, "GUI C", "CONTROL C"}, {true, "GUI V", "CONTROL V"},
    {true, "GUI P", "CONTROL P"}, {true, "GUI A", "CONTROL A"}, {true, "GUI S", "CONTROL S"},
    {true, "GUI F", "0x03d"},     {true, "GUI W", "ALT 0x03e"}, {false, "0x11c", "0x138"},
};

const DUIDefaultMapping kPCMouseShortcuts[] = {
    {true, "Mouse1 Control", "Mouse2"},
    {true, "Mouse1 GUI", "Mouse3"},
};

// The same two combinations as in the other table, but disabled. mouseShortcutsRestoreDefaults
// uses one count for both tables, so they must stay equally long.
const DUIDefaultMapping kMacMouseShortcuts[] = {
    {false, "Mouse1 Control", "Mouse2"},
    {false, "Mouse1 GUI", "Mouse3"},
};

// Takes the array by reference so that its length is deduced; a plain pointer does not compile
// here, which prevents a wrong count.
template <size_t N>
int Count(const DUIDefaultMapping (&)[N])
{
    return (int)N;
}

cui::Prefs *Store()
{
    return cui::GetPrefs();
}

utf::string U(NSString *text)
{
    return DUIUtfFromNSString(text);
}

utf::string U(const std::string &text)
{
    return utf::string(text.c_str());
}

// Tests the prefix, so "macProfile" and "macProfile <uuid>" both match. A key shorter than the
// prefix, the empty one included, compares unequal without reading past its end.
bool StartsWithMacKey(const std::string &key)
{
    return key.compare(0, strlen(DUIMacProfileKey), DUIMacProfileKey) == 0;
}

// Numbers the rows consecutively: with a start of 12, two rows get keys 12 and 13. An entry
// already under such a key is overwritten, so the caller must pick a start whose range is free.
void AddMappings(const DUIDefaultMapping *rows, int count, int mappingKeyStart,
                 cui::Prefs::KeyboardAndMouseProfile &record)
{
    for (int i = 0; i < count; i++) {
        cui::Prefs::KeyboardAndMouseMapping mapping;
        mapping.mappingKey = mappingKeyStart + i;
        mapping.enabled = rows[i].enabled;
        mapping.fromHost = rows[i].fromHost;
        mapping.toGuest = rows[i].toGuest;
        record.mappings[mapping.mappingKey] = mapping;
    }
}

// The ten application shortcuts of a Mac profile or of any other.
std::vector<DUIDefaultMapping> ApplicationShortcuts(bool mac)
{
    std::vector<DUIDefaultMapping> rows;
    for (const dui::DefaultShortcut &row : mac ? dui::macDefaultShortcuts : dui::defaultShortcuts) {
        // The key combination is the host side and the action the guest side, which lets shortcuts
        // go through AddMappings like the other tables.
        rows.push_back({row.enabled, row.keyCombination, row.action});
    }
    return rows;
}

// The first mapping, in key order, whose host string is exactly fromHost.
cui::Prefs::KeyboardAndMouseMapping *MappingFrom(cui::Prefs::KeyboardAndMouseProfile &record,
                                                 const char *fromHost)
{
    for (auto &entry : record.mappings) {
        if (std::string(entry.second.fromHost.c_str()) == fromHost) {
            return &entry.second;
        }
    }
    return nullptr;
}

// Adjusts a record already filled with default rows, before it is stored. Rows are found by their
// exact host string, so a changed string in the default tables silently stops its adjustment; a
// row the record lacks is skipped.
void ImportOldPreferences(cui::Prefs::KeyboardAndMouseProfile &record)
{
    // Partial grab being off turns off both switches of the profile, yet leaves the rows' own
    // enabled flags alone, so they take effect again once the switches are back on.
    if (!Store()->GetPartialGrabEnabled()) {
        record.enableOSShortcuts = false;
        record.enableKeyMappings = false;
    }
    if (!Store()->GetMapControlAndGUIClickEnabled()) {
        for (const char *host : {"Mouse1 Control", "Mouse1 GUI"}) {
            if (auto *m = MappingFrom(record, host)) {
                m->enabled = false;
            }
        }
    }
    // Swaps the guest sides of the two bare modifier rows: GUI then gives ALT and ALT gives GUI.
    // The lookups go by host string, which is not changed, so the second one still finds its row.
    // Combinations such as "GUI Z" are not matched and keep their target.
    if (Preference_GetBool(FALSE, "mks.keyboard.swapAlt")) {
        if (auto *m = MappingFrom(record, "GUI")) {
            m->toGuest = "ALT";
        }
        if (auto *m = MappingFrom(record, "ALT")) {
            m->toGuest = "GUI";
        }
    }
    // Needs both the ISO keyboard and the old preference; otherwise the row keeps its disabled
    // default.
    if (DUIKeycodesIsISOKeyboard() && Store()->GetMapISONumpadEnterToAltGrEnabled()) {
        if (auto *m = MappingFrom(record, "0x11c")) {
            m->enabled = true;
        }
    }
}

// Compares with names in the store, not with the cached objects, so it also works while the cache
// is still being filled. A key whose name cannot be read counts as no match.
bool HasProfileWithName(const std::string &name)
{
    for (const utf::string &key : Store()->GetKeyboardAndMouseProfileNames()) {
        utf::string stored;
        if (Store()->GetKeyboardAndMouseProfileName(key, stored) && stored == U(name)) {
            return true;
        }
    }
    return false;
}

bool HasProfileKey(const std::string &key)
{
    for (const utf::string &stored : Store()->GetKeyboardAndMouseProfileNames()) {
        if (stored == U(key)) {
            return true;
        }
    }
    return false;
}

// The first Mac profile gets the bare key that defaultMacProfile looks up. Others get a new UUID
// after a space, with the Mac prefix in front for Mac profiles, so an ordinary key begins with the
// space. The loop repeats while the store already has the candidate.
std::string GenerateUniqueProfileKey(bool mac)
{
    if (mac && !HasProfileKey(DUIMacProfileKey)) {
        return DUIMacProfileKey;
    }
    std::string candidate;
    do {
        candidate =
            std::string(mac ? DUIMacProfileKey : "") + " " + VMNewUUIDString()->UTF8String();
    } while (HasProfileKey(candidate));
    return candidate;
}

// Tries the unnumbered name first and then counts from 2: with "Profile" and "Profile 2" taken the
// result is "Profile 3". A Mac profile whose first name is taken continues with the same numbered
// names as the others.
std::string GenerateUniqueProfileName(bool mac)
{
    NSString *first =
        mac ? DUILocalizedFormat(
                  "@&!*@*@(msg.dui.keyboardAndMouseProfileNameSingularMac)Mac Profile")
            : DUILocalizedFormat("@&!*@*@(msg.dui.keyboardAndMouseProfileNameSingular)Profile");
    std::string name = first != nullptr ? first->UTF8String() : "";
    for (int i = 2; HasProfileWithName(name); i++) {
        NSString *next =
            DUILocalizedFormat("@&!*@*@(msg.dui.keyboardAndMouseProfileNamePlural)Profile %d", i);
        // Without a formatted text the number itself is the name, so the candidate still changes
        // from round to round and the loop can end.
        name = next != nullptr ? next->UTF8String() : std::to_string(i);
    }
    return name;
}

void Post(const char *name, id object = nullptr)
{
    NSNotificationCenter::defaultCenter()->postNotificationName(name, object);
}

}  // namespace

// Profile.

const NSClassInfo &DUIKeyboardAndMouseProfile::Class()
{
    // These selector strings must match the ones replaceMappings registers for its slots, since
    // the store's answer is delivered by name.
    static const NSClassInfo info(
        "DUIKeyboardAndMouseProfile", &NSObject::Class(),
        {{"onSetKeyboardAndMouseProfileDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIKeyboardAndMouseProfile *>(self)->onSetKeyboardAndMouseProfileDone(
                  inv.arguments()[0].object);
              return NSArgument();
          }},
         {"onSetKeyboardAndMouseProfileAbort:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIKeyboardAndMouseProfile *>(self)->onSetKeyboardAndMouseProfileAbort(
                  inv.arguments()[0].object);
              return NSArgument();
          }}});
    // Runs before any mapping string is parsed, because commonInitializer calls Class() ahead of
    // reading the mappings.
    DUIKeyMappingsInitScancodeTables();
    return info;
}

// First step of the three initialisers: it creates the lists that updateSortedLists empties and
// fills, so it must precede reading the preferences.
void DUIKeyboardAndMouseProfile::commonInitializer()
{
    Class();
    sortedCachedKeyMappings_.reset(NSMutableArray::array());
    sortedCachedMouseShortcuts_.reset(NSMutableArray::array());
    sortedCachedApplicationShortcuts_.reset(NSMutableArray::array());
    // The callback holds a plain pointer to this object; the destructor has to remove the observer
    // or a later layout change would call into freed memory.
    inputSourceObserver_ = foundation::DistributedNotificationCenter::defaultCenter().addObserver(
        [this](const std::string &, const std::string &) { onInputSourceChanged(); },
        kCarbonInputSourceChangedNotification);
}

// Builds mapping objects from the store and adds them to the cache without emptying it first, so a
// reload must clear the cache beforehand. profileKey_ must be set and the profile stored by then.
void DUIKeyboardAndMouseProfile::commonInitializerReadPreferences()
{
    for (int key : Store()->GetKeyboardAndMouseMappings(U(profileKey_.get()))) {
        auto *mapping =
            (new DUIKeyboardAndMouseMapping)
                ->initWithExistingMappingKey(NSNumber::numberWithInt(key), profileKey_.get());
        // A mapping that cannot be read is left out of the cache and the lists, but its stored
        // entry stays.
        if (mapping != nullptr) {
            cachedMappings_[key] = NSHolder<DUIKeyboardAndMouseMapping>::Adopt(mapping);
        }
    }
    updateSortedLists();
}

DUIKeyboardAndMouseProfile *DUIKeyboardAndMouseProfile::initWithExistingProfileKey(
    NSString *profileKey)
{
    commonInitializer();
    profileKey_.reset(profileKey);
    commonInitializerReadPreferences();
    return this;
}

// Chooses a key and name, fills a record, stores it and reads it back. Both names must be settled
// before the record is added, as uniqueness is tested against the store. A Mac profile starts with
// system shortcuts and language-specific mappings off; other profiles start with them on.
DUIKeyboardAndMouseProfile *DUIKeyboardAndMouseProfile::initAsNewProfile(bool importOldPreferences,
                                                                         bool isMacProfile)
{
    commonInitializer();
    std::string key = GenerateUniqueProfileKey(isMacProfile);
    profileKey_.reset(String(key));
    cui::Prefs::KeyboardAndMouseProfile record;
    record.profileKey = U(key);
    record.profileName = U(GenerateUniqueProfileName(isMacProfile));
    record.enableOSShortcuts = !isMacProfile;
    record.enableKeyMappings = true;
    record.languageSpecificKeyMappingsEnabled = !isMacProfile;
    if (isMacProfile) {
        AddMappings(kMacMouseShortcuts, Count(kMacMouseShortcuts), 0, record);
        const std::vector<DUIDefaultMapping> shortcuts = ApplicationShortcuts(true);
        // The two mouse rows hold keys 0 and 1, so the shortcuts start at 2.
        AddMappings(shortcuts.data(), (int)shortcuts.size(), 2, record);
    } else {
        AddMappings(kPCKeyMappings, Count(kPCKeyMappings), 0, record);
        AddMappings(kPCMouseShortcuts, Count(kPCMouseShortcuts), 12, record);
        const std::vector<DUIDefaultMapping> shortcuts = ApplicationShortcuts(false);
        // Starts at 14, after 12 key mappings and 2 mouse shortcuts; the ten shortcuts then take
        // keys 14 to 23.
        AddMappings(shortcuts.data(), (int)shortcuts.size(), 14, record);
    }
    if (importOldPreferences) {
        // Has to follow the AddMappings calls, because it changes rows that are already in the
        // record.
        ImportOldPreferences(record);
    }
    Store()->AddKeyboardAndMouseProfile(record);
    commonInitializerReadPreferences();
    return this;
}

// Requires a non-null source; duplicateProfile checks that. The key is generated with the source's
// Mac prefix, so the copy remains a Mac profile or an ordinary one, while its name comes from the
// ordinary series in either case.
DUIKeyboardAndMouseProfile *DUIKeyboardAndMouseProfile::initByDuplicatingProfile(
    DUIKeyboardAndMouseProfile *profile)
{
    commonInitializer();
    std::string key = GenerateUniqueProfileKey(profile->isMacProfile());
    profileKey_.reset(String(key));
    cui::Prefs::KeyboardAndMouseProfile record;
    record.profileKey = U(key);
    record.profileName = U(GenerateUniqueProfileName(false));
    record.enableOSShortcuts = profile->osShortcutsEnabled();
    record.enableKeyMappings = profile->keyMappingsEnabled();
    record.languageSpecificKeyMappingsEnabled = profile->languageSpecificKeyMappingsEnabled();
    cui::Prefs::KeyboardAndMouseProfile source;
    // Copies the stored mappings rather than the cached objects, which keeps their keys and
    // includes entries that no object could be built for. If the source is not in the store, the
    // copy starts without mappings.
    if (Store()->GetKeyboardAndMouseProfile(U(profile->profileKey()), source)) {
        record.mappings = source.mappings;
    }
    Store()->AddKeyboardAndMouseProfile(record);
    commonInitializerReadPreferences();
    return this;
}

NSString *DUIKeyboardAndMouseProfile::profileName() const
{
    utf::string name;
    return Store()->GetKeyboardAndMouseProfileName(U(profileKey_.get()), name)
               ? DUINSStringFromUtf(name)
               : nullptr;
}

// Counts as on when the store has no answer; a stored false is the one way to get false.
bool DUIKeyboardAndMouseProfile::osShortcutsEnabled() const
{
    bool value = true;
    return !Store()->GetKeyboardAndMouseOSShortcutsEnabled(U(profileKey_.get()), value) || value;
}

bool DUIKeyboardAndMouseProfile::keyMappingsEnabled() const
{
    bool value = true;
    return !Store()->GetKeyboardAndMouseKeyMappingsEnabled(U(profileKey_.get()), value) || value;
}

// A Mac profile answers false whatever is stored. The header setters pass this answer on, so
// changing another setting of a Mac profile also writes false here.
bool DUIKeyboardAndMouseProfile::languageSpecificKeyMappingsEnabled() const
{
    if (isMacProfile()) {
        return false;
    }
    bool value = true;
    return !Store()->GetKeyboardAndMouseLanguageSpecificKeyMappingsEnabled(U(profileKey_.get()),
                                                                           value) ||
           value;
}

NSString *DUIKeyboardAndMouseProfile::languageSpecificKeyMappingsSelectedLanguage() const
{
    utf::string language;
    return Store()->GetKeyboardAndMouseSelectedLanguage(U(profileKey_.get()), language)
               ? DUINSStringFromUtf(language)
               : nullptr;
}

// The store takes the five header values together, so a setter passes its new value and reads the
// other four back; a value left out would be overwritten.
void DUIKeyboardAndMouseProfile::writeHeader(NSString *name, bool osShortcuts, bool keyMappings,
                                             bool languageSpecific, NSString *language)
{
    Store()->SetKeyboardAndMouseProfile(U(profileKey_.get()), U(name), osShortcuts, keyMappings,
                                        languageSpecific, U(language));
}

void DUIKeyboardAndMouseProfile::setProfileName(NSString *name)
{
    writeHeader(name, osShortcutsEnabled(), keyMappingsEnabled(),
                languageSpecificKeyMappingsEnabled(),
                languageSpecificKeyMappingsSelectedLanguage());
}

void DUIKeyboardAndMouseProfile::setOSShortcutsEnabled(bool enabled)
{
    writeHeader(profileName(), enabled, keyMappingsEnabled(), languageSpecificKeyMappingsEnabled(),
                languageSpecificKeyMappingsSelectedLanguage());
}

void DUIKeyboardAndMouseProfile::setKeyMappingsEnabled(bool enabled)
{
    writeHeader(profileName(), osShortcutsEnabled(), enabled, languageSpecificKeyMappingsEnabled(),
                languageSpecificKeyMappingsSelectedLanguage());
}

void DUIKeyboardAndMouseProfile::setLanguageSpecificKeyMappingsEnabled(bool enabled)
{
    writeHeader(profileName(), osShortcutsEnabled(), keyMappingsEnabled(), enabled,
                languageSpecificKeyMappingsSelectedLanguage());
}

void DUIKeyboardAndMouseProfile::setLanguageSpecificKeyMappingsSelectedLanguage(NSString *language)
{
    writeHeader(profileName(), osShortcutsEnabled(), keyMappingsEnabled(),
                languageSpecificKeyMappingsEnabled(), language);
}

// Returns null when the feature is off. Otherwise an explicitly selected language wins, and an
// empty or absent one means the current keyboard layout, looked up anew on each such call.
NSArray *DUIKeyboardAndMouseProfile::languageSpecificKeyMappings()
{
    if (!languageSpecificKeyMappingsEnabled()) {
        return nullptr;
    }
    NSString *language = languageSpecificKeyMappingsSelectedLanguage();
    if (language == nullptr || language->UTF8String().empty()) {
        language = DUIKeyboardAndMouseLocalizedMappings::languageForCurrentKeyboardLayout();
    }
    std::string wanted = language != nullptr ? language->UTF8String() : "";
    std::string cached = cachedLanguage_ != nullptr ? cachedLanguage_->UTF8String() : "";
    // Compares nullness as well as text, so null and an empty string are different cache keys.
    // Before the first load both sides may be null, and the empty cache is then the right answer.
    if ((language == nullptr) == (cachedLanguage_ == nullptr) && wanted == cached) {
        return cachedLanguageSpecificKeyMappings_.get();
    }
    DUIKeyboardAndMouseLocalizedMappings *tables =
        DUIKeyboardAndMouseLocalizedMappings::mappingsForLanguage(language);
    cachedLanguageSpecificKeyMappings_.reset(tables != nullptr ? tables->convertToDUIMappings()
                                                               : nullptr);
    // The language is remembered even when its tables could not be loaded, so the null result is
    // kept and the file is not tried again until the language changes.
    cachedLanguage_.reset(language);
    return cachedLanguageSpecificKeyMappings_.get();
}

DUIKeyboardAndMouseMapping *DUIKeyboardAndMouseProfile::mappingForKey(int mappingKey) const
{
    auto found = cachedMappings_.find(mappingKey);
    return found != cachedMappings_.end() ? found->second.get() : nullptr;
}

// The mapping is stored by its own initialiser and then adopted by the cache, so the returned
// pointer is not the caller's to release. Its type decides the list it lands in, which need not be
// the key mappings.
DUIKeyboardAndMouseMapping *DUIKeyboardAndMouseProfile::mappingByAddingNewKeyMapping(
    DUIKeyboardAndMouseMappingInfo *host, DUIKeyboardAndMouseMappingInfo *guest, bool enabled)
{
    auto *mapping =
        (new DUIKeyboardAndMouseMapping)->initAsNewMapping(profileKey_.get(), host, guest, enabled);
    cachedMappings_[mapping->mappingKey()->intValue()] =
        NSHolder<DUIKeyboardAndMouseMapping>::Adopt(mapping);
    updateSortedLists();
    return mapping;
}

// Null is ignored. The lists hold the mapping until updateSortedLists rebuilds them from the
// reduced cache.
void DUIKeyboardAndMouseProfile::removeKeyMapping(DUIKeyboardAndMouseMapping *mapping)
{
    if (mapping == nullptr) {
        return;
    }
    removeMappings({mapping});
    updateSortedLists();
}

// Leaves the three lists stale; the caller must run updateSortedLists once after the whole batch.
void DUIKeyboardAndMouseProfile::removeMappings(
    const std::vector<DUIKeyboardAndMouseMapping *> &mappings)
{
    for (DUIKeyboardAndMouseMapping *mapping : mappings) {
        int key = mapping->mappingKey()->intValue();
        mapping->retain()->autorelease();  // the caller's to the end of the pass
        auto found = cachedMappings_.find(key);
        // The key may be absent from the cache; the store is still told to remove it.
        if (found != cachedMappings_.end()) {
            cachedMappings_.erase(found);
        }
        Store()->RemoveKeyboardAndMouseMapping(U(profileKey_.get()), key);
    }
}

// A Mac profile has no default key mappings, so restoring removes the current ones and adds none.
void DUIKeyboardAndMouseProfile::keyMappingsRestoreDefaults()
{
    replaceMappings(sortedCachedKeyMappings_.get(), isMacProfile() ? nullptr : kPCKeyMappings,
                    isMacProfile() ? 0 : Count(kPCKeyMappings), true);
}

void DUIKeyboardAndMouseProfile::mouseShortcutsRestoreDefaults()
{
    replaceMappings(sortedCachedMouseShortcuts_.get(),
                    isMacProfile() ? kMacMouseShortcuts : kPCMouseShortcuts,
                    Count(kPCMouseShortcuts), false);
}

void DUIKeyboardAndMouseProfile::applicationShortcutsRestoreDefaults()
{
    const std::vector<DUIDefaultMapping> shortcuts = ApplicationShortcuts(isMacProfile());
    replaceMappings(sortedCachedApplicationShortcuts_.get(), shortcuts.data(),
                    (int)shortcuts.size(), false);
}

// The flag is kept from the stored profile; the key-mappings switch is not changed here.
void DUIKeyboardAndMouseProfile::replaceMappings(NSArray *oldList, const DUIDefaultMapping *rows,
                                                 int count, bool /*enableKeyMappings*/)
{
    // One replacement at a time: a further request is dropped, not queued, until the store reports
    // done or abort.
    if (isSetKeyboardAndMouseProfilePending_) {
        return;
    }
    cui::Prefs::KeyboardAndMouseProfile record;
    if (!Store()->GetKeyboardAndMouseProfile(U(profileKey_.get()), record)) {
        return;
    }
    // New rows go above the largest cached key, so they cannot take a key that the loop below
    // erases. With keys 0 to 23 cached, restoring the 12 key mappings adds 24 to 35 and then
    // removes 0 to 11; the shortcuts stay untouched.
    AddMappings(rows, count, maxMappingKey() + 1, record);
    // oldList is one of the profile's own lists, which the reload below empties, so it has to be
    // read before that.
    for (CFIndex i = 0; i < oldList->count(); i++) {
        auto *mapping = static_cast<DUIKeyboardAndMouseMapping *>(oldList->objectAtIndex(i));
        record.mappings.erase(mapping->mappingKey()->intValue());
    }
    // Set before the request goes out, so that an answer arriving during the call can clear it and
    // is not overwritten afterwards.
    isSetKeyboardAndMouseProfilePending_ = true;
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(this, sel_registerName("onSetKeyboardAndMouseProfileDone:"),
                          sel_registerName("onSetKeyboardAndMouseProfileAbort:"),
                          NSMutableDictionary::dictionary(), &done, &abort);
    Store()->ReplaceKeyboardAndMouseProfile(record, abort, done);
    // Reading the preferences only adds entries, so without this the replaced mappings would
    // remain in the cache and lists.
    cachedMappings_.clear();
    commonInitializerReadPreferences();
}

void DUIKeyboardAndMouseProfile::onSetKeyboardAndMouseProfileDone(id)
{
    isSetKeyboardAndMouseProfilePending_ = false;
}

// Clears the flag just as success does; otherwise one failed request would block later restores
// for the life of this object.
void DUIKeyboardAndMouseProfile::onSetKeyboardAndMouseProfileAbort(id)
{
    isSetKeyboardAndMouseProfilePending_ = false;
}

// Refills the same array objects in place, so a holder of one sees its contents change. The
// notification goes out after the three lists are complete, also while a profile is still being
// initialised.
void DUIKeyboardAndMouseProfile::updateSortedLists()
{
    sortedCachedKeyMappings_->removeAllObjects();
    sortedCachedMouseShortcuts_->removeAllObjects();
    sortedCachedApplicationShortcuts_->removeAllObjects();
    // The map holds the mappings in key order already.
    for (const auto &entry : cachedMappings_) {
        switch (entry.second->mappingType()) {
            case DUIMappingTypeApplicationShortcut:
                sortedCachedApplicationShortcuts_->addObject(entry.second.get());
                break;
            case DUIMappingTypeMouseShortcut:
                sortedCachedMouseShortcuts_->addObject(entry.second.get());
                break;
            default:
                sortedCachedKeyMappings_->addObject(entry.second.get());
                break;
        }
    }
    Post(DUIKeyboardAndMouseProfileChangedNotificaiton);
}

bool DUIKeyboardAndMouseProfile::isMacProfile() const
{
    return profileKey_ != nullptr && StartsWithMacKey(profileKey_->UTF8String());
}

// The map is ordered, so its last entry has the largest key. The -1 for an empty cache makes the
// next key 0.
int DUIKeyboardAndMouseProfile::maxMappingKey() const
{
    return cachedMappings_.empty() ? -1 : cachedMappings_.rbegin()->first;
}

// Loads nothing itself: observers ask again, and languageSpecificKeyMappings then notices that the
// current layout differs from the cached language.
void DUIKeyboardAndMouseProfile::onInputSourceChanged()
{
    Post(DUIKeyboardAndMouseProfileChangedNotificaiton);
}

DUITrackableProxy *DUIKeyboardAndMouseProfile::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIKeyboardAndMouseProfile::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

std::string DUIKeyboardAndMouseProfile::description() const
{
    NSString *name = profileName();
    return NSObject::description() +
           " key:" + (profileKey_ != nullptr ? profileKey_->UTF8String() : "(null)") +
           ", name:" + (name != nullptr ? name->UTF8String() : "(null)");
}

// Two objects for the same profile key are equal even if their cached mappings differ. Without a
// key, or against another class, the base class decides.
bool DUIKeyboardAndMouseProfile::isEqual(id other) const
{
    auto *profile = dynamic_cast<const DUIKeyboardAndMouseProfile *>(other);
    if (profile == nullptr || profileKey_ == nullptr) {
        return NSObject::isEqual(other);
    }
    return profileKey_->isEqual(profile->profileKey_.get());
}

DUIKeyboardAndMouseProfile::~DUIKeyboardAndMouseProfile()
{
    invalidateTrackableProxy();
    foundation::DistributedNotificationCenter::defaultCenter().removeObserver(inputSourceObserver_);
}

// Preferences.

const NSClassInfo &DUIKeyboardAndMousePreferences::Class()
{
    static const NSClassInfo info("DUIKeyboardAndMousePreferences", &NSObject::Class());
    return info;
}

DUIKeyboardAndMousePreferences *DUIKeyboardAndMousePreferences::sharedKeyboardAndMousePreferences()
{
    static DUIKeyboardAndMousePreferences *shared = nullptr;
    // init posts notifications while it runs. An observer that asks for the shared object at that
    // moment gets null instead of starting a second init, so callers must allow for null then.
    static bool initialising = false;
    if (shared == nullptr && !initialising) {
        initialising = true;
        shared = (new DUIKeyboardAndMousePreferences)->init();
        initialising = false;
    }
    return shared;
}

// Order matters: the store is loaded before its keys are read, the handlers are connected before
// profiles are added, and the lists and the default come last, when the cache is complete.
DUIKeyboardAndMousePreferences *DUIKeyboardAndMousePreferences::init()
{
    sortedCachedProfiles_.reset(NSMutableArray::array());
    cui::Prefs *store = Store();
    store->LoadKeyboardAndMouseProfiles();
    // The handlers are tied to this trackable, so invalidating the proxy in the destructor
    // disconnects them before their captured pointer goes stale.
    const sigc::trackable &bound = *trackableProxy()->sigcTrackable();
    store->defaultKeyboardAndMouseProfileChanged.connect(
        sigc::track_obj([] { Post(DUIDefaultKeyboardAndMouseProfileChangedNotificaiton); }, bound));
    store->keyboardAndMouseProfilesChanged.connect(sigc::track_obj(
        [this] {
            // Runs before the post so that observers asking for the default profile find one where
            // a candidate exists. During init the cache may still be empty, and the call then does
            // nothing.
            ensureDefaultProfile();
            Post(DUIKeyboardAndMouseProfileChangedNotificaiton);
        },
        bound));
    store->keyboardAndMouseMappingChanged.connect(sigc::track_obj(
        [this](const utf::string &profileKey, int) {
            Post(DUIKeyboardAndMouseMappingChangedNotificaiton,
                 profileForKey(DUINSStringFromUtf(profileKey)));
        },
        bound));
    std::vector<utf::string> keys = store->GetKeyboardAndMouseProfileNames();
    if (keys.empty()) {
        // An empty store means no profiles yet, so the first one takes over the old preferences.
        addProfile((new DUIKeyboardAndMouseProfile)->initAsNewProfile(true, false));
    } else {
        for (const utf::string &key : keys) {
            addProfile((new DUIKeyboardAndMouseProfile)
                           ->initWithExistingProfileKey(DUINSStringFromUtf(key)));
        }
    }
    // Looks for the bare key alone; a further Mac profile with a UUID in its key does not count as
    // the standard one.
    if (cachedProfiles_.count(DUIMacProfileKey) == 0) {
        addProfile((new DUIKeyboardAndMouseProfile)->initAsNewProfile(true, true));
    }
    updateSortedLists();
    ensureDefaultProfile();
    return this;
}

// Takes the caller's reference.
void DUIKeyboardAndMousePreferences::addProfile(DUIKeyboardAndMouseProfile *profile)
{
    // A profile already cached under this key is replaced and its reference released. The lists
    // are not rebuilt, so callers run updateSortedLists afterwards.
    cachedProfiles_[profile->profileKey()->UTF8String()] =
        NSHolder<DUIKeyboardAndMouseProfile>::Adopt(profile);
}

DUIKeyboardAndMouseProfile *DUIKeyboardAndMousePreferences::profileForKey(NSString *key) const
{
    auto found = key != nullptr ? cachedProfiles_.find(key->UTF8String()) : cachedProfiles_.end();
    return found != cachedProfiles_.end() ? found->second.get() : nullptr;
}

DUIKeyboardAndMouseProfile *DUIKeyboardAndMousePreferences::profileByAddingNewProfile()
{
    auto *profile = (new DUIKeyboardAndMouseProfile)->initAsNewProfile(false, false);
    addProfile(profile);
    updateSortedLists();
    return profile;
}

// The cache entry goes first, so that a default chosen here or from a store signal cannot be the
// profile being removed. The retain keeps the object usable after the cache and the sorted list
// let go of it.
void DUIKeyboardAndMousePreferences::removeProfile(DUIKeyboardAndMouseProfile *profile)
{
    if (profile == nullptr) {
        return;
    }
    profile->retain()->autorelease();  // the caller's to the end of the pass
    std::string key = profile->profileKey()->UTF8String();
    auto found = cachedProfiles_.find(key);
    if (found != cachedProfiles_.end()) {
        cachedProfiles_.erase(found);
    }
    updateSortedLists();
    Store()->RemoveKeyboardAndMouseProfile(U(key));
    // Checks once more after the store's removal, in case that changed the stored default key.
    ensureDefaultProfile();
}

DUIKeyboardAndMouseProfile *DUIKeyboardAndMousePreferences::duplicateProfile(
    DUIKeyboardAndMouseProfile *profile)
{
    if (profile == nullptr) {
        return nullptr;
    }
    auto *copy = (new DUIKeyboardAndMouseProfile)->initByDuplicatingProfile(profile);
    addProfile(copy);
    updateSortedLists();
    return copy;
}

// The store holds just the key; the result is null when no cached profile has it, which is how
// ensureDefaultProfile notices a stale default.
DUIKeyboardAndMouseProfile *DUIKeyboardAndMousePreferences::defaultProfile() const
{
    return profileForKey(DUINSStringFromUtf(Store()->GetDefaultKeyboardAndMouseProfileKey()));
}

void DUIKeyboardAndMousePreferences::setDefaultProfile(DUIKeyboardAndMouseProfile *profile)
{
    if (profile != nullptr) {
        Store()->SetDefaultKeyboardAndMouseProfile(U(profile->profileKey()));
    }
}

// Falls back to the general default if the standard Mac profile has been removed.
DUIKeyboardAndMouseProfile *DUIKeyboardAndMousePreferences::defaultMacProfile() const
{
    DUIKeyboardAndMouseProfile *mac = profileForKey(String(DUIMacProfileKey));
    return mac != nullptr ? mac : defaultProfile();
}

// A missing VM, a null or empty key and a key whose profile no longer exists all lead to the
// default, so a removed profile needs no clean-up in the VMs that named it.
DUIKeyboardAndMouseProfile *DUIKeyboardAndMousePreferences::profileForVM(DUIVM *vm) const
{
    NSString *key = vm != nullptr ? vm->keyboardAndMouseProfile() : nullptr;
    DUIKeyboardAndMouseProfile *own =
        key != nullptr && !key->UTF8String().empty() ? profileForKey(key) : nullptr;
    return own != nullptr ? own : defaultProfile();
}

void DUIKeyboardAndMousePreferences::setProfile(DUIKeyboardAndMouseProfile *profile, DUIVM *vm)
{
    if (profile != nullptr && vm != nullptr) {
        vm->setKeyboardAndMouseProfile(profile->profileKey());
    }
}

// Keeps a default that still resolves. Otherwise the first cached profile other than the standard
// Mac one is chosen; if that is the sole profile left, the default stays unresolved.
void DUIKeyboardAndMousePreferences::ensureDefaultProfile()
{
    if (defaultProfile() != nullptr || cachedProfiles_.empty()) {
        return;
    }
    for (const auto &entry : cachedProfiles_) {
        if (entry.first != DUIMacProfileKey) {
            setDefaultProfile(entry.second.get());
            return;
        }
    }
}

// Sorts by name, read from the store during the comparisons, and treats a missing name as empty.
// Equal names keep their cache order, so the list does not jump between rebuilds.
void DUIKeyboardAndMousePreferences::updateSortedLists()
{
    std::vector<DUIKeyboardAndMouseProfile *> sorted;
    for (const auto &entry : cachedProfiles_) {
        sorted.push_back(entry.second.get());
    }
    auto nameOf = [](DUIKeyboardAndMouseProfile *p) {
        NSString *name = p->profileName();
        return utf::string(name != nullptr ? name->UTF8String().c_str() : "");
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](auto *a, auto *b) { return nameOf(a).compare(nameOf(b), true) < 0; });
    sortedCachedProfiles_->removeAllObjects();
    for (DUIKeyboardAndMouseProfile *profile : sorted) {
        sortedCachedProfiles_->addObject(profile);
    }
    // Comes before the notification so that observers see the new list together with a valid
    // default where one can be chosen.
    ensureDefaultProfile();
    Post(DUIKeyboardAndMouseProfileChangedNotificaiton);
}

DUITrackableProxy *DUIKeyboardAndMousePreferences::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIKeyboardAndMousePreferences::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

// Disconnects the store's handlers, which capture this object.
DUIKeyboardAndMousePreferences::~DUIKeyboardAndMousePreferences()
{
    invalidateTrackableProxy();
}
