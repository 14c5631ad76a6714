// The controller of one progress's view: the text, the bar and the cancel button follow the
// progress it is given; after a text change it fits the view's height to the text and asks
// its delegate to lay the view out again.
#pragma once

#include <string>

#include "appKitControls.h"
#include "foundationObject.h"

class DUIProgress;
class DUIProgressViewController;

class DUIProgressViewControllerDelegate {
public:
    virtual void doLayoutForProgressViewController(DUIProgressViewController *controller) = 0;

protected:
    ~DUIProgressViewControllerDelegate() = default;
};

// A view whose text sets the height it needs.
class DUIProgressTextView {
public:
    virtual const std::string &progressText() const = 0;
    virtual void setProgressText(const std::string &text) = 0;
    virtual CGFloat preferredHeight() const = 0;

protected:
    ~DUIProgressTextView() = default;
};

class DUIProgressViewController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; nil for a nib it does not know ("duiScreenProgressView").
    static DUIProgressViewController *viewControllerWithProgress(
        DUIProgress *progress, DUIProgressViewControllerDelegate *delegate,
        const std::string &nibName);

    NSView *view() const { return view_; }
    NSView *textView() const { return text_; }
    NSProgressIndicator *progressIndicator() const { return indicator_; }
    NSButton *cancelButton() const { return cancel_; }
    DUIProgress *progress() const { return progress_; }
    // Swaps the observed progress and refreshes everything at once.
    void setProgress(DUIProgress *progress);
    void setDelegate(DUIProgressViewControllerDelegate *delegate) { delegate_ = delegate; }
    void onCancel(id sender);

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIProgressViewController() override;

private:
    void RefreshPercent();
    void RefreshText();
    void RefreshCancellable();

    NSView *view_ = nullptr;  // retained, as the subviews below are by it
    NSView *text_ = nullptr;
    NSProgressIndicator *indicator_ = nullptr;
    NSButton *cancel_ = nullptr;
    DUIProgress *progress_ = nullptr;  // retained
    DUIProgressViewControllerDelegate *delegate_ = nullptr;
};
