// A guest's clipboard as the copy-paste model hands it over, from bytes of any kind: written
// to a pasteboard it declares exactly the types of its known items, in order, leaves the
// pasteboard alone without one, and unpacks files only into the staging root.
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "appKitPasteboard.h"
#include "duiCopyPaste.h"

namespace {

std::string gRoot;

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    chmod(path, 0700);
    return remove(path);
}

void RemoveRoot()
{
    nftw(gRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char root[] = "/tmp/guestClipboardFuzz.XXXXXX";
    if (mkdtemp(root) == nullptr) {
        abort();
    }
    gRoot = root;
    atexit(RemoveRoot);
    setenv("OMBRIX_ROOT", root, 1);
    mkdir((gRoot + "/tmp").c_str(), 0777);
    umask(022);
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
    nftw((gRoot + "/tmp/OmbrixDnD").c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
