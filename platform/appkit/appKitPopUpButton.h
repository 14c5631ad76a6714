// Pop-up buttons: a menu of titles of which one is selected. The cell holds the menu and the
// selection; the button shows the selected item's title.
#pragma once

#include <string>
#include <vector>

#include "appKitCell.h"
#include "appKitMenu.h"

class NSPopUpButtonCell : public NSButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSPopUpButtonCell *initTextCell(const std::string &title, bool pullsDown);

    // Made on first use; retained.
    NSMenu *menu() const;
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

protected:
    ~NSPopUpButtonCell() override;

private:
    mutable NSMenu *menu_ = nullptr;
    long selected_ = -1;
};
