// The small preview window of one VM document: one per document, a window of its own
// remembered per VM. It shows the guest's screen above a strip of buttons that switch the VM to
// a larger view, keeps the guest's aspect ratio at the same screen area (never narrower than
// the strip), animates its size changes, freezes while the guest redraws and disables its
// buttons while the document shows a dialog.
#pragma once

#include "appKitControls.h"
#include "duiDocumentWindowController.h"
#include "duiMKSChrome.h"
#include "vmWindowAnimator.h"

class NSNotification;

class DUIVMPreviewWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr CGFloat kStripHeight = 28;
    static constexpr CGFloat kButtonWidth = 60;

    static DUIVMPreviewWindowController *instanceForDocument(DUIDocument *document)
    {
        return DUIDocumentWindowController::instanceForDocument<DUIVMPreviewWindowController>(
            document);
    }
    std::string classWindowNibName() const override { return "DUIVMPreviewWindow"; }
    NSString *windowTitleSuffix() const override;

    // Loads the window, lays out the chrome and the strip, and makes the animator.
    DUIVMPreviewWindowController *init();

    void setDocument(NSDocument *document) override;
    // A sender (a user action) marks the window as the user's.
    void showWindow(id sender) override;
    // The user's close: the window is no longer theirs.
    bool windowShouldClose(NSWindow *window);
    // Ignored while the window is the user's.
    void close() override;
    // The window's size while the guest redraws, else the proposed size.
    NSSize windowWillResizeToSize(NSWindow *window, NSSize proposed);
    CGFloat minimumWidth() const;
    NSRect frameForScreenView();
    void fitWindow();
    void onScreenSizeChanged() { fitWindow(); }
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    void onDialogDisplayed(NSNotification *notification);
    void onDialogDestroyed(NSNotification *notification);

    DUIMKSChrome *mksChrome() const { return mksChrome_.get(); }
    void setMksChrome(DUIMKSChrome *chrome) { mksChrome_.reset(chrome); }
    VMWindowAnimator *animator() const { return animator_.get(); }
    void setAnimator(VMWindowAnimator *animator) { animator_.reset(animator); }
    bool shownByUser() const { return shownByUser_; }
    void setShownByUser(bool shown) { shownByUser_ = shown; }
    NSView *buttonStrip() const { return buttonStrip_; }
    NSButton *fullscreenButton() const { return fullscreenButton_; }
    NSButton *singleWindowButton() const { return singleWindowButton_; }
    NSButton *seamworkButton() const { return seamworkButton_; }

protected:
    ~DUIVMPreviewWindowController() override;

private:
    void setStripButtonsEnabled(bool enabled);

    NSHolder<DUIMKSChrome> mksChrome_;
    NSView *buttonStrip_ = nullptr;
    NSButton *fullscreenButton_ = nullptr;
    NSButton *singleWindowButton_ = nullptr;
    NSButton *seamworkButton_ = nullptr;
    bool shownByUser_ = false;
    NSHolder<VMWindowAnimator> animator_;
};
