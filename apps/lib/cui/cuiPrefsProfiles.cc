// Keyboard-and-mouse profiles: the map loaded from the tree, the lookups of their elements,
// the queries on the map and the requests that change profiles and mappings.
#include "cuiPrefs.h"

#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "dudoLayoutReq.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kDefaultProfileKey[] = "val/vmui/keyboardAndMouse/defaultProfileKey/";
const char kProfiles[] = "val/vmui/keyboardAndMouse/profile/#/";

}  // namespace

void Prefs::LoadKeyboardAndMouseProfiles()
{
    mDefaultKeyboardAndMouseProfileKey = ReadText(kDefaultProfileKey);
    auto flag = [this](const utf::string &path) { return ReadBool(path.c_str(), true); };
    for (dudo::ChildIterator p(mCtx, kProfiles); p.IsValid(); ++p) {
        KeyboardAndMouseProfile profile;
        profile.profileKey = ReadText((*p + "profileKey/").c_str());
        profile.profileName = ReadText((*p + "profileName/").c_str());
        profile.selectedLanguage = ReadText((*p + "selectedLanguage/").c_str());
        profile.enableOSShortcuts = flag(*p + "enableOSShortcuts/");
        profile.enableKeyMappings = flag(*p + "enableKeyMappings/");
        profile.languageSpecificKeyMappingsEnabled =
            flag(*p + "languageSpecificKeyMappingsEnabled/");
        for (dudo::ChildIterator m(mCtx, *p + "mapping/#/"); m.IsValid(); ++m) {
            KeyboardAndMouseMapping mapping;
            mapping.mappingKey = ReadInt((*m + "mappingKey/").c_str(), -1);
            mapping.enabled = flag(*m + "enabled/");
            mapping.fromHost = ReadText((*m + "fromHost/").c_str());
            mapping.toGuest = ReadText((*m + "toGuest/").c_str());
            profile.mappings[mapping.mappingKey] = mapping;
        }
        mKeyboardAndMouseProfiles[profile.profileKey] = profile;
    }
}

bool Prefs::FindKeyboardAndMouseProfilePath(const utf::string &profileKey, utf::string &path) const
{
    for (dudo::ChildIterator p(mCtx, kProfiles); p.IsValid(); ++p) {
        if (ReadText((*p + "profileKey/").c_str()) == profileKey) {
            path = *p;
            return true;
        }
    }
    return false;
}

bool Prefs::FindKeyboardAndMouseMappingPath(const utf::string &profileKey, int mappingKey,
                                            utf::string &path) const
{
    utf::string profile;
    if (!FindKeyboardAndMouseProfilePath(profileKey, profile)) {
        return false;
    }
    for (dudo::ChildIterator m(mCtx, profile + "mapping/#/"); m.IsValid(); ++m) {
        if (ReadInt((*m + "mappingKey/").c_str(), -1) == mappingKey) {
            path = *m;
            return true;
        }
    }
    return false;
}

// Map queries.

