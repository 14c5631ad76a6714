/*
 * Installs a centring clip view on waking from the nib and posts a notification when the fitted
 * size may have changed. While a live resize runs, layout passes stay silent; its end posts
 * whether or not the size differs. Outside one, sizes are compared in whole points.
 */
#include "mksScrollView.h"

#include <cmath>

#include "foundationNotificationCenter.h"
#include "vmCenterClipView.h"

const char kMKSScrollViewFitGuestChanged[] = "fitGuestChanged";

namespace {

// Whole non-negative points; NaN counts as 0 too.
long WholePoints(CGFloat value)
{
    // The negated test also catches NaN, for which a plain value <= 0 would be false.
    if (!(value > 0)) {
        return 0;
    }
    // The cap comes before the cast, as converting a value beyond long's range is undefined.
    return value >= 1e15 ? (long)1e15 : (long)value;
}

}  // namespace

const NSClassInfo &MKSScrollView::Class()
{
    static const NSClassInfo info("MKSScrollView", &NSScrollView::Class());
    return info;
}

void MKSScrollView::awakeFromNib()
{
    setLineScroll(1);
    prepareClipView();
}

void MKSScrollView::prepareClipView()
{
    NSClipView *old = contentView();
    const auto clip = NSAdopt(new VMCenterClipView);
    clip->initWithFrame(old != nullptr ? old->frame() : bounds());
    clip->setBackgroundColor(backgroundColor());
    // Held while it leaves the old clip view for the new one.
    if (const NSHolder<NSView> document{documentView()}) {
        clip->setDocumentView(document.get());
    }
    setContentView(clip.get());
}

void MKSScrollView::viewWillStartLiveResize()
{
    NSScrollView::viewWillStartLiveResize();
    setHasHorizontalScroller(false);
    setHasVerticalScroller(false);
}

void MKSScrollView::viewDidEndLiveResize()
{
    NSScrollView::viewDidEndLiveResize();
    setHasHorizontalScroller(true);
    setHasVerticalScroller(true);
    reflectScrolledClipView(contentView());
    postFitGuestChanged();
}

void MKSScrollView::resizeSubviewsWithOldSize(NSSize oldSize)
{
    NSScrollView::resizeSubviewsWithOldSize(oldSize);
    if (inLiveResize()) {
        return;
    }
    NSSize now = bounds().size;
    // A width going from 800.2 to 800.7 stays silent, since both cut to 800; 799.9 to 800.1 posts.
    if (WholePoints(now.width) != WholePoints(oldSize.width) ||
        WholePoints(now.height) != WholePoints(oldSize.height)) {
        postFitGuestChanged();
    }
}

void MKSScrollView::postFitGuestChanged()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(kMKSScrollViewFitGuestChanged,
                                                                this);
}
