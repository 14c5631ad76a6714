// The helper's command line over a login-items list of any content: the bytes before the
// first 0xff are the list's file, the rest the arguments, split at NUL bytes. The status is
// 0 or 1, the usage text always ends with 1, and the flag is set only with the helper listed.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundationUserDefaults.h"
#include "fuzzSupport.h"
#include "hxOptions.h"
#include "launchServicesLoginItems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const bool once = [] {
        setenv("HOME", fuzz::ScratchFolder().c_str(), 1);
        std::filesystem::create_directories(fuzz::ScratchFolder() + "/Library/Preferences");
        NSBundle_SetMainBundleIdentifier("com.ombrix.fuzz.helper");
        return true;
    }();
    (void)once;
    const std::string bytes((const char *)data, size);
    const size_t split = bytes.find('\xff');
    const std::string list = bytes.substr(0, split);
    std::vector<std::string> args = {"ombrix-halvarHelper"};
    if (split != std::string::npos) {
        std::string rest = bytes.substr(split + 1);
        for (size_t at = 0; args.size() < 16;) {
            size_t end = rest.find('\0', at);
            args.push_back(rest.substr(at, end == std::string::npos ? end : end - at));
            if (end == std::string::npos) {
                break;
            }
            at = end + 1;
        }
    }
    if (!fuzz::WriteFile(LSSessionLoginItemsPath().c_str(), (const uint8_t *)list.data(),
                         list.size())) {
        abort();
    }
    NSAutoreleasePool pool;
    NSUserDefaults::standardUserDefaults()->removeObjectForKey(HelperHasSetLoginItemKey);
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    HelperOptionsResult result = HelperRunOptions((int)args.size(), argv.data());
    if ((result.status != 0 && result.status != 1) || (result.usage && result.status != 1) ||
        (result.usage && !result.optionGiven)) {
        abort();
    }
    if (NSUserDefaults::standardUserDefaults()->boolForKey(HelperHasSetLoginItemKey)) {
        std::unique_ptr<LSSharedFileList> items = LSSharedFileList::openSessionLoginItems();
        if (items == nullptr || HelperFindLoginItem(*items, HelperBundlePath()).empty()) {
            abort();
        }
    }
    return 0;
}
