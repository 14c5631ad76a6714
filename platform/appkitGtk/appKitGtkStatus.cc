/*
 * Puts model windows into the desktop's tray as D-Bus objects and turns the tray's calls into
 * mouse events. Showing an item opens a bus connection, exports the object and then names it to
 * the watcher; from there the tray host drives it, reading properties through GetProperty and
 * calling methods through MethodCall. The state shared by these paths is the map of Trays(), keyed
 * by window number. Callbacks carry that number instead of a pointer and look it up again, so one
 * that arrives after its item has left finds nothing and does no harm.
 */
#include "appKitGtkStatus.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appKitBackend.h"
#include "appKitGtk.h"
#include "appKitGtkLoop.h"
#include "appKitResponder.h"
#include "log.h"

namespace {

const char kWatcherName[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kItemPath[] = "/StatusNotifierItem";
const char kItemInterface[] = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls against this description: a method or argument type not declared
// here is turned down before MethodCall sees it. A new property needs both an entry here and a
// branch in GetProperty.
const char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "<signal name='NewIcon'/>"
    "</interface></node>";

// One item in the tray.
struct Tray {
    int window = 0;
    NSSize size = {0, 0};
    // Holds one reference, given up in Leave; NULL once the item has left its bus.
    GDBusConnection *bus = nullptr;
    // The registration's id on that connection; 0 means nothing is registered, so Leave skips
    // unregistering.
    guint object = 0;
    // True while an idle callback is queued to announce a new icon, so that a burst of changes
    // queues one.
    bool redrawDue = false;
};

std::map<int, std::unique_ptr<Tray>> &Trays()
{
    // Allocated once and not freed, so no destructor runs on the map at exit while callbacks could
    // still look into it.
    static auto *trays = new std::map<int, std::unique_ptr<Tray>>;
    return *trays;
}

GDBusInterfaceInfo *ItemInterface()
{
    // Parsed on the first call and kept for the process: the interface info returned belongs to
    // this node and would dangle if it were freed.
    static GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return node != nullptr ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// The item's window as the model draws it: ARGB32 in network order, straight alpha.
GVariant *Pixmaps(const Tray &tray)
{
    // Limited to 1 to 256 a side: a window of 0x22 gives a 1x22 icon, and one of 400x22 is cut to
    // its first 256 columns, not scaled.
    const int width = std::clamp(int(tray.size.width), 1, 256);
    const int height = std::clamp(int(tray.size.height), 1, 256);
    std::vector<uint32> pixels(size_t(width) * height, 0);
    const AppKitSurface surface{uint32(width), uint32(height), uint32(width), pixels.data()};
    AppKit_WindowExposed(tray.window);
    AppKit_DrawWindow(tray.window, NSMakeRect(0, 0, width, height), &surface);
    std::vector<guint8> bytes;
    bytes.reserve(pixels.size() * 4);
    for (uint32 p : pixels) {
        unsigned char rgba[4];
        AppKitGtk_StraightRGBA(p, rgba);
        // Alpha goes first, byte by byte, so the result doesn't depend on the machine's byte
        // order: red 10, green 20, blue 30 at alpha 255 is sent as 255, 10, 20, 30.
        bytes.insert(bytes.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // The array variant copies the bytes, so the vector may go when the function returns. The list
    // has a single entry, the icon at one size.
    g_variant_builder_add_value(
        &list, g_variant_new("(ii@ay)", width, height,
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(),
                                                       bytes.size(), 1)));
    return g_variant_builder_end(&list);
}

// A click of the button (1 left, 2 right, 3 other) in the middle of the item's window, as the
// user's press and release; told from the loop, after the D-Bus call was answered.
void Click(int window, int button)
{
    AppKitGtk_AfterHandlers([window, button] {
        auto found = Trays().find(window);
        if (found == Trays().end()) {
            return;
        }
        // Copied before any event is delivered: the model may hide or replace the item in answer
        // to the press, which erases its Tray.
        const NSSize size = found->second->size;
        const NSPoint middle = NSMakePoint(size.width / 2, size.height / 2);
        const int down[] = {NSEventTypeLeftMouseDown, NSEventTypeRightMouseDown,
                            NSEventTypeOtherMouseDown};
        const int up[] = {NSEventTypeLeftMouseUp, NSEventTypeRightMouseUp, NSEventTypeOtherMouseUp};
        // Button numbers start at 1 and the tables at 0, so 2 picks the right-button pair. A 24x22
        // item is clicked at (12, 11).
        AppKit_DeliverEvent(NSEvent::mouseEvent(down[button - 1], middle, 0, window, 1));
        AppKit_DeliverEvent(NSEvent::mouseEvent(up[button - 1], middle, 0, window, 1));
    });
}

void MethodCall(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                const gchar *method, GVariant *, GDBusMethodInvocation *invocation,
                gpointer data)
{
    const int window = GPOINTER_TO_INT(data);
    // Answered first, with no result, so the caller doesn't wait for what the click sets off.
    // Scroll is answered too and otherwise ignored, as are the coordinates the caller passes.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string name = method;
    if (name == "Activate") {
        Click(window, 1);
    } else if (name == "ContextMenu") {
        Click(window, 2);
    } else if (name == "SecondaryActivate") {
        Click(window, 3);
    }
}

GVariant *GetProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                      const gchar *property, GError **, gpointer data)
{
    auto found = Trays().find(GPOINTER_TO_INT(data));
    if (found == Trays().end()) {
        return nullptr;
    }
    const Tray &tray = *found->second;
    const std::string name = property;
    // Process and window together keep ids apart between programs and between one program's items:
    // process 4120 with window 7 ends in "-4120-7".
    const std::string id = "ombrix-" + std::to_string(getpid()) + "-" + std::to_string(tray.window);
    if (name == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (name == "Id") {
        return g_variant_new_string(id.c_str());
    }
    if (name == "Title") {
        return g_variant_new_string(g_get_application_name() != nullptr ? g_get_application_name()
                                                                         : "");
    }
    if (name == "Status") {
        return g_variant_new_string("Active");
    }
    if (name == "IconName") {
        return g_variant_new_string("");
    }
    if (name == "IconPixmap") {
        // Drawn anew at each read; no picture is cached.
        return Pixmaps(tray);
    }
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"),
                                                                       nullptr, 0),
                             "", "");
    }
    if (name == "ItemIsMenu") {
        // Tells the host that the item takes Activate, not just a request for its menu.
        return g_variant_new_boolean(false);
    }
    return nullptr;
}

// No setter is needed, since the description declares the properties read-only.
const GDBusInterfaceVTable kItemVTable = {MethodCall, GetProperty, nullptr, {}};

// Said once a process: why no tray shows the items.
void SayNoTray(const char *why)
{
    // One flag serves both reasons, so only the first met is logged.
    static bool said = false;
    if (!said) {
        said = true;
        Log("AppKit GTK: %s; status items are not shown in a tray\n", why);
    }
}

// The session's bus as the session names it, or its socket in the user's runtime folder;
// empty for none. No bus is ever launched for the purpose.
std::string SessionBusAddress()
{
    const char *named = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named != nullptr && named[0] != '\0') {
        return named;
    }
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    // With XDG_RUNTIME_DIR at /run/user/1000 and a socket named bus there, the address is
    // "unix:path=/run/user/1000/bus".
    const std::string socket = runtime != nullptr ? std::string(runtime) + "/bus" : std::string();
    if (!socket.empty() && stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        return "unix:path=" + socket;
    }
    return std::string();
}

