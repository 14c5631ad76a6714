// The pinned-applications table's drags: the moved rows travel on the drag pasteboard under a
// private type as a property-list array of row numbers, and a drop reads them back only when
// the drag began in that table and every number names a row. Main thread only.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundationObject.h"

class NSPasteboard;

// The maker's reverse-domain prefix followed by ".halvar.PINNED_APPS_TABLE_VIEW_DRAG_TYPE".
extern const char KXPinnedAppsDragType[];

// Declares the private type on the pasteboard (the owner becoming its owner) and writes the
// rows; NO when the pasteboard refused them.
bool KXWritePinnedAppsDrag(NSPasteboard *pasteboard, const std::set<long> &rows, id owner);

// The moved rows in ascending order, or nothing: for a drag from another source than the
// table, a pasteboard without the type, a value that is not an array of whole numbers, an
// empty array, and a number outside [0, rowCount) or given twice.
std::optional<std::vector<long>> KXReadPinnedAppsDrag(NSPasteboard *pasteboard, id draggingSource,
                                                      id table, long rowCount);

struct KXPinnedAppsOrder {
    std::vector<long> rows;  // old row numbers in their new order
    long movedStart = 0;     // where the moved rows begin in it
};

// Moves the rows (ascending, each below rowCount) to lie, in their old order, before the row
// dropRow of the old order; a drop row outside [0, rowCount] is clamped.
KXPinnedAppsOrder KXReorderPinnedApps(long rowCount, const std::vector<long> &moved, long dropRow);
