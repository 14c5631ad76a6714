#include "appKitGtkToolbar.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "appKitGtkLoop.h"
#include "appKitGtkMenu.h"
#include "appKitToolbar.h"

namespace {

// A toolbar that asks for no more width than its least: the model's frame decides the
// window's width, and the items that do not fit go to the overflow menu.
class Toolbar : public Gtk::Toolbar {
public:
    explicit Toolbar(int window) : window(window) {}
    const int window;  // the model's

protected:
    void get_preferred_width_vfunc(int &minimum, int &natural) const override
    {
        Gtk::Toolbar::get_preferred_width_vfunc(minimum, natural);
        natural = minimum;
    }
};

// The model's pixels (0xAARRGGBB, not premultiplied) as a pixbuf of side x side pixels.
Glib::RefPtr<Gdk::Pixbuf> PixbufOf(const AppKitToolbarItem &item, int side)
{
    if (item.image == nullptr || item.imageWidth == 0 || item.imageHeight == 0 ||
        item.imageWidth > 8192 || item.imageHeight > 8192) {
        return {};
    }
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, int(item.imageWidth),
                                      int(item.imageHeight));
    const int stride = pixbuf->get_rowstride();
    guint8 *rows = pixbuf->get_pixels();
    for (uint32 y = 0; y < item.imageHeight; y++) {
        for (uint32 x = 0; x < item.imageWidth; x++) {
            const uint32 p = item.image[size_t(y) * item.imageWidth + x];
            guint8 *out = rows + size_t(y) * stride + x * 4;
            out[0] = guint8(p >> 16);
            out[1] = guint8(p >> 8);
            out[2] = guint8(p);
            out[3] = guint8(p >> 24);
        }
    }
    return pixbuf->scale_simple(side, side, Gdk::INTERP_BILINEAR);
}

Gtk::ToolItem *ToolItemFor(int window, size_t index, const AppKitToolbarItem &item, int side,
                           bool iconsOnly)
{
    switch (item.kind) {
        case AppKitToolbarItemSeparator:
            return Gtk::make_managed<Gtk::SeparatorToolItem>();
        case AppKitToolbarItemSpace:
        case AppKitToolbarItemFlexibleSpace: {
            auto *space = Gtk::make_managed<Gtk::SeparatorToolItem>();
            space->set_draw(false);
            space->set_expand(item.kind == AppKitToolbarItemFlexibleSpace);
            if (item.kind == AppKitToolbarItemSpace) {
                space->set_size_request(side, -1);
            }
            return space;
        }
        default:
            break;
    }
    Gtk::ToolButton *button;
    if (item.selected) {
        auto *toggle = Gtk::make_managed<Gtk::ToggleToolButton>();
        toggle->set_active(true);
        button = toggle;
    } else {
        button = Gtk::make_managed<Gtk::ToolButton>();
    }
    button->set_label(item.label != nullptr ? item.label : "");
    if (Glib::RefPtr<Gdk::Pixbuf> pixbuf = PixbufOf(item, side)) {
        button->set_icon_widget(*Gtk::make_managed<Gtk::Image>(pixbuf));
    } else if (iconsOnly) {
        // An item without an image shows its label where icons only are shown.
        button->set_icon_widget(*Gtk::make_managed<Gtk::Label>(button->get_label()));
    }
    if (item.toolTip != nullptr && item.toolTip[0] != '\0') {
        button->set_tooltip_text(item.toolTip);
    }
    button->set_sensitive(item.enabled);
    // Its button takes the keyboard from the window's key loop alone, not GTK's focus chain.
    button->get_child()->set_can_focus(false);
    // The model may replace this toolbar from the action: it is told once GTK's handlers
    // returned.
    button->signal_clicked().connect([window, index] {
        AppKitGtk_AfterHandlers([window, index] { AppKit_ToolbarItemChosen(window, index); });
    });
    return button;
}

// The buttons of the items that can take the keyboard now (shown, not in the overflow menu,
// enabled), by the items' indexes.
std::vector<std::pair<long, Gtk::Widget *>> KeyButtons(Gtk::Toolbar &toolbar)
{
    std::vector<std::pair<long, Gtk::Widget *>> buttons;
    for (int i = 0; i < toolbar.get_n_items(); i++) {
        auto *item = dynamic_cast<Gtk::ToolButton *>(toolbar.get_nth_item(i));
        if (item != nullptr && item->get_visible() && item->get_child_visible() &&
            item->is_sensitive() && item->get_child() != nullptr) {
            buttons.emplace_back(i, item->get_child());
        }
    }
    return buttons;
}

Gtk::Window *WindowOf(Gtk::Toolbar &toolbar)
{
    return dynamic_cast<Gtk::Window *>(toolbar.get_toplevel());
}

// The keyboard focus moves to the button, drawn as focused.
void Focus(Gtk::Toolbar &toolbar, Gtk::Widget &button)
{
    Gtk::Window *window = WindowOf(toolbar);
    if (window == nullptr) {
        return;
    }
    Gtk::Widget *had = window->get_focus();
    button.set_can_focus(true);
    button.grab_focus();
    window->set_focus_visible(true);
    if (had != nullptr && had != &button && had->is_ancestor(toolbar)) {
        had->set_can_focus(false);
    }
}

}  // namespace