namespace {

using ProfileMap = std::map<utf::string, Prefs::KeyboardAndMouseProfile>;

const Prefs::KeyboardAndMouseProfile *FindProfile(const ProfileMap &map, const utf::string &key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

const Prefs::KeyboardAndMouseMapping *FindMapping(const ProfileMap &map, const utf::string &key,
                                                  int mappingKey)
{
    const Prefs::KeyboardAndMouseProfile *profile = FindProfile(map, key);
    if (profile == nullptr) {
        return nullptr;
    }
    auto it = profile->mappings.find(mappingKey);
    return it == profile->mappings.end() ? nullptr : &it->second;
}

template <typename Record, typename Field>
bool Answer(const Record *record, Field Record::*field, Field &out)
{
    if (record == nullptr) {
        return false;
    }
    out = record->*field;
    return true;
}

}  // namespace

std::vector<utf::string> Prefs::GetKeyboardAndMouseProfileNames() const
{
    std::vector<utf::string> keys;
    for (const auto &entry : mKeyboardAndMouseProfiles) {
        keys.push_back(entry.first);
    }
    return keys;
}

bool Prefs::GetKeyboardAndMouseProfile(const utf::string &profileKey,
                                       KeyboardAndMouseProfile &out) const
{
    const KeyboardAndMouseProfile *profile = FindProfile(mKeyboardAndMouseProfiles, profileKey);
    if (profile == nullptr) {
        return false;
    }
    out = *profile;
    return true;
}

bool Prefs::GetKeyboardAndMouseProfileName(const utf::string &profileKey, utf::string &out) const
{
    return Answer(FindProfile(mKeyboardAndMouseProfiles, profileKey),
                  &KeyboardAndMouseProfile::profileName, out);
}

bool Prefs::GetKeyboardAndMouseOSShortcutsEnabled(const utf::string &profileKey, bool &out) const
{
    return Answer(FindProfile(mKeyboardAndMouseProfiles, profileKey),
                  &KeyboardAndMouseProfile::enableOSShortcuts, out);
}

bool Prefs::GetKeyboardAndMouseKeyMappingsEnabled(const utf::string &profileKey, bool &out) const
{
    return Answer(FindProfile(mKeyboardAndMouseProfiles, profileKey),
                  &KeyboardAndMouseProfile::enableKeyMappings, out);
}

bool Prefs::GetKeyboardAndMouseLanguageSpecificKeyMappingsEnabled(const utf::string &profileKey,
                                                                  bool &out) const
{
    return Answer(FindProfile(mKeyboardAndMouseProfiles, profileKey),
                  &KeyboardAndMouseProfile::languageSpecificKeyMappingsEnabled, out);
}

bool Prefs::GetKeyboardAndMouseSelectedLanguage(const utf::string &profileKey,
                                                utf::string &out) const
{
    return Answer(FindProfile(mKeyboardAndMouseProfiles, profileKey),
                  &KeyboardAndMouseProfile::selectedLanguage, out);
}

std::vector<int> Prefs::GetKeyboardAndMouseMappings(const utf::string &profileKey) const
{
    std::vector<int> keys;
    if (const KeyboardAndMouseProfile *profile =
            FindProfile(mKeyboardAndMouseProfiles, profileKey)) {
        for (const auto &entry : profile->mappings) {
            keys.push_back(entry.first);
        }
    }
    return keys;
}

bool Prefs::FindKeyboardAndMouseMapping(const utf::string &profileKey, int mappingKey,
                                        bool &enabled) const
{
    return Answer(FindMapping(mKeyboardAndMouseProfiles, profileKey, mappingKey),
                  &KeyboardAndMouseMapping::enabled, enabled);
}

bool Prefs::GetKeyboardAndMouseMappingFromHost(const utf::string &profileKey, int mappingKey,
                                               utf::string &out) const
{
    return Answer(FindMapping(mKeyboardAndMouseProfiles, profileKey, mappingKey),
                  &KeyboardAndMouseMapping::fromHost, out);
}

bool Prefs::GetKeyboardAndMouseMappingToGuest(const utf::string &profileKey, int mappingKey,
                                              utf::string &out) const
{
    return Answer(FindMapping(mKeyboardAndMouseProfiles, profileKey, mappingKey),
                  &KeyboardAndMouseMapping::toGuest, out);
}

// Requests. Each changes the map right after submitting, before the request is carried out.

void Prefs::RemoveKeyboardAndMouseProfile(const utf::string &profileKey)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string path;
        if (!FindKeyboardAndMouseProfilePath(profileKey, path)) {
            return;
        }
        req.In(path + "present/") = false;
        Submit(req,
               sigc::bind(sigc::mem_fun(*this, &Prefs::RemoveKeyboardAndMouseProfile), profileKey));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    if (mKeyboardAndMouseProfiles.erase(profileKey) > 0) {
        keyboardAndMouseProfilesChanged.emit();
    }
}

void Prefs::SetDefaultKeyboardAndMouseProfile(const utf::string &profileKey)
{
    if (profileKey == mDefaultKeyboardAndMouseProfileKey) {
        return;
    }
    WriteDefaultKeyboardAndMouseProfile(profileKey);
    mDefaultKeyboardAndMouseProfileKey = profileKey;
    defaultKeyboardAndMouseProfileChanged.emit();
}

// The re-issue skips the comparison: the cached key already is the new one.
void Prefs::WriteDefaultKeyboardAndMouseProfile(const utf::string &profileKey)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In(kDefaultProfileKey) = profileKey;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::WriteDefaultKeyboardAndMouseProfile),
                               profileKey));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

namespace {

void AddMappings(const dudoLayout::rpc::Req &req, const utf::string &profilePath,
                 const Prefs::KeyboardAndMouseProfile &profile)
{
    for (const auto &entry : profile.mappings) {
        utf::string path = req.In(profilePath + "mapping/#/").NewArrayIndex();
        Prefs::WriteMappingToRequest(req, path, entry.second);
    }
}

void WriteFields(const dudoLayout::rpc::Req &req, const utf::string &path,
                 const Prefs::KeyboardAndMouseProfile &profile)
{
    Prefs::WriteProfileToRequest(
        req, path, profile.profileName, profile.enableOSShortcuts, profile.enableKeyMappings,
        profile.languageSpecificKeyMappingsEnabled, profile.selectedLanguage);
}

}  // namespace

void Prefs::AddKeyboardAndMouseProfile(const KeyboardAndMouseProfile &profile)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string path = req.In(kProfiles).NewArrayIndex();
        req.In(path + "profileKey/") = profile.profileKey;
        WriteFields(req, path, profile);
        AddMappings(req, path, profile);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::AddKeyboardAndMouseProfile), profile));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    mKeyboardAndMouseProfiles[profile.profileKey] = profile;
    keyboardAndMouseProfilesChanged.emit();
}

