// The application's main menu as a GTK menu bar: its items' titles, enabled states (the
// model's validation, run each time a menu opens), check marks and key equivalents (Command
// shown as Control, the desktop's primary modifier); choosing an item performs it through
// the model's menu, which sends its action along the responder chain. A menu is made afresh
// from the model's each time it opens; once the accessibility bus has read a bar's closed
// menus, they are read again from the model whenever the window may show a change.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

class NSMenu;

// A new menu bar (managed) showing menu, which it holds; NULL when menu is NULL.
Gtk::MenuBar *AppKitGtk_MakeMenuBar(NSMenu *menu);

// What the window shows may have changed: so may the validation of its bar's items.
void AppKitGtk_MenuBarMayChange(Gtk::MenuBar &bar);

// Called (from the loop) each time a menu of a bar opens, is laid out or closes.
void AppKitGtk_OnMenuShown(std::function<void()> told);

// A widget's line of the window server's dump: kind, title, where it lies on the root, and
// " disabled" when it cannot be chosen.
std::string AppKitGtk_WidgetDumpLine(Gtk::Widget &widget, const char *kind,
                                     const std::string &title);

// The bar's items, one line each: "  menubar \"TITLE\" root=X,Y,WIDTHxHEIGHT", then
// " disabled" for one that cannot be chosen.
std::string AppKitGtk_MenuBarDump(Gtk::MenuBar &bar);
// Each menu open on the display: "menu \"TITLE\"" (the title of the item it opens from),
// then its items as "  item ..." lines in the bar's form.
std::string AppKitGtk_OpenMenusDump(void);
