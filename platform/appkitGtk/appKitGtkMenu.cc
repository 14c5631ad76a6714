#include "appKitGtkMenu.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <vector>

#include "appKitBackend.h"
#include "appKitGtkInput.h"
#include "appKitGtkLoop.h"
#include "appKitMenu.h"

namespace {

// --- An item that opens a submenu --------------------------------------------------------

// GTK pops a submenu up from its item's own select handler, before any handler connected to
// the signal runs: the item's class brings the menu up to date with the model just before, so
// that it opens at the size of the model's items as they are now. Its object on the
// accessibility bus has the closed menu read again from the model once the bus lists it. An
// item with a state shows its mark beside the submenu's arrow: a check item of its own class.
struct SubmenuItem {
    GtkMenuItem parent;
};

struct SubmenuItemClass {
    GtkMenuItemClass parent;
};

struct MarkedSubmenuItem {
    GtkCheckMenuItem parent;
};

struct MarkedSubmenuItemClass {
    GtkCheckMenuItemClass parent;
};

struct SubmenuItemAccessible {
    GtkMenuItemAccessible parent;
};

struct SubmenuItemAccessibleClass {
    GtkMenuItemAccessibleClass parent;
};

struct MarkedSubmenuItemAccessible {
    GtkCheckMenuItemAccessible parent;
};

struct MarkedSubmenuItemAccessibleClass {
    GtkCheckMenuItemAccessibleClass parent;
};

GType submenu_item_get_type();
GType submenu_item_accessible_get_type();
GType marked_submenu_item_get_type();
GType marked_submenu_item_accessible_get_type();

G_DEFINE_TYPE(SubmenuItem, submenu_item, GTK_TYPE_MENU_ITEM)
G_DEFINE_TYPE(SubmenuItemAccessible, submenu_item_accessible, GTK_TYPE_MENU_ITEM_ACCESSIBLE)
G_DEFINE_TYPE(MarkedSubmenuItem, marked_submenu_item, GTK_TYPE_CHECK_MENU_ITEM)
G_DEFINE_TYPE(MarkedSubmenuItemAccessible, marked_submenu_item_accessible,
              GTK_TYPE_CHECK_MENU_ITEM_ACCESSIBLE)

// Whether the GTK object is an item of either class that opens a submenu.
bool IsSubmenuItem(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_TYPE(object, submenu_item_get_type()) ||
           G_TYPE_CHECK_INSTANCE_TYPE(object, marked_submenu_item_get_type());
}

const char kModelMenu[] = "appkit-menu";     // the NSMenu an item opens (held)
const char kModelItem[] = "appkit-item";     // the NSMenuItem a GTK item shows (held)
const char kModelOwner[] = "appkit-owner";   // the NSMenu that item lies in (held)
const char kScrolled[] = "appkit-scrolled";  // set on an item whose menu had to scroll

// The model's object held by a GTK object as its data of that name.
template <class T>
void Hold(GObject *object, const char *name, T *model)
{
    g_object_set_data_full(object, name, new NSHolder<T>(model),
                           [](gpointer held) { delete static_cast<NSHolder<T> *>(held); });
}

template <class T>
T *HeldBy(GObject *object, const char *name)
{
    auto *held = static_cast<NSHolder<T> *>(g_object_get_data(object, name));
    return held != nullptr ? held->get() : nullptr;
}

void Current(GtkMenuItem *item, bool opening);

void submenu_item_select(GtkMenuItem *item)
{
    Current(item, true);
    GTK_MENU_ITEM_CLASS(submenu_item_parent_class)->select(item);
}

void submenu_item_init(SubmenuItem *) {}

void submenu_item_class_init(SubmenuItemClass *klass)
{
    GTK_MENU_ITEM_CLASS(klass)->select = submenu_item_select;
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass),
                                         submenu_item_accessible_get_type());
}

void marked_submenu_item_select(GtkMenuItem *item)
{
    Current(item, true);
    GTK_MENU_ITEM_CLASS(marked_submenu_item_parent_class)->select(item);
}

// A check item's activation turns its mark over; one that opens a submenu keeps the model's
// mark, which is set before the submenu is attached.
void marked_submenu_item_activate(GtkMenuItem *item)
{
    if (gtk_menu_item_get_submenu(item) != nullptr) {
        return;
    }
    GTK_MENU_ITEM_CLASS(marked_submenu_item_parent_class)->activate(item);
}

