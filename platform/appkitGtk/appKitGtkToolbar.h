// A model window's toolbar as a GTK toolbar: its items' labels, images (scaled to the size
// mode's icon size), tooltips and enabled states, spaces and separators, in the display mode
// (icons and labels, icons only, labels only); a click tells the model which item was chosen.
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

// The side of an item's image in pixels in a size mode (NSToolbarSizeMode).
int AppKitGtk_ToolbarIconSize(int sizeMode);
