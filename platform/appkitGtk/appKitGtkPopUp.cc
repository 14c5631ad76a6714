#include "appKitGtkPopUp.h"

#include <memory>
#include <vector>

#include "appKitGtk.h"
#include "appKitGtkLoop.h"
#include "appKitGtkMenu.h"
#include "appKitResponder.h"
#include "quartzEventSource.h"

namespace {

struct OpenMenu {
    std::unique_ptr<Gtk::Menu> menu;
    int window = 0;
    long chosen = -1;
    std::vector<Gtk::MenuItem *> items;  // owned by the menu; NULL for a separator
};

// Touched on the main thread only.
std::unique_ptr<OpenMenu> &Open()
{
    static auto *open = new std::unique_ptr<OpenMenu>;
    return *open;
}

// The menu closed (chosen or not): once GTK has returned from the item's activation, which
// follows the close, the model learns the choice; the menu goes after its handlers.
void Closed(OpenMenu *closed)
{
    AppKitGtk_AfterHandlers([closed] {
        if (Open().get() != closed) {
            return;
        }
        std::shared_ptr<OpenMenu> gone(std::move(Open()));
        gone->menu->popdown();
        AppKit_PopUpMenuEnded(gone->window, gone->chosen);
        Glib::signal_idle().connect_once([gone] {});
    });
}

// Opened by no event of GTK's (the accessibility bus's action, a model's own click), the
// menu opens as from the keyboard: a key press on the keyboard of the area's seat.
GdkEvent *KeyboardTrigger(Gtk::Widget &area)
{
    GdkEvent *trigger = gdk_event_new(GDK_KEY_PRESS);
    trigger->key.window = GDK_WINDOW(g_object_ref(area.get_window()->gobj()));
    trigger->key.send_event = TRUE;
    trigger->key.time = gtk_get_current_event_time();
    GdkSeat *seat = gdk_display_get_default_seat(area.get_display()->gobj());
    gdk_event_set_device(trigger, gdk_seat_get_keyboard(seat));
    return trigger;
}

// The release of the press that opened the menu is the menu's: the model's button comes up
// with it.
bool Released(GdkEventButton *event)
{
    static const struct {
        guint button;
        unsigned pressed;  // NSEvent::pressedMouseButtons's bit
    } kButtons[] = {{1, 1u << 0}, {3, 1u << 1}, {2, 1u << 2}};
    for (const auto &b : kButtons) {
        if (b.button == event->button) {
            NSEvent::setPressedMouseButtons(NSEvent::pressedMouseButtons() & ~b.pressed);
            QuartzEventSource_SetButtonsState(NSEvent::pressedMouseButtons());
        }
    }
    return false;
}

}  // namespace

void AppKitGtk_PopUpMenu(int window, Gtk::Widget &area, const Gdk::Rectangle &rect,
                         const AppKitMenuChoice *items, size_t count, long selected,
                         CGFloat pointSize)
{
    if (Open() != nullptr) {
        Open()->menu->popdown();
    }
    auto open = std::make_unique<OpenMenu>();
    open->window = window;
    open->menu = std::make_unique<Gtk::Menu>();
    OpenMenu *o = open.get();
    Pango::FontDescription font(AppKitGtk_FontName(pointSize, false));
    for (size_t i = 0; i < count; i++) {
        if (items[i].separator) {
            auto *separator = Gtk::make_managed<Gtk::SeparatorMenuItem>();
            open->menu->append(*separator);
            open->items.push_back(nullptr);
            continue;
        }
        auto *item = Gtk::make_managed<Gtk::MenuItem>(items[i].title != nullptr ? items[i].title : "");
        item->set_use_underline(false);
        item->set_sensitive(items[i].enabled);
        if (Gtk::Widget *label = item->get_child()) {
            label->override_font(font);
        }
        // Chosen from the bus too, where the menu may not close of itself: it goes.
        item->signal_activate().connect([o, i] {
            o->chosen = long(i);
            Closed(o);
        });
        open->menu->append(*item);
        open->items.push_back(item);
    }
    open->menu->show_all();
    // At least as wide as the button.
    open->menu->set_size_request(rect.get_width(), -1);
    open->menu->signal_deactivate().connect([o] { Closed(o); });
    open->menu->signal_button_release_event().connect(&Released, false);
    open->menu->attach_to_widget(area);
    Open() = std::move(open);
    // The event that opened it lets the menu take the pointer: a press keeps the menu while
    // the button is held, so the release chooses the item it is on.
    GdkEvent *trigger = gtk_get_current_event();
    if (trigger == nullptr) {
        trigger = KeyboardTrigger(area);
    }
    gtk_menu_popup_at_rect(o->menu->gobj(), area.get_window()->gobj(), rect.gobj(),
                           GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger != nullptr) {
        gdk_event_free(trigger);
    }
    if (selected >= 0 && size_t(selected) < o->items.size() && o->items[size_t(selected)]) {
        o->menu->select_item(*o->items[size_t(selected)]);
    }
}

std::string AppKitGtk_PopUpMenuDump(void)
{
    OpenMenu *o = Open().get();
    if (o == nullptr || !o->menu->get_visible()) {
        return std::string();
    }
    std::string out = "popup " + std::to_string(o->window) + "\n";
    for (Gtk::MenuItem *item : o->items) {
        if (item != nullptr) {
            out += AppKitGtk_WidgetDumpLine(*item, "  item", item->get_label());
        }
    }
    return out;
}
