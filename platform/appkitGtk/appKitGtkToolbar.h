// A model window's toolbar as a GTK toolbar: its items' labels, images (scaled to the size
// mode's icon size), tooltips and enabled states, spaces and separators, in the display mode
// (icons and labels, icons only, labels only); a click tells the model which item was chosen.
// The items take the keyboard as part of the window's key-view loop.
#pragma once

#include <gtkmm.h>

#include <string>

#include "appKitBackend.h"

// A new toolbar (managed) of the items for the model window; NULL for no items.
Gtk::Toolbar *AppKitGtk_MakeToolbar(int window, const AppKitToolbarItem *items, size_t count,
                                    int displayMode, int sizeMode);

// The toolbar's items, one line each: "  toolbar \"LABEL\" root=X,Y,WIDTHxHEIGHT", then
// " disabled" for one that cannot be chosen; spaces and separators are left out.
std::string AppKitGtk_ToolbarDump(Gtk::Toolbar &toolbar);

// The toolbar's items in the window's key loop. The toolbar takes the keyboard for the item
// at index, or the nearest after it that can take it (index -1: the first, or the last going
// back); FALSE when none can. The index among the model's items of the item that has the
// keyboard, -1 for none. The keyboard leaves the toolbar (to no widget).
bool AppKitGtk_ToolbarTakeKeyboard(Gtk::Toolbar &toolbar, long index, bool back);
long AppKitGtk_ToolbarKeyboardItem(Gtk::Toolbar &toolbar);
void AppKitGtk_ToolbarDropKeyboard(Gtk::Toolbar &toolbar);
// A key pressed while an item has the keyboard: Tab and Shift+Tab move it along the items and
// past the last (before the first) on to the window's views, round the toolbar where it has
// none; Space and Return press the item as a click does. Whether the key was taken: chords
// and other keys are the model's.
bool AppKitGtk_ToolbarKey(Gtk::Toolbar &toolbar, GdkEventKey *event);

// The side of an item's image in pixels in a size mode (NSToolbarSizeMode).
int AppKitGtk_ToolbarIconSize(int sizeMode);