long AppKitGtk_ToolbarKeyboardItem(Gtk::Toolbar &toolbar)
{
    Gtk::Window *window = WindowOf(toolbar);
    Gtk::Widget *focus = window != nullptr ? window->get_focus() : nullptr;
    for (int i = 0; focus != nullptr && i < toolbar.get_n_items(); i++) {
        if (focus == toolbar.get_nth_item(i)->get_child()) {
            return i;
        }
    }
    return -1;
}

bool AppKitGtk_ToolbarTakeKeyboard(Gtk::Toolbar &toolbar, long index, bool back)
{
    const auto buttons = KeyButtons(toolbar);
    if (buttons.empty()) {
        return false;
    }
    Gtk::Widget *to = back ? buttons.back().second : buttons.front().second;
    if (index >= 0) {
        const auto after = std::find_if(buttons.begin(), buttons.end(), [index](const auto &b) {
            return b.first >= index;
        });
        to = after != buttons.end() ? after->second : buttons.back().second;
    }
    Focus(toolbar, *to);
    return true;
}

void AppKitGtk_ToolbarDropKeyboard(Gtk::Toolbar &toolbar)
{
    const long index = AppKitGtk_ToolbarKeyboardItem(toolbar);
    if (index < 0) {
        return;
    }
    if (Gtk::Window *window = WindowOf(toolbar)) {
        window->unset_focus();
    }
    toolbar.get_nth_item(int(index))->get_child()->set_can_focus(false);
}

bool AppKitGtk_ToolbarKey(Gtk::Toolbar &toolbar, GdkEventKey *event)
{
    const long at = AppKitGtk_ToolbarKeyboardItem(toolbar);
    const guint chords = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
    if (at < 0 || event->type != GDK_KEY_PRESS || (event->state & chords) != 0) {
        return false;
    }
    switch (event->keyval) {
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            if (auto *button =
                    dynamic_cast<Gtk::Button *>(toolbar.get_nth_item(int(at))->get_child())) {
                button->clicked();
            }
            return true;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            break;
        default:
            return false;
    }
    const bool back = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK);
    const auto buttons = KeyButtons(toolbar);
    const auto here = std::find_if(buttons.begin(), buttons.end(),
                                   [at](const auto &button) { return button.first == at; });
    if (here != buttons.end() && (back ? here != buttons.begin() : here + 1 != buttons.end())) {
        Focus(toolbar, *(back ? here - 1 : here + 1)->second);
        return true;
    }
    // Past the last item (before the first): on to the window's views, or round the toolbar
    // where the window has none.
    auto *own = dynamic_cast<Toolbar *>(&toolbar);
    if (own == nullptr) {
        return true;
    }
    AppKitGtk_ToolbarDropKeyboard(toolbar);
    // A toolbar replaced meanwhile is hidden; it goes once GTK has returned.
    if (!AppKit_WindowKeyLoopReturned(own->window, back) && toolbar.get_visible()) {
        AppKitGtk_ToolbarTakeKeyboard(toolbar, -1, back);
    }
    return true;
}

int AppKitGtk_ToolbarIconSize(int sizeMode)
{
    return sizeMode == NSToolbarSizeModeSmall ? 24 : 32;
}

Gtk::Toolbar *AppKitGtk_MakeToolbar(int window, const AppKitToolbarItem *items, size_t count,
                                    int displayMode, int sizeMode)
{
    if (count == 0) {
        return nullptr;
    }
    auto *toolbar = Gtk::make_managed<Toolbar>(window);
    // Tight items, as the model's toolbars lay theirs out: all of a window's fit its width
    // where the theme's padding would push the last past it.
    static const bool styled = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data(".model-toolbar { padding: 2px; }"
                            " .model-toolbar button { padding: 2px 3px; }");
        Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return true;
    }();
    (void)styled;
    toolbar->get_style_context()->add_class("model-toolbar");
    switch (displayMode) {
        case NSToolbarDisplayModeIconOnly:
            toolbar->set_toolbar_style(Gtk::TOOLBAR_ICONS);
            break;
        case NSToolbarDisplayModeLabelOnly:
            toolbar->set_toolbar_style(Gtk::TOOLBAR_TEXT);
            break;
        default:
            toolbar->set_toolbar_style(Gtk::TOOLBAR_BOTH);
            break;
    }
    const int side = AppKitGtk_ToolbarIconSize(sizeMode);
    for (size_t i = 0; i < count; i++) {
        toolbar->append(
            *ToolItemFor(window, i, items[i], side, displayMode == NSToolbarDisplayModeIconOnly));
    }
    toolbar->show_all();
    return toolbar;
}

std::string AppKitGtk_ToolbarDump(Gtk::Toolbar &toolbar)
{
    std::string out;
    for (Gtk::Widget *child : toolbar.get_children()) {
        if (auto *button = dynamic_cast<Gtk::ToolButton *>(child)) {
            out += AppKitGtk_WidgetDumpLine(*button, "  toolbar", button->get_label());
        }
    }
    return out;
}
