// A guest's clipboard as the copy-paste model hands it over, from bytes of any kind: written
// to a pasteboard it declares exactly the types of its known items, in order, leaves the
// pasteboard alone without one, and unpacks files only into the staging root.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "appKitPasteboard.h"
#include "duiCopyPaste.h"
#include "stagingRoot.h"

namespace {

std::string gRoot;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gRoot = duifuzz::MakeStagingRoot("guestClipboardFuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    CPClipboard clip;
    CPClipboard_Init(&clip);
    if (!CPClipboard_Unserialize(&clip, data, size)) {
        CPClipboard_Destroy(&clip);
        return 0;
    }
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("server.example.fuzz");
    const std::vector<std::string> before = pasteboard->types();
    const int countBefore = pasteboard->changeCount();
    std::vector<std::string> expected;
    const std::pair<int, const char *> order[] = {{CPFORMAT_IMG_PNG, NSTIFFPboardType},
                                                  {CPFORMAT_FILECONTENTS, NSFilenamesPboardType},
                                                  {CPFORMAT_RTF, NSRTFPboardType},
                                                  {CPFORMAT_TEXT, NSStringPboardType}};
    for (const auto &[format, type] : order) {
        if (CPClipboard_ItemExists(&clip, format)) {
            expected.push_back(type);
        }
    }
    int changeCount = DUIWriteGuestClipboard(pasteboard, &clip, nullptr);
    if (expected.empty()) {
        if (changeCount != 0 || pasteboard->types() != before ||
            pasteboard->changeCount() != countBefore) {
            abort();
        }
    } else if (changeCount <= countBefore || pasteboard->types() != expected) {
        abort();
    }
    id paths = pasteboard->propertyListForType(NSFilenamesPboardType);
    auto *list = dynamic_cast<NSArray *>(paths);
    std::string staging = gRoot + "/tmp/OmbrixDnD/";
    for (CFIndex i = 0; list != nullptr && i < list->count(); i++) {
        std::string path = list->objectAtIndex(i)->description();
        if (path.compare(0, staging.size(), staging) != 0) {
            abort();
        }
    }
    CPClipboard_Destroy(&clip);
    duifuzz::RemoveTree(gRoot + "/tmp/OmbrixDnD");
    return 0;
}
