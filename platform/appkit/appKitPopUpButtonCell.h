// The cell of a pop-up button: a button cell with a menu, which pops up under the cell or,
// pulling down, drops from it with the cell's own title standing for the first item.
#pragma once

#include "appKitCell.h"

class NSMenu;

class NSPopUpButtonCell : public NSButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // With the title and an empty menu of that title.
    NSPopUpButtonCell *initTextCell(const std::string &title, bool pullsDown);
    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool on) { pullsDown_ = on; }
    // Retained; nil for none.
    NSMenu *menu() const { return menu_; }
    void setMenu(NSMenu *menu);

protected:
    ~NSPopUpButtonCell() override;

private:
    NSMenu *menu_ = nullptr;
    bool pullsDown_ = false;
};
