// The library store loading a user-defaults domain file: whatever the three keys hold, the
// library it reads has one entry per bundle path, each with its path, and saving it again
// gives one record per entry.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "cfRunLoop.h"
#include "duiDocumentController.h"
#include "foundationUserDefaults.h"
#include "fuzzSupport.h"
#include "spotlightQuery.h"
#include "vmLibraryEntries.h"

namespace {

// Counts the records of every save.
class CountingEntries : public VMLibraryEntries {
public:
    void saveLibraryData(NSArray *data, const char *) override { saved = (int)data->count(); }
    int saved = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const bool once = [] {
        setenv("HOME", fuzz::ScratchFolder().c_str(), 1);
        std::filesystem::create_directories(fuzz::ScratchFolder() + "/Library/Preferences");
        std::filesystem::create_directories(fuzz::ScratchFolder() + "/search");
        MDQuery_SetSearchRoots({fuzz::ScratchFolder() + "/search"});
        NSBundle_SetMainBundleIdentifier("com.ombrix.fuzz.library");
        DUIDocumentController::initialize();
        return true;
    }();
    (void)once;
    char *path = NSUserDefaults_DomainPath("com.ombrix.fuzz.library");
    if (!fuzz::WriteFile(path, data, size)) {
        abort();
    }
    free(path);
    NSAutoreleasePool pool;
    auto store = NSAdopt(new CountingEntries);
    store->init();
    std::set<std::string> paths;
    for (const auto &entry : store->libraryEntries()) {
        if (entry->url() == nullptr || !paths.insert(entry->url()->UTF8String()).second) {
            abort();
        }
    }
    if (store->saved != store->numberOfEntries()) {
        abort();
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);  // the first-run search's pass
    store.reset();
    return 0;
}
