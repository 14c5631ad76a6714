#include "appKitGtk.h"

#include <gtkmm.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitGtkAccessible.h"
#include "appKitGtkClipboard.h"
#include "appKitGtkInput.h"
#include "appKitGtkLoop.h"
#include "appKitGtkMenu.h"
#include "appKitGtkPopUp.h"
#include "appKitGtkStatus.h"
#include "appKitGtkToolbar.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "appKitPopUpButton.h"
#include "appKitScreen.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "carbonDockTile.h"
#include "cfRunLoop.h"
#include "foundationFileManager.h"
#include "log.h"

namespace {

// A request of ours the window manager has not answered within this long no longer holds
// back the frames it reports.
const double kRequestSeconds = 0.5;
// Larger windows are drawn into no pixels.
const uint64 kMaxSurfacePixels = uint64(8192) * 8192;

// A model window shown as a GTK window whose only child draws the model's content.
struct Shown {
    int number = 0;  // the model's window
    std::unique_ptr<Gtk::Window> window;
    Gtk::Box *box = nullptr;           // owned by the window: the menu bar over the area
    Gtk::DrawingArea *area = nullptr;  // owned by the window
    Gtk::MenuBar *bar = nullptr;       // owned by the window; NULL when it shows none
    Gtk::Toolbar *toolbar = nullptr;   // owned by the window, under the bar; NULL for none
    NSMenu *barMenu = nullptr;         // the main menu the bar shows (held by the bar)
    NSRect frame;                      // the model's frame as last told or reported
    bool requested = false;            // a move or resize of ours not yet confirmed
    CFAbsoluteTime requestedAt = 0;
    NSRect dirty;  // window coordinates still to draw
    uint32 width = 0, height = 0;
    std::vector<uint32> pixels;
};

// Touched on the main thread only, as the model's windows are.
std::map<int, std::unique_ptr<Shown>> &Windows()
{
    static auto *windows = new std::map<int, std::unique_ptr<Shown>>;
    return *windows;
}

Shown *Find(int window)
{
    auto it = Windows().find(window);
    return it == Windows().end() ? nullptr : it->second.get();
}

bool updatesEnabled = true;

// The alerts shown in windows of their own, by the model window that presents them (which
// stays hidden meanwhile).
std::map<int, std::shared_ptr<Gtk::Window>> &Alerts()
{
    static auto *alerts = new std::map<int, std::shared_ptr<Gtk::Window>>;
    return *alerts;
}

// --- Coordinates -------------------------------------------------------------------------

// The first monitor holds the menu bar and the model's origin at its bottom left.
GdkMonitor *FirstMonitor(GdkDisplay *display)
{
    GdkMonitor *first = gdk_display_get_primary_monitor(display);
    return first != nullptr ? first : gdk_display_get_monitor(display, 0);
}

GdkRectangle FirstMonitorGeometry()
{
    GdkRectangle geometry = {0, 0, 0, 0};
    GdkDisplay *display = gdk_display_get_default();
    if (GdkMonitor *first = display != nullptr ? FirstMonitor(display) : nullptr) {
        gdk_monitor_get_geometry(first, &geometry);
    }
    return geometry;
}

// A rectangle of the model's global space (y up from the first screen's bottom) in X root
// coordinates (y down from the root's top), and back.
GdkRectangle ToRoot(NSRect r)
{
    const GdkRectangle first = FirstMonitorGeometry();
    return GdkRectangle{int(std::lround(first.x + r.origin.x)),
                        int(std::lround(first.y + first.height - (r.origin.y + r.size.height))),
                        int(std::lround(r.size.width)), int(std::lround(r.size.height))};
}

NSRect FromRoot(int x, int y, int width, int height)
{
    const GdkRectangle first = FirstMonitorGeometry();
    return NSMakeRect(x - first.x, first.y + first.height - (y + height), width, height);
}

int Extent(CGFloat extent)
{
    return extent >= 1 && extent < 32768 ? int(std::lround(extent)) : 1;
}

// --- Widget dump -------------------------------------------------------------------------

CGFloat TextWidth(const char *text, CGFloat pointSize, bool bold);
PangoLayout *NewLayout(const std::string &text, CGFloat pointSize, bool bold);

// Whether the control's text does not all show within where its cell draws it: wider than a
// line that clips, or, wrapped, taller than the rectangle. Truncated text shows its "…".
bool TextCut(const NSControl *control)
{
    const NSCell *cell = control->cell();
    std::string text = control->stringValue();
    NSRect rect = cell->drawingRectForBounds(control->bounds());
    if (const auto *popUp = dynamic_cast<const NSPopUpButton *>(control)) {
        text = popUp->titleOfSelectedItem();
        rect.size.width -= std::min<CGFloat>(16, rect.size.width / 4) + 4;
    } else if (const auto *button = dynamic_cast<const NSButtonCell *>(cell)) {
        if (button->buttonType() == NSSwitchButton || button->buttonType() == NSRadioButton) {
            rect.size.width -= NSButtonCell::kMarkSide + 4;
        } else if (button->image() != nullptr && button->imagePosition() != NSNoImage) {
            return false;  // beside its image: laid out by the image's size
        }
    } else if (dynamic_cast<const NSTextField *>(control) == nullptr) {
        return false;
    }
    const int mode = cell->lineBreakMode();
    if (text.empty() || mode == NSLineBreakByTruncatingHead || mode == NSLineBreakByTruncatingTail ||
        mode == NSLineBreakByTruncatingMiddle) {
        return false;
    }
    const NSFont *font = cell->font();
    const bool wraps = mode == NSLineBreakByWordWrapping || mode == NSLineBreakByCharWrapping;
    const bool oneLine = !wraps || (text.find('\n') == std::string::npos &&
                                    NSTextMeasure(text, const_cast<NSFont *>(font),
                                                  rect.size.width)
                                            .height <= font->lineHeight());
    if (oneLine) {
        std::string widest;
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            if (TextWidth(line.c_str(), font->pointSize(), font->isBold()) > rect.size.width + 1) {
                return true;
            }
            start = end + 1;
        }
        return false;
    }
    PangoLayout *layout = NewLayout(text, font->pointSize(), font->isBold());
    pango_layout_set_width(layout, int(rect.size.width * PANGO_SCALE));
    pango_layout_set_wrap(layout,
                          mode == NSLineBreakByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return height > rect.size.height + 1;
}

std::string RootText(int x, int y, int width, int height)
{
    return " root=" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) +
           "x" + std::to_string(height);
}

