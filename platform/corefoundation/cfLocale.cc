/*
 * Turns POSIX locale variables into Core Foundation locale identifiers, language lists and bundle
 * localization choices. Raw names from the environment or a caller lose their code set, are
 * respelled for ICU and become BCP 47 tags, the common form in which differently spelled names can
 * be compared. An empty string means "no result" inside the helpers and becomes NULL or an empty
 * array at the public functions. The environment is read again on each query, so nothing about the
 * locale is cached. The one mutable shared state is the main bundle's resources override, which
 * its own mutex guards.
 */
#include "cfLocale.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "cfRuntime.h"
#include "vm_assert.h"

const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");

// Takes over the caller's reference to the identifier and releases it on destruction, so a freshly
// created string is passed in without a release. Two locales are equal when their identifiers are,
// whatever the object.
struct CFLocaleObj : CFObject {
    explicit CFLocaleObj(CFStringRef id) : CFObject(CFLocaleGetTypeID()), identifier(id) {}
    ~CFLocaleObj() override { CFRelease(identifier); }
    bool Equal(const CFObject &other) const override
    {
        return CFEqual(identifier, static_cast<const CFLocaleObj &>(other).identifier);
    }
    const CFStringRef identifier;
};

struct CFBundleObj : CFObject {
    CFBundleObj() : CFObject(CFBundleGetTypeID()) { immortal = true; }
    static CFTypeID CFBundleGetTypeID()
    {
        static const CFTypeID id = CFRuntime_RegisterType("CFBundle");
        return id;
    }
    // Guards resourcesOverride, which may be replaced while another thread asks for the folder.
    std::mutex lock;
    std::string resourcesOverride;
};

namespace {

// An unset variable and one set to nothing look the same to callers, which lets them fall through
// to the next source.
std::string Env(const char *name)
{
    const char *v = getenv(name);
    return v != NULL ? v : "";
}

// Cuts at the code set or modifier first, so "C.UTF-8" counts as "C", while "en_US.UTF-8" leaves
// "en_US" and does not match.
bool IsPosixDefault(const std::string &name)
{
    std::string base = name.substr(0, name.find_first_of(".@"));
    return base == "C" || base == "POSIX";
}

std::string MessagesLocale()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = Env(name);
        if (!v.empty()) {
            return v;
        }
    }
    return "C";
}

// "de_DE.UTF-8@euro" -> "de_DE@euro"
std::string WithoutCodeset(const std::string &name)
{
    size_t dot = name.find('.');
    if (dot == std::string::npos) {
        return name;
    }
    size_t at = name.find('@', dot);
    return name.substr(0, dot) + (at != std::string::npos ? name.substr(at) : "");
}

std::vector<std::string> PreferredLanguages()
{
    std::string messages = MessagesLocale();
    if (IsPosixDefault(messages)) {
        return {"en"};
    }
    std::vector<std::string> languages;
    std::string list = Env("LANGUAGE");
    // Empty entries are skipped: "de::fr" gives "de" from 0 to 2, nothing at 3, then "fr" from 4
    // to 6. Clamping end to the size turns a missing colon into the end of the list, and start
    // then passes the size and stops the loop.
    for (size_t start = 0; start <= list.size();) {
        size_t end = std::min(list.find(':', start), list.size());
        if (end > start) {
            languages.push_back(WithoutCodeset(list.substr(start, end - start)));
        }
        start = end + 1;
    }
    // Reached when LANGUAGE is unset or holds nothing but colons.
    if (languages.empty()) {
        languages.push_back(WithoutCodeset(messages));
    }
    return languages;
}

