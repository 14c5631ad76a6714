#include "kxVMWaitWindowController.h"

#include "appKitNib.h"
#include "appKitWindow.h"
#include "duiDlgMgr.h"

namespace {

const char kNibName[] = "kxVMWaitWindow";

}  // namespace

const NSClassInfo &KXVMWaitWindowController::Class()
{
    static const NSClassInfo info(
        "KXVMWaitWindowController", &NSWindowController::Class(),
        {{"windowShouldClose:", "c@:@", [](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<KXVMWaitWindowController *>(self)->windowShouldClose(
                      dynamic_cast<NSWindow *>(inv.arguments()[0].object)));
          }}});
    return info;
}
NS_REGISTER_CLASS(KXVMWaitWindowController);

KXVMWaitWindowController *KXVMWaitWindowController::init()
{
    initWithWindowNibName(kNibName);
    NSWindow *window = this->window();
    window->setDelegate(this);
    dlgMgr_ = NSAdopt(DUIDlgMgrForWindow(window));
    return this;
}

KXVMWaitWindowController::~KXVMWaitWindowController()
{
    stopIndicator();
    if (isWindowLoaded() && window()->delegate() == this) {
        window()->setDelegate(nullptr);
    }
}

void KXVMWaitWindowController::windowDidLoad()
{
    NSView *content = window()->contentView();
    auto indicator = NSAdopt(static_cast<NSProgressIndicator *>(
        (new NSProgressIndicator)->initWithFrame(NSMakeRect(16, 16, 16, 16))));
    content->addSubview(indicator.get());
    progressIndicator_ = indicator.get();
    progressIndicator_->startAnimation(this);
}

void KXVMWaitWindowController::stopIndicator()
{
    if (progressIndicator_ != nullptr) {
        progressIndicator_->stopAnimation(this);
    }
}

void KXVMWaitWindowController::close()
{
    stopIndicator();
    NSWindowController::close();
}

bool KXVMWaitWindowController::windowShouldClose(NSWindow *)
{
    stopIndicator();
    return true;
}
