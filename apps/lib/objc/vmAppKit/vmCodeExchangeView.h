// A control for typing a short numeric code, one digit per large box, with an insertion
// position that the keyboard and the mouse move and a blue ring on the box at that position
// while the control has the keyboard focus.
#pragma once

#include <string>
#include <vector>

#include "appKitCell.h"

class NSBezierPath;

class VMCodeExchangeCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMCodeExchangeCell *initTextCell(const std::string &title);

    // 0 to 9, or -1 for an empty box.
    int digit() const { return digit_; }
    // A value outside 0 to 9 empties the box.
    void setDigit(int digit);
    NSSize boxSize() const { return cellSize_; }
    void setBoxSize(NSSize size) { cellSize_ = size; }

    // Shared colours, by the enabled state where it matters.
    NSColor *textColor() const;
    NSColor *focusRingColor() const;
    NSColor *borderColor() const;
    NSColor *shadowColor() const;
    NSColor *backgroundColor() const;
    // The open path of the inner shadow along the left and top edges (autoreleased).
    static NSBezierPath *shadowPathForRect(NSRect rect);

    // Nothing for a box of zero size.
    void drawWithFrame(NSRect frame, NSView *view) override;
    // Only for an enabled box.
    void drawFocusRingWithFrame(NSRect frame, NSView *view);

    static constexpr CGFloat kWidth = 45;
    static constexpr CGFloat kHeight = 60;

private:
    int digit_ = -1;
    NSSize cellSize_;
};

class VMCodeExchangeView : public NSControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMCodeExchangeView *initWithFrame(NSRect frame);

    unsigned codeLength() const { return codeLength_; }
    // Below 2 refused (logged): the spacing divides by the length less one; above
    // kMaxLength too, as no row of boxes that long can be shown.
    void setCodeLength(unsigned length);
    CGFloat minimumPadding() const { return minimumPadding_; }
    // Takes effect at the next layout.
    void setMinimumPadding(CGFloat padding) { minimumPadding_ = padding; }
    void setFrame(NSRect frame) override;

    // The digits from the left, up to the first empty box.
    std::string stringValue() const;
    void setStringValue(const std::string &value) override;
    // The absolute value (in 64 bits) padded with zeros to the code length; the digits past
    // the last box are dropped.
    void setIntValue(int value);
    int intValue() const;

    int insertIndex() const { return insertIndex_; }
    std::vector<VMCodeExchangeCell *> codeCells() const { return NSHeldObjects(codeCells_); }
    const std::vector<NSRect> &cellRects() const { return cellRects_; }

    void setEnabled(bool enabled) override;
    bool acceptsFirstResponder() override { return isEnabled(); }
    bool canBecomeKey() const { return isEnabled(); }
    bool isOpaque() const { return false; }

    void mouseDown(NSEvent *event) override;
    void mouseUp(NSEvent *event) override;
    void keyDown(NSEvent *event) override;
    void drawRect(NSRect dirtyRect) override;

    static constexpr unsigned kDefaultLength = 4;
    static constexpr unsigned kMaxLength = 64;

protected:
    ~VMCodeExchangeView() override;

private:
    void setupCells();
    void releaseCells();
    static VMCodeExchangeCell *prototypeDigitCell();
    int cellIndexAt(NSPoint point) const;

    unsigned codeLength_ = kDefaultLength;
    std::vector<NSHolder<VMCodeExchangeCell>> codeCells_;
    std::vector<NSRect> cellRects_;
    int insertIndex_ = 0;
    CGFloat minimumPadding_ = 10;
    // A click in progress: the box pressed and the position before it, or -1.
    int trackedCell_ = -1;
    int indexBeforeClick_ = 0;
};
