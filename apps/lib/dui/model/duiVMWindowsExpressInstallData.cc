#include "duiVMWindowsExpressInstallData.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "autoinstallGuest.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiKeyValueMethods.h"
#include "duiLocalized.h"
#include "foundationText.h"
#include "vmErrorAlert.h"

using ns::String;
using ns::Text;

const char *const DUICreatorBadNameKey = "DUICreatorBadNameKey";
const char *const DUICreatorBadNameIsPrefixKey = "DUICreatorBadNameIsPrefixKey";

namespace {

using duikv::BoolGetter;
using duikv::BoolSetter;
using duikv::IntGetter;
using duikv::IntSetter;
using duikv::ObjectGetter;
using duikv::StringSetter;

// The characters a Windows full name may not hold, in the order the message lists them.
const char kBadUserNameCharacters[] = "/\\[]\":;|<>+=,?*";
// The buttons an error offers instead of a plain OK.
const char kRecoveryOptionsKey[] = "NSLocalizedRecoveryOptions";

using Data = DUIVMWindowsExpressInstallData;

// Decodes one well-formed UTF-8 sequence at i (NSString text is always well formed).
uint32_t NextCodePoint(const std::string &s, size_t &i)
{
    unsigned char c = (unsigned char)s[i++];
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 0; k < extra && i < s.size(); k++) {
        cp = (cp << 6) | ((unsigned char)s[i++] & 0x3F);
    }
    return cp;
}