// The ICU spelling of a POSIX locale name: no code set, and the glibc script modifiers as
// scripts ("sr_RS@latin" -> "sr_Latn_RS"); "@euro" only restates the currency.
std::string ICUName(const std::string &raw)
{
    if (IsPosixDefault(raw)) {
        return "en_US_POSIX";
    }
    std::string name = WithoutCodeset(raw);
    size_t at = name.find('@');
    if (at == std::string::npos) {
        return name;
    }
    std::string base = name.substr(0, at);
    std::string modifier = name.substr(at + 1);
    static const struct {
        const char *modifier;
        const char *script;
    } scripts[] = {{"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}};
    if (modifier == "euro") {
        return base;
    }
    for (const auto &s : scripts) {
        if (modifier == s.modifier) {
            // The script goes right after the language: "sr_RS" splits at 2 into "sr", "_Latn" and
            // "_RS". Without a region, "sr@latin" becomes "sr_Latn".
            size_t sep = base.find_first_of("_-");
            return base.substr(0, sep) + "_" + s.script +
                   (sep != std::string::npos ? base.substr(sep) : "");
        }
    }
    return name;
}

// Well-formed BCP 47 tag of a locale name, or "" when the name is not one.
std::string LanguageTag(const std::string &raw)
{
    std::string name = ICUName(raw);
    char canonical[ULOC_FULLNAME_CAPACITY];
    char tag[ULOC_FULLNAME_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = uloc_canonicalize(name.c_str(), canonical, sizeof canonical, &err);
    // ICU reports a result that exactly fills the buffer as a mere warning, yet leaves it without
    // a terminator, so it must be refused before it is read as a C string.
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING || n == 0) {
        return "";
    }
    // TRUE asks for strict conversion, which fails on an ill-formed part instead of dropping it.
    n = uloc_toLanguageTag(canonical, tag, sizeof tag, TRUE, &err);
    // "und" is the tag for an undetermined language; such a name could not be matched to a
    // localization.
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING || n == 0 ||
        strcmp(tag, "und") == 0 || strncmp(tag, "und-", 4) == 0) {
        return "";
    }
    return tag;
}

// Going through the tag makes spellings converge: "de-DE" and "de_DE.UTF-8" both become "de-DE"
// and then "de_DE".
std::string LocaleIdentifier(const std::string &raw)
{
    std::string tag = LanguageTag(raw);
    if (tag.empty()) {
        return "";
    }
    char id[ULOC_FULLNAME_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = uloc_forLanguageTag(tag.c_str(), id, sizeof id, NULL, &err);
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING || n == 0) {
        return "";
    }
    return id;
}

CFStringRef StringOrNull(const std::string &s)
{
    return s.empty() ? NULL : CFRuntime_CreateString(s);
}

std::string DefaultResources()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return "";
    }
    // readlink writes no terminator, so the length has to come from n.
    std::string path(exe, n);
    // "/opt/app/bin/tool" gives "/opt/app/bin/../Resources"; the ".." is left in the path.
    return path.substr(0, path.rfind('/')) + "/../Resources";
}

CFArrayRef StringArray(const std::vector<std::string> &items)
{
    CFMutableArrayRef array = CFArrayCreateMutable(NULL, items.size(), &kCFTypeArrayCallBacks);
    for (const auto &item : items) {
        CFStringRef s = CFRuntime_CreateString(item);
        CFArrayAppendValue(array, s);
        // The array's callbacks retain each element, so the reference from creation is dropped
        // here.
        CFRelease(s);
    }
    return array;
}

std::string LanguageOf(const std::string &tag)
{
    return tag.substr(0, tag.find('-'));
}

}  // namespace

CFTypeID CFLocaleGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFLocale");
    return id;
}

CFLocaleRef CFLocaleCopyCurrent(void)
{
    std::string messages = MessagesLocale();
    std::string id = IsPosixDefault(messages) ? "en_US_POSIX" : WithoutCodeset(messages);
    return CFRuntime_Ref<CFLocaleRef>(new CFLocaleObj(CFRuntime_CreateString(id)));
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale)
{
    const CFLocaleObj *l = CFRuntime_As<const CFLocaleObj>(locale, CFLocaleGetTypeID());
    VERIFY(l != NULL);
    return l->identifier;
}

CFStringRef CFLocaleCreateCanonicalLocaleIdentifierFromString(CFAllocatorRef,
                                                              CFStringRef localeIdentifier)
{
    return StringOrNull(LocaleIdentifier(CFRuntime_StringUTF8(localeIdentifier)));
}

