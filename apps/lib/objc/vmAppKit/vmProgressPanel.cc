/*
 * Takes one progress area through a repeatable cycle: initWithNibName loads the view and its
 * outlets, beginPanelForView places the view and stores the delegate, and endPanel undoes both so
 * that the panel can be shown again. In between, the setters pass state on to the outlets, which
 * may be null, and cancelProgress reports to the delegate without closing anything.
 */
#include "vmProgressPanel.h"

#include "appKitNib.h"
#include "appKitResponder.h"
#include "foundationValues.h"
#include "log.h"

const NSClassInfo &VMProgressPanel::Class()
{
    // The table makes cancelProgress: reachable by selector; the lambda unpacks its one object
    // argument.
    static const NSClassInfo info(
        "VMProgressPanel", &NSViewController::Class(),
        {{"cancelProgress:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<VMProgressPanel *>(self)->cancelProgress(inv.arguments().at(0).object);
              return NSArgument();
          }}});
    return info;
}

VMProgressPanel *VMProgressPanel::initWithNibName(const std::string &name)
{
    const bool loaded = NSNibLoadNamed(name, this, nullptr);  // the panel keeps no top object
    if (!loaded || view() == nullptr) {
        Log("%s: no interface file %s with a view\n", __func__, name.c_str());
        release();
        return nullptr;
    }
    return this;
}

void VMProgressPanel::beginPanelForView(NSView *view, id modalDelegate, SEL didEndSelector)
{
    // Either holder being set means the panel is in use, so a begin without a delegate still
    // blocks a second one through the parent view.
    if (modalDelegate_ || parentView_) {
        return;
    }
    if (view == nullptr) {
        throw NSException("NSInternalInconsistencyException", "View must not be nil");
    }
    parentView_.reset(view);
    modalDelegate_.reset(modalDelegate);
    didEndSelector_ = didEndSelector;
    if (this->view() != nullptr) {
        view->addSubview(this->view());
    }
    if (progressBar_ != nullptr) {
        // Only the mode changes here; startAnimation is sent by the panel's own setIndeterminate.
        progressBar_->setIndeterminate(true);
    }
    if (actionButton_ != nullptr) {
        actionButton_->setEnabled(true);
    }
}

void VMProgressPanel::endPanel()
{
    if (progressBar_ != nullptr) {
        progressBar_->stopAnimation(this);
    }
    if (view() != nullptr) {
        view()->removeFromSuperview();
    }
    parentView_.reset();
    // The selector stays set, but with no delegate cancelProgress does not send it.
    modalDelegate_.reset();
}

void VMProgressPanel::cancelProgress(id)
{
    if (modalDelegate_ && didEndSelector_ != nullptr &&
        modalDelegate_->respondsToSelector(didEndSelector_)) {
        modalDelegate_->performSelector(didEndSelector_, NSNumber::numberWithInt(0));
    }
    if (actionButton_ != nullptr) {
        actionButton_->setEnabled(false);
    }
}

void VMProgressPanel::setIndeterminate(bool on)
{
    if (progressBar_ == nullptr) {
        return;
    }
    progressBar_->setIndeterminate(on);
    if (on) {
        progressBar_->startAnimation(this);
    } else {
        progressBar_->stopAnimation(this);
    }
}

void VMProgressPanel::setProgressBarIntValue(int percent)
{
    if (progressBar_ == nullptr) {
        return;
    }
    // Goes through the panel's setter so that the animation stops too; later calls find the bar
    // determinate and skip this.
    if (progressBar_->isIndeterminate()) {
        setIndeterminate(false);
    }
    // Dividing by 100.0 keeps the fraction: 37 is passed on as 0.37, where integer division would
    // give 0.
    progressBar_->setDoubleValue(percent / 100.0);
}

void VMProgressPanel::setDisplayText(const std::string &text)
{
    displayText_ = text;
    if (statusField_ != nullptr) {
        statusField_->setStringValue(text);
    }
}

const NSClassInfo &VMProgressIndicator::Class()
{
    static const NSClassInfo info("VMProgressIndicator", &NSProgressIndicator::Class());
    return info;
}

void VMProgressIndicator::mouseDown(NSEvent *)
{
    if (action_ != nullptr) {
        NSApplicationSendAction(action_, target_, this);
    }
}
