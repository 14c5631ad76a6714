// Drag pasteboard bytes under the pinned-applications type: a drop on a table of five rows
// takes nothing or distinct ascending rows of the table, and the order it makes holds every
// row once with the moved ones together at its start.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "appKitPasteboard.h"
#include "foundationValues.h"
#include "fuzzSupport.h"
#include "kxPinnedAppsDrag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    constexpr long kRows = 5;
    static int table = 0;
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxPinnedAppsDragFuzz");
    pasteboard->declareTypes({KXPinnedAppsDragType}, nullptr);
    if (!pasteboard->setData(data, size, KXPinnedAppsDragType)) {
        abort();
    }
    std::optional<std::vector<long>> moved =
        KXReadPinnedAppsDrag(pasteboard, (id)&table, (id)&table, kRows);
    if (!moved) {
        return 0;
    }
    if (moved->empty() || !std::is_sorted(moved->begin(), moved->end()) ||
        std::adjacent_find(moved->begin(), moved->end()) != moved->end() || moved->front() < 0 ||
        moved->back() >= kRows) {
        abort();
    }
    for (long drop = 0; drop <= kRows; drop++) {
        KXPinnedAppsOrder order = KXReorderPinnedApps(kRows, *moved, drop);
        std::vector<long> sorted = order.rows;
        std::sort(sorted.begin(), sorted.end());
        for (long i = 0; i < kRows; i++) {
            if ((long)sorted.size() != kRows || sorted[i] != i) {
                abort();
            }
        }
        if (!std::equal(moved->begin(), moved->end(), order.rows.begin() + order.movedStart)) {
            abort();
        }
    }
    return 0;
}
