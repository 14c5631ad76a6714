#include "duiProgressViewController.h"

#include "duiMKSChromeElementProgress.h"
#include "duiProgress.h"

namespace {

const char kScreenNib[] = "duiScreenProgressView";
const char *const kProgressKeys[] = {"percent", "text", "isCancellable"};
constexpr CGFloat kWidth = 320;
constexpr CGFloat kBarHeight = 12;
constexpr CGFloat kButtonSide = 20;
constexpr CGFloat kGap = 4;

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

DUIProgressViewController *DUIProgressViewController::viewControllerWithProgress(
    DUIProgress *progress, DUIProgressViewControllerDelegate *delegate, const std::string &nibName)
{
    if (nibName != kScreenNib) {
        return nullptr;
    }
    auto *c = new DUIProgressViewController;
    c->view_ = (new NSView)->initWithFrame(NSMakeRect(0, 0, kWidth, 0));
    auto *label = static_cast<DUIScreenProgressLabel *>(
        (new DUIScreenProgressLabel)
            ->initWithFrame(NSMakeRect(0, kBarHeight + kGap, kWidth - kButtonSide - kGap, 0)));
    c->text_ = label;
    c->indicator_ = static_cast<NSProgressIndicator *>(
        (new NSProgressIndicator)
            ->initWithFrame(NSMakeRect(0, 0, kWidth - kButtonSide - kGap, kBarHeight)));
    c->cancel_ = static_cast<NSButton *>(
        (new DUIScreenCancelButton)
            ->initWithFrame(NSMakeRect(kWidth - kButtonSide, 0, kButtonSide, kButtonSide)));
    c->cancel_->setTarget(c);
    c->cancel_->setAction(sel_registerName("onCancel:"));
    for (NSView *v :
         {c->text_, static_cast<NSView *>(c->indicator_), static_cast<NSView *>(c->cancel_)}) {
        c->view_->addSubview(v);
        v->release();
    }
    c->delegate_ = delegate;
    c->setProgress(progress);
    return static_cast<DUIProgressViewController *>(c->autorelease());
}

DUIProgressViewController::~DUIProgressViewController()
{
    setProgress(nullptr);
    if (cancel_ != nullptr) {
        cancel_->setTarget(nullptr);
    }
    NSRelease(view_);
}

void DUIProgressViewController::setProgress(DUIProgress *progress)
{
    if (progress != progress_) {
        if (progress_ != nullptr) {
            for (const char *key : kProgressKeys) {
                progress_->removeObserver(this, key);
            }
        }
        NSRetain(progress);
        NSRelease(progress_);
        progress_ = progress;
        if (progress_ != nullptr) {
            for (const char *key : kProgressKeys) {
                progress_->addObserver(this, key);
            }
        }
    }
    RefreshPercent();
    RefreshText();
    RefreshCancellable();
}

void DUIProgressViewController::onCancel(id)
{
    if (progress_ != nullptr && progress_->isCancellable()) {
        progress_->cancel();
    }
}

void DUIProgressViewController::RefreshPercent()
{
    indicator_->setIndeterminate(progress_ == nullptr);
    indicator_->setDoubleValue(progress_ != nullptr ? progress_->percent() : 0);
}

void DUIProgressViewController::RefreshText()
{
    NSString *text = progress_ != nullptr ? progress_->text() : nullptr;
    auto *label = dynamic_cast<DUIProgressTextView *>(text_);
    label->setProgressText(text != nullptr ? text->UTF8String() : std::string());
    NSRect frame = text_->frame();
    frame.size.height = label->preferredHeight();
    text_->setFrame(frame);
    view_->setFrameSize(NSMakeSize(kWidth, frame.origin.y + frame.size.height));
    if (delegate_ != nullptr) {
        delegate_->doLayoutForProgressViewController(this);
    }
}

void DUIProgressViewController::RefreshCancellable()
{
    cancel_->setHidden(progress_ == nullptr || !progress_->isCancellable());
}

void DUIProgressViewController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object != progress_) {
        return;
    }
    if (keyPath == "percent") {
        RefreshPercent();
    } else if (keyPath == "text") {
        RefreshText();
    } else if (keyPath == "isCancellable") {
        RefreshCancellable();
    }
}
