/*
 * Carries row numbers through a table drag and works out the order a drop leads to. The writer
 * puts them on the pasteboard, the reader checks them against the table's row count, and its
 * sorted, duplicate-free result is the form the reordering takes.
 */
#include "kxPinnedAppsDrag.h"

#include <algorithm>

#include "appKitPasteboard.h"
#include "cfBase.h"
#include "cfNumber.h"
#include "foundationValues.h"

const char KXPinnedAppsDragType[] = "com.ombrix.halvar.PINNED_APPS_TABLE_VIEW_DRAG_TYPE";

bool KXWritePinnedAppsDrag(NSPasteboard *pasteboard, const std::set<long> &rows, id owner)
{
    NSMutableArray *array = NSMutableArray::array();
    for (long row : rows) {
        array->addObject(NSNumber::numberWithLongLong(row));
    }
    // Declaring comes first, since a pasteboard takes data only for types already declared.
    pasteboard->declareTypes({KXPinnedAppsDragType}, owner);
    return pasteboard->setPropertyList(array, KXPinnedAppsDragType);
}

std::optional<std::vector<long>> KXReadPinnedAppsDrag(NSPasteboard *pasteboard, id draggingSource,
                                                      id table, long rowCount)
{
    if (pasteboard == nullptr || table == nullptr || draggingSource != table) {
        return std::nullopt;
    }
    auto *array = dynamic_cast<NSArray *>(pasteboard->propertyListForType(KXPinnedAppsDragType));
    if (array == nullptr || array->count() == 0 || array->count() > rowCount) {
        return std::nullopt;
    }
    std::vector<long> rows;
    for (CFIndex i = 0; i < array->count(); i++) {
        auto *number = dynamic_cast<NSNumber *>(array->objectAtIndex(i));
        // A boolean also arrives as an NSNumber and would otherwise pass as row 0 or 1.
        if (number == nullptr || CFGetTypeID(number->propertyList()) == CFBooleanGetTypeID()) {
            return std::nullopt;
        }
        const int64 row = number->longLongValue();
        // A fraction fails the comparison: 2.5 reads as 2.
        if ((double)row != number->doubleValue() || row < 0 || row >= rowCount) {
            return std::nullopt;
        }
        rows.push_back((long)row);
    }
    // Sorting puts equal numbers side by side, where adjacent_find sees them.
    std::sort(rows.begin(), rows.end());
    if (std::adjacent_find(rows.begin(), rows.end()) != rows.end()) {
        return std::nullopt;
    }
    return rows;
}

KXPinnedAppsOrder KXReorderPinnedApps(long rowCount, const std::vector<long> &moved, long dropRow)
{
    dropRow = std::clamp(dropRow, 0L, rowCount);
    const std::set<long> movedSet(moved.begin(), moved.end());
    KXPinnedAppsOrder order;
    // Runs one step past the last row so that a drop at the end still inserts. With 5 rows, moved
    // {1, 3} and drop row 4, the order is 0, 2, 1, 3, 4 and movedStart is 2.
    for (long i = 0; i <= rowCount; i++) {
        if (i == dropRow) {
            order.movedStart = (long)order.rows.size();
            order.rows.insert(order.rows.end(), moved.begin(), moved.end());
        }
        if (i < rowCount && movedSet.count(i) == 0) {
            order.rows.push_back(i);
        }
    }
    return order;
}
