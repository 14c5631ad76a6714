// What the snapshot manager's list views (grid and table) ask of their data source and tell
// their delegate, and what the window asks of a list view. Indexes are into the window's
// current list of snapshots.
#pragma once

#include "appKitAttributedString.h"
#include "appKitView.h"
#include <string>
#include <vector>

#include "foundationValues.h"

class KXVMScreenshotCell;
class NSDate;
class NSMenu;
class NSString;

class KXVMSnapshotViewDataSource {
public:
    virtual long snapshotsCount() = 0;
    // nil for an index past the end, or a value the snapshot lacks.
    virtual NSString *nameForSnapshotWithIndex(long index) = 0;
    virtual NSDate *timestampForSnapshotWithIndex(long index) = 0;
    virtual NSString *descriptionForSnapshotWithIndex(long index) = 0;
    virtual KXVMScreenshotCell *screenshotCellForSnapshotWithIndex(long index) = 0;
    virtual NSString *statusForSnapshotWithIndex(long index) = 0;
    virtual NSMenu *contextMenu() = 0;

protected:
    ~KXVMSnapshotViewDataSource() = default;
};

class KXVMSnapshotViewDelegate {
public:
    virtual void selectionDidChangeInSnapshotView(NSView *view) = 0;
    // Double click, Return and Enter.
    virtual void selectionWasDoubleClickedInSnapshotView(NSView *view) = 0;
    // Delete and Forward Delete.
    virtual void selectionWasDeletedInSnapshotView(NSView *view) = 0;

protected:
    ~KXVMSnapshotViewDelegate() = default;
};

// A list view: holds its data source and delegate (neither owned here: the window controller
// owns the view and clears both before it lets the view go).
class KXVMSnapshotView {
public:
    virtual NSView *view() = 0;
    KXVMSnapshotViewDataSource *snapshotDataSource() const { return snapshotDataSource_; }
    virtual void setSnapshotDataSource(KXVMSnapshotViewDataSource *source)
    {
        snapshotDataSource_ = source;
    }
    KXVMSnapshotViewDelegate *snapshotDelegate() const { return snapshotDelegate_; }
    void setSnapshotDelegate(KXVMSnapshotViewDelegate *delegate) { snapshotDelegate_ = delegate; }
    // Snapshot indexes.
    virtual std::vector<long> selectedSnapshotIndexes() const = 0;
    // An empty list, or one of indexes no longer shown, still leaves one snapshot selected
    // while there are any.
    virtual void setSelectedSnapshotIndexes(const std::vector<long> &indexes) = 0;
    virtual void reloadData() = 0;

protected:
    ~KXVMSnapshotView() = default;
    KXVMSnapshotViewDataSource *snapshotDataSource_ = nullptr;
    KXVMSnapshotViewDelegate *snapshotDelegate_ = nullptr;
};

// The first character of a key event's characters when they are exactly one of Enter,
// Return, Delete or Forward Delete, which the list views interpret as commands; else 0.
unsigned KXVMSnapshotCommandKey(NSEvent *event);

// The text under a snapshot: its status when it has one, else its date (now without one) in
// the first of long, medium and short date with short time, then short date alone, that is
// no wider than the width at the font size; the last when none fits.
std::string KXVMSnapshotTimestamp(NSString *status, NSDate *date, CGFloat width, CGFloat fontSize);
// The drawn width of the text in the system font of the size.
CGFloat KXVMSnapshotTextWidth(const std::string &text, CGFloat fontSize);
// Draws the text on one line of the rect in the system font of the size (bold or not) and the
// colour, centred across the rect when asked; cut at the rect's edges, or shortened with an
// ellipsis by a truncating line-break mode.
void KXVMSnapshotDrawText(const std::string &text, CGFloat fontSize, bool bold, NSColor *color,
                          NSRect rect, bool centered,
                          int lineBreakMode = NSLineBreakByClipping);
