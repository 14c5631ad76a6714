/*
 * Asks the login manager two questions over a bus connection of its own and turns the answer into
 * a dictionary with one boolean. The bus address is worked out first, and without one no
 * connection is tried. The process id then gives the object path of the session, and that path is
 * used to read the session's Active property. A step that fails is logged and the result is null.
 */
#include "quartzSession.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfNumber.h"
#include "log.h"

// After the product's headers: GLib's MIN and MAX replace theirs quietly.
#include <gio/gio.h>

namespace {

const char kLogin1[] = "org.freedesktop.login1";
const int kTimeoutMs = 1000;

// The reply of one call, or NULL (logged once per kind of failure) when it fails.
GVariant *Call(GDBusConnection *bus, const char *path, const char *interface, const char *method,
               GVariant *parameters, const char *replyType)
{
    GError *error = nullptr;
    // The call takes over the floating parameters, so callers pass a fresh g_variant_new and do
    // not unref it. GDBus reports a reply of another type than replyType as an error, so a
    // non-null reply can be unpacked with that format; the caller unrefs it.
    GVariant *reply = g_dbus_connection_call_sync(bus, kLogin1, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                  kTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        Log("Session: %s.%s failed: %s\n", interface, method,
            error != nullptr ? error->message : "no reply");
        g_clear_error(&error);
    }
    return reply;
}

}  // namespace

std::string Quartz_BusAddress(bool system, std::string *reason)
{
    const char *variable = system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
    const char *value = getenv(variable);
    // A variable that is set but empty counts as unset. When an address is returned, the reason is
    // left untouched.
    if (value != nullptr && *value != '\0') {
        return value;
    }
    // Without a socket no connection is tried, so a host without a bus starts no GDBus thread.
    std::string path;
    if (system) {
        path = "/var/run/dbus/system_bus_socket";
    } else {
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        if (runtime != nullptr && *runtime != '\0') {
            path = std::string(runtime) + "/bus";
        }
    }
    struct stat st;
    // An empty path skips stat, and st is read only after stat has filled it. A plain file at the
    // path does not count as a bus.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        *reason = std::string(variable) + " is not set and there is no bus socket " +
                  (system ? "at " + path : std::string("in XDG_RUNTIME_DIR"));
        return "";
    }
    // Commas and semicolons separate parts of a D-Bus address, so a path holding one has to be
    // escaped to stay a single value. The escaped copy belongs to GLib's allocator and is freed
    // with g_free.
    gchar *escaped = g_dbus_address_escape_value(path.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

CFDictionaryRef Quartz_SessionDictionaryFromActive(GVariant *reply)
{
    // g_variant_get needs a format that matches the value, so the type is tested before unpacking.
    if (!g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) {
        return nullptr;
    }
    CFDictionaryRef result = nullptr;
    GVariant *value = nullptr;
    // Unpacking "v" gives a new reference to the inner value, which is why it is released below
    // whether or not it is a boolean.
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(dict, kCGSSessionOnConsoleKey,
                             g_variant_get_boolean(value) ? kCFBooleanTrue : kCFBooleanFalse);
        result = dict;
    } else {
        Log("Session: the session's \"Active\" is not a boolean\n");
    }
    g_variant_unref(value);
    return result;
}

CFDictionaryRef CGSessionCopyCurrentDictionary(void)
{
    std::string reason;
    const std::string address = Quartz_BusAddress(true, &reason);
    if (address.empty()) {
        Log("Session: no session dictionary: %s\n", reason.c_str());
        return nullptr;
    }
    GError *error = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        Log("Session: the system bus cannot be reached: %s\n",
            error != nullptr ? error->message : "no reason given");
        g_clear_error(&error);
        return nullptr;
    }
    CFDictionaryRef result = nullptr;
    // The "u" format reads a 32-bit unsigned argument, hence the cast of the process id.
    GVariant *session = Call(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "GetSessionByPID", g_variant_new("(u)", guint32(getpid())), "(o)");
    if (session != nullptr) {
        const gchar *path = nullptr;
        // The "&o" format lends a pointer into the reply instead of copying the path, so session
        // must stay referenced until the second call is done.
        g_variant_get(session, "(&o)", &path);
        GVariant *active =
            Call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.freedesktop.login1.Session", "Active"), "(v)");
        if (active != nullptr) {
            result = Quartz_SessionDictionaryFromActive(active);
            g_variant_unref(active);
        }
        g_variant_unref(session);
    }
    g_object_unref(bus);
    return result;
}