// A view of a drawing area whose top left lies at (left, top) on the root and whose height
// is areaHeight: window coordinates have y up from the content's bottom.
void DumpView(const NSView *view, int depth, int left, int top, int areaHeight, std::string &out)
{
    const NSRect r = view->convertRectToBase(view->bounds());
    out += std::string(size_t(depth) * 2, ' ') + view->dumpLine() +
           RootText(left + int(std::lround(r.origin.x)),
                    top + int(std::lround(areaHeight - (r.origin.y + r.size.height))),
                    int(std::lround(r.size.width)), int(std::lround(r.size.height)));
    if (const auto *control = dynamic_cast<const NSControl *>(view)) {
        const NSFont *font = control->cell()->font();
        out += " font=\"" + AppKitGtk_FontName(font->pointSize(), font->isBold()) + "\"";
        if (!view->isHidden() && TextCut(control)) {
            out += " cut";
        }
    }
    out += "\n";
    for (const NSView *sub : view->subviews()) {
        DumpView(sub, depth + 1, left, top, areaHeight, out);
    }
}

void WriteWidgetDump()
{
    const char *path = getenv("OMBRIX_WIDGET_DUMP");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    const std::string dump = AppKitGtk_WidgetDump();
    const std::string temporary = std::string(path) + ".new";
    FILE *f = fopen(temporary.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    const bool written = fwrite(dump.data(), 1, dump.size(), f) == dump.size();
    if (fclose(f) == 0 && written) {
        rename(temporary.c_str(), path);
    } else {
        remove(temporary.c_str());
    }
}

// --- Events from the X side --------------------------------------------------------------

// The height of what lies above the model's content: the menu bar and the toolbar.
int BarHeight(const Shown &s)
{
    int height = 0;
    for (Gtk::Widget *above : {static_cast<Gtk::Widget *>(s.bar),
                               static_cast<Gtk::Widget *>(s.toolbar)}) {
        if (above != nullptr) {
            int minimum = 0, natural = 0;
            above->get_preferred_height(minimum, natural);
            height += natural;
        }
    }
    return height;
}

bool Configured(int number, GdkEventConfigure *)
{
    Shown *s = Find(number);
    GdkWindow *gdk = s != nullptr ? s->window->get_window()->gobj() : nullptr;
    if (gdk == nullptr) {
        return false;
    }
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    // The model's frame is the content's, under the menu bar.
    const int bar = BarHeight(*s);
    const NSRect frame =
        FromRoot(x, y + bar, gdk_window_get_width(gdk), gdk_window_get_height(gdk) - bar);
    if (s->requested) {
        const bool answered = frame == s->frame;
        if (!answered && CFAbsoluteTimeGetCurrent() - s->requestedAt < kRequestSeconds) {
            return false;  // a step towards what we asked for
        }
        s->requested = false;
    }
    if (!(frame == s->frame)) {
        s->frame = frame;
        AppKit_WindowMoved(number, frame);
    }
    return false;
}

bool DeleteAsked(int number, GdkEventAny *)
{
    AppKit_WindowCloseRequested(number);
    return true;  // the model closes it, or not
}

// What the window shows may have changed: its elements on the bus, and the validation of its
// menu bar's items.
void ShownChanged(int number)
{
    AppKitGtk_AccessibleChanged(number);
    if (Shown *s = Find(number); s != nullptr && s->bar != nullptr) {
        AppKitGtk_MenuBarMayChange(*s->bar);
    }
}

// What a window shows where none of its views has drawn: an opaque light grey (ARGB).
constexpr uint32 kWindowBackground = 0xffededed;

// The part of the surface a draw pass draws again (window coordinates, y up) starts as the
// window's background: views that draw over what lies behind them leave nothing old.
void ClearToBackground(const AppKitSurface &surface, NSRect part)
{
    const auto edge = [](CGFloat v, uint32 limit) {
        return v > 0 ? (v < limit ? uint32(std::lround(v)) : limit) : 0u;
    };
    const uint32 left = edge(part.origin.x, surface.width);
    const uint32 right = edge(part.origin.x + part.size.width, surface.width);
    const uint32 top = surface.height - edge(part.origin.y + part.size.height, surface.height);
    const uint32 bottom = surface.height - edge(part.origin.y, surface.height);
    for (uint32 y = top; y < bottom; y++) {
        uint32 *row = surface.pixels + size_t(y) * surface.stride;
        std::fill(row + left, row + right, kWindowBackground);
    }
}

// The window's pixels, sized to its content and drawn where the model marked them, then
// painted where GTK asks.
bool Draw(int number, const Cairo::RefPtr<Cairo::Context> &cr)
{
    Shown *s = Find(number);
    if (s == nullptr) {
        return true;
    }
    uint32 width = uint32(std::max(0, s->area->get_allocated_width()));
    uint32 height = uint32(std::max(0, s->area->get_allocated_height()));
    if (uint64(width) * height > kMaxSurfacePixels) {
        width = height = 0;
    }
    if (width != s->width || height != s->height) {
        s->width = width;
        s->height = height;
        s->pixels.assign(size_t(width) * height, kWindowBackground);
        AppKit_WindowExposed(number);
        if ((s = Find(number)) == nullptr) {
            return true;
        }
        s->dirty = NSMakeRect(0, 0, width, height);
    }
    if (s->pixels.empty()) {
        return true;
    }
    if (updatesEnabled && !NSIsEmptyRect(s->dirty)) {
        const AppKitSurface surface{width, height, width, s->pixels.data()};
        // Whole pixels: what is cleared is all drawn again.
        const NSRect dirty = NSIntegralRect(s->dirty);
        s->dirty = NSRect();
        ClearToBackground(surface, dirty);
        AppKit_DrawWindow(number, dirty, &surface);
        if ((s = Find(number)) == nullptr) {
            return true;  // the drawing closed it
        }
        WriteWidgetDump();
        // What was drawn anew may name or show the elements otherwise.
        ShownChanged(number);
    }
    auto image = Cairo::ImageSurface::create(reinterpret_cast<unsigned char *>(s->pixels.data()),
                                             Cairo::FORMAT_ARGB32, int(s->width), int(s->height),
                                             int(s->width * 4));
    cr->set_source(image, 0, 0);
    cr->paint();
    // The X side's copy of the pixels goes with them, not with the display.
    cr->set_source_rgb(0, 0, 0);
    image->finish();
    return true;
}

// --- Windows -----------------------------------------------------------------------------

// Destroys the widget with what lies in it, each taken out of its container first, the deepest
// first: a toolbar destroyed with its items in it leaves GTK's accessible objects in the
// accessibility bridge's cache, which the bus's next reading logs CRITICAL lines about.
void TakeApart(GtkWidget *widget)
{
    g_object_ref(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList *child = children; child != nullptr; child = child->next) {
            TakeApart(GTK_WIDGET(child->data));
        }
        g_list_free(children);
    }
    if (GtkWidget *parent = gtk_widget_get_parent(widget); GTK_IS_CONTAINER(parent)) {
        gtk_container_remove(GTK_CONTAINER(parent), widget);
    }
    gtk_widget_destroy(widget);
    g_object_unref(widget);
}

