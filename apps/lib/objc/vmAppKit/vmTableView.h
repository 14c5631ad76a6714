// Table views: Return and Enter perform the double action, the Delete keys and delete: ask
// the delegate to delete the selection (tableViewDeleteSelection:), and the delegate may
// supply the context menu (tableView:menuForEvent:); a column that shows a divider line in
// the rows the data source marks (tableView:isDividerRow:); and a table that shows a grey
// message while it has no rows.
#pragma once

#include <string>

#include "appKitTableView.h"

class VMTableView : public NSTableView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void keyDown(NSEvent *event) override;
    // The double action to the target with the table, when there is one.
    void performDoubleAction();
    // delete:, deleteForward: and deleteBackward: each delete the selection.
    void deleteSelection();
    void deleteForward(id sender);
    void deleteBackward(id sender);
    // Only delete:, with a selection, a delegate that deletes, and its own validation.
    bool validateUserInterfaceItem(id item);
    NSMenu *menuForEvent(NSEvent *event) override;
};

// Draws a 1-point grey line across the whole table at the middle of the cell.
class VMDividerCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void drawWithFrame(NSRect frame, NSView *view) override;
};

class VMTableColumn : public NSTableColumn {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The column's one divider cell for a divider row, else the data cell.
    NSCell *dataCellForRow(long row) override;

protected:
    ~VMTableColumn() override;

private:
    NSHolder<VMDividerCell> dividerCell_;
};

class VMTableViewWithPlaceholder : public NSTableView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Empty for none.
    const std::string &placeholderString() const { return placeholderString_; }
    void setPlaceholderString(const std::string &text);
    // The message, centred in the frame less 5 points a side, while there is no row.
    void drawRect(NSRect dirtyRect) override;

private:
    std::string placeholderString_;
};
