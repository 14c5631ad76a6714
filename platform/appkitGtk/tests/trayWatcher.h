// The desktop's tray watcher as a stand-in for tests, on a bus connection of the test's: it
// owns the watcher's name and notes each status item that registers. The registrations reach
// it through the thread-default main context of the thread that made it, which the test runs.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

class WatcherStandIn {
public:
    explicit WatcherStandIn(GDBusConnection *bus) : bus_(bus)
    {
        static const char xml[] =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "</interface></node>";
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *,
               GVariant *parameters, GDBusMethodInvocation *invocation, gpointer self) {
                const gchar *service = nullptr;
                g_variant_get(parameters, "(&s)", &service);
                static_cast<WatcherStandIn *>(self)->items.push_back(
                    {std::string(sender), std::string(service)});
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        object_ = g_dbus_connection_register_object(
            bus, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant *answer = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (answer != nullptr) {
            g_variant_unref(answer);
        }
    }
    ~WatcherStandIn()
    {
        g_dbus_connection_unregister_object(bus_, object_);
        g_dbus_node_info_unref(node_);
    }
    struct Registered {
        std::string sender;
        std::string service;
    };
    std::vector<Registered> items;

private:
    GDBusConnection *bus_;
    GDBusNodeInfo *node_;
    guint object_;
};