// A titled window's frame moved, where it must, to show the window with its bars within the
// work area of the monitor it lies on, as a window manager keeps windows (no wider or taller
// than fits, its top left kept on the area then).
NSRect OnScreen(const Shown &s, NSRect frame)
{
    GdkDisplay *display = gdk_display_get_default();
    if (!s.window->get_decorated() || display == nullptr) {
        return frame;
    }
    const int bar = BarHeight(s);
    const GdkRectangle root = ToRoot(frame);
    GdkMonitor *monitor = gdk_display_get_monitor_at_point(display, root.x + root.width / 2,
                                                           root.y + root.height / 2);
    if (monitor == nullptr) {
        return frame;
    }
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    if (work.width <= 0 || work.height <= bar) {
        return frame;
    }
    const auto shift = [](int start, int extent, int areaStart, int areaExtent) {
        int by = 0;
        if (start + extent > areaStart + areaExtent) {
            by = areaStart + areaExtent - (start + extent);
        }
        if (start + by < areaStart) {
            by = areaStart - start;
        }
        return by;
    };
    const int dx = shift(root.x, root.width, work.x, work.width);
    const int dy = shift(root.y - bar, root.height + bar, work.y, work.height);
    // The model's y runs up.
    frame.origin.x += dx;
    frame.origin.y -= dy;
    return frame;
}

void Place(Shown &s)
{
    if (const NSRect kept = OnScreen(s, s.frame); !(kept == s.frame)) {
        s.frame = kept;
        AppKitGtk_AfterHandlers([number = s.number, kept] {
            if (Find(number) != nullptr) {
                AppKit_WindowMoved(number, kept);
            }
        });
    }
    const GdkRectangle root = ToRoot(s.frame);
    const int bar = BarHeight(s);
    s.requested = true;
    s.requestedAt = CFAbsoluteTimeGetCurrent();
    s.window->move(root.x, root.y - bar);
    const int width = Extent(s.frame.size.width), height = Extent(s.frame.size.height);
    if (!s.window->get_resizable()) {
        // A fixed window takes its content's size; its default size would stay its least.
        s.area->set_size_request(width, height);
        s.window->set_default_size(width, height + bar);
    }
    s.window->resize(width, height + bar);
}

// A window that can be the main one shows the application's main menu as its menu bar, as
// the desktop's applications do.
void ShowMenuBar(int number, Shown &s)
{
    NSWindow *window = NSApp != nullptr ? NSApp->windowWithWindowNumber(number) : nullptr;
    NSMenu *menu = window != nullptr && window->canBecomeMainWindow() ? NSApp->mainMenu() : nullptr;
    if (menu == s.barMenu) {
        return;
    }
    if (s.bar != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(s.bar->gobj()));
        s.bar = nullptr;
    }
    s.barMenu = menu;
    if ((s.bar = AppKitGtk_MakeMenuBar(menu)) != nullptr) {
        s.box->pack_start(*s.bar, Gtk::PACK_SHRINK);
        s.box->reorder_child(*s.bar, 0);
    }
}

void WindowSetToolbar(int window, const AppKitToolbarItem *items, size_t count, int displayMode,
                      int sizeMode)
{
    Shown *s = Find(window);
    if (s == nullptr) {
        return;
    }
    long keyboardItem = -1;
    if (s->toolbar != nullptr) {
        keyboardItem = AppKitGtk_ToolbarKeyboardItem(*s->toolbar);
        // Told from a click on one of its items, perhaps: it goes once GTK has returned.
        GtkWidget *gone = GTK_WIDGET(g_object_ref(s->toolbar->gobj()));
        gtk_widget_hide(gone);
        Glib::signal_idle().connect_once([gone] {
            TakeApart(gone);
            g_object_unref(gone);
        });
        s->toolbar = nullptr;
    }
    if ((s->toolbar = AppKitGtk_MakeToolbar(window, items, count, displayMode, sizeMode)) !=
        nullptr) {
        s->box->pack_start(*s->toolbar, Gtk::PACK_SHRINK);
        s->box->reorder_child(*s->toolbar, s->bar != nullptr ? 1 : 0);
        // The item that had the keyboard keeps it in the toolbar shown anew.
        if (keyboardItem >= 0) {
            AppKitGtk_ToolbarTakeKeyboard(*s->toolbar, keyboardItem, false);
        }
    }
    if (s->window->get_visible()) {
        Place(*s);
    }
}

// The toolbar's items are the window's key loop between its last view and its first.
bool WindowToolbarTakesKeyboard(int window, bool back)
{
    Shown *s = Find(window);
    return s != nullptr && s->toolbar != nullptr && s->window->get_visible() &&
           AppKitGtk_ToolbarTakeKeyboard(*s->toolbar, -1, back);
}

// The toolbar holds the keyboard while the model's window is its own first responder: a view
// that became it since (clicked, or chosen by the program) has the keyboard.
Gtk::Toolbar *ToolbarWithKeyboard(int window)
{
    Shown *s = Find(window);
    if (s == nullptr || s->toolbar == nullptr ||
        AppKitGtk_ToolbarKeyboardItem(*s->toolbar) < 0) {
        return nullptr;
    }
    NSWindow *w = NSApp != nullptr ? NSApp->windowWithWindowNumber(window) : nullptr;
    if (w == nullptr || w->firstResponder() != w) {
        AppKitGtk_ToolbarDropKeyboard(*s->toolbar);
        return nullptr;
    }
    return s->toolbar;
}