CFStringRef CFLocaleCreateCanonicalLanguageIdentifierFromString(CFAllocatorRef,
                                                                CFStringRef localeIdentifier)
{
    std::string name = CFRuntime_StringUTF8(localeIdentifier);
    // "C" is answered here because LanguageTag would go through "en_US_POSIX" and return a longer
    // tag than plain "en".
    return StringOrNull(IsPosixDefault(name) ? "en" : LanguageTag(name));
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef)
{
    const std::string &k = CFRuntime_StringUTF8(key);
    if (k == "AppleLanguages") {
        return StringArray(PreferredLanguages());
    }
    if (k == "AppleLocale") {
        CFLocaleRef current = CFLocaleCopyCurrent();
        // The identifier belongs to the locale, so it is retained before the locale is released;
        // the caller gets that reference.
        CFStringRef id = (CFStringRef)CFRetain(CFLocaleGetIdentifier(current));
        CFRelease(current);
        return id;
    }
    return NULL;
}

CFBundleRef CFBundleGetMainBundle(void)
{
    // Created once, on first use, and never deleted, so every call returns the same object.
    static CFBundleObj *mainBundle = new CFBundleObj;
    return CFRuntime_Ref<CFBundleRef>(mainBundle);
}

void CFBundleSetMainBundleResourcesForTesting(const char *dir)
{
    CFBundleObj *b =
        CFRuntime_As<CFBundleObj>(CFBundleGetMainBundle(), CFBundleObj::CFBundleGetTypeID());
    std::lock_guard<std::mutex> guard(b->lock);
    // NULL is stored as an empty override, which ResourcesOf takes as none.
    b->resourcesOverride = dir != NULL ? dir : "";
}

namespace {

std::string ResourcesOf(CFBundleRef bundle)
{
    CFBundleObj *b = CFRuntime_As<CFBundleObj>(bundle, CFBundleObj::CFBundleGetTypeID());
    VERIFY(b != NULL);
    std::lock_guard<std::mutex> guard(b->lock);
    // Returns a copy made under the lock, so callers can use the path after a later override.
    return b->resourcesOverride.empty() ? DefaultResources() : b->resourcesOverride;
}

}  // namespace

char *CFBundleCopyResourcesDirectoryPath(CFBundleRef bundle)
{
    std::string resources = ResourcesOf(bundle);
    return resources.empty() ? NULL : strdup(resources.c_str());
}

CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle)
{
    std::string resources = ResourcesOf(bundle);
    std::vector<std::string> names;
    DIR *dir = resources.empty() ? NULL : opendir(resources.c_str());
    if (dir != NULL) {
        static const std::string suffix = ".lproj";
        while (struct dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            // The strict comparison leaves out an entry named just ".lproj", which would give an
            // empty name.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                names.push_back(name.substr(0, name.size() - suffix.size()));
            }
        }
        closedir(dir);
    }
    // readdir returns entries in no set order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return StringArray(names);
}

CFArrayRef CFBundleCopyPreferredLocalizationsFromArray(CFArrayRef locArray)
{
    std::vector<std::string> available;
    for (CFIndex i = 0; i < CFArrayGetCount(locArray); i++) {
        available.push_back(CFRuntime_StringUTF8((CFStringRef)CFArrayGetValueAtIndex(locArray, i)));
    }
    if (available.empty()) {
        return StringArray({});
    }
    // Runs parallel to available: a name without a valid tag keeps an empty slot, so index i means
    // the same entry in both.
    std::vector<std::string> tags;
    for (const auto &a : available) {
        tags.push_back(LanguageTag(a));
    }
    for (const auto &preferred : PreferredLanguages()) {
        std::string want = LanguageTag(preferred);
        if (want.empty()) {
            continue;
        }
        // Both passes finish for one preferred language before the next is tried. With "de_AT"
        // then "fr" preferred and {"fr", "de"} available, no tag equals "de-AT", but the language
        // pass finds "de", which wins over the exact "fr".
        for (bool wholeTag : {true, false}) {
            for (size_t i = 0; i < available.size(); i++) {
                if (!tags[i].empty() &&
                    (wholeTag ? tags[i] == want : LanguageOf(tags[i]) == LanguageOf(want))) {
                    // Returns the caller's own spelling rather than the tag, so it still matches
                    // the folder name it came from.
                    return StringArray({available[i]});
                }
            }
        }
    }
    return StringArray({available[0]});
}