void Prefs::SetKeyboardAndMouseProfile(const utf::string &profileKey,
                                       const utf::string &profileName, bool enableOSShortcuts,
                                       bool enableKeyMappings,
                                       bool languageSpecificKeyMappingsEnabled,
                                       const utf::string &selectedLanguage)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string path;
        if (!FindKeyboardAndMouseProfilePath(profileKey, path)) {
            return;
        }
        WriteProfileToRequest(req, path, profileName, enableOSShortcuts, enableKeyMappings,
                              languageSpecificKeyMappingsEnabled, selectedLanguage);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetKeyboardAndMouseProfile), profileKey,
                               profileName, enableOSShortcuts, enableKeyMappings,
                               languageSpecificKeyMappingsEnabled, selectedLanguage));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    KeyboardAndMouseProfile &cached = mKeyboardAndMouseProfiles[profileKey];
    cached.profileKey = profileKey;
    cached.profileName = profileName;
    cached.enableOSShortcuts = enableOSShortcuts;
    cached.enableKeyMappings = enableKeyMappings;
    cached.languageSpecificKeyMappingsEnabled = languageSpecificKeyMappingsEnabled;
    cached.selectedLanguage = selectedLanguage;
    keyboardAndMouseProfilesChanged.emit();
}

// Exactly one of the two slots runs: a profile that is not stored goes to abort at once.
void Prefs::ReplaceKeyboardAndMouseProfile(const KeyboardAndMouseProfile &profile,
                                           const AbortSlot &abort, const DoneSlot &done)
{
    if (!WriteProfileReplacement(profile, GetKeyboardAndMouseMappings(profile.profileKey), abort,
                                 done)) {
        CallAbort(abort, false,
                  Error(Format(GetLocalString("@&!*@*@(msg.cui.prefs.keyboardAndMouse."
                                              "profileNotStored)The keyboard and mouse profile "
                                              "\"%s\" is not stored.")
                                   .c_str(),
                               profile.profileKey.c_str())));
        return;
    }
    mKeyboardAndMouseProfiles[profile.profileKey] = profile;
    keyboardAndMouseProfilesChanged.emit();
}

// The old mappings are those the map held before the first try; a re-issue marks the same.
bool Prefs::WriteProfileReplacement(const KeyboardAndMouseProfile &profile,
                                    const std::vector<int> &oldMappingKeys, const AbortSlot &abort,
                                    const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string path;
        if (!FindKeyboardAndMouseProfilePath(profile.profileKey, path)) {
            return false;
        }
        for (int key : oldMappingKeys) {
            utf::string mapping;
            if (FindKeyboardAndMouseMappingPath(profile.profileKey, key, mapping)) {
                req.In(mapping + "present/") = false;
            }
        }
        AddMappings(req, path, profile);
        WriteFields(req, path, profile);
        req->ConnectDone(done);
        req->ConnectAbort(abort);
        Submit(req,
               sigc::hide_return(sigc::bind(sigc::mem_fun(*this, &Prefs::WriteProfileReplacement),
                                            profile, oldMappingKeys, abort, done)));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    return true;
}

void Prefs::SetKeyboardAndMouseMappings(const utf::string &profileKey,
                                        const KeyboardAndMouseMapping &mapping)
{
    try {
        utf::string profilePath;
        if (!FindKeyboardAndMouseProfilePath(profileKey, profilePath)) {
            return;
        }
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string path;
        if (!FindKeyboardAndMouseMappingPath(profileKey, mapping.mappingKey, path)) {
            path = req.In(profilePath + "mapping/#/").NewArrayIndex();
        }
        WriteMappingToRequest(req, path, mapping);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetKeyboardAndMouseMappings),
                               profileKey, mapping));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    KeyboardAndMouseProfile &cached = mKeyboardAndMouseProfiles[profileKey];
    cached.profileKey = profileKey;
    cached.mappings[mapping.mappingKey] = mapping;
    keyboardAndMouseMappingChanged.emit(profileKey, mapping.mappingKey);
}

void Prefs::RemoveKeyboardAndMouseMapping(const utf::string &profileKey, int mappingKey)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string path;
        if (!FindKeyboardAndMouseMappingPath(profileKey, mappingKey, path)) {
            return;
        }
        req.In(path + "present/") = false;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::RemoveKeyboardAndMouseMapping),
                               profileKey, mappingKey));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    auto profile = mKeyboardAndMouseProfiles.find(profileKey);
    if (profile != mKeyboardAndMouseProfiles.end() && profile->second.mappings.erase(mappingKey)) {
        keyboardAndMouseMappingChanged.emit(profileKey, mappingKey);
    }
}

}  // namespace cui