bool ToolbarKey(int window, GdkEventKey *event)
{
    Gtk::Toolbar *toolbar = ToolbarWithKeyboard(window);
    return toolbar != nullptr && AppKitGtk_ToolbarKey(*toolbar, event);
}

void AccessibilityChanged(int window)
{
    ToolbarWithKeyboard(window);
    ShownChanged(window);
}

// F10 without modifiers opens the window's menu bar, as in the desktop's applications: GTK's
// own handling of the key does, with the arrows walking the bar and its menus.
bool WindowTakesKey(int window, const char *characters, unsigned modifierFlags)
{
    Shown *s = Find(window);
    const unsigned modifiers = modifierFlags & (NSEventModifierFlagShift |
                                                NSEventModifierFlagControl |
                                                NSEventModifierFlagOption |
                                                NSEventModifierFlagCommand);
    if (s == nullptr || s->bar == nullptr || modifiers != 0 || characters == nullptr ||
        strcmp(characters, "\xef\x9c\x8d") != 0) {  // U+F70D, F10
        return false;
    }
    AppKitGtk_PassKeyOnToGtk();
    return true;
}

void StatusItemShow(int window, bool shown)
{
    Shown *s = Find(window);
    AppKitGtk_StatusItemShow(window, s != nullptr ? s->frame.size : NSMakeSize(22, 22), shown);
}

// --- Dock tile ---------------------------------------------------------------------------

// The Dock tile as every window's icon while something is drawn into it (a badge, a progress),
// the desktop's default icon while it is normal.
void ShowDockTile(Gtk::Window &window)
{
    if (DockTileIsNormal()) {
        gtk_window_set_icon(window.gobj(), nullptr);
        return;
    }
    const std::vector<uint32_t> pixels = DockTileShownPixels();
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, kDockTileSize, kDockTileSize);
    const int stride = pixbuf->get_rowstride();
    guint8 *rows = pixbuf->get_pixels();
    for (int y = 0; y < kDockTileSize; y++) {
        for (int x = 0; x < kDockTileSize; x++) {
            AppKitGtk_StraightRGBA(pixels[size_t(y) * kDockTileSize + x],
                                   rows + size_t(y) * stride + x * 4);
        }
    }
    window.set_icon(pixbuf);
}

