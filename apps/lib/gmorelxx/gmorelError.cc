#include "gmorelError.h"

#include <stdlib.h>

#include "log.h"
#include "msg.h"

namespace gmorel {

Error::Error(const Glib::RefPtr<Object> &fault)
    : cui::Error(MessageOf(fault ? fault->gobj() : nullptr)), mFault(fault)
{
}

Error::~Error() = default;

Error Error::NotSupported()
{
    GObject *fault = (GObject *)g_object_new(tessel_morel_fault_not_supported_get_type(), nullptr);
    Glib::RefPtr<Glib::Object> wrapped = Wrap(fault);
    g_object_unref(fault);
    return Error(Glib::RefPtr<Object>::cast_dynamic(wrapped));
}

void AbortNotSupported(const cui::AbortSlot &abort)
{
    if (abort.empty() || abort.blocked()) {
        return;
    }
    abort(false, Error::NotSupported());
}

static utf::string Formatted(char *text)
{
    utf::string message = text != nullptr ? text : "";
    free(text);
    return message;
}

// The transport's codes that have a message of their own.
static const struct {
    guint code;
    const char *message;
} kErrorCodeMessages[] = {
    {0, "@&!*@*@(msg.gmorelxx.error.invalidResponse.generic)Connection error"},
    {1,
     "@&!*@*@(msg.gmorelxx.error.invalidResponse.unsupportedProtocol)The host name is not valid"},
    {3, "@&!*@*@(msg.gmorelxx.error.invalidResponse.urlMalformat)The host name is not valid"},
    {5, "@&!*@*@(msg.gmorelxx.error.invalidResponse.resolveProxy)The proxy could not be resolved"},
    {6,
     "@&!*@*@(msg.gmorelxx.error.invalidResponse.resolveHost)The host name could not be resolved"},
    {7,
     "@&!*@*@(msg.gmorelxx.error.invalidResponse.connect)A connection to the host could not be "
     "established"},
    {28,
     "@&!*@*@(msg.gmorelxx.error.invalidResponse.timeout)No response was received from the host"},
    {35,
     "@&!*@*@(msg.gmorelxx.error.invalidResponse.sslConnect)A secure connection to the host could "
     "not be established"},
    {47,
     "@&!*@*@(msg.gmorelxx.error.invalidResponse.tooManyRedirects)The server redirected the "
     "connection too many times"},
    {48,
     "@&!*@*@(msg.gmorelxx.error.invalidResponse.transfer)An error occured while transferring "
     "data"},
    {49,
     "@&!*@*@(msg.gmorelxx.error.invalidResponse.security)An error occured that affected the "
     "security of the connection"},
    {50, "@&!*@*@(msg.gmorelxx.error.invalidResponse.internal)An internal error occured"},
};

static utf::string InvalidResponseMessage(GObject *fault)
{
    guint errorCode = 0;
    glong responseCode = 0;
    char *responseMessage = nullptr;
    g_object_get(fault, "errorCode", &errorCode, "responseCode", &responseCode, "responseMessage",
                 &responseMessage, nullptr);
    if (responseMessage != nullptr && *responseMessage != '\0') {
        utf::string message = Formatted(
            Msg_Format("@&!*@*@(msg.gmorelxx.error.invalidResponse.msg)Connection error: %s",
                       responseMessage));
        g_free(responseMessage);
        return message;
    }
    g_free(responseMessage);
    if (responseCode > 0) {
        if (errorCode == 22) {
            Warning("Raw HTTP error code %ld received from server.\n", responseCode);
        }
        return Formatted(Msg_Format(
            "@&!*@*@(msg.gmorelxx.error.invalidResponse.code)HTTP error %ld", responseCode));
    }
    // A code without a message of its own reads as the generic connection error.
    const char *text = kErrorCodeMessages[0].message;
    for (const auto &row : kErrorCodeMessages) {
        if (row.code == errorCode) {
            text = row.message;
        }
    }
    return Formatted(Msg_GetString(text));
}

utf::string Error::MessageOf(GObject *fault)
{
    if (fault == nullptr) {
        return "An unexplained error occured";
    }
    if (GMOREL_IS_FAULT(fault) && *gmorel_fault_get_message(GMOREL_FAULT(fault)) != '\0') {
        return gmorel_fault_get_message(GMOREL_FAULT(fault));
    }
    if (G_TYPE_CHECK_INSTANCE_TYPE(fault, GMOREL_TYPE_FAULT_INVALID_RESPONSE)) {
        return InvalidResponseMessage(fault);
    }
    Warning("Un-annotated fault received from server.\n");
    return Formatted(
        Msg_Format("@&!*@*@(msg.gmorelxx.error.generic)%s error", G_OBJECT_TYPE_NAME(fault)));
}

}  // namespace gmorel
