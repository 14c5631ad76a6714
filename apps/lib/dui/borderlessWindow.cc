#include "borderlessWindow.h"

namespace {

NSArgument BoolResult(bool value)
{
    return NSArgument::Integer(value ? 1 : 0);
}

BorderlessWindow *Self(id self)
{
    return static_cast<BorderlessWindow *>(self);
}

bool FirstArgument(const NSInvocation &inv)
{
    return !inv.arguments().empty() && inv.arguments()[0].integer != 0;
}

}  // namespace

const NSClassInfo &BorderlessWindow::Class()
{
    static const NSClassInfo info(
        "BorderlessWindow", &NSWindow::Class(),
        {{"allowBecomingKeyWindow", "c@:",
          [](id self, NSInvocation &) { return BoolResult(Self(self)->allowBecomingKeyWindow()); }},
         {"setAllowBecomingKeyWindow:", "v@:c",
          [](id self, NSInvocation &inv) {
              Self(self)->setAllowBecomingKeyWindow(FirstArgument(inv));
              return NSArgument();
          }},
         {"allowBecomingMainWindow", "c@:",
          [](id self, NSInvocation &) {
              return BoolResult(Self(self)->allowBecomingMainWindow());
          }},
         {"setAllowBecomingMainWindow:", "v@:c",
          [](id self, NSInvocation &inv) {
              Self(self)->setAllowBecomingMainWindow(FirstArgument(inv));
              return NSArgument();
          }},
         {"setForwardAllKeys:", "v@:c", [](id self, NSInvocation &inv) {
              Self(self)->setForwardAllKeys(FirstArgument(inv));
              return NSArgument();
          }}});
    return info;
}

BorderlessWindow *BorderlessWindow::initWithContentRect(NSRect rect, NSBackingStoreType backing,
                                                        bool defer)
{
    NSWindow::initWithContentRect(rect, NSWindowStyleMaskBorderless, backing, defer);
    allowBecomingKeyWindow_ = true;
    allowBecomingMainWindow_ = true;
    return this;
}

void BorderlessWindow::makeKeyAndOrderFront(id sender)
{
    NSArgument answer = NSArgument::Integer(1);
    NSSendIfAnswered(delegate(), "borderlessWindow:shouldMakeKeyAndOrderFront:",
                     {NSArgument::Object(this), NSArgument::Object(sender)}, &answer);
    if (isMiniaturized()) {
        deminiaturize(sender);
    }
    if (answer.integer == 0) {
        return;
    }
    NSWindow::makeKeyAndOrderFront(sender);
    NSSendIfAnswered(delegate(), "borderlessWindow:didMakeKeyAndOrderFront:",
                     {NSArgument::Object(this), NSArgument::Object(sender)});
}

void BorderlessWindow::performClose(id)
{
    NSArgument answer = NSArgument::Integer(1);
    if (!NSSendIfAnswered(delegate(), "windowShouldClose:", {NSArgument::Object(this)}, &answer)) {
        NSSendIfAnswered(this, "windowShouldClose:", {NSArgument::Object(this)}, &answer);
    }
    if (answer.integer != 0) {
        close();
    }
}

bool BorderlessWindow::validateUserInterfaceItem(id item)
{
    auto *ui = dynamic_cast<NSValidatedUserInterfaceItem *>(item);
    if (ui != nullptr && ui->action() == sel_registerName("performClose:")) {
        return true;
    }
    if (NSWindow::Class().instancesRespondToSelector(
            sel_registerName("validateUserInterfaceItem:"))) {
        return NSWindow::validateUserInterfaceItem(item);
    }
    return true;
}

void BorderlessWindow::forwardKey(const char *selector, NSEvent *event)
{
    SEL sel = sel_registerName(selector);
    NSResponder *next = nextResponder();
    if (next != nullptr && next->respondsToSelector(sel)) {
        next->performSelector(sel, event);
    }
}

void BorderlessWindow::keyDown(NSEvent *event)
{
    if (forwardAllKeys_) {
        forwardKey("keyDown:", event);
    } else {
        NSWindow::keyDown(event);
    }
}

void BorderlessWindow::keyUp(NSEvent *event)
{
    if (forwardAllKeys_) {
        forwardKey("keyUp:", event);
    } else {
        NSWindow::keyUp(event);
    }
}
