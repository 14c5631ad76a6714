// The scroll view that holds a guest's screen: a larger screen scrolls, a smaller one is
// centred. It hides its scrollers during a live resize and announces a change of the
// visible area's whole-point size with "fitGuestChanged".
#pragma once

#include "appKitView.h"

extern const char kMKSScrollViewFitGuestChanged[];  // "fitGuestChanged"

class MKSScrollView : public NSScrollView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Line scroll of one point, then prepareClipView.
    void awakeFromNib() override;
    // Replaces the clip view with a centring one that keeps the background and document.
    void prepareClipView();
    void viewWillStartLiveResize() override;
    void viewDidEndLiveResize() override;
    void resizeSubviewsWithOldSize(NSSize oldSize) override;

private:
    void postFitGuestChanged();
};
