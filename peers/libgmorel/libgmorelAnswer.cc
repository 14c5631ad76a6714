#include <string.h>

#include <map>
#include <string>

#include "libgmorel.h"
#include "libgmorelInternal.h"

namespace {

const guint kHttpErrorCode = 22;

// "key=value" lines; a line without "=" says nothing, a later key replaces an earlier one.
std::map<std::string, std::string> Fields(const char *body, size_t length)
{
    std::map<std::string, std::string> fields;
    std::string text(body != nullptr ? body : "", body != nullptr ? length : 0);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return fields;
}

const char *Field(const std::map<std::string, std::string> &fields, const char *key)
{
    auto it = fields.find(key);
    return it != fields.end() ? it->second.c_str() : nullptr;
}

// A number field; 0 when absent or not a whole number in range.
gint64 Number(const std::map<std::string, std::string> &fields, const char *key, gint64 min,
              gint64 max)
{
    const char *text = Field(fields, key);
    gint64 value = 0;
    if (text == nullptr || !g_ascii_string_to_signed(text, 10, min, max, &value, nullptr)) {
        return 0;
    }
    return value;
}

GmorelFault *InvalidResponse(guint errorCode, glong responseCode, const char *responseMessage)
{
    return (GmorelFault *)g_object_new(GMOREL_TYPE_FAULT_INVALID_RESPONSE, "errorCode", errorCode,
                                       "responseCode", responseCode, "responseMessage",
                                       responseMessage, nullptr);
}

GmorelFault *FaultOf(const std::map<std::string, std::string> &fields)
{
    std::string kind = Field(fields, "fault");
    const char *message = Field(fields, "message");
    if (kind == "canceled") {
        return GmorelNewFault(true, message != nullptr ? message : "The request was cancelled.");
    }
    if (kind == "invalidResponse") {
        return InvalidResponse((guint)Number(fields, "errorCode", 0, G_MAXUINT),
                               (glong)Number(fields, "responseCode", G_MINLONG, G_MAXLONG),
                               Field(fields, "responseMessage"));
    }
    return GmorelNewFault(false, message != nullptr ? message : "");
}

GObject *ContentOf(const std::map<std::string, std::string> &fields)
{
    GObject *about = (GObject *)g_object_new(tessel_qor_about_info_get_type(), nullptr);
    bool any = false;
    for (const char *name : {"name", "version", "build", "osType", "productLineId"}) {
        if (const char *value = Field(fields, ("about." + std::string(name)).c_str())) {
            g_object_set(about, name, value, nullptr);
            any = true;
        }
    }
    if (!any) {
        g_object_unref(about);
        return nullptr;
    }
    GObject *content =
        (GObject *)g_object_new(tessel_qor_service_instance_content_get_type(), nullptr);
    g_object_set(content, "about", about, nullptr);
    g_object_unref(about);
    return content;
}

}  // namespace

void gmorel_read_answer(int status, const char *body, size_t length, GmorelFault **fault,
                        GObject **content)
{
    *fault = nullptr;
    *content = nullptr;
    std::map<std::string, std::string> fields = Fields(body, length);
    if (status != 200) {
        *fault = InvalidResponse(kHttpErrorCode, status, Field(fields, "responseMessage"));
    } else if (Field(fields, "fault") != nullptr) {
        *fault = FaultOf(fields);
    } else {
        *content = ContentOf(fields);
    }
}
