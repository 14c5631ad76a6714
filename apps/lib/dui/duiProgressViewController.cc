/*
 * Builds the text, bar and cancel button for one progress and keeps them in step with it by
 * key-value observing. initWithProgress creates the views, then setProgress subscribes to the
 * progress and runs the three refresh methods once; from then on observeValueForKeyPath calls the
 * one whose key changed. The refresh methods read the progress anew and accept there being none. A
 * text change also resizes the view and ends in a call to the delegate.
 */
#include "duiProgressViewController.h"

#include "duiMKSChromeElementProgress.h"
#include "duiProgress.h"

#include <algorithm>

namespace {

const char kScreenNib[] = "duiScreenProgressView";
const char kRowNib[] = "duiProgressView";
// setProgress adds and removes observers by this one list, so the two stay paired; a new key also
// needs its branch in observeValueForKeyPath.
const char *const kProgressKeys[] = {"percent", "text", "isCancellable"};
constexpr CGFloat kWidth = 320;
constexpr CGFloat kBarHeight = 12;
constexpr CGFloat kButtonSide = 20;
constexpr CGFloat kGap = 4;
constexpr CGFloat kLabelHeight = 16;
constexpr CGFloat kRowFontSize = 11;

}  // namespace

const NSClassInfo &DUIProgressViewController::Class()
{
    static const NSClassInfo info(
        "DUIProgressViewController", &NSObject::Class(),
        {{"onCancel:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIProgressViewController *>(self)->onCancel(inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIProgressViewController);

namespace {

// The row's status text: laid out by the text metric at its width.
class DUIProgressRowText : public NSView, public DUIProgressTextView {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIProgressRowText", &NSView::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    const std::string &progressText() const override { return text_; }
    void setProgressText(const std::string &text) override { text_ = text; }
    CGFloat preferredHeight() const override
    {
        // The width comes from the bounds, so the view needs its width before the height is asked;
        // its own height may still be 0.
        return NSTextMeasure(text_, NSFont::systemFontOfSize(kRowFontSize), bounds().size.width)
            .height;
    }

private:
    std::string text_;
};

}  // namespace

DUIProgressViewController *DUIProgressViewController::viewControllerWithProgress(
    DUIProgress *progress, DUIProgressViewControllerDelegate *delegate, const std::string &nibName)
{
    auto c = NSAdopt(new DUIProgressViewController);
    if (c->initWithProgress(progress, delegate, nibName) == nullptr) {
        return nullptr;
    }
    // The reference from new passes from the holder to the autorelease pool, so a caller who keeps
    // the controller must retain it.
    return static_cast<DUIProgressViewController *>(c.leak()->autorelease());
}

DUIProgressViewController *DUIProgressViewController::initWithProgress(
    DUIProgress *progress, DUIProgressViewControllerDelegate *delegate, const std::string &nibName)
{
    const bool row = nibName.empty() || nibName == kRowNib;
    if (!row && nibName != kScreenNib) {
        return nullptr;
    }
    DUIProgressViewController *c = this;
    c->view_ = NSHolder<NSView>::Adopt((new NSView)->initWithFrame(NSMakeRect(0, 0, kWidth, 0)));
    // y counts from the bottom. The text lies above the rest so that it can grow without moving
    // them: it starts at 12 + 4 = 16 in the screen form, and at 16 + 16 + 4 = 36 in the row.
    CGFloat textY = kBarHeight + kGap;
    if (row) {
        // From the bottom: the bar, the label, the status text.
        c->labelField_ = static_cast<NSTextField *>(
            (new NSTextField)->initWithFrame(NSMakeRect(0, textY, kWidth, kLabelHeight)));
        textY += kLabelHeight + kGap;
        c->text_ = (new DUIProgressRowText)->initWithFrame(NSMakeRect(0, textY, kWidth, 0));
        c->cancel_ = static_cast<NSButton *>(
            (new NSButton)
                ->initWithFrame(NSMakeRect(kWidth - kButtonSide, 0, kButtonSide, kButtonSide)));
    } else {
        c->text_ = (new DUIScreenProgressLabel)
                       ->initWithFrame(NSMakeRect(0, textY, kWidth - kButtonSide - kGap, 0));
        c->cancel_ = static_cast<NSButton *>(
            (new DUIScreenCancelButton)
                ->initWithFrame(NSMakeRect(kWidth - kButtonSide, 0, kButtonSide, kButtonSide)));
    }
    c->indicator_ = static_cast<NSProgressIndicator *>(
        (new NSProgressIndicator)
            ->initWithFrame(NSMakeRect(0, 0, kWidth - kButtonSide - kGap, kBarHeight)));
    c->indicator_->setMinValue(0);
    c->indicator_->setMaxValue(100);
    c->cancel_->setTarget(c);
    c->cancel_->setAction(sel_registerName("onCancel:"));
    for (NSView *v : {static_cast<NSView *>(c->labelField_), c->text_,
                      static_cast<NSView *>(c->indicator_), static_cast<NSView *>(c->cancel_)}) {
        if (v != nullptr) {
            c->view_->addSubview(NSAdopt(v).get());  // the new view's reference goes to it
        }
    }
    // Set before setProgress, whose refresh already asks the delegate for a layout; the delegate
    // is thus called before this method returns.
    c->delegate_ = delegate;
    if (row) {
        c->setStyle(kStyleClear);
        c->setLabel(std::string());
    }
    c->setProgress(progress);
    return this;
}

void DUIProgressViewController::setStyle(int style)
{
    if (style != kStyleWhite && style != kStyleClear) {
        return;
    }
    NSColor *color = style == kStyleWhite ? NSColor::whiteColor() : nullptr;
    background_.reset(color);
}

void DUIProgressViewController::setLabel(const std::string &label)
{
    label_ = label;
    if (labelField_ != nullptr) {
        labelField_->setStringValue(label);
    }
}

DUIProgressViewController::~DUIProgressViewController()
{
    delegate_ = nullptr;  // the row is going: no layout is asked for
    if (cancel_ != nullptr) {
        cancel_->setEnabled(false);
    }
    setLabel(std::string());
    // Stops the observing; the progress may be held elsewhere and outlive this controller, as may
    // the button, whose target is cleared below.
    setProgress(nullptr);
    if (cancel_ != nullptr) {
        cancel_->setTarget(nullptr);
    }
}

void DUIProgressViewController::setProgress(DUIProgress *progress)
{
    if (progress != progress_) {
        if (progress_ != nullptr) {
            // Observers come off before the holder lets go, as that may be the last reference to
            // the old progress.
            for (const char *key : kProgressKeys) {
                progress_->removeObserver(this, key);
            }
        }
        progress_.reset(progress);
        if (progress_ != nullptr) {
            for (const char *key : kProgressKeys) {
                progress_->addObserver(this, key);
            }
        }
    }
    // Runs for the same progress too, so passing it again is a plain refresh.
    onPercentChanged();
    onTextChanged();
    onIsCancellableChanged();
}

void DUIProgressViewController::onCancel(id)
{
    // Asked again at the click, not taken from the button's hidden state.
    if (progress_ != nullptr && progress_->isCancellable()) {
        progress_->cancel();
    }
}

void DUIProgressViewController::onPercentChanged()
{
    // No percentage yet: an animated bar without a value.
    unsigned percent = progress_ != nullptr ? std::min(progress_->percent(), 100u) : 0;
    // 0 covers no progress, a progress at its start and a negative model value, which DUIProgress
    // reports as 0. A percentage of 40 gives a determinate bar at 40, and 250 stops at the maximum
    // of 100.
    indicator_->setIndeterminate(percent == 0);
    indicator_->startAnimation(nullptr);
    indicator_->setDoubleValue(percent);
}

void DUIProgressViewController::onTextChanged()
{
    NSString *text = progress_ != nullptr ? progress_->text() : nullptr;
    // A sideways cast between two unrelated bases, NSView and DUIProgressTextView, which
    // static_cast cannot do; the view in text_ must derive from both.
    auto *label = dynamic_cast<DUIProgressTextView *>(text_);
    // An empty text keeps one line of height.
    std::string shown = text != nullptr ? text->UTF8String() : std::string();
    label->setProgressText(shown.empty() ? " " : shown);
    NSRect frame = text_->frame();
    // Measured after the new text is in place. With a height of 28 the view becomes 36 + 28 = 64
    // high in the row form and 16 + 28 = 44 in the screen form.
    frame.size.height = label->preferredHeight();
    text_->setFrame(frame);
    view_->setFrameSize(NSMakeSize(kWidth, frame.origin.y + frame.size.height));
    // Last, so that the delegate reads the new height.
    if (delegate_ != nullptr) {
        delegate_->doLayoutForProgressViewController(this);
    }
}

void DUIProgressViewController::onIsCancellableChanged()
{
    cancel_->setHidden(progress_ == nullptr || !progress_->isCancellable());
}

void DUIProgressViewController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object != progress_) {
        return;
    }
    if (keyPath == "percent") {
        onPercentChanged();
    } else if (keyPath == "text") {
        onTextChanged();
    } else if (keyPath == "isCancellable") {
        onIsCancellableChanged();
    }
}