void marked_submenu_item_init(MarkedSubmenuItem *) {}

void marked_submenu_item_class_init(MarkedSubmenuItemClass *klass)
{
    GTK_MENU_ITEM_CLASS(klass)->select = marked_submenu_item_select;
    GTK_MENU_ITEM_CLASS(klass)->activate = marked_submenu_item_activate;
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass),
                                         marked_submenu_item_accessible_get_type());
}

void RefreshSoon(GtkWidget *bar);

// The bar a menu item lies in, through the items its menus open from; NULL for none.
GtkWidget *BarOf(GtkWidget *item)
{
    while (item != nullptr) {
        GtkWidget *shell = gtk_widget_get_parent(item);
        if (GTK_IS_MENU_BAR(shell)) {
            return shell;
        }
        item = GTK_IS_MENU(shell) ? gtk_menu_get_attach_widget(GTK_MENU(shell)) : nullptr;
    }
    return nullptr;
}

const char kRead[] = "appkit-read";  // set on a bar whose menus the bus has read

// The bridge asks from within its own walks of what it has exported, which must not change
// meanwhile: the bar is read again from the model soon, and kept so from then on.
gint SubmenuItemChildCount(AtkObject *object, gpointer parentClass)
{
    GtkWidget *item = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    if (GtkWidget *bar = item != nullptr ? BarOf(item) : nullptr) {
        g_object_set_data(G_OBJECT(bar), kRead, GINT_TO_POINTER(1));
        RefreshSoon(bar);
    }
    return ATK_OBJECT_CLASS(parentClass)->get_n_children(object);
}

void submenu_item_accessible_init(SubmenuItemAccessible *) {}

void submenu_item_accessible_class_init(SubmenuItemAccessibleClass *klass)
{
    ATK_OBJECT_CLASS(klass)->get_n_children = [](AtkObject *object) {
        return SubmenuItemChildCount(object, submenu_item_accessible_parent_class);
    };
}

void marked_submenu_item_accessible_init(MarkedSubmenuItemAccessible *) {}

void marked_submenu_item_accessible_class_init(MarkedSubmenuItemAccessibleClass *klass)
{
    ATK_OBJECT_CLASS(klass)->get_n_children = [](AtkObject *object) {
        return SubmenuItemChildCount(object, marked_submenu_item_accessible_parent_class);
    };
}

// --- The model's items as GTK items ------------------------------------------------------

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

// The kind of GTK item that shows the model's item.
enum class Kind { separator, submenu, markedSubmenu, check, plain };

Kind KindOf(const NSMenuItem *item)
{
    if (item->isSeparatorItem()) {
        return Kind::separator;
    }
    const bool marked = item->state() != NSControlStateValueOff;
    if (item->submenu() != nullptr) {
        return marked ? Kind::markedSubmenu : Kind::submenu;
    }
    return marked ? Kind::check : Kind::plain;
}

Kind KindOf(Gtk::Widget *shown)
{
    if (dynamic_cast<Gtk::SeparatorMenuItem *>(shown) != nullptr) {
        return Kind::separator;
    }
    if (G_TYPE_CHECK_INSTANCE_TYPE(shown->gobj(), submenu_item_get_type())) {
        return Kind::submenu;
    }
    if (G_TYPE_CHECK_INSTANCE_TYPE(shown->gobj(), marked_submenu_item_get_type())) {
        return Kind::markedSubmenu;
    }
    return dynamic_cast<Gtk::CheckMenuItem *>(shown) != nullptr ? Kind::check : Kind::plain;
}

// Whether a check item shows the item's state: a change of its mark activates a GTK item,
// so a shown item keeps its mark.
bool MarkShows(Gtk::Widget *shown, const NSMenuItem *item)
{
    auto *check = dynamic_cast<Gtk::CheckMenuItem *>(shown);
    return check == nullptr ||
           (check->get_active() == (item->state() == NSControlStateValueOn) &&
            check->get_inconsistent() == (item->state() == NSControlStateValueMixed));
}

