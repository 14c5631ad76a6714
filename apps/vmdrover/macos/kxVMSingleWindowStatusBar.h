// The bottom bar of a VM's window, left to right: a one-line status text, a spinning
// indicator while a background job of the VM runs, and the VM's row of device buttons.
#pragma once

#include <string>

#include "appKitControls.h"
#include "vmColoredBackgroundView.h"
#include "vmProgressPanel.h"

class DUIDocument;
class DUIVM;
class KXVMStatusItemController;
class NSNotification;

class KXVMSingleWindowStatusBar : public VMStatusBar {
public:
    KXVMSingleWindowStatusBar();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr CGFloat kHeight = 22.0;

    KXVMSingleWindowStatusBar *initWithFrame(NSRect frame);

    // Not retained. A document with a delegate gets a row of device buttons.
    DUIDocument *document() const { return document_; }
    void setDocument(DUIDocument *document);
    const std::string &status() const;
    void setStatus(const std::string &status);
    const std::string &statusToolTip() const;
    void setStatusToolTip(const std::string &toolTip);
    NSTextField *statusField() const { return statusField_; }
    VMProgressIndicator *progressControl() const { return progressControl_; }
    void setProgressControl(VMProgressIndicator *control) { progressControl_ = control; }
    // Retained.
    KXVMStatusItemController *statusItemsController() const { return statusItemsController_.get(); }
    void setStatusItemsController(KXVMStatusItemController *controller);
    // A subview that keeps the bar's layout when its frame changes.
    NSView *statusItemsView() const { return statusItemsView_; }
    void setStatusItemsView(NSView *view);

protected:
    ~KXVMSingleWindowStatusBar() override;

private:
    void layout();
    void onBackgroundProgress(NSNotification *notification);
    void onItemsFrameChanged(NSNotification *notification);

    NSTextField *statusField_ = nullptr;              // a subview
    VMProgressIndicator *progressControl_ = nullptr;  // a subview
    NSView *statusItemsView_ = nullptr;               // a subview
    DUIDocument *document_ = nullptr;
    NSHolder<DUIVM> observedVM_;  // the document's VM, heard for its background jobs
    NSHolder<KXVMStatusItemController> statusItemsController_;
};