void DockTileChanged()
{
    // From any thread: shown from the loop.
    g_idle_add(
        [](gpointer) -> gboolean {
            for (auto &[number, s] : Windows()) {
                ShowDockTile(*s->window);
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// The window holding the keyboard focus is the model's key window. A menu or modal alert of
// ours takes the keyboard while it is open: the focus it moves, away and back, leaves the key
// window as it was, as opening a menu does in the model.
void FocusChanged(int window, const Gtk::Window &gtkWindow)
{
    if (gtk_grab_get_current() == nullptr) {
        AppKit_WindowFocused(window, gtkWindow.property_is_active());
    }
}

void WindowCreate(int window, NSRect frame, unsigned styleMask)
{
    auto s = std::make_unique<Shown>();
    s->number = window;
    s->window = std::make_unique<Gtk::Window>();
    s->window->set_decorated(styleMask & NSWindowStyleMaskTitled);
    s->window->set_resizable(styleMask & NSWindowStyleMaskResizable);
    // The content, not the frame the window manager adds, lies at the position asked.
    s->window->set_gravity(Gdk::GRAVITY_STATIC);
    s->window->set_default_size(Extent(frame.size.width), Extent(frame.size.height));
    s->box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    s->area = AppKitGtk_MakeContentArea(window);
    s->box->pack_start(*s->area, Gtk::PACK_EXPAND_WIDGET);
    s->window->add(*s->box);
    s->box->show();
    s->window->set_app_paintable(true);
    s->area->show();
    s->frame = frame;
    s->dirty = NSMakeRect(0, 0, frame.size.width, frame.size.height);
    s->window->signal_configure_event().connect(sigc::bind<0>(&Configured, window), false);
    s->window->signal_delete_event().connect(sigc::bind<0>(&DeleteAsked, window), false);
    s->area->signal_draw().connect(sigc::bind<0>(&Draw, window), false);
    s->window->property_is_active().signal_changed().connect(
        [window, w = s->window.get()] { FocusChanged(window, *w); });
    // Ahead of the model's input: the keys of a toolbar item that has the keyboard.
    s->window->signal_key_press_event().connect(sigc::bind<0>(&ToolbarKey, window), false);
    AppKitGtk_WatchInput(window, *s->window, *s->area);
    ShowDockTile(*s->window);
    Place(*s);
    Windows()[window] = std::move(s);
}

// The model may end a window or alert from one of its own handlers (a click, a draw): it is
// hidden at once and goes once GTK has returned from them.
template <class T>
void DestroyAfterHandlers(std::shared_ptr<T> gone, Gtk::Window &window)
{
    window.hide();
    Glib::signal_idle().connect_once([gone] {});
}

void WindowDestroy(int window)
{
    AppKitGtk_StatusItemShow(window, NSSize(), false);
    auto it = Windows().find(window);
    if (it != Windows().end()) {
        std::shared_ptr<Shown> gone = std::move(it->second);
        Windows().erase(it);
        DestroyAfterHandlers(gone, *gone->window);
    }
}

void WindowOrder(int window, bool front)
{
    if (Shown *s = Find(window)) {
        if (front && Alerts().count(window) != 0) {
            return;
        }
        if (front) {
            ShowMenuBar(window, *s);
            s->window->show();
            Place(*s);
            // Only the key window takes the focus; another is raised.
            NSWindow *w = NSApp != nullptr ? NSApp->keyWindow() : nullptr;
            if (w != nullptr && w->windowNumber() == window) {
                s->window->present();
            } else if (s->window->get_window()) {
                s->window->get_window()->raise();
            }
        } else {
            s->window->hide();
        }
        WriteWidgetDump();
        ShownChanged(window);
    }
}

void WindowSetFrame(int window, NSRect frame)
{
    if (Shown *s = Find(window)) {
        if (!(frame == s->frame)) {
            s->frame = frame;
            Place(*s);
        }
    }
}

void WindowSetTitle(int window, const char *title)
{
    if (Shown *s = Find(window)) {
        s->window->set_title(title);
    }
}

void WindowSetLevel(int window, int level)
{
    if (Shown *s = Find(window)) {
        s->window->set_keep_above(level > NSNormalWindowLevel);
    }
}

void WindowSetMiniaturized(int window, bool miniaturized)
{
    if (Shown *s = Find(window)) {
        if (miniaturized) {
            s->window->iconify();
        } else {
            s->window->deiconify();
        }
    }
}

void WindowMakeKey(int window)
{
    if (Shown *s = Find(window)) {
        if (s->window->get_visible()) {
            s->window->present();
        }
    }
}

void WindowSetParent(int child, int parent)
{
    if (Shown *s = Find(child)) {
        Shown *p = Find(parent);
        if (p != nullptr) {
            s->window->set_transient_for(*p->window);
        } else {
            s->window->unset_transient_for();
        }
    }
}

void WindowClose(int window)
{
    WindowOrder(window, false);
}

// --- Display -----------------------------------------------------------------------------

void WindowInvalidate(int window, NSRect rect)
{
    Shown *s = Find(window);
    if (s == nullptr || NSIsEmptyRect(rect)) {
        return;
    }
    AppKitGtk_StatusItemChanged(window);
    s->dirty = NSUnionRect(s->dirty, rect);
    if (updatesEnabled) {
        // Window coordinates have y up from the content's bottom.
        const CGFloat height = s->area->get_allocated_height();
        const int left = int(std::floor(rect.origin.x));
        const int top = int(std::floor(height - (rect.origin.y + rect.size.height)));
        const int right = int(std::ceil(rect.origin.x + rect.size.width));
        const int bottom = int(std::ceil(height - rect.origin.y));
        s->area->queue_draw_area(left, top, right - left, bottom - top);
    }
}

void SetScreenUpdatesEnabled(bool enabled)
{
    updatesEnabled = enabled;
    if (enabled) {
        for (auto &[number, s] : Windows()) {
            if (!NSIsEmptyRect(s->dirty)) {
                s->area->queue_draw();
            }
        }
    }
}

// --- Presentations -----------------------------------------------------------------------

// The alert the window presents goes: answered from one of its own buttons, or replaced by
// another from one of them.
void EndAlert(int window)
{
    auto it = Alerts().find(window);
    if (it != Alerts().end()) {
        std::shared_ptr<Gtk::Window> gone = std::move(it->second);
        Alerts().erase(it);
        DestroyAfterHandlers(gone, *gone);
        WriteWidgetDump();
    }
}

// An alert as a window of its own above its parent: its texts, then its buttons in the
// model's order, each answering with its code.
void ShowAlert(const AppKitPresentation *p, Shown *parent)
{
    EndAlert(p->window);
    auto w = std::make_shared<Gtk::Window>();
    w->set_title(p->title != nullptr && p->title[0] != '\0' ? p->title : p->message);
    w->set_modal(true);
    w->set_resizable(false);
    if (parent != nullptr) {
        w->set_transient_for(*parent->window);
    }
    auto *box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    box->set_border_width(12);
    for (const char *text : {p->message, p->informative}) {
        if (text != nullptr && text[0] != '\0') {
            auto *label = Gtk::make_managed<Gtk::Label>(text);
            label->set_line_wrap(true);
            box->pack_start(*label, Gtk::PACK_SHRINK);
        }
    }
    auto *buttons = Gtk::make_managed<Gtk::ButtonBox>(Gtk::ORIENTATION_HORIZONTAL);
    buttons->set_layout(Gtk::BUTTONBOX_END);
    buttons->set_spacing(8);
    Gtk::Button *defaultButton = nullptr, *cancelButton = nullptr;
    for (size_t i = 0; i < p->buttonCount; i++) {
        auto *button = Gtk::make_managed<Gtk::Button>(p->buttons[i]);
        button->signal_clicked().connect([window = p->window, code = p->tags[i]] {
            AppKitGtk_AfterHandlers(
                [window, code] { AppKit_Answer(window, code, false, nullptr); });
        });
        buttons->pack_start(*button, Gtk::PACK_SHRINK);
        if (int(i) == p->defaultIndex) {
            defaultButton = button;
        }
        if (int(i) == p->cancelIndex) {
            cancelButton = button;
        }
    }
    box->pack_start(*buttons, Gtk::PACK_SHRINK);
    w->add(*box);
    // The model ends an alert only through its buttons.
    w->signal_delete_event().connect([](GdkEventAny *) { return true; }, false);
    if (defaultButton != nullptr) {
        defaultButton->set_can_default(true);
        w->set_default(*defaultButton);
    }
    // Escape presses the button that has it, as a click would.
    if (cancelButton != nullptr) {
        w->signal_key_press_event().connect(
            [cancelButton](GdkEventKey *key) {
                if (key->keyval != GDK_KEY_Escape) {
                    return false;
                }
                cancelButton->clicked();
                return true;
            },
            false);
    }
    // Laid out, the alert's buttons are in the dump.
    box->signal_size_allocate().connect(
        [](Gtk::Allocation &) { Glib::signal_idle().connect_once(&WriteWidgetDump); });
    w->show_all();
    w->present();
    Alerts()[p->window] = std::move(w);
}

// An open or save panel as GTK's file chooser above its parent, in the panel's folder with
// its proposed name: the file chosen answers OK with its path, Cancel or a close cancels. A
// name the model refuses leaves the chooser open.
void ShowFilePanel(const AppKitPresentation *p, Shown *parent)
{
    EndAlert(p->window);
    const std::string title = p->title != nullptr ? p->title : "";
    auto w = std::make_shared<Gtk::FileChooserDialog>(
        title, p->save ? Gtk::FILE_CHOOSER_ACTION_SAVE : Gtk::FILE_CHOOSER_ACTION_OPEN);
    w->set_modal(true);
    if (parent != nullptr) {
        w->set_transient_for(*parent->window);
    }
    w->add_button("Cancel", Gtk::RESPONSE_CANCEL);
    w->add_button(p->save ? "Save" : "Open", Gtk::RESPONSE_ACCEPT);
    w->set_default_response(Gtk::RESPONSE_ACCEPT);
    w->set_do_overwrite_confirmation(false);  // the model's panel decides
    w->set_default_size(640, 420);
    if (p->directory != nullptr && p->directory[0] != '\0') {
        w->set_current_folder(p->directory);
    }
    if (p->save && p->fileName != nullptr && p->fileName[0] != '\0') {
        w->set_current_name(p->fileName);
    }
    Gtk::FileChooserDialog *raw = w.get();
    w->signal_response().connect([window = p->window, raw](int response) {
        const bool chosen = response == Gtk::RESPONSE_ACCEPT;
        const std::string path = chosen ? std::string(raw->get_filename()) : std::string();
        AppKitGtk_AfterHandlers([window, chosen, path] {
            AppKit_Answer(window, chosen ? NSOKButton : NSCancelButton, false,
                          chosen ? path.c_str() : nullptr);
        });
    });
    w->show_all();
    w->present();
    Alerts()[p->window] = std::move(w);
}

// What the display shows waits for the user: an alert as a window of its own, a sheet or
// modal window of the model above its parent, an open or save panel as a file chooser. What
// it cannot show (a window it has not made) is answered as headless does.
void Present(const AppKitPresentation *p)
{
    Shown *parent = Find(p->parent);
    if (p->openPanel) {
        ShowFilePanel(p, parent);
        if (Find(p->window) != nullptr) {
            WindowOrder(p->window, false);
        }
        return;
    }
    if (p->message != nullptr && p->buttonCount > 0) {
        ShowAlert(p, parent);
        if (Find(p->window) != nullptr) {
            WindowOrder(p->window, false);
        }
        return;
    }
    Shown *s = Find(p->window);
    if (s == nullptr || p->openPanel) {
        AppKit_HeadlessBackend()->Present(p);
        return;
    }
    if (parent != nullptr) {
        s->window->set_transient_for(*parent->window);
    }
    s->window->set_modal(true);
    WindowOrder(p->window, true);
}

// Once the model is done with an ended presentation, the keyboard goes back to its key window:
// without a window manager the X server would give it to whichever window the pointer is over.
// A menu opened meanwhile keeps the keyboard (and stays above the windows).
void FocusKeyWindowSoon()
{
    Glib::signal_idle().connect_once([] {
        NSWindow *key = NSApp != nullptr ? NSApp->keyWindow() : nullptr;
        Shown *s = key != nullptr ? Find(key->windowNumber()) : nullptr;
        if (s != nullptr && s->window->get_visible() && gtk_grab_get_current() == nullptr) {
            s->window->present();
        }
    });
}

void PresentationEnded(int window, int code)
{
    AppKit_HeadlessBackend()->PresentationEnded(window, code);
    EndAlert(window);
    if (Shown *s = Find(window)) {
        s->window->set_modal(false);
    }
    FocusKeyWindowSoon();
}

// --- Screens -----------------------------------------------------------------------------

size_t Screens(NSScreenDescription *out, size_t max)
{
    GdkDisplay *display = gdk_display_get_default();
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    if (count <= 0) {
        if (max > 0) {
            out[0] = NSScreenDescription{NSRect{{0, 0}, {1280, 1024}}, 1};
        }
        return 1;
    }
    GdkMonitor *first = FirstMonitor(display);
    std::vector<GdkMonitor *> monitors{first};
    for (int i = 0; i < count; i++) {
        if (GdkMonitor *m = gdk_display_get_monitor(display, i); m != first) {
            monitors.push_back(m);
        }
    }
    for (size_t i = 0; i < monitors.size() && i < max; i++) {
        GdkRectangle g;
        gdk_monitor_get_geometry(monitors[i], &g);
        GdkRectangle work;
        gdk_monitor_get_workarea(monitors[i], &work);
        NSScreenDescription d{FromRoot(g.x, g.y, g.width, g.height), unsigned(i + 1)};
        d.dockBottom = std::max(0, (g.y + g.height) - (work.y + work.height));
        out[i] = d;
    }
    return monitors.size();
}

void MonitorsChanged(GdkDisplay *, GdkMonitor *, gpointer)
{
    AppKit_ScreensChanged();
}

// --- Text --------------------------------------------------------------------------------

// The runs' looks as Pango attributes over their bytes of a text of length bytes.
PangoAttrList *AttributesOf(const AppKitTextRun *runs, size_t count, size_t length)
{
    PangoAttrList *list = pango_attr_list_new();
    const auto channel = [](double c) {
        return guint16(std::lround(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, 1.0) * 65535));
    };
    for (size_t i = 0; runs != nullptr && i < count; i++) {
        const AppKitTextRun &run = runs[i];
        if (run.start >= run.end || run.end > length) {
            continue;
        }
        std::vector<PangoAttribute *> looks = {
            pango_attr_foreground_new(channel(run.red), channel(run.green), channel(run.blue)),
            pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(run.alpha))),
        };
        if (run.underline) {
            looks.push_back(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        }
        if (run.baselineOffset != 0 && std::fabs(run.baselineOffset) < 1000) {
            looks.push_back(pango_attr_rise_new(int(run.baselineOffset * PANGO_SCALE)));
        }
        for (PangoAttribute *look : looks) {
            look->start_index = guint(run.start);
            look->end_index = guint(run.end);
            pango_attr_list_insert(list, look);
        }
    }
    return list;
}

// The model's text in Pango, upright on the display whatever way the view's user space
// runs: laid out from the top left of the rectangle as the display shows it, wrapped at its
// width and clipped to it, or one line clipped only to its height, or by the line-break mode
// one line a paragraph clipped to it or ellipsized to its width; each run in its look.
void DrawText(cairo_t *cr, const char *text, const AppKitTextRun *runs, size_t runCount,
              CGFloat pointSize, bool bold, NSRect rect, bool centered, bool oneLine,
              int lineBreakMode)
{
    static const struct {
        int mode;
        PangoEllipsizeMode ellipsize;
    } kEllipsized[] = {
        {NSLineBreakByTruncatingHead, PANGO_ELLIPSIZE_START},
        {NSLineBreakByTruncatingTail, PANGO_ELLIPSIZE_END},
        {NSLineBreakByTruncatingMiddle, PANGO_ELLIPSIZE_MIDDLE},
    };
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    for (const auto &e : kEllipsized) {
        if (e.mode == lineBreakMode) {
            ellipsize = e.ellipsize;
        }
    }
    const bool wraps =
        lineBreakMode == NSLineBreakByWordWrapping || lineBreakMode == NSLineBreakByCharWrapping;
    if (text == nullptr || text[0] == '\0' || !(rect.size.width > 0) || !(rect.size.height > 0) ||
        !(pointSize > 0) || pointSize > 1000) {
        return;
    }
    double x0 = rect.origin.x, y0 = rect.origin.y;
    double x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    const double left = std::min(x0, x1), top = std::min(y0, y1);
    const double width = std::fabs(x1 - x0), height = std::fabs(y1 - y0);
    if (!std::isfinite(left) || !std::isfinite(top) || !(width < 32768) || !(height < 32768)) {
        return;
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    double clipLeft = left, clipWidth = width;
    if (oneLine && wraps) {
        double x0c, y0c, x1c, y1c;
        cairo_clip_extents(cr, &x0c, &y0c, &x1c, &y1c);
        clipLeft = x0c;
        clipWidth = x1c - x0c;
    }
    cairo_rectangle(cr, clipLeft, top, clipWidth, height);
    cairo_clip(cr);
    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *font =
        pango_font_description_from_string(AppKitGtk_FontName(pointSize, bold).c_str());
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
    PangoAttrList *attributes = AttributesOf(runs, runCount, strlen(text));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    double x = left;
    if (ellipsize != PANGO_ELLIPSIZE_NONE || !oneLine) {
        // Each paragraph one line ellipsized to the width, or wrapped at it.
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, ellipsize);
        pango_layout_set_wrap(layout, lineBreakMode == NSLineBreakByCharWrapping
                                          ? PANGO_WRAP_CHAR
                                          : PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, centered ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    } else {
        int logicalWidth = 0, logicalHeight = 0;
        pango_layout_get_pixel_size(layout, &logicalWidth, &logicalHeight);
        if (centered) {
            x = left + (width - logicalWidth) / 2;
        }
    }
    cairo_move_to(cr, std::round(x), std::round(top));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

// A layout of the text in the font DrawText gives it, for measuring.
PangoLayout *NewLayout(const std::string &text, CGFloat pointSize, bool bold)
{
    static PangoContext *context = [] {
        PangoFontMap *map = pango_cairo_font_map_get_default();
        return pango_font_map_create_context(map);
    }();
    PangoLayout *layout = pango_layout_new(context);
    PangoFontDescription *font =
        pango_font_description_from_string(AppKitGtk_FontName(pointSize, bold).c_str());
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), -1);
    return layout;
}

// The width Pango lays the text out in on one line, in the font DrawText gives it.
CGFloat TextWidth(const char *text, CGFloat pointSize, bool bold)
{
    if (text == nullptr || text[0] == '\0' || !(pointSize > 0) || pointSize > 1000) {
        return 0;
    }
    PangoLayout *layout = NewLayout(text, pointSize, bold);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return CGFloat(logical.width) / PANGO_SCALE;
}

// The size Pango lays the text out in wrapped at the width, as DrawText wraps it.
NSSize WrappedTextSize(const char *text, CGFloat pointSize, bool bold, CGFloat width,
                       int lineBreakMode)
{
    if (text == nullptr || text[0] == '\0' || !(pointSize > 0) || pointSize > 1000 ||
        !(width > 0) || !(width < 32768)) {
        return NSMakeSize(0, 0);
    }
    PangoLayout *layout = NewLayout(text, pointSize, bold);
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, lineBreakMode == NSLineBreakByCharWrapping
                                      ? PANGO_WRAP_CHAR
                                      : PANGO_WRAP_WORD_CHAR);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return NSMakeSize(CGFloat(logical.width) / PANGO_SCALE, CGFloat(logical.height) / PANGO_SCALE);
}

// --- Pop-up menus ------------------------------------------------------------------------

void PopUpMenu(int window, NSRect rect, const AppKitMenuChoice *items, size_t count,
               long selected, CGFloat pointSize)
{
    Shown *s = Find(window);
    if (s == nullptr || !s->window->get_visible() || !s->area->get_window()) {
        // Nowhere to show it: closed with no choice.
        AppKitGtk_AfterHandlers([window] { AppKit_PopUpMenuEnded(window, -1); });
        return;
    }
    // Window coordinates have y up from the content's bottom.
    const int height = s->area->get_allocated_height();
    const Gdk::Rectangle at(int(std::lround(rect.origin.x)),
                            int(std::lround(height - (rect.origin.y + rect.size.height))),
                            std::max(1, int(std::lround(rect.size.width))),
                            std::max(1, int(std::lround(rect.size.height))));
    AppKitGtk_PopUpMenu(window, *s->area, at, items, count, selected, pointSize);
    Glib::signal_idle().connect_once(&WriteWidgetDump);
}

// --- Sounds ------------------------------------------------------------------------------

void Beep()
{
    if (GdkDisplay *display = gdk_display_get_default()) {
        gdk_display_beep(display);
    }
}

const AppKitBackendOps *Table()
{
    static const AppKitBackendOps table = [] {
        // What the GTK side does not carry yet goes on as headless.
        AppKitBackendOps t = *AppKit_HeadlessBackend();
        t.name = "gtk";
        t.WindowCreate = WindowCreate;
        t.WindowDestroy = WindowDestroy;
        t.WindowOrder = WindowOrder;
        t.WindowSetFrame = WindowSetFrame;
        t.WindowSetTitle = WindowSetTitle;
        t.WindowSetLevel = WindowSetLevel;
        t.WindowSetMiniaturized = WindowSetMiniaturized;
        t.WindowMakeKey = WindowMakeKey;
        t.WindowSetParent = WindowSetParent;
        t.WindowClose = WindowClose;
        t.WindowList = nullptr;
        t.WindowInvalidate = WindowInvalidate;
        t.SetScreenUpdatesEnabled = SetScreenUpdatesEnabled;
        t.Screens = Screens;
        t.clipboard = AppKitGtk_Clipboard();
        t.Beep = Beep;
        t.WindowTakesKey = WindowTakesKey;
        t.Present = Present;
        t.PresentationEnded = PresentationEnded;
        t.DrawText = DrawText;
        t.WindowSetToolbar = WindowSetToolbar;
        t.StatusItemShow = StatusItemShow;
        t.WindowAccessibilityChanged = AccessibilityChanged;
        t.TextWidth = TextWidth;
        t.WrappedTextSize = WrappedTextSize;
        t.PopUpMenu = PopUpMenu;
        t.WindowToolbarTakesKeyboard = WindowToolbarTakesKeyboard;
        return t;
    }();
    return &table;
}

void WatchMonitors(GdkDisplay *display)
{
    g_signal_connect(display, "monitor-added", G_CALLBACK(MonitorsChanged), nullptr);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(MonitorsChanged), nullptr);
}

}  // namespace

