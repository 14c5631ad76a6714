// A file manager of the test's own on a private bus: it owns org.freedesktop.FileManager1 and
// records every method call sent to it, as "Interface.Member path (arguments) flags", where the
// arguments are GLib's text of the message body as the bus delivered it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After the product's headers: GLib's MIN and MAX replace theirs quietly.
#include <gio/gio.h>

namespace ombrix::test {

class FileManagerPeer {
public:
    explicit FileManagerPeer(const std::string &address)
    {
        GError *error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(connection_, nullptr) << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        if (connection_ == nullptr) {
            return;
        }
        filter_ = g_dbus_connection_add_filter(connection_, Filter, this, nullptr);
        GVariant *reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        EXPECT_NE(reply, nullptr) << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }
    ~FileManagerPeer()
    {
        if (connection_ != nullptr) {
            g_dbus_connection_remove_filter(connection_, filter_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    FileManagerPeer(const FileManagerPeer &) = delete;
    FileManagerPeer &operator=(const FileManagerPeer &) = delete;

    // The calls received so far.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Waits up to the time for n calls; answers the calls received.
    std::vector<std::string> waitForCalls(size_t n, int milliseconds = 10000)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (calls().size() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return calls();
    }

private:
    // On GDBus's worker thread.
    static GDBusMessage *Filter(GDBusConnection *, GDBusMessage *message, gboolean incoming,
                                gpointer data)
    {
        auto *self = static_cast<FileManagerPeer *>(data);
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        const char *interface = g_dbus_message_get_interface(message);
        if (interface == nullptr || std::string(interface) != "org.freedesktop.FileManager1") {
            return message;
        }
        GVariant *body = g_dbus_message_get_body(message);
        gchar *text = body != nullptr ? g_variant_print(body, FALSE) : g_strdup("()");
        const bool noReply =
            (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->calls_.push_back(
                std::string(interface) + "." + g_dbus_message_get_member(message) + " " +
                g_dbus_message_get_path(message) + " " + text + (noReply ? " no-reply" : " reply"));
        }
        g_free(text);
        // Consumed: nothing answers it.
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection *connection_ = nullptr;
    guint filter_ = 0;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace ombrix::test