// The GTK item shows the model's item of owner: its title, enabled state and key equivalent;
// choosing it performs that item. The model's titles keep no mnemonics: an underscore is
// shown as it is.
void Apply(Gtk::MenuItem &shown, NSMenu *owner, NSMenuItem *item)
{
    if (item->isSeparatorItem()) {
        return;
    }
    Hold(G_OBJECT(shown.gobj()), kModelOwner, owner);
    Hold(G_OBJECT(shown.gobj()), kModelItem, item);
    if (shown.get_label() != item->title()) {
        shown.set_label(item->title());
    }
    shown.set_sensitive(item->submenu() != nullptr || item->isEnabled());
    guint key;
    Gdk::ModifierType modifiers;
    AcceleratorOf(item, &key, &modifiers);
    if (auto *label = dynamic_cast<Gtk::AccelLabel *>(shown.get_child())) {
        guint shownKey = 0;
        Gdk::ModifierType shownModifiers;
        label->get_accel(shownKey, shownModifiers);
        if (shownKey != key || shownModifiers != modifiers) {
            label->set_accel(key, modifiers);
        }
    }
}

// The model's item a GTK item shows, performed.
void Perform(GtkMenuItem *shown)
{
    const NSHolder<NSMenu> owner(HeldBy<NSMenu>(G_OBJECT(shown), kModelOwner));
    const NSHolder<NSMenuItem> chosen(HeldBy<NSMenuItem>(G_OBJECT(shown), kModelItem));
    if (owner != nullptr && chosen != nullptr) {
        AppKitGtk_AfterHandlers([owner, chosen] { owner->performActionForItem(chosen.get()); });
    }
}

void Attach(GtkMenuItem *shown, NSMenu *menu);

// A new GTK item (managed) for the model's item of menu.
Gtk::MenuItem *ItemFor(NSMenu *menu, NSMenuItem *item)
{
    const auto mark = [item](Gtk::CheckMenuItem *check) {
        check->set_active(item->state() == NSControlStateValueOn);
        check->set_inconsistent(item->state() == NSControlStateValueMixed);
    };
    Gtk::MenuItem *shown;
    switch (const Kind kind = KindOf(item)) {
        case Kind::separator:
            return Gtk::make_managed<Gtk::SeparatorMenuItem>();
        case Kind::submenu:
        case Kind::markedSubmenu:
            shown = Glib::wrap(GTK_MENU_ITEM(g_object_new(
                kind == Kind::submenu ? submenu_item_get_type() : marked_submenu_item_get_type(),
                "label", item->title().c_str(), "use-underline", FALSE, nullptr)));
            if (kind == Kind::markedSubmenu) {
                mark(dynamic_cast<Gtk::CheckMenuItem *>(shown));
            }
            Attach(shown->gobj(), item->submenu());
            break;
        case Kind::check: {
            auto *check = Gtk::make_managed<Gtk::CheckMenuItem>(item->title(), false);
            mark(check);
            shown = check;
            break;
        }
        default:
            shown = Gtk::make_managed<Gtk::MenuItem>(item->title(), false);
            break;
    }
    if (item->submenu() == nullptr) {
        shown->signal_activate().connect(sigc::bind(&Perform, shown->gobj()));
    }
    Apply(*shown, menu, item);
    return shown;
}

// Told each time a menu of a bar is laid out on the display.
std::function<void()> &MenuShown()
{
    static auto *told = new std::function<void()>;
    return *told;
}

// A new GTK menu of the model's menu's items as they are now, as the item's submenu.
void Attach(GtkMenuItem *shown, NSMenu *menu)
{
    Hold(G_OBJECT(shown), kModelMenu, menu);
    g_object_set_data(G_OBJECT(shown), kScrolled, nullptr);
    auto *submenu = Gtk::make_managed<Gtk::Menu>();
    for (NSMenuItem *item : menu->itemArray()) {
        submenu->append(*ItemFor(menu, item));
    }
    auto tell = [] {
        if (MenuShown()) {
            Glib::signal_idle().connect_once(MenuShown());
        }
    };
    // GTK keeps a menu's scroll for its next opening: one that had to scroll opens afresh.
    submenu->signal_size_allocate().connect([tell, submenu](Gtk::Allocation &allocation) {
        int minimum = 0, natural = 0;
        submenu->get_preferred_height(minimum, natural);
        if (allocation.get_height() < natural && submenu->get_attach_widget() != nullptr) {
            g_object_set_data(G_OBJECT(submenu->get_attach_widget()->gobj()), kScrolled,
                              GINT_TO_POINTER(1));
        }
        tell();
    });
    submenu->signal_map().connect(tell);
    submenu->signal_unmap().connect(tell);
    submenu->show_all();
    // The menu it replaces goes with its last reference, the item's.
    gtk_menu_item_set_submenu(shown, GTK_WIDGET(submenu->gobj()));
}

