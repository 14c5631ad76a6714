/*
 * Builds a plain window for each registered interface name, wraps a caller's view in a scroll view
 * inside it, and finds bundle files.
 */
#include "kxHelpWindow.h"

#include <set>

#include "appKitDocument.h"
#include "appKitWindow.h"
#include "foundationFileManager.h"

namespace {

const NSRect kWindowFrame = {{0, 0}, {560, 480}};

}  // namespace

void KXRegisterHelpWindow(const char *nibName)
{
    static std::set<std::string> registered;
    // insert() reports true only for a new name, so repeated calls leave the first builder in
    // place.
    if (registered.insert(nibName).second) {
        NSNibRegisterWindowBuilder(nibName, [] {
            return (new NSWindow)
                ->initWithContentRect(kWindowFrame,
                                      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                          NSWindowStyleMaskResizable,
                                      NSBackingStoreBuffered, true);
        });
    }
}

// Expects a view fresh from new, since it is initialised here. The result is borrowed: the
// window's content holds the scroll view, which holds the view.
NSView *KXAddHelpContentNSView(NSWindow *window, NSView *view)
{
    NSView *content = window->contentView();
    auto scroll = NSAdopt((new NSScrollView)->initWithFrame(content->bounds()));
    scroll->setHasVerticalScroller(true);
    view->initWithFrame(content->bounds());
    scroll->setDocumentView(view);
    view->release();  // the caller's new view goes to the scroll view
    content->addSubview(scroll.get());
    return view;
}

std::string KXMainBundleResource(const char *name, const char *type)
{
    NSString *path = NSBundle::mainBundle()->pathForResource(
        NSString::stringWithUTF8String(name), NSString::stringWithUTF8String(type));
    return path != nullptr ? path->UTF8String() : std::string();
}
