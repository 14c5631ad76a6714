// D-Bus messages of any bytes as the session-events worker and the session dictionary read
// them: the body of one that parses is taken as the bus's GetNameOwner answer, as a
// NameOwnerChanged (from its sender) about the login manager, and as the login manager's
// answer to the session's "Active" property. Nothing may stop the program; a name is taken
// only from arguments of the right shape, and the dictionary holds exactly one boolean.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "appKitSessionEvents.h"
#include "cfNumber.h"
#include "fuzzSupport.h"
#include "quartzSession.h"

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
    GVariant *body = g_dbus_message_get_body(message);
    std::string owner;
    if (AppKitSessionEvents_NameOwner(body, &owner) &&
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
        abort();
    }
    const char *sender = g_dbus_message_get_sender(message);
    owner.clear();
    if (AppKitSessionEvents_OwnerChange(sender != nullptr ? sender : "", body,
                                        "org.freedesktop.login1", &owner) &&
        (sender == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)")))) {
        abort();
    }
    if (body != nullptr) {
        if (CFDictionaryRef session = Quartz_SessionDictionaryFromActive(body)) {
            CFTypeRef value = CFDictionaryGetValue(session, kCGSSessionOnConsoleKey);
            if (CFDictionaryGetCount(session) != 1 || value == nullptr ||
                CFGetTypeID(value) != CFBooleanGetTypeID()) {
                abort();
            }
            CFRelease(session);
        }
    }
    g_object_unref(message);
    return 0;
}
