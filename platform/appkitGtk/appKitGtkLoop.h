// GLib's default main context as a source of the calling thread's run loop, in the common
// modes: before the loop waits, the context is prepared and queried, its descriptors become
// descriptor sources of the loop and its timeout bounds the wait; after waiting it is
// checked, and what is ready is dispatched from a source of the loop. A pass that does not
// wait prepares and checks it without blocking, so a busy loop does not starve it. A run of
// the loop entered from any call-out, the context's own among them (a modal run begun by a
// key press), serves the context as the outer run does.
#pragma once

#include <functional>

// Attaches the context once, on the thread that runs the windows; later calls do nothing.
void AppKitGtk_AttachMainContext(void);

// Runs what a GTK handler hands to the model (a menu item chosen, a button of an alert or a
// toolbar clicked, a press from the accessibility bus) once GTK has returned from the handlers
// now running, ahead of drawing and idle work. A modal run the model begins from it then
// serves what GTK was serving: the accessibility bus's connection whose call pressed a widget
// is not served again until its handler returns.
void AppKitGtk_AfterHandlers(std::function<void()> work);
