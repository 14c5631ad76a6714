// Files another application drops on the library list: the input is the file-names type's
// bytes on the drag pasteboard. The paths are sorted into the user's own VM files and foreign
// ones as the list does, and the own ones are added to a library store. Nothing may stop the
// program, and the store, empty before the drop, gains no more entries than the drop named
// own files.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appKitPasteboard.h"
#include "foundationObject.h"
#include "foundationText.h"
#include "fuzzSupport.h"
#include "library/kxLibraryEntries.h"
#include "library/kxLibraryWindowController.h"
#include "vmLibraryEntry.h"

namespace {

KXLibraryEntries *Store()
{
    static KXLibraryEntries *store = [] {
        auto *made = new KXLibraryEntries;
        made->VMLibraryEntries::init();
        return made;
    }();
    return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    // The store writes the user defaults at every change: they live in memory.
    static bool homed = (setenv("HOME", fuzz::ScratchFolder().c_str(), 1), true);
    (void)homed;
    NSAutoreleasePool pool;
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxLibraryDroppedFilesFuzz");
    pasteboard->declareTypes({NSFilenamesPboardType}, nullptr);
    pasteboard->setData(data, size, NSFilenamesPboardType);
    const std::vector<std::string> paths =
        NSStringsFromPropertyList(pasteboard->propertyListForType(NSFilenamesPboardType));
    std::vector<NSString *> own;
    for (const std::string &path : paths) {
        if (KXLibraryWindowController::isOwnFile(path)) {
            own.push_back(NSString::stringWithUTF8String(path.c_str()));
        } else {
            (void)KXLibraryWindowController::isForeignFile(path);
        }
    }
    KXLibraryEntries *store = Store();
    std::vector<VMLibraryEntry *> added = store->addEntriesFromURLs(own, 0);
    for (VMLibraryEntry *entry : added) {
        if (entry == nullptr || entry->url() == nullptr) {
            abort();
        }
    }
    if (store->numberOfEntries() > (int)own.size()) {
        abort();
    }
    store->removeEntriesInArray(added);
    return 0;
}
