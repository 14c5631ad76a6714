// The user-defaults file holding the Default Applications rows: whatever it holds, the push
// table lists every known scheme exactly once (or is nil when no array of rows is stored),
// and loading the pane keeps only rows with a name, storing an array of rows again.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "fuzzSupport.h"
#include "kxURLHandlingPrefsPaneController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const bool home = (setenv("HOME", fuzz::ScratchFolder().c_str(), 1), true);
    (void)home;
    NSBundle_SetMainBundleIdentifier("com.ombrix.fuzz");
    static const bool made =
        std::filesystem::create_directories(fuzz::ScratchFolder() + "/Library/Preferences");
    (void)made;
    char *path = NSUserDefaults_DomainPath("com.ombrix.fuzz");
    if (!fuzz::WriteFile(path, data, size)) {
        abort();
    }
    free(path);
    NSAutoreleasePool pool;
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    const bool rows = dynamic_cast<NSArray *>(defaults->objectForKey("URLHandlers")) != nullptr;

    auto pane = NSAdopt(
        static_cast<KXURLHandlingPrefsPaneController *>(KXURLHandlingPrefsPaneController::Make()));
    NSArray *push = pane->handlersToPush();
    if ((push != nullptr) != rows) {
        abort();
    }
    std::set<std::string> schemes;
    for (CFIndex i = 0; push != nullptr && i < push->count(); i++) {
        auto *entry = dynamic_cast<NSDictionary *>(push->objectAtIndex(i));
        auto *scheme = NSDictionary::objectOfClassForKey<NSString>(entry, "URLHandlingScheme");
        if (scheme == nullptr || !schemes.insert(scheme->UTF8String()).second) {
            abort();
        }
    }
    for (const KXURLHandlingGroup &g : KXURLHandlingKnownGroups()) {
        for (const std::string &s : g.protocols) {
            if (push != nullptr && schemes.count(s) == 0) {
                abort();
            }
        }
    }

    pane->view();
    for (KXURLHandlingTemplate *row : pane->handlerViews()) {
        if (row->name().empty()) {
            abort();
        }
    }
    auto *stored = dynamic_cast<NSArray *>(defaults->objectForKey("URLHandlers"));
    if (stored == nullptr || stored->count() != (CFIndex)pane->handlerViews().size()) {
        abort();
    }
    return 0;
}
