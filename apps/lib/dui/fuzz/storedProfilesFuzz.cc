// Keyboard-and-mouse profiles as the user's preferences leave them in the tree: the input sets
// nodes of up to three stored profiles and four mappings each (a byte picks the profile, the
// node and the mapping, the next piece is the text), the preferences model loads them and a
// profile object reads each stored key back: its switches, name, language and the three sorted
// lists. Nothing may stop the program; every listed mapping parsed, sits in the list of its
// own type, and the lists are sorted by mapping key.
#include <limits.h>
#include <stdint.h>

#include <iterator>
#include <set>
#include <string>

#include "cuiGlobal.h"
#include "cuiPrefs.h"
#include "cuiTestDb.h"
#include "duiGlue.h"
#include "duiKeyMappings.h"
#include "duiKeyboardAndMouseProfiles.h"
#include "dudolib.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

const char kProfiles[] = "/user/prefState/val/vmui/keyboardAndMouse/profile/";

const char *const kProfileNodes[] = {"profileKey",
                                     "profileName",
                                     "enableOSShortcuts",
                                     "enableKeyMappings",
                                     "languageSpecificKeyMappingsEnabled",
                                     "selectedLanguage"};
const char *const kMappingNodes[] = {"mappingKey", "enabled", "fromHost", "toGuest"};

const size_t kMaxSets = 64;

// The list holds only mappings of its type, each with both sides, by rising mapping key.
void CheckList(NSArray *list, int type)
{
    int last = INT_MIN;  // stored keys may be negative
    for (CFIndex i = 0; list != nullptr && i < list->count(); i++) {
        auto *mapping = dynamic_cast<DUIKeyboardAndMouseMapping *>(list->objectAtIndex(i));
        if (mapping == nullptr || mapping->guestMappingInfo() == nullptr ||
            mapping->mappingType() != type) {
            __builtin_trap();
        }
        int key = mapping->mappingKey()->intValue();
        if (key < last) {
            __builtin_trap();
        }
        last = key;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised =
        (Unicode_Init(0, NULL, NULL), DUIKeyMappingsInitScancodeTables(), true);
    (void)initialised;
    NSAutoreleasePool pool;
    // Made once: every input starts from an empty profile list.
    static ombrix::test::CuiTestDb db;
    Dudo_Unset(db.root.GetDudoCtx(), "/user/prefState/val/vmui/keyboardAndMouse/profile");
    fuzz::Input input(data, size);
    std::set<std::string> keys;
    for (size_t n = 0; n < kMaxSets && input.Left() > 0; n++) {
        uint8_t choice = input.Byte();
        std::string profile = std::string(kProfiles) + "#" + std::to_string(choice % 3) + "/";
        size_t node = (choice / 3) % (std::size(kProfileNodes) + std::size(kMappingNodes));
        std::string value = input.Piece();
        db.Set(profile + "present", "1");
        if (node < std::size(kProfileNodes)) {
            db.Set(profile + kProfileNodes[node], value);
            if (node == 0) {
                keys.insert(value);
            }
        } else {
            std::string mapping = profile + "mapping/#" + std::to_string(input.Byte() % 4) + "/";
            db.Set(mapping + "present", "1");
            db.Set(mapping + kMappingNodes[node - std::size(kProfileNodes)], value);
        }
    }
    {
        cui::Prefs prefs;
        cui::SetPrefs(&prefs);
        prefs.LoadKeyboardAndMouseProfiles();
        for (const std::string &key : keys) {
            NSString *text = NSString::stringWithUTF8String(key.c_str());
            if (text == nullptr) {
                continue;
            }
            auto *profile = (new DUIKeyboardAndMouseProfile)->initWithExistingProfileKey(text);
            (void)profile->profileName();
            (void)profile->osShortcutsEnabled();
            (void)profile->keyMappingsEnabled();
            (void)profile->languageSpecificKeyMappingsEnabled();
            (void)profile->languageSpecificKeyMappingsSelectedLanguage();
            CheckList(profile->keyMappings(), 0);
            CheckList(profile->mouseShortcuts(), 1);
            CheckList(profile->applicationShortcuts(), 2);
            (void)profile->maxMappingKey();
            profile->release();
        }
        cui::SetPrefs(nullptr);
    }
    return 0;
}
