// A tree of plain mutable dictionaries as an editable two-column outline of settings: one row
// per setting, the column "value" edits it with a cell chosen by its "type" ("bool", "enum",
// "int", "secureString", else text), and every edit is validated by and written through
// key-value coding into one target under the node's "kvcName". Other columns show the node's
// value under the column's identifier.
#pragma once

#include <string>

#include "appKitOutlineView.h"
#include "appKitPopUpButton.h"
#include "foundationValues.h"

class VMSettingsOutlineDictionary : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The root takes the dictionary's "children" (the nodes are shared with the caller);
    // the target is retained.
    VMSettingsOutlineDictionary *initWithDictionary(NSDictionary *dictionary, id target);

    NSMutableDictionary *root() const { return root_.get(); }
    void setRoot(NSMutableDictionary *root) { root_ = NSHolder<NSMutableDictionary>(root); }
    id target() const { return target_.get(); }
    void setTarget(id target) { target_ = NSHolder<NSObject>(target); }
    NSButtonCell *checkbox() const { return checkbox_.get(); }
    void setCheckbox(NSButtonCell *cell) { checkbox_ = NSHolder<NSButtonCell>(cell); }
    NSPopUpButtonCell *popupButton() const { return popupButton_.get(); }
    void setPopupButton(NSPopUpButtonCell *cell)
    {
        popupButton_ = NSHolder<NSPopUpButtonCell>(cell);
    }
    NSSecureTextFieldCell *secureTextField() const { return secureTextField_.get(); }
    void setSecureTextField(NSSecureTextFieldCell *cell)
    {
        secureTextField_ = NSHolder<NSSecureTextFieldCell>(cell);
    }
    NSTextFieldCell *numberTextField() const { return numberTextField_.get(); }
    void setNumberTextField(NSTextFieldCell *cell)
    {
        numberTextField_ = NSHolder<NSTextFieldCell>(cell);
    }
    NSTextFieldCell *standardTextField() const { return standardTextField_.get(); }
    void setStandardTextField(NSTextFieldCell *cell)
    {
        standardTextField_ = NSHolder<NSTextFieldCell>(cell);
    }

    // The data source's side (a nil item is the root; an item that is no dictionary has no
    // children and shows nothing).
    long numberOfChildrenOfItem(id item) const;
    bool isItemExpandable(id item) const;
    id childOfItem(long index, id item) const;
    id objectValueForTableColumn(NSTableColumn *column, id item) const;
    // Only the column "value": validated, then stored in the node and set on the target.
    void setObjectValue(id value, NSTableColumn *column, id item, NSOutlineView *outlineView);
    // The target's validation; a refusal with an error shows it as a sheet on the outline
    // view's window.
    bool validateObjectValue(id *value, const std::string &key, NSOutlineView *outlineView);
    // The delegate's side, forwarded by the outline view's delegate.
    NSCell *dataCellForTableColumn(NSTableColumn *column, id item, NSOutlineView *outlineView);
    // Starts editing the column "value" of the selected row.
    void outlineViewSelectionDidChange(NSOutlineView *outlineView);

protected:
    ~VMSettingsOutlineDictionary() override;

private:
    NSHolder<NSMutableDictionary> root_;
    NSHolder<NSObject> target_;
    NSHolder<NSButtonCell> checkbox_;
    NSHolder<NSPopUpButtonCell> popupButton_;
    NSHolder<NSSecureTextFieldCell> secureTextField_;
    NSHolder<NSTextFieldCell> numberTextField_;
    NSHolder<NSTextFieldCell> standardTextField_;
};
