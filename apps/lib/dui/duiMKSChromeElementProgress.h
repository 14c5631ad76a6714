// The chrome element that shows, over the VM's screen, the newest blocking progress of the VM
// with its text and cancel button; while the VM runs it lies in the chrome's overlay window
// on a backdrop that darkens the screen's edges.
#pragma once

#include "appKitControls.h"
#include "duiMKSChrome.h"
#include "duiProgressViewController.h"

class DUIProgress;
class DUIVM;

// The first blocking one of the VM's active progresses (kept newest first), or nil.
DUIProgress *DUIVMNewestBlockingProgress(DUIVM *vm);

class DUIProgressBackgroundView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
};

class DUIScreenCancelButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
};

// A text with the attributes it is drawn with; the objects are autoreleased.
struct DUIAttributedText {
    std::string text;
    NSColor *foregroundColor = nullptr;
    NSFont *font = nullptr;
    NSColor *shadowColor = nullptr;
    NSSize shadowOffset;
    CGFloat shadowBlurRadius = 0;
};

// White bold 13-point text with a shadow, over a screen.
class DUIScreenProgressLabel : public NSView, public DUIProgressTextView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    const std::string &label() const { return label_; }
    void setLabel(const std::string &label) { label_ = label; }
    DUIAttributedText attributedString() const;
    const std::string &progressText() const override { return label_; }
    void setProgressText(const std::string &text) override { setLabel(text); }
    // The text's height at the bounds' width less the insets, plus 8.
    CGFloat preferredHeight() const override;

private:
    std::string label_;
};

class DUIMKSChromeElementProgress : public DUIMKSChromeElement,
                                    public DUIProgressViewControllerDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSView *view() const override;
    void open() override;
    void close() override;
    bool isOpen() const override { return isOpen_; }
    bool shouldOpen() override;
    void resize() override { performLayout(); }
    bool needsChildWindow() override;
    void update() override;

    DUIProgress *newestBlockingProgress() const { return DUIVMNewestBlockingProgress(vm()); }
    void performLayout();
    void doLayoutForProgressViewController(DUIProgressViewController *controller) override;
    DUIProgressViewController *progressViewController() const { return controller_.get(); }
    DUIProgressBackgroundView *backgroundView() const { return background_.get(); }

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIMKSChromeElementProgress() override;
    std::vector<std::string> chromeKeyPaths() const override;

private:
    NSHolder<DUIProgressViewController> controller_;
    NSHolder<DUIProgressBackgroundView> background_;
    bool isOpen_ = false;
};
