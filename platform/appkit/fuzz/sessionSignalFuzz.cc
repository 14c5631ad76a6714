// D-Bus messages of any bytes: those that parse have their body read as a session signal's
// one boolean, which is taken or refused and never crashes.
#include <stddef.h>
#include <stdint.h>

#include "appKitSessionEvents.h"
#include "fuzzSupport.h"

// After the product's headers: GLib's MIN and MAX replace theirs quietly.
#include <gio/gio.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    GDBusMessage *message = g_dbus_message_new_from_blob(const_cast<guchar *>(data), size,
                                                         G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    if (message == nullptr) {
        return 0;
    }
    bool value = false;
    if (AppKitSessionEvents_BooleanArgument(g_dbus_message_get_body(message), &value)) {
        volatile bool taken = value;
        (void)taken;
    }
    g_object_unref(message);
    return 0;
}
