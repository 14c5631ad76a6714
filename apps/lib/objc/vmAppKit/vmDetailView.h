// A short list of facts: VMDetailView shows two columns, right-aligned labels and left-aligned
// value cells; VMDetailContainer stacks an optional picture, the detail view and one column
// of buttons, all centred, and grows its height to fit them.
#pragma once

#include <vector>

#include "appKitCell.h"
#include "appKitMatrix.h"

class NSImage;

// Supplies the rows; the count must not change between two reloads.
class VMDetailViewDataSource : public NSObject {
public:
    virtual int rowCount() = 0;
    virtual std::string labelForRow(int row) = 0;
    // A cell whose string value is the row's value.
    virtual NSCell *valueCellForRow(int row) = 0;
};

class VMDetailViewDelegate {
public:
    virtual void detailViewMinimumHeightChanged() = 0;

protected:
    ~VMDetailViewDelegate() = default;
};

class VMDetailView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMDetailView *initWithFrame(NSRect frame);
    bool isFlipped() const override { return true; }

    // Not retained.
    VMDetailViewDelegate *delegate() const { return delegate_; }
    void setDelegate(VMDetailViewDelegate *delegate) { delegate_ = delegate; }
    // Retained.
    VMDetailViewDataSource *dataSource() const { return dataSource_.get(); }
    void setDataSource(VMDetailViewDataSource *dataSource);
    void reloadData();

    CGFloat minimumWidth() const { return minimumWidth_; }
    CGFloat minimumHeight() const { return minimumHeight_; }
    CGFloat maxLabelWidth() const { return maxLabelWidth_; }
    CGFloat maxValueWidth() const { return maxValueWidth_; }
    // The frame of each value cell from the last layout.
    const std::vector<NSRect> &valueRects() const { return valueRects_; }
    // Where the labels' column starts.
    CGFloat labelColumnX() const;
    NSColor *labelColor() const { return labelColor_.get(); }
    void setLabelColor(NSColor *color);

    void resizeWithOldSuperviewSize(NSSize oldSize) override;
    void drawRect(NSRect dirtyRect) override;

    static constexpr CGFloat kColumnGap = 8;
    static constexpr CGFloat kMargin = 10;

protected:
    ~VMDetailView() override;

private:
    void calculateLayout();
    VMDetailViewDelegate *delegate_ = nullptr;
    NSHolder<VMDetailViewDataSource> dataSource_;
    std::vector<std::string> labels_;
    std::vector<NSHolder<NSCell>> valueCells_;
    std::vector<NSRect> valueRects_;
    CGFloat maxLabelWidth_ = 0;
    CGFloat maxValueWidth_ = 0;
    NSHolder<NSColor> labelColor_;
    NSHolder<NSFont> valueFont_;
    NSHolder<NSFont> labelFont_;
    CGFloat minimumWidth_ = 0;
    CGFloat minimumHeight_ = 0;
};

class VMDetailContainer : public NSView, public VMDetailViewDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMDetailContainer *initWithFrame(NSRect frame);
    bool isFlipped() const override { return true; }

    // The larger of 128 and the detail view's minimum width.
    CGFloat minimumWidth() const;
    VMDetailViewDataSource *dataSource() const { return detailView_->dataSource(); }
    void setDataSource(VMDetailViewDataSource *dataSource);
    // The cells become the buttons' only column, in order.
    void setCells(const std::vector<NSCell *> &cells);
    NSImage *image() const { return imageView_->image(); }
    void setImage(NSImage *image);

    VMDetailView *detailView() const { return detailView_.get(); }
    NSImageView *imageView() const { return imageView_.get(); }
    NSMatrix *buttonMatrix() const { return buttonMatrix_; }

    void viewDidMoveToSuperview() override;
    void resizeSubviewsWithOldSize(NSSize oldSize) override;
    void detailViewMinimumHeightChanged() override;
    void drawRect(NSRect dirtyRect) override;

    static constexpr CGFloat kImageAreaBase = 50;

protected:
    ~VMDetailContainer() override;

private:
    void adjustSizesAndRedisplay();
    NSHolder<VMDetailView> detailView_;
    NSHolder<NSImageView> imageView_;
    NSMatrix *buttonMatrix_ = nullptr;  // held by the container as its subview
    bool inAdjustSizes_ = false;
};