bool IsWhiteSpaceOrNewline(uint32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool IsControl(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The length as the user's text field counts it (UTF-16 units).
int Length(NSString *text)
{
    const std::string &s = text->UTF8String();
    int units = 0;
    for (size_t i = 0; i < s.size();) {
        units += NextCodePoint(s, i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string Trimmed(const std::string &s)
{
    size_t begin = 0;
    size_t end = 0;
    bool seen = false;
    for (size_t i = 0; i < s.size();) {
        size_t at = i;
        if (!IsWhiteSpaceOrNewline(NextCodePoint(s, i))) {
            if (!seen) {
                begin = at;
                seen = true;
            }
            end = i;
        }
    }
    return seen ? s.substr(begin, end - begin) : std::string();
}

bool IsEmpty(NSString *text)
{
    return text == nullptr || text->UTF8String().empty();
}

bool Equal(NSString *a, NSString *b)
{
    return a != nullptr && b != nullptr && a->UTF8String() == b->UTF8String();
}

std::string Capitalized(const std::string &s)
{
    std::string out = s;
    bool wordStart = true;
    for (char &c : out) {
        bool letter = isalnum((unsigned char)c) != 0;
        if (letter) {
            c = (char)(wordStart ? toupper((unsigned char)c) : tolower((unsigned char)c));
        }
        wordStart = !letter;
    }
    return out;
}

// The refusal's error for the caller, when it asked for one; always NO.
bool Refuse(NSError **error, NSString *title, NSString *body)
{
    if (error != nullptr) {
        *error = VMErrorWithDescription(title, body, DUIErrorDomain, 0);
    }
    return false;
}

// Replaces *value by its trimmed form; FALSE (and nothing replaced) for nil.
bool TrimInPlace(NSString **value)
{
    if (*value == nullptr) {
        return false;
    }
    std::string trimmed = Trimmed((*value)->UTF8String());
    if (trimmed != (*value)->UTF8String()) {
        *value = String(trimmed);
    }
    return true;
}

}  // namespace

DUIGuessGuestInfo DUIGuessGuestInfo::FromRecord(const GuessGuestInfo &record)
{
    DUIGuessGuestInfo info;
    if (record.guestKey != nullptr) {
        info.osKey = record.guestKey;
    }
    if (record.guestKey64 != nullptr) {
        info.osKey64 = record.guestKey64;
    }
    info.sub = record.variant;
    info.isSecondaryDisc = record.notBootDisc != 0;
    info.versionString.assign(record.version, strnlen(record.version, sizeof record.version));
    info.extraInfo.assign(record.language, strnlen(record.language, sizeof record.language));
    return info;
}

GuessGuestInfo DUIGuessGuestInfo::Record() const
{
    GuessGuestInfo record{};
    record.guestKey = osKey ? osKey->c_str() : nullptr;
    record.guestKey64 = osKey64 ? osKey64->c_str() : nullptr;
    record.variant = sub;
    record.notBootDisc = isSecondaryDisc;
    snprintf(record.version, sizeof record.version, "%s", versionString.c_str());
    snprintf(record.language, sizeof record.language, "%s", extraInfo.c_str());
    return record;
}

std::string DUIFullUserName()
{
    const struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_gecos == nullptr) {
        return "";
    }
    // The first field of the comment is the full name.
    std::string gecos = pw->pw_gecos;
    return gecos.substr(0, gecos.find(','));
}

std::string DUIUserName()
{
    const struct passwd *pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

const NSClassInfo &DUIVMWindowsExpressInstallData::Class()
{
    using D = Data;
    static const NSClassInfo info(
        "DUIVMWindowsExpressInstallData", &NSObject::Class(),
        {BoolGetter<&D::useExpressInstall>("useExpressInstall"),
         BoolSetter<&D::setUseExpressInstall>("setUseExpressInstall:"),
         ObjectGetter<&D::userName>("userName"),
         StringSetter<&D::setUserName>("setUserName:"),
         ObjectGetter<&D::shortUserName>("shortUserName"),
         StringSetter<&D::setShortUserName>("setShortUserName:"),
         ObjectGetter<&D::password>("password"),
         StringSetter<&D::setPassword>("setPassword:"),
         ObjectGetter<&D::passwordMatch>("passwordMatch"),
         StringSetter<&D::setPasswordMatch>("setPasswordMatch:"),
         BoolGetter<&D::allowBlankLicense>("allowBlankLicense"),
         BoolSetter<&D::setAllowBlankLicense>("setAllowBlankLicense:"),
         ObjectGetter<&D::productKey>("productKey"),
         StringSetter<&D::setProductKey>("setProductKey:"),
         BoolGetter<&D::supportsUTF8>("supportsUTF8"),
         IntGetter<&D::integrationLevel>("integrationLevel"),
         IntSetter<&D::setIntegrationLevel>("setIntegrationLevel:"),
         BoolGetter<&D::enableFileSharing>("enableFileSharing"),
         BoolSetter<&D::setEnableFileSharing>("setEnableFileSharing:"),
         IntGetter<&D::sharedFolderPopupState>("sharedFolderPopupState"),
         IntSetter<&D::setSharedFolderPopupState>("setSharedFolderPopupState:"),
         BoolGetter<&D::settingsAreValid>("settingsAreValid"),
         BoolGetter<&D::productKeyIsValid>("productKeyIsValid"),
         BoolSetter<&D::setProductKeyIsValid>("setProductKeyIsValid:"),
         BoolGetter<&D::productKeyIsComplete>("productKeyIsComplete"),
         BoolSetter<&D::setProductKeyIsComplete>("setProductKeyIsComplete:"),
         BoolGetter<&D::hasProductKey>("hasProductKey"),
         BoolGetter<&D::installMediaIsRequired>("installMediaIsRequired"),
         BoolGetter<&D::passwordRequired>("passwordRequired"),
         BoolGetter<&D::hidePasswordField>("hidePasswordField"),
         IntGetter<&D::maxShortNameLength>("maxShortNameLength"),
         IntGetter<&D::maxNameLength>("maxNameLength"),
         IntGetter<&D::minPasswordLength>("minPasswordLength"),
         IntGetter<&D::maxPasswordLength>("maxPasswordLength"),
         ObjectGetter<&D::illegalShortUserNames>("illegalShortUserNames"),
         ObjectGetter<&D::illegalUserNames>("illegalUserNames"),
         ObjectGetter<&D::glideStartTabViewLabel>("glideStartTabViewLabel"),
         ObjectGetter<&D::familyName>("familyName"),
         ObjectGetter<&D::userNameLabel>("userNameLabel"),
         ObjectGetter<&D::shortUserNameLabel>("shortUserNameLabel"),
         BoolGetter<&D::shortUserNameEditable>("shortUserNameEditable"),
         BoolGetter<&D::isSeamless>("isSeamless"),
         BoolGetter<&D::isSecure>("isSecure"),
         BoolGetter<&D::isValidIntegrationLevel>("isValidIntegrationLevel")});
    return info;
}

NS_REGISTER_CLASS(DUIVMWindowsExpressInstallData);

DUIVMWindowsExpressInstallData *DUIVMWindowsExpressInstallData::init()
{
    mIllegalShortUserNames.reset(NSMutableArray::array());
    mIllegalUserNames.reset(NSMutableArray::array());
    setProductKeyIsValid(true);
    setFamilyName(String("Windows"));
    setHasProductKey(true);
    return this;
}

DUIVMWindowsExpressInstallData::~DUIVMWindowsExpressInstallData() {}

void DUIVMWindowsExpressInstallData::storeObject(NSHolder<NSString> &field, NSString *value,
                                                 const char *key)
{
    willChangeValueForKey(key);
    field.reset(value);
    didChangeValueForKey(key);
}

void DUIVMWindowsExpressInstallData::storeFlag(bool &field, bool value, const char *key)
{
    willChangeValueForKey(key);
    field = value;
    didChangeValueForKey(key);
}

void DUIVMWindowsExpressInstallData::setUseExpressInstall(bool on)
{
    storeFlag(mUseExpressInstall, on, "useExpressInstall");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setAllowBlankLicense(bool on)
{
    storeFlag(mAllowBlankLicense, on, "allowBlankLicense");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setPasswordRequired(bool on)
{
    storeFlag(mPasswordRequired, on, "passwordRequired");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setProductKeyIsValid(bool on)
{
    storeFlag(mProductKeyIsValid, on, "productKeyIsValid");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setProductKeyIsComplete(bool on)
{
    storeFlag(mProductKeyIsComplete, on, "productKeyIsComplete");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setUserName(NSString *name)
{
    storeObject(mUserName, name, "userName");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setShortUserName(NSString *name)
{
    storeObject(mShortUserName, name, "shortUserName");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setPasswordMatch(NSString *password)
{
    storeObject(mPasswordMatch, password, "passwordMatch");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setProductKey(NSString *key)
{
    storeObject(mProductKey, key, "productKey");
    validateSettings();
}

void DUIVMWindowsExpressInstallData::setPassword(NSString *password)
{
    storeObject(mPassword, password, "password");
    if (!IsEmpty(password)) {
        validateSettings();
    } else {
        setPasswordMatch(password);
    }
}

void DUIVMWindowsExpressInstallData::setFamilyName(NSString *name)
{
    storeObject(mFamilyName, name, "familyName");
    setGlideStartTabViewLabel(name);
}

void DUIVMWindowsExpressInstallData::setGlideStartTabViewLabel(NSString *family)
{
    NSString *label = nullptr;
    if (family != nullptr) {
        label = DUILocalizedFormat("@&!*@*@(msg.dui.expressInstall.label.format)%s Glide Start",
                                   family->UTF8String().c_str());
    }
    storeObject(mGlideStartTabViewLabel, label, "glideStartTabViewLabel");
}

void DUIVMWindowsExpressInstallData::setHasProductKey(bool on)
{
    storeFlag(mHasProductKey, on, "hasProductKey");
}

void DUIVMWindowsExpressInstallData::setSettingsAreValid(bool on)
{
    storeFlag(mSettingsAreValid, on, "settingsAreValid");
}

void DUIVMWindowsExpressInstallData::setHidePasswordField(bool on)
{
    storeFlag(mHidePasswordField, on, "hidePasswordField");
}

void DUIVMWindowsExpressInstallData::setShortUserNameEditable(bool on)
{
    storeFlag(mShortUserNameEditable, on, "shortUserNameEditable");
}

void DUIVMWindowsExpressInstallData::setUserNameLabel(NSString *label)
{
    storeObject(mUserNameLabel, label, "userNameLabel");
}

void DUIVMWindowsExpressInstallData::setShortUserNameLabel(NSString *label)
{
    storeObject(mShortUserNameLabel, label, "shortUserNameLabel");
}

void DUIVMWindowsExpressInstallData::setIntegrationLevel(int level)
{
    willChangeValueForKey("integrationLevel");
    mIntegrationLevel = level;
    didChangeValueForKey("integrationLevel");
}

void DUIVMWindowsExpressInstallData::setEnableFileSharing(bool on)
{
    storeFlag(mEnableFileSharing, on, "enableFileSharing");
}

void DUIVMWindowsExpressInstallData::setSharedFolderPopupState(int state)
{
    willChangeValueForKey("sharedFolderPopupState");
    mSharedFolderPopupState = state;
    didChangeValueForKey("sharedFolderPopupState");
}

std::vector<std::string> DUIVMWindowsExpressInstallData::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    std::vector<std::string> keys = NSObject::keyPathsForValuesAffectingValueForKey(key);
    if (key == "isSeamless" || key == "isSecure" || key == "isValidIntegrationLevel") {
        keys.push_back("integrationLevel");
    }
    return keys;
}

void DUIVMWindowsExpressInstallData::validateSettings()
{
    bool valid = true;
    if (mUseExpressInstall) {
        valid =
            !IsEmpty(mUserName.get()) &&
            (!mShortUserNameEditable || !IsEmpty(mShortUserName.get())) &&
            (!mHasProductKey ||
             (mProductKeyIsValid && (mAllowBlankLicense || mProductKeyIsComplete))) &&
            !(mPasswordRequired && (IsEmpty(mPassword.get()) || IsEmpty(mPasswordMatch.get()))) &&
            (mPassword == nullptr || Equal(mPassword.get(), mPasswordMatch.get()));
    }
    setSettingsAreValid(valid);
}

bool DUIVMWindowsExpressInstallData::supportsGuess(const DUIGuessGuestInfo &guess,
                                                   DUIGuestOSInfo *guest)
{
    if (guest == nullptr || guest->key() == nullptr) {
        return false;
    }
    const std::string &key = guest->key()->UTF8String();
    if (guess.osKey && strcasecmp(guess.osKey->c_str(), key.c_str()) == 0) {
        GuessGuestInfo record = guess.Record();
        return GuestInstall_IsGlideStartReady(&record);
    }
    if (Text(guest->family()) != "windows") {
        return false;
    }
    DUIGuessGuestInfo picked = guess;
    picked.osKey = key;
    picked.sub = 0;
    GuessGuestInfo record = picked.Record();
    return GuestInstall_IsGlideStartReady(&record);
}

void DUIVMWindowsExpressInstallData::setIllegalNames(NSMutableArray *array,
                                                     const AutoInstallConfigIllegalName *list)
{
    array->removeAllObjects();
    for (; list != nullptr && list->name != nullptr; list++) {
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        entry->setObject(String(list->name), DUICreatorBadNameKey);
        entry->setObject(NSNumber::numberWithInt(list->prefix), DUICreatorBadNameIsPrefixKey);
        array->addObject(entry);
    }
}

void DUIVMWindowsExpressInstallData::setGuessInfoDependentValues(DUIGuessGuestInfo guess,
                                                                 DUIGuestOSInfo *guest)
{
    if (guest == nullptr) {
        return;
    }
    const std::string family = Text(guest->family());
    setFamilyName(String(Capitalized(family)));
    if (!guess.osKey) {
        if (family != "windows") {
            return;
        }
        guess.osKey = Text(guest->key());
        guess.sub = 0;
    }
    AutoInstallConfig rules{};
    GuessGuestInfo record = guess.Record();
    if (!AutoInstall_GetGuestConfig(family.c_str(), &record, &rules)) {
        return;
    }
    mSupportsUTF8 = rules.supportsUTF8 != 0;
    mMaxShortNameLength = rules.maxShortUserNameLength;
    mMaxNameLength = rules.maxUserNameLength;
    mMaxPasswordLength = rules.maxPasswordLength;
    mMinPasswordLength = rules.minPasswordLength;
    mInstallMediaIsRequired = rules.installMediaRequired != 0;
    setHasProductKey(rules.hasProductKey != 0);
    setPasswordRequired(rules.passwordRequired != 0);
    setShortUserNameEditable(rules.shortUserNameEditable != 0);
    setAllowBlankLicense(rules.allowBlankLicence != 0);
    setIllegalNames(mIllegalUserNames.get(), rules.illegalUserNames);
    setIllegalNames(mIllegalShortUserNames.get(), rules.illegalShortUserNames);
    setHidePasswordField(false);

    if (mUserName == nullptr) {
        NSString *name = String(DUIFullUserName());
        if (validateUserName(&name, nullptr)) {
            setUserName(name);
        }
    }
    if (family == "windows") {
        if (Text(guest->key()) == "winxphome") {
            setHidePasswordField(true);
        }
        setShortUserNameLabel(
            DUILocalizedFormat("@&!*@*@(msg.dui.wizard.account_type)Account Type:"));
        setUserNameLabel(
            mSupportsUTF8
                ? DUILocalizedFormat("@&!*@*@(msg.dui.wizard.account_name)Account Name:")
                : DUILocalizedFormat("@&!*@*@(msg.dui.wizard.display_name)Display Name:"));
        return;
    }
    if (mShortUserName == nullptr) {
        NSString *login = String(DUIUserName());
        if (validateShortUserName(&login, nullptr)) {
            setShortUserName(login);
        }
    }
    setUserNameLabel(DUILocalizedFormat("@&!*@*@(msg.dui.wizard.display_name)Display Name:"));
    setShortUserNameLabel(DUILocalizedFormat("@&!*@*@(msg.dui.wizard.account_name)Account Name:"));
}

bool DUIVMWindowsExpressInstallData::checkForValidEncoding(NSString *value, bool isPassword,
                                                           NSError **error)
{
    const std::string &s = value->UTF8String();
    bool ascii = true;
    bool control = false;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = NextCodePoint(s, i);
        ascii = ascii && cp < 0x80;
        control = control || IsControl(cp);
    }
    if (!control && (mSupportsUTF8 || ascii)) {
        return true;
    }
    NSString *title = isPassword ? DUILocalizedFormat(
                                       "@&!*@*@(msg.dui.simpleVMCreator."
                                       "glideStartNotASCIIPasswordTitle)This password includes "
                                       "non-English characters.")
                                 : DUILocalizedFormat(
                                       "@&!*@*@(msg.dui.simpleVMCreator.glideStartNotASCIITitle)"
                                       "\"%s\" includes non-English characters.",
                                       s.c_str());
    return Refuse(error, title,
                  DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartNotASCIIBody)"
                                     "Glide Start only supports US English characters for this "
                                     "operating system.  Enter a new value using only US English "
                                     "characters."));
}

bool DUIVMWindowsExpressInstallData::checkPassword(NSString *value, int minLength, NSError **error)
{
    if (minLength == 0 || Length(value) >= minLength) {
        return true;
    }
    return Refuse(
        error,
        DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartTooShortPasswordTitle)This "
                           "password is too short."),
        DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartTooShortBody)This field "
                           "does not allow values shorter than %d characters. Enter a longer "
                           "value.",
                           minLength));
}

bool DUIVMWindowsExpressInstallData::checkString(NSString *value, int maxLength, bool isPassword,
                                                 NSError **error)
{
    if (maxLength < 0 || Length(value) <= maxLength) {
        return true;
    }
    NSString *title = isPassword
                          ? DUILocalizedFormat(
                                "@&!*@*@(msg.dui.simpleVMCreator.glideStartTooLongPasswordTitle)"
                                "This password is too long.")
                          : DUILocalizedFormat(
                                "@&!*@*@(msg.dui.simpleVMCreator.glideStartTooLongTitle)\"%s\" "
                                "is too long.",
                                value->UTF8String().c_str());
    return Refuse(error, title,
                  DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartTooLongBody)This "
                                     "field does not allow values longer than %d characters. "
                                     "Enter a shorter value.",
                                     maxLength));
}

bool DUIVMWindowsExpressInstallData::checkStringForBadCharacters(NSString *value,
                                                                 const std::string &characters,
                                                                 NSError **error)
{
    const std::string &s = value->UTF8String();
    if (s.find_first_of(characters) == std::string::npos) {
        return true;
    }
    return Refuse(
        error,
        DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartBadCharactersTitle)\"%s\" "
                           "includes illegal characters.",
                           s.c_str()),
        DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartBadCharactersBody)This "
                           "field does not allow the following characters:\n'%s'\nEnter a new "
                           "value.",
                           characters.c_str()));
}

