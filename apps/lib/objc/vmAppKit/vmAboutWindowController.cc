#include "vmAboutWindowController.h"

#include "appKitControls.h"
#include "appKitImage.h"

namespace {

// The window of the interface file "vmAboutWindow": the icon at the top left.
const NSRect kWindowFrame = {{0, 0}, {480, 260}};
const NSRect kIconFrame = {{20, 112}, {128, 128}};

NSWindow *MakeAboutWindow()
{
    return (new NSWindow)
        ->initWithContentRect(kWindowFrame, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                              NSBackingStoreBuffered, true);
}

}  // namespace

const NSClassInfo &VMAboutWindowController::Class()
{
    static const NSClassInfo info("VMAboutWindowController", &VMOneShotWindowController::Class());
    return info;
}

VMAboutWindowController *VMAboutWindowController::instance()
{
    return VMOneShotWindowController::instance<VMAboutWindowController>();
}

void VMAboutWindowController::show()
{
    static const bool registered = [] {
        NSNibRegisterWindowBuilder(windowNibName(), MakeAboutWindow);
        return true;
    }();
    (void)registered;
    VMOneShotWindowController::show<VMAboutWindowController>();
}

VMAboutWindowController::~VMAboutWindowController()
{
    NSRelease(icon_);
}

void VMAboutWindowController::windowDidLoad()
{
    auto *view = new NSImageView;
    view->initWithFrame(kIconFrame);
    window()->contentView()->addSubview(view);
    view->release();
    applicationIcon_ = view;
    applicationIcon_->setImage(icon_);
}

void VMAboutWindowController::setApplicationIcon(NSImage *image)
{
    NSRetain(image);
    NSRelease(icon_);
    icon_ = image;
    if (applicationIcon_ != nullptr) {
        applicationIcon_->setImage(image);
    }
}
