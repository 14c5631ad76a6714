// A window that asks the user to wait while work goes on: a spinning indicator while it is
// open, and a dialog manager of its own so that the work's errors and questions appear on it.
#pragma once

#include "appKitControls.h"
#include "appKitDocument.h"

class DUIDlgMgr;

class KXVMWaitWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Loads "kxVMWaitWindow" and makes the dialog manager for its window.
    KXVMWaitWindowController *init();
    void windowDidLoad() override;
    // Stops the indicator, then closes.
    void close() override;
    bool windowShouldClose(NSWindow *window);

    NSProgressIndicator *progressIndicator() const { return progressIndicator_; }
    DUIDlgMgr *dlgMgr() const { return dlgMgr_.get(); }

protected:
    ~KXVMWaitWindowController() override;

private:
    void stopIndicator();
    NSProgressIndicator *progressIndicator_ = nullptr;  // a subview of the window
    NSHolder<DUIDlgMgr> dlgMgr_;
};
