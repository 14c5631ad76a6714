// What the document windows of the Help menu share: their window, the view filling it and
// the bundle resource they show.
#pragma once

#include <string>

#include "appKitView.h"

class NSWindow;

// Registers the window of the interface file once: titled, closable, resizable.
void KXRegisterHelpWindow(const char *nibName);
// Puts the new view (its reference taken) into a scroll view filling the window; answers it.
template <class View>
View *KXAddHelpContentView(NSWindow *window, View *view)
{
    return static_cast<View *>(KXAddHelpContentNSView(window, view));
}
NSView *KXAddHelpContentNSView(NSWindow *window, NSView *view);
// The path of the main bundle's resource, "" when there is none.
std::string KXMainBundleResource(const char *name, const char *type);