void AppKitGtk_StraightRGBA(uint32 premultiplied, unsigned char out[4])
{
    const uint32 a = premultiplied >> 24;
    for (int c = 0; c < 3; c++) {
        const uint32 v = (premultiplied >> (16 - 8 * c)) & 0xff;
        out[c] = (unsigned char)(a == 0 ? 0 : std::min<uint32>(255, (v * 255 + a / 2) / a));
    }
    out[3] = (unsigned char)a;
}

std::string AppKitGtk_FontName(CGFloat pointSize, bool bold)
{
    char size[32];
    snprintf(size, sizeof size, "%gpx", double(pointSize));
    return std::string("Sans ") + (bold ? "Bold " : "") + size;
}

std::string AppKitGtk_WidgetDump(void)
{
    std::string out;
    for (const auto &[number, s] : Windows()) {
        NSWindow *window = NSApp != nullptr ? NSApp->windowWithWindowNumber(number) : nullptr;
        GdkWindow *gdk = s->area->get_window() ? s->area->get_window()->gobj() : nullptr;
        if (window == nullptr || gdk == nullptr || !s->window->get_visible()) {
            continue;
        }
        int left = 0, top = 0;
        gdk_window_get_origin(gdk, &left, &top);
        const int width = s->area->get_allocated_width(), height = s->area->get_allocated_height();
        out += "window " + std::to_string(number) + " \"" + window->title() + "\"" +
               RootText(left, top, width, height) + "\n";
        if (s->bar != nullptr) {
            out += AppKitGtk_MenuBarDump(*s->bar);
        }
        if (s->toolbar != nullptr) {
            out += AppKitGtk_ToolbarDump(*s->toolbar);
        }
        if (window->contentView() != nullptr) {
            DumpView(window->contentView(), 1, left, top, height, out);
        }
    }
    out += AppKitGtk_OpenMenusDump();
    out += AppKitGtk_PopUpMenuDump();
    for (const auto &[number, alert] : Alerts()) {
        GdkWindow *gdk = alert->get_window() ? alert->get_window()->gobj() : nullptr;
        if (gdk == nullptr || !alert->get_visible()) {
            continue;
        }
        int left = 0, top = 0;
        gdk_window_get_origin(gdk, &left, &top);
        out += "alert " + std::to_string(number) + " \"" + alert->get_title() + "\"" +
               RootText(left, top, alert->get_allocated_width(), alert->get_allocated_height()) +
               "\n";
        std::vector<Gtk::Widget *> pending{alert->get_child()};
        while (!pending.empty()) {
            Gtk::Widget *widget = pending.back();
            pending.pop_back();
            if (auto *button = dynamic_cast<Gtk::Button *>(widget)) {
                int x = 0, y = 0;
                button->translate_coordinates(*alert, 0, 0, x, y);
                out += "  button \"" + button->get_label() + "\"" +
                       RootText(left + x, top + y, button->get_allocated_width(),
                                button->get_allocated_height()) +
                       (button->has_default() ? " default" : "") + "\n";
            } else if (auto *container = dynamic_cast<Gtk::Container *>(widget)) {
                for (Gtk::Widget *child : container->get_children()) {
                    pending.insert(pending.begin(), child);
                }
            }
        }
    }
    return out;
}

