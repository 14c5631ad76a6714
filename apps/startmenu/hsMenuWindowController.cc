#include "hsMenuWindowController.h"

namespace {

// The window's size before its content decides it.
const CGFloat kWidth = 400;
const CGFloat kHeight = 480;

}  // namespace

HSMenuWindowController *HSMenuWindowController::init()
{
    window_ = (new NSWindow)
                  ->initWithContentRect(NSMakeRect(0, 0, kWidth, kHeight),
                                        NSWindowStyleMaskBorderless, NSBackingStoreBuffered, true);
    window_->setReleasedWhenClosed(false);
    return this;
}

HSMenuWindowController::~HSMenuWindowController()
{
    if (window_ != nullptr) {
        window_->close();
        window_->release();
    }
}

void HSMenuWindowController::reloadData()
{
    reloads_++;
}

void HSMenuWindowController::updateWindowHeight() {}

void HSMenuWindowController::showMenuWindow()
{
    window_->makeKeyAndOrderFront(nullptr);
}

void HSMenuWindowController::hideMenuWindow()
{
    window_->orderOut(nullptr);
}

const NSClassInfo &HSMenuWindowController::Class()
{
    static const NSClassInfo info("HSMenuWindowController", &NSObject::Class());
    return info;
}
