// The model's views on the accessibility bus: a window's drawing area is a widget whose ATK
// object holds one ATK object per accessible element of the model's window
// (AppKit_AccessibleElements), with its role, name, states, extents and press action. GTK's
// bridge exports them with the rest of the window's widgets.
#pragma once

#include <gtkmm.h>

// A drawing area for the model's window of that number whose ATK object lists the window's
// elements; floating, as a new widget is.
Gtk::DrawingArea *AppKitGtk_MakeContentArea(int window);

// The window's elements may have changed: read again from the model once the loop is idle,
// where anyone asked for them, and the changes told on the bus.
void AppKitGtk_AccessibleChanged(int window);

// GTK's accessible objects of destroyed widgets answer a defunct state set where GTK's classes
// answer none; called once GTK is up, before any widget is made.
void AppKitGtk_GuardAccessibleStates(void);

// A key listener removed while GTK walks its listeners to call them is removed once the loop
// runs again, after the walk; called once GTK is up.
void AppKitGtk_DeferKeyListenerRemovals(void);
