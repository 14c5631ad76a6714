// An in-place progress area: the view of an interface file, put into a host view while shown,
// with a bar, a status text and a cancel button that tells a modal delegate. And a progress
// indicator that sends an action when clicked.
#pragma once

#include <string>

#include "appKitControls.h"
#include "appKitViewController.h"

class VMProgressPanel : public NSViewController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Loads the interface file with the panel as its owner: the file sets the view and the
    // outlets. Nil (the panel released), logged, when there is no such file or it sets no
    // view.
    VMProgressPanel *initWithNibName(const std::string &name);

    // Outlets (not retained: subviews of the view).
    NSProgressIndicator *progressBar() const { return progressBar_; }
    void setProgressBar(NSProgressIndicator *bar) { progressBar_ = bar; }
    NSButton *actionButton() const { return actionButton_; }
    void setActionButton(NSButton *button) { actionButton_ = button; }
    NSTextField *statusField() const { return statusField_; }
    void setStatusField(NSTextField *field) { statusField_ = field; }

    // Shows the view in the host view (retained, as is the delegate) with an indeterminate bar
    // and the button enabled; nothing while already shown. A nil host view is a programming
    // error (an NSInternalInconsistencyException).
    void beginPanelForView(NSView *view, id modalDelegate, SEL didEndSelector);
    // Stops the bar, takes the view out of the host view and lets go of it and the delegate.
    void endPanel();
    // The button's action: performs the selector on the delegate, if any, with the number 0,
    // and disables the button until the next begin. The view stays up until endPanel.
    void cancelProgress(id sender);
    // Indeterminate bars animate; determinate ones stop.
    void setIndeterminate(bool on);
    // A determinate, stopped bar at the percentage / 100.
    void setProgressBarIntValue(int percent);
    const std::string &displayText() const { return displayText_; }
    // Shown in the status field.
    void setDisplayText(const std::string &text);

    NSView *parentView() const { return parentView_.get(); }
    id modalDelegate() const { return modalDelegate_.get(); }
    SEL didEndSelector() const { return didEndSelector_; }

protected:
    ~VMProgressPanel() override = default;

private:
    NSProgressIndicator *progressBar_ = nullptr;
    NSButton *actionButton_ = nullptr;
    NSTextField *statusField_ = nullptr;
    std::string displayText_;
    NSHolder<NSView> parentView_;
    NSHolder<NSObject> modalDelegate_;
    SEL didEndSelector_ = nullptr;
};

// A progress indicator that acts as a button: a mouse-down sends the action to the target
// (not retained) through the application, and does nothing else.
class VMProgressIndicator : public NSProgressIndicator {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool acceptsFirstResponder() override { return true; }
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }
    void mouseDown(NSEvent *event) override;

private:
    id target_ = nullptr;
    SEL action_ = nullptr;
};
