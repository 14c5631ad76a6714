#include "vmDetailView.h"

#include <algorithm>
#include <cmath>

#include "appKitAttributedString.h"
#include "appKitImage.h"
#include "appKitWindow.h"

namespace {

// The value column is at least this wide.
const CGFloat kMinimumValueWidth = 100;
// Rows are this much taller than their value.
const CGFloat kRowPadding = 4;
// The cell-size question's height.
const CGFloat kMeasureHeight = 100;
const CGFloat kMinimumContainerWidth = 128;
// The buttons' side padding and the gaps above and between them.
const CGFloat kButtonPadding = 10;
const CGFloat kButtonGap = 10;
// The container's width is the bounds' less this.
const CGFloat kContainerInset = 16;
// A picture is at most the width less this.
const CGFloat kPictureInset = 30;

CGFloat SmallFontSize()
{
    return NSFont::systemFontSizeForControlSize(NSSmallControlSize);
}

// As wide as the text is drawn in the font: by the window server where it draws text.
CGFloat TextWidth(const std::string &text, NSFont *font)
{
    return NSTextWidth(text, font);
}

}  // namespace

const NSClassInfo &VMDetailView::Class()
{
    static const NSClassInfo info("VMDetailView", &NSView::Class());
    return info;
}

VMDetailView *VMDetailView::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    labelFont_.reset(NSFont::boldSystemFontOfSize(SmallFontSize()));
    setLabelColor(NSColor::disabledControlTextColor());
    valueFont_.reset(NSFont::systemFontOfSize(SmallFontSize()));
    setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    return this;
}

VMDetailView::~VMDetailView() {}

void VMDetailView::setDataSource(VMDetailViewDataSource *dataSource)
{
    dataSource_.reset(dataSource);
}

void VMDetailView::setLabelColor(NSColor *color)
{
    labelColor_.reset(color);
}

void VMDetailView::reloadData()
{
    labels_.clear();
    std::vector<NSHolder<NSCell>> cells;
    int rows = dataSource_ != nullptr ? dataSource_->rowCount() : 0;
    for (int row = 0; row < rows; ++row) {
        labels_.push_back(dataSource_->labelForRow(row));
        NSHolder<NSCell> cell(dataSource_->valueCellForRow(row));
        if (cell == nullptr) {
            cell = NSHolder<NSCell>::Adopt((new NSCell)->initTextCell(""));
        }
        cells.push_back(std::move(cell));
    }
    valueCells_ = std::move(cells);
    calculateLayout();
}

CGFloat VMDetailView::labelColumnX() const
{
    return std::max(kMargin,
                    (bounds().size.width - (kColumnGap + maxLabelWidth_ + maxValueWidth_)) * 0.5);
}

void VMDetailView::calculateLayout()
{
    maxLabelWidth_ = 0;
    for (const std::string &label : labels_) {
        maxLabelWidth_ = std::max(maxLabelWidth_, TextWidth(label, labelFont_.get()));
    }
    maxValueWidth_ = 0;
    for (const NSHolder<NSCell> &cell : valueCells_) {
        maxValueWidth_ = std::max(maxValueWidth_, TextWidth(cell->title(), valueFont_.get()));
    }
    maxValueWidth_ = std::max(maxValueWidth_, maxLabelWidth_);
    minimumWidth_ = maxLabelWidth_ + kColumnGap + kMinimumValueWidth + kMargin + kMargin;

    CGFloat xv = labelColumnX() + maxLabelWidth_ + kColumnGap;
    CGFloat columnWidth = bounds().size.width - xv - kMargin;
    CGFloat y = 0;
    valueRects_.clear();
    for (const NSHolder<NSCell> &cell : valueCells_) {
        cell->setFont(valueFont_.get());
        CGFloat height =
            cell->cellSizeForBounds(NSMakeRect(xv, y, columnWidth, kMeasureHeight)).height;
        valueRects_.push_back(NSMakeRect(xv, y, columnWidth, height + kRowPadding));
        y += height + kRowPadding;
    }
    if (y != minimumHeight_) {
        minimumHeight_ = y;
        if (delegate_ != nullptr) {
            delegate_->detailViewMinimumHeightChanged();
        }
        return;
    }
    NSRect f = frame();
    setFrameSize(NSMakeSize(f.size.width, minimumHeight_));
    setNeedsDisplay(true);
    if (window() != nullptr && window()->contentView() != nullptr) {
        window()->contentView()->displayIfNeeded();
    }
}

void VMDetailView::resizeWithOldSuperviewSize(NSSize oldSize)
{
    NSView::resizeWithOldSuperviewSize(oldSize);
    calculateLayout();
}

void VMDetailView::drawRect(NSRect)
{
    CGFloat x0 = labelColumnX();
    for (size_t row = 0; row < labels_.size() && row < valueRects_.size(); ++row) {
        auto label = NSHolder<NSAttributedString>::Adopt(
            (new NSAttributedString)->initWithString(labels_[row]));
        label->addAttribute(NSForegroundColorAttributeName, labelColor_.get(), 0, label->length());
        CGFloat width = TextWidth(labels_[row], labelFont_.get());
        NSRect at = NSMakeRect(x0 + maxLabelWidth_ - width, valueRects_[row].origin.y, width,
                               valueRects_[row].size.height);
        NSDrawAttributedString(label.get(), labelFont_.get(), at);
        valueCells_[row]->drawWithFrame(valueRects_[row], this);
    }
}

const NSClassInfo &VMDetailContainer::Class()
{
    static const NSClassInfo info("VMDetailContainer", &NSView::Class());
    return info;
}

