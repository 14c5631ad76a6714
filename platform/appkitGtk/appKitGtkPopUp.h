// A pop-up button's menu as a GTK menu under the button: its items' titles and enabled
// states, separators, the selected item shown selected; the item chosen, or none, is told to
// the model once the menu closes.
#pragma once

#include <gtkmm.h>

#include <string>

#include "appKitBackend.h"

// Opens the menu of the model's window under rect, in the area's own coordinates (y down);
// the menu open before, if any, closes first.
void AppKitGtk_PopUpMenu(int window, Gtk::Widget &area, const Gdk::Rectangle &rect,
                         const AppKitMenuChoice *items, size_t count, long selected,
                         CGFloat pointSize);

// The open pop-up menu's items in the dump's form ("popup" then "  item" lines), or "".
std::string AppKitGtk_PopUpMenuDump(void);
