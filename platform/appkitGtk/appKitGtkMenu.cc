#include "appKitGtkMenu.h"

#include <gdk/gdkkeysyms.h>

#include "appKitGtkInput.h"
#include "appKitGtkLoop.h"
#include "appKitMenu.h"

namespace {

// The GTK accelerator that shows the item's key equivalent; an upper-case key implies Shift.
void AcceleratorOf(const NSMenuItem *item, guint *key, Gdk::ModifierType *modifiers)
{
    *key = 0;
    *modifiers = Gdk::ModifierType(0);
    const std::string &equivalent = item->keyEquivalent();
    if (equivalent.empty()) {
        return;
    }
    gunichar c = g_utf8_get_char_validated(equivalent.c_str(), -1);
    if (c == gunichar(-1) || c == gunichar(-2) || c == 0) {
        return;
    }
    guint state = AppKitGtk_StateOfFlags(item->keyEquivalentModifierMask());
    if (g_unichar_isupper(c)) {
        state |= GDK_SHIFT_MASK;
        c = g_unichar_tolower(c);
    }
    *key = gdk_unicode_to_keyval(c);
    *modifiers = Gdk::ModifierType(state);
}

// The model's titles keep no mnemonics: an underscore is shown as it is.
Gtk::MenuItem *ItemFor(NSMenuItem *item)
{
    if (item->isSeparatorItem()) {
        return Gtk::make_managed<Gtk::SeparatorMenuItem>();
    }
    Gtk::MenuItem *shown;
    if (item->state() != NSControlStateValueOff) {
        auto *check = Gtk::make_managed<Gtk::CheckMenuItem>(item->title(), false);
        check->set_active(item->state() == NSControlStateValueOn);
        check->set_inconsistent(item->state() == NSControlStateValueMixed);
        shown = check;
    } else {
        shown = Gtk::make_managed<Gtk::MenuItem>(item->title(), false);
    }
    guint key;
    Gdk::ModifierType modifiers;
    AcceleratorOf(item, &key, &modifiers);
    if (key != 0) {
        if (auto *label = dynamic_cast<Gtk::AccelLabel *>(shown->get_child())) {
            label->set_accel(key, modifiers);
        }
    }
    return shown;
}

void Fill(Gtk::Menu &shown, NSMenu *menu);

// Told each time a menu of a bar is laid out on the display.
std::function<void()> &MenuShown()
{
    static auto *told = new std::function<void()>;
    return *told;
}

// The menu's items as they are now: validated, then shown afresh.
void Refill(Gtk::Menu *shown, const NSHolder<NSMenu> &menu)
{
    menu->update();
    for (Gtk::Widget *child : shown->get_children()) {
        gtk_widget_destroy(child->gobj());
    }
    Fill(*shown, menu.get());
    shown->show_all();
}

// The submenu of an item, filled again each time it is about to open.
void AttachSubmenu(Gtk::MenuItem &shown, NSMenu *menu)
{
    auto *submenu = Gtk::make_managed<Gtk::Menu>();
    shown.set_submenu(*submenu);
    Fill(*submenu, menu);
    auto tell = [] {
        if (MenuShown()) {
            Glib::signal_idle().connect_once(MenuShown());
        }
    };
    submenu->signal_size_allocate().connect([tell](Gtk::Allocation &) { tell(); });
    submenu->signal_map().connect(tell);
    submenu->signal_unmap().connect(tell);
    NSHolder<NSMenu> held(menu);
    shown.signal_select().connect([submenu, held] { Refill(submenu, held); }, false);
}

void Fill(Gtk::Menu &shown, NSMenu *menu)
{
    for (NSMenuItem *item : menu->itemArray()) {
        Gtk::MenuItem *gtkItem = ItemFor(item);
        if (!item->isSeparatorItem()) {
            gtkItem->set_sensitive(item->submenu() != nullptr || item->isEnabled());
            if (item->submenu() != nullptr) {
                AttachSubmenu(*gtkItem, item->submenu());
            } else {
                gtkItem->signal_activate().connect(
                    [owner = NSHolder<NSMenu>(menu), chosen = NSHolder<NSMenuItem>(item)] {
                        AppKitGtk_AfterHandlers(
                            [owner, chosen] { owner->performActionForItem(chosen.get()); });
                    });
            }
        }
        shown.append(*gtkItem);
    }
}

}  // namespace

Gtk::MenuBar *AppKitGtk_MakeMenuBar(NSMenu *menu)
{
    if (menu == nullptr) {
        return nullptr;
    }
    menu->update();
    auto *bar = Gtk::make_managed<Gtk::MenuBar>();
    for (NSMenuItem *item : menu->itemArray()) {
        if (item->submenu() == nullptr || item->isSeparatorItem()) {
            continue;
        }
        auto *top = Gtk::make_managed<Gtk::MenuItem>(item->title(), false);
        AttachSubmenu(*top, item->submenu());
        bar->append(*top);
    }
    // The window does not paint its own background under the model's content.
    bar->get_style_context()->add_class("background");
    bar->show_all();
    return bar;
}

void AppKitGtk_OnMenuShown(std::function<void()> told)
{
    MenuShown() = std::move(told);
}

namespace {

std::string ItemLines(Gtk::MenuShell &shell, const char *kind)
{
    std::string out;
    for (Gtk::Widget *child : shell.get_children()) {
        auto *item = dynamic_cast<Gtk::MenuItem *>(child);
        if (item != nullptr && dynamic_cast<Gtk::SeparatorMenuItem *>(item) == nullptr &&
            item->get_visible()) {
            out += AppKitGtk_WidgetDumpLine(*item, kind, item->get_label());
        }
    }
    return out;
}

}  // namespace

std::string AppKitGtk_WidgetDumpLine(Gtk::Widget &widget, const char *kind,
                                     const std::string &title)
{
    int left = 0, top = 0, x = 0, y = 0;
    Gtk::Widget *toplevel = widget.get_toplevel();
    if (Glib::RefPtr<Gdk::Window> gdk = toplevel->get_window()) {
        gdk->get_origin(left, top);
    }
    widget.translate_coordinates(*toplevel, 0, 0, x, y);
    return std::string(kind) + " \"" + title + "\" root=" + std::to_string(left + x) + "," +
           std::to_string(top + y) + "," + std::to_string(widget.get_allocated_width()) + "x" +
           std::to_string(widget.get_allocated_height()) +
           (widget.get_sensitive() ? "" : " disabled") + "\n";
}

std::string AppKitGtk_MenuBarDump(Gtk::MenuBar &bar)
{
    return ItemLines(bar, "  menubar");
}

std::string AppKitGtk_OpenMenusDump(void)
{
    std::string out;
    for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
        auto *menu = dynamic_cast<Gtk::Menu *>(toplevel->get_child());
        if (menu == nullptr || !toplevel->get_visible() || !menu->get_mapped()) {
            continue;
        }
        auto *attached = dynamic_cast<Gtk::MenuItem *>(menu->get_attach_widget());
        out += "menu \"" + (attached != nullptr ? std::string(attached->get_label()) : std::string()) +
               "\"\n" + ItemLines(*menu, "  item");
    }
    return out;
}