bool DUIVMWindowsExpressInstallData::checkStringForUsernameCharacters(NSString *value,
                                                                      NSError **error)
{
    const std::string &s = value->UTF8String();
    bool valid = true;
    for (unsigned char c : s) {
        valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
    if (valid) {
        return true;
    }
    return Refuse(
        error,
        DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartBadCharactersTitle)\"%s\" "
                           "includes illegal characters.",
                           s.c_str()),
        DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartBadAlphanumericBody)This "
                           "field only allows US English lowercase letters and numbers.\nEnter "
                           "a new value."));
}

bool DUIVMWindowsExpressInstallData::checkStringForBadName(NSString *value, NSArray *names,
                                                           NSError **error)
{
    if (names == nullptr) {
        return true;
    }
    const std::string &s = value->UTF8String();
    for (CFIndex i = 0; i < names->count(); i++) {
        auto *entry = dynamic_cast<NSDictionary *>(names->objectAtIndex(i));
        auto *name = entry != nullptr
                         ? dynamic_cast<NSString *>(entry->objectForKey(DUICreatorBadNameKey))
                         : nullptr;
        if (name == nullptr) {
            continue;
        }
        auto *prefix = dynamic_cast<NSNumber *>(entry->objectForKey(DUICreatorBadNameIsPrefixKey));
        bool isPrefix = prefix != nullptr && prefix->intValue() != 0;
        const std::string &bad = name->UTF8String();
        bool matches = isPrefix ? strncasecmp(s.c_str(), bad.c_str(), bad.size()) == 0 &&
                                      s.size() >= bad.size()
                                : strcasecmp(s.c_str(), bad.c_str()) == 0;
        if (!matches) {
            continue;
        }
        const std::string family = Text(mFamilyName.get());
        NSString *body = isPrefix
                             ? DUILocalizedFormat(
                                   "@&!*@*@(msg.dui.simpleVMCreator.glideStartBadNamePrefixBody)"
                                   "%s does not allow names that start with \"%s\". Enter a "
                                   "different name.",
                                   family.c_str(), bad.c_str())
                             : DUILocalizedFormat(
                                   "@&!*@*@(msg.dui.simpleVMCreator.glideStartBadNameBody)%s "
                                   "does not allow the name \"%s\". Enter a different name.",
                                   family.c_str(), bad.c_str());
        return Refuse(error,
                      DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.glideStartBadNameTitle)"
                                         "\"%s\" is a reserved name.",
                                         s.c_str()),
                      body);
    }
    return true;
}

