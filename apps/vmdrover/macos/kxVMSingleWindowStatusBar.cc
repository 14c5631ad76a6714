/*
 * Lays out a VM window's bottom bar from the right edge inwards: the row of device buttons, the
 * job indicator, and a status text that takes the remaining width. Giving the bar a document
 * builds the button row through a status item controller and starts listening for the VM's
 * background job notifications; taking the document away undoes both. A new document, a new button
 * row and a frame change of that row each lay the bar out again. Job notifications show, hide and
 * label the indicator and leave the layout alone.
 */
#include "kxVMSingleWindowStatusBar.h"

#include <algorithm>
#include <cmath>

#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationNumberFormatter.h"
#include "kxDocumentDelegate.h"
#include "kxVMStatusItemController.h"

namespace {

constexpr CGFloat kInset = 8.0;
constexpr CGFloat kRightInset = 12.0;
constexpr CGFloat kGap = 5.0;
constexpr CGFloat kLift = 2.0;
constexpr CGFloat kItemsY = -3.0;
constexpr CGFloat kFieldWidth = 100.0;
constexpr CGFloat kFieldHeight = 17.0;
constexpr CGFloat kIndicatorSide = 16.0;

CGFloat Trunc(CGFloat v)
{
    // Negative widths become 0 before the fraction is cut, so a bar too narrow for its parts gives
    // an empty field: -12.5 gives 0, 7.9 gives 7.
    return std::trunc(std::max<CGFloat>(v, 0));
}

KXVMSingleWindowStatusBar *Self(id self)
{
    return static_cast<KXVMSingleWindowStatusBar *>(self);
}

// The percent as the locale writes whole numbers, then " %".
std::string PercentText(int percent)
{
    auto formatter = NSAdopt(new NSNumberFormatter);
    formatter->setFormatterBehavior(NSNumberFormatterBehavior10_4);
    formatter->setFormat("##0");
    NSString *number = formatter->stringFromNumber(NSNumber::numberWithInt(percent));
    // With no text from the formatter the plain digits stand in, so 42 still reads "42 %".
    std::string text = number != nullptr ? number->UTF8String() : std::to_string(percent);
    return text + " %";
}

}  // namespace

KXVMSingleWindowStatusBar::KXVMSingleWindowStatusBar() = default;

