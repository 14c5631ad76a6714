/*
 * Keeps the newest blocking progress visible over a chrome. Changes of the observed chrome keys
 * lead to update(), which first hands the element to the chrome, where it may be opened or closed,
 * and then, if it is open, passes the progress to the view controller and lays out. open() builds
 * the views and ends in update(); close() takes them down and may also run on an element that was
 * never opened.
 */
#include "duiMKSChromeElementProgress.h"

#include <math.h>

#include "appKitWindow.h"
#include "duiProgress.h"
#include "duiVM.h"

namespace {

constexpr int kPoweredOn = 1;

}  // namespace

const NSClassInfo &DUIProgressBackgroundView::Class()
{
    static const NSClassInfo info("DUIProgressBackgroundView", &NSView::Class());
    return info;
}

const NSClassInfo &DUIScreenCancelButton::Class()
{
    static const NSClassInfo info("DUIScreenCancelButton", &NSButton::Class());
    return info;
}

const NSClassInfo &DUIScreenProgressLabel::Class()
{
    static const NSClassInfo info("DUIScreenProgressLabel", &NSView::Class());
    return info;
}

DUIAttributedText DUIScreenProgressLabel::attributedString() const
{
    DUIAttributedText text;
    text.text = label_;
    text.foregroundColor = NSColor::whiteColor();
    text.font = NSFont::boldSystemFontOfSize(13);
    text.shadowColor = NSColor::colorWithCalibratedWhite(0, 1);
    text.shadowOffset = NSMakeSize(0, -1);
    text.shadowBlurRadius = 2.5;
    return text;
}

CGFloat DUIScreenProgressLabel::preferredHeight() const
{
    DUIAttributedText text = attributedString();
    // A view narrower than the 6 points of inset is measured with width 0, not a negative one; a
    // width of 200 gives 194.
    CGFloat width = std::max<CGFloat>(0, bounds().size.width - 6);
    return NSTextMeasure(text.text, text.font, width).height + 8;
}

const NSClassInfo &DUIMKSChromeElementProgress::Class()
{
    static const NSClassInfo info("DUIMKSChromeElementProgress", &NSObject::Class());
    return info;
}

DUIMKSChromeElementProgress::~DUIMKSChromeElementProgress()
{
    setChrome(nullptr);
    close();
}

std::vector<std::string> DUIMKSChromeElementProgress::chromeKeyPaths() const
{
    return {"canShowInlineProgress", "suspendScreenshotPending", DUIMKSChromeActiveProgressesKey};
}

NSView *DUIMKSChromeElementProgress::view() const
{
    // The backdrop, when there is one, holds the controller's view, so it stands for both.
    if (background_ != nullptr) {
        return background_.get();
    }
    return controller_ != nullptr ? controller_->view() : nullptr;
}

void DUIMKSChromeElementProgress::open()
{
    // Set before anything else, as update() at the end returns early for an element that is not
    // open.
    isOpen_ = true;
    DUIMKSChrome *c = chrome();
    NSView *container = c;
    NSWindow *overlay = c->childWindow();
    if (needsChildWindow() && overlay != nullptr) {
        NSView *content = overlay->contentView();
        background_ =
            NSHolder<DUIProgressBackgroundView>::Adopt(static_cast<DUIProgressBackgroundView *>(
                (new DUIProgressBackgroundView)->initWithFrame(content->frame())));
        content->addSubview(background_.get());
        container = background_.get();
    }
    // Only the primary chrome shows the text and button; another one gets at most the backdrop.
    // The controller starts without a progress and update() gives it one.
    if (c->isPrimary()) {
        controller_.reset(DUIProgressViewController::viewControllerWithProgress(
            nullptr, this, "duiScreenProgressView"));
        if (controller_ != nullptr) {
            container->addSubview(controller_->view(), NSWindowAbove, nullptr);
        }
    }
    update();
}

void DUIMKSChromeElementProgress::close()
{
    isOpen_ = false;
    if (controller_ != nullptr) {
        controller_->view()->removeFromSuperview();
        // The controller may be held elsewhere too, so it is cut off from this delegate and from
        // its progress before the reference goes.
        controller_->setDelegate(nullptr);
        controller_->setProgress(nullptr);
        controller_.reset();
    }
    if (background_ != nullptr) {
        background_->removeFromSuperview();
        background_.reset();
    }
}

bool DUIMKSChromeElementProgress::shouldOpen()
{
    DUIMKSChrome *c = chrome();
    if (!c->canShowInlineProgress()) {
        return false;
    }
    // A pending suspend screenshot keeps an open element up after its progress has ended, but does
    // not open a closed one.
    return (isOpen_ && c->suspendScreenshotPending()) || newestBlockingProgress() != nullptr;
}

bool DUIMKSChromeElementProgress::needsChildWindow()
{
    DUIVM *v = vm();
    return v != nullptr && v->powerState() == kPoweredOn;
}

DUIProgress *DUIVMNewestBlockingProgress(DUIVM *v)
{
    DUIProgressMgr *mgr = v != nullptr ? v->progressMgr() : nullptr;
    if (mgr == nullptr) {
        return nullptr;
    }
    for (DUIProgress *progress : mgr->activeProgresses()) {
        if (progress->isBlocking()) {
            return progress;
        }
    }
    return nullptr;
}

void DUIMKSChromeElementProgress::update()
{
    if (chrome() == nullptr) {
        return;
    }
    // The element may be opened or closed in here, so isOpen_ is read only afterwards.
    chrome()->updateForChromeElement(this);
    if (!isOpen_) {
        return;
    }
    if (controller_ != nullptr) {
        controller_->setProgress(newestBlockingProgress());
    }
    performLayout();
}

void DUIMKSChromeElementProgress::doLayoutForProgressViewController(DUIProgressViewController *)
{
    performLayout();
}

void DUIMKSChromeElementProgress::performLayout()
{
    // The backdrop comes first: the controller's view may lie in it and is placed by its bounds.
    if (background_ != nullptr && background_->superview() != nullptr) {
        background_->setFrame(background_->superview()->bounds());
    }
    if (controller_ == nullptr) {
        return;
    }
    NSView *view = controller_->view();
    if (view->superview() == nullptr) {
        return;
    }
    NSRect s = view->superview()->bounds();
    NSRect f = view->frame();
    // In an 800 x 600 superview a 300 x 100 view lands at x 250, y 72. In one only 100 high a view
    // of 95 would reach from 12 to 107, so y drops to 5.
    CGFloat x = round((s.size.width - f.size.width) * 0.5);
    CGFloat y = round(s.size.height * 0.12);
    if (y + f.size.height > s.origin.y + s.size.height) {
        y = s.origin.y + s.size.height - f.size.height;
    }
    NSRect target = NSMakeRect(x, y, f.size.width, f.size.height);
    if (!(target == f)) {
        view->setFrame(target);
    }
}

void DUIMKSChromeElementProgress::observeValueForKeyPath(const std::string &keyPath, id object)
{
    DUIMKSChrome *c = chrome();
    if (c == nullptr || object != c) {
        return;
    }
    // This key bears only on whether the element is up, so the progress and the layout are left
    // alone.
    if (keyPath == "suspendScreenshotPending") {
        c->updateForChromeElement(this);
    } else {
        update();
    }
}
