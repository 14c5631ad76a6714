// A control for an IPv4 address: four numbers from 0 to 255 in small centred cells separated
// by dots inside one text-field bezel, each edited in turn with the window's field editor.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "appKitCell.h"
#include "appKitTextView.h"

class VMIPTextField : public NSControl, public NSTextViewDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMIPTextField *initWithFrame(NSRect frame);

    static constexpr int kNumberOfFields = 4;
    static constexpr unsigned kMaxNumber = 255;

    // The address, first number in the highest byte.
    uint32_t intValue() const { return currentAddress_; }
    void setIntValue(uint32_t address);
    std::string stringValue() const;
    // Four numbers from 0 to 255 joined by "."; anything else changes nothing.
    void setStringValue(const std::string &value) override;
    void setStringValue(const char *value);
    // Number i of the address; 0 for an index of 4 or more.
    unsigned valueForClass(int index) const;
    // Nothing for an index of 4 or more or a number above 255.
    void setValueForClass(int value, int index);

    int selected() const { return selected_; }
    void setSelected(int index);
    bool isUsingFieldEditor() const { return isUsingFieldEditor_; }
    // The platform's text-field cell.
    static const NSClassInfo &cellClass() { return NSTextFieldCell::Class(); }
    // The cell of the selected number, or nil.
    NSCell *selectedCell() const;
    NSCell *cell() const { return selectedCell(); }
    NSTextFieldCell *numberCell(int index) const { return cells_.at(index).get(); }
    NSRect cellRect(int index) const { return cellRects_.at(index); }
    NSRect pointRect(int index) const { return pointRects_.at(index); }

    void setEnabled(bool enabled) override;
    bool acceptsFirstResponder() override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool isOpaque() const { return false; }

    // Not retained; one with controlTextDidEndEditing: observes the end of editing.
    id delegate() const { return delegate_; }
    void setDelegate(id delegate);

    void mouseDown(NSEvent *event) override;
    void drawRect(NSRect dirtyRect) override;

    bool textViewShouldChangeTextInRange(NSTextView *view, NSRange range,
                                         const std::string &replacement) override;
    void textDidEndEditing(NSNotification *notification) override;

protected:
    ~VMIPTextField() override;

private:
    static NSTextFieldCell *prototypeCell();
    void editCell(int index);
    void endEditing();
    bool acceptNewValueInSelectedCell();
    void showNumbers();

    uint32_t currentAddress_ = 0;
    std::array<NSHolder<NSTextFieldCell>, kNumberOfFields> cells_;
    std::array<NSRect, kNumberOfFields> cellRects_{};
    std::array<NSHolder<NSTextFieldCell>, kNumberOfFields - 1> pointCells_;
    std::array<NSRect, kNumberOfFields - 1> pointRects_{};
    int selected_ = -1;
    bool isUsingFieldEditor_ = false;
    id delegate_ = nullptr;
};
