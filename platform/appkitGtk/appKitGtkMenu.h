// The application's main menu as a GTK menu bar: its items' titles, enabled states (the
// model's validation, run each time a menu opens), check marks and key equivalents (Command
// shown as Control, the desktop's primary modifier); choosing an item performs it through
// the model's menu, which sends its action along the responder chain.
#pragma once

#include <gtkmm.h>

class NSMenu;

// A new menu bar (managed) showing menu, which it holds; NULL when menu is NULL.
Gtk::MenuBar *AppKitGtk_MakeMenuBar(NSMenu *menu);