bool DUIVMWindowsExpressInstallData::validateUserName(NSString **value, NSError **error)
{
    if (!TrimInPlace(value)) {
        return true;
    }
    return checkForValidEncoding(*value, false, error) &&
           checkStringForBadCharacters(*value, kBadUserNameCharacters, error) &&
           checkString(*value, mMaxNameLength, false, error) &&
           checkStringForBadName(*value, mIllegalUserNames.get(), error);
}

bool DUIVMWindowsExpressInstallData::validateShortUserName(NSString **value, NSError **error)
{
    if (!TrimInPlace(value)) {
        return true;
    }
    return checkForValidEncoding(*value, false, error) &&
           checkString(*value, mMaxShortNameLength, false, error) &&
           checkStringForUsernameCharacters(*value, error) &&
           checkStringForBadName(*value, mIllegalShortUserNames.get(), error);
}

bool DUIVMWindowsExpressInstallData::validateProductKey(NSString **value, NSError **error)
{
    if (*value == nullptr) {
        return true;
    }
    if (!mHasProductKey) {
        *value = nullptr;
        return true;
    }
    TrimInPlace(value);
    if (!mAllowBlankLicense || Length(*value) == 29) {
        return true;
    }
    if (error != nullptr) {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(DUILocalizedFormat("@&!*@*@(msg.dui.wizard.glideStart.blankProductKey."
                                           "message)Most versions of Windows require a product "
                                           "key in order to be activated and for Windows Glide "
                                           "Start to succeed."),
                        NSLocalizedDescriptionKey);
        info->setObject(DUILocalizedFormat("@&!*@*@(msg.dui.wizard.glideStart.blankProductKey."
                                           "info)If you have a volume license version of "
                                           "Windows, a product key may not be required."),
                        NSLocalizedRecoverySuggestionErrorKey);
        NSMutableArray *options = NSMutableArray::array();
        options->addObject(DUILocalizedFormat(
            "@&!*@*@(button.dui.wizard.glideStart.blankProductKey.continue)Continue Without Key"));
        options->addObject(DUILocalizedFormat(
            "@&!*@*@(button.dui.wizard.glideStart.blankProductKey.cancel)Enter Product Key"));
        info->setObject(options, kRecoveryOptionsKey);
        *error = NSError::errorWithDomain(DUIErrorDomain, 0, info);
    }
    return false;
}

bool DUIVMWindowsExpressInstallData::validatePassword(NSString **value, NSError **error)
{
    if (!TrimInPlace(value)) {
        return true;
    }
    if ((*value)->UTF8String().empty()) {
        *value = nullptr;
        return true;
    }
    return checkString(*value, mMaxPasswordLength, true, error) &&
           checkPassword(*value, mMinPasswordLength, error) &&
           checkForValidEncoding(*value, true, error);
}

bool DUIVMWindowsExpressInstallData::validatePasswordMatch(NSString **value, NSError **error)
{
    if (*value == nullptr) {
        return true;
    }
    if (mPassword == nullptr) {
        *value = nullptr;
        return true;
    }
    TrimInPlace(value);
    if ((*value)->UTF8String().empty() || Equal(*value, mPassword.get())) {
        return true;
    }
    return Refuse(error,
                  DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.passwordMismatchTitle)"
                                     "Password confirmation failed."),
                  DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.passwordMismatchBody)"
                                     "Passwords did not match. Re-enter passwords and try "
                                     "again."));
}
