// GDK's input on a model window as the model's events: button presses and releases, motion
// and scrolling on the drawing area at window coordinates (y up from the content's bottom),
// key presses and releases on the GTK window with the model's key codes, characters and
// modifier flags, each delivered through AppKit_DeliverEvent. The event sources' button and
// modifier state follows the last event.
#pragma once

#include <gtkmm.h>

// Connects the window's input to the model window numbered window.
void AppKitGtk_WatchInput(int window, Gtk::Window &gtkWindow, Gtk::DrawingArea &area);
// One GDK event of the window's input (a key, button, motion, scroll or focus-out event) as
// the watchers hand it on; other types are passed over. Whether GDK should stop handling it.
bool AppKitGtk_HandleInput(int window, GdkEvent *event);

// Hands the key event being delivered on to GTK's own handling once the model is done with
// it (a key of the desktop's conventions, the menu bar's F10), in place of ending it there.
void AppKitGtk_PassKeyOnToGtk(void);

// The GDK modifier state that gives the model's modifier flags (Command is Control).
guint AppKitGtk_StateOfFlags(unsigned flags);

// The model's key code of an X key code (evdev's numbering plus 8), -1 for a key it has none
// for.
int AppKitGtk_KeyCode(unsigned xKeyCode);