namespace {

// The desktop shows the application (its tray items, its windows' group) by the bundle's name;
// without one GLib's default, the program's file name, stays.
void NameApplication()
{
    NSAutoreleasePool pool;
    NSBundle *bundle = NSBundle::mainBundle();
    auto *name = bundle != nullptr
                     ? dynamic_cast<NSString *>(bundle->objectForInfoDictionaryKey("CFBundleName"))
                     : nullptr;
    if (name != nullptr && !name->UTF8String().empty()) {
        g_set_application_name(name->UTF8String().c_str());
    }
}

}  // namespace

void AppKit_OfferDisplayServer(void)
{
    AppKit_SetDisplayBackend(AppKitGtk_Open);
}

const AppKitBackendOps *AppKitGtk_Open(void)
{
    const char *name = getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    static bool initialised = false;
    if (!initialised) {
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) {
            Log("AppKit GTK: cannot open display \"%s\"; using headless\n", name);
            return nullptr;
        }
        Gtk::Main::init_gtkmm_internals();
        AppKitGtk_GuardAccessibleStates();
        AppKitGtk_DeferKeyListenerRemovals();
        initialised = true;
        NameApplication();
        AppKitGtk_AttachMainContext();
        // Modal runs wait in a mode of their own, which the GLib source must reach.
        CFRunLoopAddCommonMode(CFRunLoopGetCurrent(), NSModalPanelRunLoopMode);
        WatchMonitors(gdk_display_get_default());
        AppKitGtk_WatchClipboard(gdk_display_get_default());
        AppKitGtk_OnMenuShown(&WriteWidgetDump);
        DockTileSetObserver(&DockTileChanged);
        return Table();
    }
    GdkDisplay *current = gdk_display_get_default();
    if (current != nullptr && strcmp(gdk_display_get_name(current), name) == 0) {
        return Table();
    }
    GdkDisplay *opened = gdk_display_open(name);
    if (opened == nullptr) {
        Log("AppKit GTK: cannot open display \"%s\"; using headless\n", name);
        return nullptr;
    }
    gdk_display_manager_set_default_display(gdk_display_manager_get(), opened);
    WatchMonitors(opened);
    AppKitGtk_WatchClipboard(opened);
    if (current != nullptr) {
        gdk_display_close(current);
    }
    return Table();
}
