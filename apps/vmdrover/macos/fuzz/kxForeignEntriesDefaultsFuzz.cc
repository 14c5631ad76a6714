// The foreign VM list loading a user-defaults domain file: whatever its keys hold, the list
// it reads has one entry per normalised path, each with its path, and the list it stores has
// the same paths in the same order.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "foundationFileManager.h"
#include "foundationUserDefaults.h"
#include "fuzzSupport.h"
#include "library/kxLibraryForeignEntries.h"

namespace {

// A list of its own per input, not the application's single one.
class FuzzedForeignEntries : public KXLibraryForeignEntries {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const bool once = [] {
        setenv("HOME", fuzz::ScratchFolder().c_str(), 1);
        std::filesystem::create_directories(fuzz::ScratchFolder() + "/Library/Preferences");
        NSBundle_SetMainBundleIdentifier("com.ombrix.fuzz.foreign");
        return true;
    }();
    (void)once;
    char *path = NSUserDefaults_DomainPath("com.ombrix.fuzz.foreign");
    if (!fuzz::WriteFile(path, data, size)) {
        abort();
    }
    free(path);
    NSAutoreleasePool pool;
    auto list = NSAdopt(new FuzzedForeignEntries);
    list->init();
    std::set<std::string> paths;
    std::vector<std::string> listed;
    for (const auto &entry : list->libraryEntries()) {
        if (entry->url() == nullptr || !paths.insert(entry->url()->UTF8String()).second ||
            list->normalizeURL(entry->url()) != entry->url()) {
            abort();
        }
        listed.push_back(entry->url()->UTF8String());
    }
    list->onEntriesChanged();
    auto *stored = dynamic_cast<NSArray *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(KXLibrarySpotlightSearchResult));
    if (stored == nullptr || stored->count() != (CFIndex)listed.size()) {
        abort();
    }
    for (CFIndex i = 0; i < stored->count(); i++) {
        auto *p = dynamic_cast<NSString *>(stored->objectAtIndex(i));
        if (p == nullptr || p->UTF8String() != listed[(size_t)i]) {
            abort();
        }
    }
    return 0;
}
