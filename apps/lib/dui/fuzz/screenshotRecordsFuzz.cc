// Screenshot records as the VM process hands them over: hostile bytes and sizes, split into
// records by the input's own lengths, become items (or none) and a snapshot's screenshot
// images (the first at the front) without reading out of bounds.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "duiSnapshotTree.h"
#include "duiVMScreenshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    std::vector<cui::Screenshot> records;
    size_t at = 0;
    while (at + 3 <= size && records.size() < 8) {
        size_t length = (size_t)data[at] << 8 | data[at + 1];
        uint8_t flags = data[at + 2];
        at += 3;
        length = length < size - at ? length : size - at;
        cui::Screenshot s;
        s.data.assign(data + at, data + at + length);
        s.displayID = flags & 7;
        s.isPrimary = (flags & 8) != 0;
        s.positionX = (flags & 16) ? -2147483647 - 1 : 1024;
        s.positionY = (flags & 32) ? 2147483647 : 0;
        records.push_back(s);
        at += length;
    }
    DUIScreenshotItemsFromRecords(records);
    DUISnapshotScreenshotImages(records);
    return 0;
}
