// The message made from a fault the server sent: its kind, codes and texts.
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "gmorelError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    uint8_t kind = input.Byte() % 4;
    guint errorCode = input.Byte();
    glong responseCode = (glong)(int16_t)(input.Byte() << 8 | input.Byte());
    std::string text = input.Piece();
    GObject *fault = nullptr;
    switch (kind) {
        case 0:
            break;
        case 1:
            fault = (GObject *)g_object_new(GMOREL_TYPE_FAULT, "message", text.c_str(), nullptr);
            break;
        case 2:
            fault = (GObject *)g_object_new(GMOREL_TYPE_FAULT_INVALID_RESPONSE, "errorCode",
                                            errorCode, "responseCode", responseCode,
                                            "responseMessage", text.c_str(), nullptr);
            break;
        default:
            fault = (GObject *)g_object_new(TESSEL_TYPE_MOREL_FAULT_REQUEST_CANCELED, "message",
                                            text.c_str(), nullptr);
            break;
    }
    gmorel::Error error(Glib::RefPtr<gmorel::Object>::cast_dynamic(gmorel::Wrap(fault)));
    if (error.what() == nullptr || *error.what() == '\0') {
        __builtin_trap();  // the user is always told something
    }
    if (fault != nullptr) {
        g_object_unref(fault);
    }
    return 0;
}
