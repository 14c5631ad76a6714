// Pop-up buttons: a menu of titles of which one is selected. The cell holds the menu and the
// selection; the button shows the selected item's title. A pull-down cell drops its menu
// from itself instead of popping it up over the selection.
#pragma once

#include <string>
#include <vector>

#include "appKitCell.h"
#include "appKitMenu.h"

class NSPopUpButtonCell : public NSButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // With the title and, pulling down, dropping from the cell, whose own title stands for
    // the first item.
    NSPopUpButtonCell *initTextCell(const std::string &title, bool pullsDown);
    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool on) { pullsDown_ = on; }

    // Made on first use; retained.
    NSMenu *menu() const;
    void setMenu(NSMenu *menu);
    long numberOfItems() const { return (long)menu()->itemArray().size(); }
    // Nil outside the items.
    NSMenuItem *itemAtIndex(long index) const;
    NSMenuItem *lastItem() const { return itemAtIndex(numberOfItems() - 1); }
    void addItemWithTitle(const std::string &title);
    void addItemsWithTitles(const std::vector<std::string> &titles);
    void removeAllItems();
    bool autoenablesItems() const { return menu()->autoenablesItems(); }
    void setAutoenablesItems(bool on) { menu()->setAutoenablesItems(on); }
    // -1 for none; an index outside the items selects none.
    long indexOfSelectedItem() const { return selected_; }
    void selectItemAtIndex(long index);
    NSMenuItem *selectedItem() const { return itemAtIndex(selected_); }
    // A number selects the item of that index.
    void setObjectValue(id value) override;
    // The selected item's title; "" for none.
    std::string titleOfSelectedItem() const;
    // The title shown (a pull-down's own, else the selected item's) and the arrow, over the
    // bezel a pop-up draws unless it is made borderless.
    void drawInteriorWithFrame(NSRect frame, NSView *view) override;
    bool drawsBezel() const override { return isBordered() || !isBorderedSet(); }
    bool centersTitle() const override { return false; }

protected:
    ~NSPopUpButtonCell() override;

private:
    mutable NSHolder<NSMenu> menu_;
    long selected_ = -1;
    bool pullsDown_ = false;
};

// The control: its cell's menu and selection; the title is the selected item's.
class NSPopUpButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSPopUpButtonCell *cell() const;

    NSMenu *menu() const { return cell()->menu(); }
    std::vector<NSMenuItem *> itemArray() const { return menu()->itemArray(); }
    long numberOfItems() const { return cell()->numberOfItems(); }
    NSMenuItem *itemAtIndex(long index) const { return cell()->itemAtIndex(index); }
    NSMenuItem *lastItem() const { return cell()->lastItem(); }
    void addItemWithTitle(const std::string &title) { cell()->addItemWithTitle(title); }
    long indexOfSelectedItem() const { return cell()->indexOfSelectedItem(); }
    void selectItemAtIndex(long index) { cell()->selectItemAtIndex(index); }
    NSMenuItem *selectedItem() const { return cell()->selectedItem(); }
    std::string titleOfSelectedItem() const { return cell()->titleOfSelectedItem(); }
    // The user chooses the item: it is selected, then the pop-up's action and the item's own
    // are sent, each to its target (the responder chain for nil), the pop-up as sender;
    // nothing for an item outside or disabled. TRUE when an action was taken.
    bool chooseItemAtIndex(long index);
    // A click opens the menu under the pop-up where the window server shows menus (the
    // choice comes back through AppKit_PopUpMenuEnded); elsewhere it sends the action as a
    // button's click does.
    bool performClick() override;
    // The press opens the menu, whose own the release is: held and dragged onto an item, the
    // release there chooses it.
    void mouseDown(NSEvent *event) override;
    void mouseUp(NSEvent *event) override;

protected:
    NSCell *makeCell() const override;
};