VMDetailContainer *VMDetailContainer::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    setAutoresizesSubviews(true);
    setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    NSRect b = bounds();

    imageView_ = NSHolder<NSImageView>::Adopt(static_cast<NSImageView *>(
        (new NSImageView)->initWithFrame(NSMakeRect(0, 0, b.size.width, kImageAreaBase))));
    imageView_->setImageScaling(NSImageScaleProportionallyDown);
    addSubview(imageView_.get());

    detailView_ = NSHolder<VMDetailView>::Adopt(
        (new VMDetailView)
            ->initWithFrame(
                NSMakeRect(0, kImageAreaBase, b.size.width, b.size.height - kImageAreaBase)));
    detailView_->setDelegate(this);
    addSubview(detailView_.get());

    const auto prototype = NSHolder<NSButtonCell>::Adopt(new NSButtonCell);
    prototype->setBezelStyle(NSRoundRectBezelStyle);
    prototype->setControlSize(NSSmallControlSize);
    prototype->setFont(NSFont::systemFontOfSize(SmallFontSize()));
    NSSize p = prototype->cellSize();
    buttonMatrix_ = (new NSMatrix)
                        ->initWithFrame(NSMakeRect((b.size.width - p.width) * 0.5,
                                                   detailView_->minimumHeight() + kImageAreaBase,
                                                   p.width, p.height),
                                        NSHighlightModeMatrix, prototype.get(), 0, 0);
    const auto matrix = NSHolder<NSMatrix>::Adopt(buttonMatrix_);  // the view keeps it
    buttonMatrix_->setIntercellSpacing(NSMakeSize(0, kButtonGap));
    buttonMatrix_->setDelegate(this);
    addSubview(buttonMatrix_);
    return this;
}

VMDetailContainer::~VMDetailContainer()
{
    detailView_->setDelegate(nullptr);
    detailView_->removeFromSuperview();
    imageView_->removeFromSuperview();
}

CGFloat VMDetailContainer::minimumWidth() const
{
    return std::max(kMinimumContainerWidth, detailView_->minimumWidth());
}

void VMDetailContainer::setDataSource(VMDetailViewDataSource *dataSource)
{
    detailView_->setDataSource(dataSource);
    detailView_->reloadData();
    detailView_->setNeedsDisplay(true);
    adjustSizesAndRedisplay();
}

void VMDetailContainer::setCells(const std::vector<NSCell *> &cells)
{
    NSCell *prototype = buttonMatrix_->prototype();
    buttonMatrix_->renewRows(static_cast<int>(cells.size()), 1);
    for (NSCell *cell : cells) {
        if (cell != nullptr && cell->isKindOfClass(NSButtonCell::Class()) && prototype != nullptr) {
            static_cast<NSButtonCell *>(cell)->setBezelStyle(
                static_cast<NSButtonCell *>(prototype)->bezelStyle());
            cell->setControlSize(prototype->controlSize());
        }
    }
    buttonMatrix_->insertColumn(0, cells);
    buttonMatrix_->removeColumn(1);
    adjustSizesAndRedisplay();
}

void VMDetailContainer::setImage(NSImage *image)
{
    imageView_->setImage(image);
    imageView_->setNeedsDisplay(true);
    adjustSizesAndRedisplay();
}

void VMDetailContainer::viewDidMoveToSuperview()
{
    adjustSizesAndRedisplay();
}

void VMDetailContainer::resizeSubviewsWithOldSize(NSSize oldSize)
{
    NSView::resizeSubviewsWithOldSize(oldSize);
    adjustSizesAndRedisplay();
}

void VMDetailContainer::detailViewMinimumHeightChanged()
{
    adjustSizesAndRedisplay();
}

void VMDetailContainer::drawRect(NSRect dirtyRect)
{
    NSRectFillWithColor(dirtyRect, NSColor::whiteColor());
}

void VMDetailContainer::adjustSizesAndRedisplay()
{
    if (inAdjustSizes_) {
        return;
    }
    inAdjustSizes_ = true;
    CGFloat w = bounds().size.width - kContainerInset;
    CGFloat pictureWidth = 0;
    CGFloat areaHeight = kImageAreaBase;
    if (NSImage *image = imageView_->image()) {
        NSSize size = image->size();
        pictureWidth = std::min(size.width, w - kPictureInset);
        areaHeight = size.height / size.width * pictureWidth + kImageAreaBase;
        // An image without a usable size (0 or NaN wide) takes the area of none.
        if (!std::isfinite(pictureWidth) || !std::isfinite(areaHeight)) {
            pictureWidth = 0;
            areaHeight = kImageAreaBase;
        }
    }
    imageView_->setFrame(NSMakeRect((w - pictureWidth) * 0.5, 0, pictureWidth, areaHeight));
    CGFloat detailHeight = detailView_->minimumHeight();
    detailView_->setFrame(NSMakeRect(0, areaHeight, w, detailHeight));

    if (superview() != nullptr) {
        buttonMatrix_->sizeToFit();
        CGFloat widest = 0;
        for (NSCell *cell : buttonMatrix_->cells()) {
            widest = std::max(widest, cell->cellSize().width);
        }
        CGFloat lastHeight =
            buttonMatrix_->cells().empty() ? 0 : buttonMatrix_->cells().back()->cellSize().height;
        buttonMatrix_->setCellSize(NSMakeSize(widest + kButtonPadding, lastHeight));
        buttonMatrix_->sizeToCells();
        NSSize m = buttonMatrix_->frame().size;
        buttonMatrix_->setFrameOrigin(NSPoint{(bounds().size.width - m.width) * 0.5,
                                              detailHeight + areaHeight + kButtonGap});
        CGFloat height = std::max(kButtonGap + areaHeight + detailHeight + m.height,
                                  superview()->bounds().size.height);
        setFrameSize(NSMakeSize(frame().size.width, height));
        setNeedsDisplay(true);
    }
    inAdjustSizes_ = false;
}
