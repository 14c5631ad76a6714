// The library list's private drag type as a drop reads it: the first byte is the number of
// rows, the rest the type's bytes. Indexes are taken only as distinct rows of the list, and
// the indexes taken, written again, read back the same.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "appKitPasteboard.h"
#include "library/kxLibraryCollectionView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    NSAutoreleasePool pool;
    const long rows = data[0];
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxLibraryDragIndexesFuzz");
    pasteboard->declareTypes({KXLibraryCollectionViewDragType}, nullptr);
    pasteboard->setData(data + 1, size - 1, KXLibraryCollectionViewDragType);
    std::vector<long> indexes;
    if (!KXLibraryDragIndexesFromPasteboard(pasteboard, rows, &indexes)) {
        return 0;
    }
    std::vector<long> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
        (!sorted.empty() && (sorted.front() < 0 || sorted.back() >= rows))) {
        abort();
    }
    NSMutableArray *array = NSMutableArray::array();
    for (long i : indexes) {
        array->addObject(NSNumber::numberWithLongLong(i));
    }
    pasteboard->declareTypes({KXLibraryCollectionViewDragType}, nullptr);
    pasteboard->setPropertyList(array, KXLibraryCollectionViewDragType);
    std::vector<long> again;
    if (!KXLibraryDragIndexesFromPasteboard(pasteboard, rows, &again) || again != indexes) {
        abort();
    }
    return 0;
}