const NSClassInfo &KXVMSingleWindowStatusBar::Class()
{
    // The method pointer is captured by value, since the handlers run long after this function has
    // returned.
    auto handler = [](void (KXVMSingleWindowStatusBar::*method)(NSNotification *)) {
        return [method](id self, NSInvocation &inv) {
            (Self(self)->*method)(dynamic_cast<NSNotification *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    static const NSClassInfo info("KXVMSingleWindowStatusBar", &VMStatusBar::Class(),
                                  {{"_onBackgroundProgress:", "v@:@",
                                    handler(&KXVMSingleWindowStatusBar::onBackgroundProgress)},
                                   {"_onItemsFrameChanged:", "v@:@",
                                    handler(&KXVMSingleWindowStatusBar::onItemsFrameChanged)}});
    return info;
}
NS_REGISTER_CLASS(KXVMSingleWindowStatusBar);

KXVMSingleWindowStatusBar *KXVMSingleWindowStatusBar::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    setAutoresizesSubviews(true);
    // This holder lets go at the end of the method; from addSubview on the bar keeps the field
    // alive, so the raw member is good only while the field is a subview.
    auto field = NSAdopt(static_cast<NSTextField *>(
        (new NSTextField)->initWithFrame(NSMakeRect(0, 0, kFieldWidth, kFieldHeight))));
    field->setEditable(false);
    field->cell()->setDrawsBackground(false);
    field->cell()->setBezeled(false);
    field->cell()->setBordered(false);
    field->cell()->setBackgroundStyle(NSBackgroundStyleRaised);
    field->cell()->setLineBreakMode(NSLineBreakByTruncatingTail);
    addSubview(field.get());
    statusField_ = field.get();

    auto indicator = NSAdopt(static_cast<VMProgressIndicator *>(
        (new VMProgressIndicator)
            ->initWithFrame(NSMakeRect(0, 0, kIndicatorSide, kIndicatorSide))));
    indicator->setIndeterminate(true);
    indicator->setAction(sel_registerName("showProgressWindow:"));  // the first responder's
    indicator->setHidden(true);                                     // not shown while stopped
    addSubview(indicator.get());
    setProgressControl(indicator.get());
    layout();
    return this;
}

KXVMSingleWindowStatusBar::~KXVMSingleWindowStatusBar()
{
    // Goes first, while the field still exists, because dropping the button row runs the layout.
    // It also ends the VM's job notifications, which must not reach a destroyed bar.
    setDocument(nullptr);
    // From here on layout() returns at once, so clearing a button row that was set without a
    // document moves nothing.
    statusField_ = nullptr;
    setProgressControl(nullptr);
    setStatusItemsView(nullptr);
    setStatusItemsController(nullptr);
}

void KXVMSingleWindowStatusBar::setDocument(DUIDocument *document)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (document_ != nullptr) {
        // The row leaves the bar before the controller that supplied it is let go.
        setStatusItemsView(nullptr);
        setStatusItemsController(nullptr);
        if (observedVM_ != nullptr) {
            center->removeObserver(this, DUIVMDidUpdateBackgroundJobNotification,
                                   observedVM_.get());
            observedVM_ = nullptr;
        }
    }
    document_ = document;
    if (document_ != nullptr) {
        // A delegate of another type gives no button row, and the indicator and text then use its
        // space.
        if (auto *delegate = dynamic_cast<KXDocumentDelegate *>(document_->delegate())) {
            auto controller = NSAdopt(
                (new KXVMStatusItemController)->initWithDocumentDelegate(delegate, frame()));
            setStatusItemsController(controller.get());
            setStatusItemsView(controller->statusItemMatrix());
        }
        if (DUIVM *vm = document_->vm()) {
            // Held so that the observer can later be removed from this same VM, whatever the
            // document's vm() returns by then.
            observedVM_.reset(vm);
            center->addObserver(this, sel_registerName("_onBackgroundProgress:"),
                                DUIVMDidUpdateBackgroundJobNotification, vm);
        }
    }
    layout();
}

const std::string &KXVMSingleWindowStatusBar::status() const
{
    return statusField_->stringValue();
}

void KXVMSingleWindowStatusBar::setStatus(const std::string &status)
{
    statusField_->setStringValue(status);
}

const std::string &KXVMSingleWindowStatusBar::statusToolTip() const
{
    return statusField_->toolTip();
}

void KXVMSingleWindowStatusBar::setStatusToolTip(const std::string &toolTip)
{
    statusField_->setToolTip(toolTip);
}

void KXVMSingleWindowStatusBar::setStatusItemsController(KXVMStatusItemController *controller)
{
    // The old one goes at once: it observes the document, which may go next.
    statusItemsController_.reset(controller);
}

void KXVMSingleWindowStatusBar::setStatusItemsView(NSView *view)
{
    // Setting the same view again would add a second observer and lay out twice for each frame
    // change.
    if (view == statusItemsView_) {
        return;
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (statusItemsView_ != nullptr) {
        center->removeObserver(this, NSViewFrameDidChangeNotification, statusItemsView_);
        statusItemsView_->removeFromSuperview();
    }
    statusItemsView_ = view;
    if (view != nullptr) {
        addSubview(view);
        // A view posts its frame changes only when asked to; without this the bar would not follow
        // a row that grows or shrinks.
        view->setPostsFrameChangedNotifications(true);
        center->addObserver(this, sel_registerName("_onItemsFrameChanged:"),
                            NSViewFrameDidChangeNotification, view);
    }
    layout();
}

void KXVMSingleWindowStatusBar::onItemsFrameChanged(NSNotification *)
{
    layout();
}

void KXVMSingleWindowStatusBar::layout()
{
    if (statusField_ == nullptr) {
        return;
    }
    const NSRect bounds = this->bounds();
    // "right" is the edge still free. With a bar 400 wide and a row 100 wide it starts at 380, the
    // row goes to x 280, 275 is left, the 16 wide indicator goes to 259, and the field gets a
    // width of 254.
    CGFloat right = Trunc(bounds.size.width - (kInset + kRightInset));
    if (statusItemsView_ != nullptr) {
        const CGFloat width = statusItemsView_->frame().size.width;
        // The frame change this posts lays out again, finding the row in place.
        statusItemsView_->setFrameOrigin(NSMakePoint(right - width, kItemsY));
        // Added to the row's own mask, so its other resizing flags survive; the flexible left
        // margin keeps it at the right edge between layouts.
        statusItemsView_->setAutoresizingMask(statusItemsView_->autoresizingMask() |
                                              NSViewMinXMargin);
        right = Trunc(right - (width + kGap));
    } else {
        right = Trunc(right - kGap);
    }
    if (progressControl_ != nullptr) {
        const CGFloat width = progressControl_->frame().size.width;
        progressControl_->setFrameOrigin(NSMakePoint(right - width, bounds.origin.y + kLift));
        progressControl_->setAutoresizingMask(NSViewMinXMargin);
        right = Trunc(right - (width + kGap));
    }
    statusField_->setFrame(NSMakeRect(Trunc(bounds.origin.x + kInset), bounds.origin.y + kLift,
                                      right, statusField_->frame().size.height));
    statusField_->setAutoresizingMask(NSViewWidthSizable);
    setNeedsDisplay(true);
}

void KXVMSingleWindowStatusBar::onBackgroundProgress(NSNotification *)
{
    if (progressControl_ == nullptr || observedVM_ == nullptr) {
        return;
    }
    const int percent = observedVM_->backgroundJobProgress();
    // Zero counts as no job, so a job that has just begun shows nothing until it reports 1. The
    // old tooltip is cleared along with the indicator.
    if (percent <= 0) {
        progressControl_->stopAnimation(nullptr);
        progressControl_->setHidden(true);
        progressControl_->setToolTip("");
        return;
    }
    NSString *description = observedVM_->backgroundJobDescription();
    progressControl_->startAnimation(nullptr);
    progressControl_->setHidden(false);
    // The percent goes in as a finished string, so its "%" is not read as a format: a job
    // "Cleanup" at 42 gives "Cleanup (42 % complete)".
    NSString *tip =
        DUILocalizedFormat("@&!*@*@(msg.dui.progress.jobPercentageCompleteTooltip)%s (%s complete)",
                           description != nullptr ? description->UTF8String().c_str() : "",
                           PercentText(percent).c_str());
    progressControl_->setToolTip(tip != nullptr ? tip->UTF8String() : "");
}