bool WatcherPresent(GDBusConnection *bus)
{
    // Blocks the caller for at most 2000 ms; an error or a timeout counts as no watcher.
    GVariant *answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // Must be a gboolean, not a bool: g_variant_get writes a whole int for "b".
    gboolean present = false;
    if (answer != nullptr) {
        g_variant_get(answer, "(b)", &present);
        g_variant_unref(answer);
    }
    return present;
}

void Leave(Tray &tray)
{
    if (tray.bus == nullptr) {
        return;
    }
    if (tray.object != 0) {
        g_dbus_connection_unregister_object(tray.bus, tray.object);
    }
    // Closing the connection makes the bus drop its unique name, the one the watcher was given for
    // this item.
    g_dbus_connection_close_sync(tray.bus, nullptr, nullptr);
    g_object_unref(tray.bus);
    tray.bus = nullptr;
}

}  // namespace

void AppKitGtk_StatusItemShow(int window, NSSize size, bool shown)
{
    auto found = Trays().find(window);
    // An item already shown leaves first, so showing it again is how it takes a new size, on a new
    // connection.
    if (found != Trays().end()) {
        Leave(*found->second);
        Trays().erase(found);
    }
    if (!shown) {
        return;
    }
    const std::string address = SessionBusAddress();
    // A private connection, not the process's shared one, lets every item export the same object
    // path. The message-bus flag has GDBus say Hello, which yields the unique name registered
    // below.
    GDBusConnection *bus =
        address.empty()
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address.c_str(),
                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    if (bus == nullptr) {
        SayNoTray("the session has no message bus");
        return;
    }
    if (!WatcherPresent(bus)) {
        SayNoTray("the session bus offers no status notifier watcher");
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return;
    }
    auto tray = std::make_unique<Tray>();
    tray->window = window;
    tray->size = size;
    tray->bus = bus;
    // Exported before the watcher hears of it, so the object is there when the host starts reading
    // its properties.
    tray->object = g_dbus_connection_register_object(bus, kItemPath, ItemInterface(),
                                                     &kItemVTable, GINT_TO_POINTER(window),
                                                     nullptr, nullptr);
    // Sent without waiting, and no reply is looked at.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    Trays()[window] = std::move(tray);
}

void AppKitGtk_StatusItemChanged(int window)
{
    auto found = Trays().find(window);
    if (found == Trays().end() || found->second->redrawDue) {
        return;
    }
    found->second->redrawDue = true;
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto found = Trays().find(GPOINTER_TO_INT(data));
            if (found != Trays().end() && found->second->bus != nullptr) {
                // Cleared before the signal goes out, so a later change queues a new one. NewIcon
                // carries no picture: the host reads IconPixmap again, and the drawing happens
                // then.
                found->second->redrawDue = false;
                g_dbus_connection_emit_signal(found->second->bus, nullptr, kItemPath,
                                              kItemInterface, "NewIcon", nullptr, nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(window));
}