// Whether the GTK menu can show the model's items, one GTK item of its kind for each.
bool ShowsItemsOf(Gtk::Menu &shown, NSMenu *menu)
{
    const std::vector<Gtk::Widget *> children = shown.get_children();
    const auto &items = menu->itemArray();
    if (children.size() != items.size()) {
        return false;
    }
    for (size_t i = 0; i < items.size(); i++) {
        if (KindOf(children[i]) != KindOf(items[i]) || !MarkShows(children[i], items[i])) {
            return false;
        }
    }
    return true;
}

// The closed submenu of an item shows its validated model menu: made afresh when its items are
// of other kinds than those shown, or when it opens after it had to scroll; else the items
// shown, and those of their closed submenus, show the model's. GTK items the bus knows are
// kept where they can be: its bridge does not bear a churn of them.
void Show(GtkMenuItem *item, NSMenu *menu, bool opening)
{
    GtkWidget *submenu = gtk_menu_item_get_submenu(item);
    if (submenu != nullptr && gtk_widget_get_mapped(submenu)) {
        return;
    }
    auto *shown = submenu != nullptr ? Glib::wrap(GTK_MENU(submenu)) : nullptr;
    if ((opening && g_object_get_data(G_OBJECT(item), kScrolled) != nullptr) ||
        shown == nullptr || !ShowsItemsOf(*shown, menu)) {
        Attach(item, menu);
        return;
    }
    Hold(G_OBJECT(item), kModelMenu, menu);
    const std::vector<Gtk::Widget *> children = shown->get_children();
    for (size_t i = 0; i < children.size(); i++) {
        NSMenuItem *model = menu->itemArray()[i];
        Apply(*static_cast<Gtk::MenuItem *>(children[i]), menu, model);
        if (IsSubmenuItem(children[i]->gobj())) {
            Show(GTK_MENU_ITEM(children[i]->gobj()), model->submenu(), false);
        }
    }
}

// The item's submenu as the model's menu is now, validated and updated by its delegate.
void Current(GtkMenuItem *item, bool opening)
{
    const NSHolder<NSMenu> menu(HeldBy<NSMenu>(G_OBJECT(item), kModelMenu));
    GtkWidget *submenu = gtk_menu_item_get_submenu(item);
    if (menu == nullptr || (submenu != nullptr && gtk_widget_get_mapped(submenu))) {
        return;
    }
    menu->update();
    Show(item, menu.get(), opening);
}

// How long a bar waits before its menus are read again, so that a window drawn often costs
// a validation of its menus a few times a second at most.
const guint kRefreshMilliseconds = 200;

// The bars whose closed menus are read again soon, held.
std::vector<GtkWidget *> &Stale()
{
    static auto *stale = new std::vector<GtkWidget *>;
    return *stale;
}

gboolean RefreshStale(gpointer)
{
    std::vector<GtkWidget *> bars;
    bars.swap(Stale());
    for (GtkWidget *bar : bars) {
        // The application's teardown may run the loop while it takes down what the
        // validation asks.
        if (AppKit_Terminating()) {
            g_object_unref(bar);
            continue;
        }
        GList *children = gtk_container_get_children(GTK_CONTAINER(bar));
        for (GList *child = children; child != nullptr; child = child->next) {
            if (IsSubmenuItem(child->data)) {
                Current(GTK_MENU_ITEM(child->data), false);
            }
        }
        g_list_free(children);
        g_object_unref(bar);
    }
    return G_SOURCE_REMOVE;
}

void RefreshSoon(GtkWidget *bar)
{
    if (std::find(Stale().begin(), Stale().end(), bar) != Stale().end()) {
        return;
    }
    if (Stale().empty()) {
        g_timeout_add(kRefreshMilliseconds, RefreshStale, nullptr);
    }
    Stale().push_back(GTK_WIDGET(g_object_ref(bar)));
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
        bar->append(*ItemFor(menu, item));
    }
    // The window does not paint its own background under the model's content.
    bar->get_style_context()->add_class("background");
    bar->show_all();
    return bar;
}

void AppKitGtk_MenuBarMayChange(Gtk::MenuBar &bar)
{
    if (g_object_get_data(G_OBJECT(bar.gobj()), kRead) != nullptr) {
        RefreshSoon(GTK_WIDGET(bar.gobj()));
    }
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
