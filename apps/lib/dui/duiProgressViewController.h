// The controller of one progress's view: the text, the bar and the cancel button follow the
// progress it is given; after a text change it fits the view's height to the text and asks
// its delegate to lay the view out again. Two forms: the console screen's inline progress
// ("duiScreenProgressView") and a row of the progress window ("duiProgressView", the
// default), which adds a label and a background style.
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

    // Autoreleased; nil for a nib it does not know. An empty name is the row.
    static DUIProgressViewController *viewControllerWithProgress(
        DUIProgress *progress, DUIProgressViewControllerDelegate *delegate,
        const std::string &nibName);
    static DUIProgressViewController *viewControllerWithProgress(
        DUIProgress *progress, DUIProgressViewControllerDelegate *delegate)
    {
        return viewControllerWithProgress(progress, delegate, std::string());
    }

    // The views for the interface file (nil for one it does not know), then the progress.
    DUIProgressViewController *initWithProgress(DUIProgress *progress,
                                                DUIProgressViewControllerDelegate *delegate,
                                                const std::string &nibName);

    // Row styles.
    enum : int { kStyleWhite = 0, kStyleClear = 1 };
    // Any other value changes nothing.
    void setStyle(int style);
    NSColor *backgroundColor() const { return background_.get(); }
    // The row's label; "" for none.
    const std::string &label() const { return label_; }
    void setLabel(const std::string &label);
    NSTextField *labelField() const { return labelField_; }

    NSView *view() const { return view_.get(); }
    NSView *textView() const { return text_; }
    NSProgressIndicator *progressIndicator() const { return indicator_; }
    NSButton *cancelButton() const { return cancel_; }
    DUIProgress *progress() const { return progress_.get(); }
    // Swaps the observed progress and refreshes everything at once.
    void setProgress(DUIProgress *progress);
    void setDelegate(DUIProgressViewControllerDelegate *delegate) { delegate_ = delegate; }
    void onCancel(id sender);

    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    // Each follows its key of the progress.
    void onPercentChanged();
    // Fits the height to the text and asks the delegate for a new layout.
    void onTextChanged();
    void onIsCancellableChanged();

protected:
    ~DUIProgressViewController() override;

private:
    NSHolder<NSView> view_;  // as the subviews below are by it
    NSView *text_ = nullptr;
    NSProgressIndicator *indicator_ = nullptr;
    NSButton *cancel_ = nullptr;
    NSTextField *labelField_ = nullptr;  // the row's only
    NSHolder<DUIProgress> progress_;
    DUIProgressViewControllerDelegate *delegate_ = nullptr;
    NSHolder<NSColor> background_;
    std::string label_;
};
