#include "appKitGtkToolbar.h"

#include <vector>

#include "appKitGtkLoop.h"
#include "appKitGtkMenu.h"
#include "appKitToolbar.h"

namespace {

// A toolbar that asks for no more width than its least: the model's frame decides the
// window's width, and the items that do not fit go to the overflow menu.
class Toolbar : public Gtk::Toolbar {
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
    // The model may replace this toolbar from the action: it is told once GTK's handlers
    // returned.
    button->signal_clicked().connect([window, index] {
        AppKitGtk_AfterHandlers([window, index] { AppKit_ToolbarItemChosen(window, index); });
    });
    return button;
}

}  // namespace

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
    auto *toolbar = Gtk::make_managed<Toolbar>();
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
