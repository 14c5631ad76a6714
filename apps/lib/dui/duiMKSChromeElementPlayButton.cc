/*
 * Puts a round play button in the middle of a primary chrome while its VM is not powered on and no
 * blocking progress is under way. A change of an observed key runs update(), which has the chrome
 * reconsider whether the element is open and then places the button. A click sends vmPowerOn: to
 * the chrome's document, unless a dialog is up.
 */
#include "duiMKSChromeElementPlayButton.h"

#include <math.h>

#include "appKitApplication.h"
#include "appKitResponder.h"
#include "cuiText.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiMKSChromeElementProgress.h"
#include "duiProgress.h"
#include "duiVM.h"
#include "appKitCell.h"
#include "appKitDrawing.h"
#include "vmDrawingAdditions.h"
#include "vmLayout.h"

namespace {

constexpr int kPoweredOn = 1;

}  // namespace

const NSClassInfo &DUIScreenPlayButton::Class()
{
    static const NSClassInfo info("DUIScreenPlayButton", &NSButton::Class());
    return info;
}

NSRect DUIScreenPlayButton::arrowRectForBounds(NSRect bounds)
{
    NSRect inner = NSMakeRect(bounds.origin.x + 2, bounds.origin.y + 2, bounds.size.width - 4,
                              bounds.size.height - 4);
    CGFloat w = inner.size.width, h = inner.size.height;
    // k is the distance from the centre to each corner of an equilateral triangle with its base on
    // the left: the base lies k / 2 left of the centre and the tip k right of it. Bounds of 104 x
    // 104 give w 100, k 37 and a rect about 55.5 wide and 64.1 high, starting at x 33.5.
    CGFloat k = w * 0.37;
    return NSMakeRect(inner.origin.x + w / 2 - k / 2, inner.origin.y + h / 2 - k * sqrt(3.0) / 2,
                      1.5 * k, k * sqrt(3.0));
}

void DUIScreenPlayButton::drawRect(NSRect)
{
    const NSRect b = bounds();
    const bool pressed = cell()->isHighlighted();
    NSBezierPath *oval = NSBezierPath::bezierPathWithOvalInRect(b);
    NSGraphicsContext::saveGraphicsState();
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        context->setColor(NSColorVMAppKitAdditions::blackWithAlpha(0.8));
        oval->fill();
        oval->addClip();
        // From black at the top to white at the bottom; the other way while pressed.
        NSColor *dark = NSColorVMAppKitAdditions::blackWithAlpha(0.13);
        NSColor *light = NSColorVMAppKitAdditions::whiteWithAlpha(0.13);
        NSBezierPathVMAppKitAdditions::linearGradientFill(b, pressed ? dark : light,
                                                          pressed ? light : dark);
    }
    // Ends the clip to the oval before the ring is drawn. It stands outside the condition so that
    // it pairs with the save even without a context.
    NSGraphicsContext::restoreGraphicsState();
    NSGraphicsContext::saveGraphicsState();
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        // Inset by 1 with a line width of 2, the stroke reaches just to the edge of the bounds.
        NSBezierPath *ring = NSBezierPath::bezierPathWithOvalInRect(
            NSMakeRect(b.origin.x + 1, b.origin.y + 1, b.size.width - 2, b.size.height - 2));
        ring->setLineWidth(2);
        context->setColor(NSColorVMAppKitAdditions::whiteWithAlpha(0.35));
        ring->stroke();
        context->setColor(NSColor::colorWithCalibratedWhite(pressed ? 0.75 : 0.95, 1));
        NSBezierPathVMAppKitAdditions::arrowInRect(arrowRectForBounds(b), 3)->fill();
    }
    NSGraphicsContext::restoreGraphicsState();
}

const NSClassInfo &DUIMKSChromeElementPlayButton::Class()
{
    static const NSClassInfo info(
        "DUIMKSChromeElementPlayButton", &NSObject::Class(),
        {{"onPlayButtonClicked:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIMKSChromeElementPlayButton *>(self)->onPlayButtonClicked(
                  inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIMKSChromeElementPlayButton);

DUIMKSChromeElementPlayButton::~DUIMKSChromeElementPlayButton()
{
    setChrome(nullptr);
    close();
}

std::vector<std::string> DUIMKSChromeElementPlayButton::chromeKeyPaths() const
{
    // These are the inputs of shouldOpen(); a new condition there needs its key here, or a change
    // of it goes unnoticed.
    return {"canShowPlayButton", "isPrimary", DUIMKSChromePowerStateKey,
            DUIMKSChromeActiveProgressesKey};
}

void DUIMKSChromeElementPlayButton::open()
{
    // Set before update() below, which goes back to the chrome through updateForChromeElement and
    // must find the element already open.
    isOpen_ = true;
    playButton_ = NSHolder<NSButton>::Adopt(
        static_cast<NSButton *>((new DUIScreenPlayButton)->initWithFrame(NSRect())));
    playButton_->setTarget(this);
    playButton_->setAction(sel_registerName("onPlayButtonClicked:"));
    // An image alone: named for the accessibility bus.
    playButton_->setAccessibilityLabel(
        cui::GetLocalString("@&!*@*@(msg.dui.mksChrome.playButton)Play").c_str());
    chrome()->addSubview(playButton_.get(), NSWindowAbove, nullptr);
    update();
}

void DUIMKSChromeElementPlayButton::close()
{
    isOpen_ = false;
    if (playButton_ != nullptr) {
        playButton_->removeFromSuperview();
        // The button does not own its target, so one that is still held elsewhere must not keep
        // pointing to this element.
        playButton_->setTarget(nullptr);
        playButton_.reset();
    }
}

bool DUIMKSChromeElementPlayButton::shouldOpen()
{
    DUIMKSChrome *c = chrome();
    if (!c->canShowPlayButton() || !c->isPrimary()) {
        return false;
    }
    DUIVM *v = vm();
    // A chrome without a VM counts as not powered on, so it can show the button too.
    return (v == nullptr || v->powerState() != kPoweredOn) &&
           DUIVMNewestBlockingProgress(v) == nullptr;
}

void DUIMKSChromeElementPlayButton::update()
{
    if (chrome() == nullptr) {
        return;
    }
    // This may open or close the element, so isOpen_ is read only afterwards.
    chrome()->updateForChromeElement(this);
    if (isOpen_) {
        performLayout();
    }
}

void DUIMKSChromeElementPlayButton::performLayout()
{
    if (playButton_ == nullptr) {
        return;
    }
    NSRect b = chrome()->bounds();
    // A quarter of the shorter side in whole units: 1024 x 770 gives 192.5, cut to 192.
    CGFloat side = trunc(std::min(b.size.width, b.size.height) * 0.25);
    NSRect target = VMCenterSizeInRect(b, side, side);
    if (!(target == playButton_->frame())) {
        playButton_->setFrame(target);
    }
}

void DUIMKSChromeElementPlayButton::onPlayButtonClicked(id sender)
{
    DUIDocument *document = chrome() != nullptr ? chrome()->document() : nullptr;
    if (document == nullptr) {
        return;
    }
    // An open dialog of this document blocks the power-on; the click only beeps.
    if (document->dlgMgr() != nullptr && document->dlgMgr()->hasDialog()) {
        NSBeep();
        return;
    }
    NSApp->sendAction(sel_registerName("vmPowerOn:"), document, sender);
}

void DUIMKSChromeElementPlayButton::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (chrome() != nullptr && object == chrome()) {
        update();
    } else {
        NSObject::observeValueForKeyPath(keyPath, object);
    }
}
