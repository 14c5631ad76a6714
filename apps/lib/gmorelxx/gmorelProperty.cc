#include "gmorelProperty.h"

#include <glibmm/init.h>
#include <glibmm/signalproxy_connectionnode.h>
#include <glibmm/value.h>
#include <glibmm/wrap.h>

#include <string>

#include "log.h"

namespace gmorel {

namespace {

// The property's value in value (initialised); false when the object has no such property.
bool ReadProperty(GObject *object, const char *name, GValue *value)
{
    if (object == nullptr) {
        return false;
    }
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
    if (pspec == nullptr || (pspec->flags & G_PARAM_READABLE) == 0) {
        return false;
    }
    g_value_init(value, G_PARAM_SPEC_VALUE_TYPE(pspec));
    g_object_get_property(object, name, value);
    return true;
}

// Sets the property from value when the object has it, writable and of value's kind.
void WriteProperty(GObject *object, const char *name, const GValue *value)
{
    GParamSpec *pspec = object != nullptr
                            ? g_object_class_find_property(G_OBJECT_GET_CLASS(object), name)
                            : nullptr;
    if (pspec == nullptr || (pspec->flags & G_PARAM_WRITABLE) == 0 ||
        !g_value_type_compatible(G_VALUE_TYPE(value), G_PARAM_SPEC_VALUE_TYPE(pspec))) {
        Warning("gmorel: cannot set property \"%s\" of %s\n", name, TypeName(object));
        return;
    }
    g_object_set_property(object, name, value);
}

}  // namespace

Glib::RefPtr<Glib::Object> GetObjectProperty(GObject *object, const char *name)
{
    GValue value = G_VALUE_INIT;
    if (!ReadProperty(object, name, &value)) {
        return {};
    }
    Glib::RefPtr<Glib::Object> result;
    if (G_VALUE_HOLDS_OBJECT(&value) && g_value_get_object(&value) != nullptr) {
        result = Wrap((GObject *)g_value_get_object(&value));
    }
    g_value_unset(&value);
    return result;
}

utf::string GetStringProperty(GObject *object, const char *name)
{
    GValue value = G_VALUE_INIT;
    if (!ReadProperty(object, name, &value)) {
        return utf::string();
    }
    utf::string result;
    if (G_VALUE_HOLDS_STRING(&value) && g_value_get_string(&value) != nullptr) {
        result = g_value_get_string(&value);
    }
    g_value_unset(&value);
    return result;
}

int GetIntProperty(GObject *object, const char *name)
{
    GValue value = G_VALUE_INIT;
    if (!ReadProperty(object, name, &value)) {
        return 0;
    }
    int result = G_VALUE_HOLDS_INT(&value) ? g_value_get_int(&value) : 0;
    g_value_unset(&value);
    return result;
}

utf::string GetAboutText(GObject *session, const char *name)
{
    Glib::RefPtr<Glib::Object> content = GetObjectProperty(session, "serviceInstanceContent");
    Glib::RefPtr<Glib::Object> about =
        GetObjectProperty(content ? content->gobj() : nullptr, "about");
    return GetStringProperty(about ? about->gobj() : nullptr, name);
}

bool GetBoolProperty(GObject *object, const char *name)
{
    GValue value = G_VALUE_INIT;
    if (!ReadProperty(object, name, &value)) {
        return false;
    }
    bool result = G_VALUE_HOLDS_BOOLEAN(&value) && g_value_get_boolean(&value);
    g_value_unset(&value);
    return result;
}

gint64 GetInt64Property(GObject *object, const char *name)
{
    GValue value = G_VALUE_INIT;
    if (!ReadProperty(object, name, &value)) {
        return 0;
    }
    gint64 result = G_VALUE_HOLDS_INT64(&value) ? g_value_get_int64(&value) : 0;
    g_value_unset(&value);
    return result;
}

std::vector<Glib::RefPtr<Glib::Object>> GetObjectsProperty(GObject *object, const char *name)
{
    GValue value = G_VALUE_INIT;
    if (!ReadProperty(object, name, &value)) {
        return {};
    }
    auto result = ObjectsOf(&value);
    g_value_unset(&value);
    return result;
}

std::vector<utf::string> GetTextsProperty(GObject *object, const char *name)
{
    std::vector<utf::string> texts;
    GValue value = G_VALUE_INIT;
    if (!ReadProperty(object, name, &value)) {
        return texts;
    }
    if (G_VALUE_HOLDS(&value, G_TYPE_STRV)) {
        auto *strv = (const char *const *)g_value_get_boxed(&value);
        for (int i = 0; strv != nullptr && strv[i] != nullptr; i++) {
            // Texts that are no UTF-8 read as empty.
            texts.push_back(g_utf8_validate(strv[i], -1, nullptr) ? utf::string(strv[i])
                                                                  : utf::string());
        }
    }
    g_value_unset(&value);
    return texts;
}

std::vector<Glib::RefPtr<Glib::Object>> ObjectsOf(const GValue *value)
{
    std::vector<Glib::RefPtr<Glib::Object>> objects;
    if (!G_VALUE_HOLDS(value, G_TYPE_PTR_ARRAY) || g_value_get_boxed(value) == nullptr) {
        return objects;
    }
    auto *array = (GPtrArray *)g_value_get_boxed(value);
    for (guint i = 0; i < array->len; i++) {
        auto *element = (GObject *)g_ptr_array_index(array, i);
        if (G_IS_OBJECT(element)) {
            objects.push_back(Wrap(element));
        }
    }
    return objects;
}

bool IsOptionalSet(GObject *object, const char *name)
{
    if (object == nullptr) {
        return false;
    }
    std::string mark = std::string("_") + name;
    return GPOINTER_TO_INT(g_object_get_data(object, mark.c_str())) == 1;
}

std::optional<bool> GetOptionalBoolProperty(GObject *object, const char *name)
{
    if (!IsOptionalSet(object, name)) {
        return std::nullopt;
    }
    return GetBoolProperty(object, name);
}

std::optional<gint64> GetOptionalInt64Property(GObject *object, const char *name)
{
    if (!IsOptionalSet(object, name)) {
        return std::nullopt;
    }
    return GetInt64Property(object, name);
}

std::optional<utf::string> GetOptionalStringProperty(GObject *object, const char *name)
{
    if (!IsOptionalSet(object, name)) {
        return std::nullopt;
    }
    return GetStringProperty(object, name);
}

void SetBoolProperty(GObject *object, const char *name, bool value)
{
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_BOOLEAN);
    g_value_set_boolean(&v, value);
    WriteProperty(object, name, &v);
    g_value_unset(&v);
}

void SetIntProperty(GObject *object, const char *name, int value)
{
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_INT);
    g_value_set_int(&v, value);
    WriteProperty(object, name, &v);
    g_value_unset(&v);
}

void SetStringProperty(GObject *object, const char *name, const utf::string &value)
{
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_STRING);
    g_value_set_string(&v, value.c_str());
    WriteProperty(object, name, &v);
    g_value_unset(&v);
}

void SetObjectProperty(GObject *object, const char *name, const Glib::RefPtr<Glib::Object> &value)
{
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_OBJECT);
    g_value_set_object(&v, value ? value->gobj() : nullptr);
    WriteProperty(object, name, &v);
    g_value_unset(&v);
}

void SetOperationProperty(GObject *object, const char *name, DeviceSpecOperation value)
{
    Glib::Value<DeviceSpecOperation> v;
    v.init(Glib::Value<DeviceSpecOperation>::value_type());
    v.set(value);
    WriteProperty(object, name, v.gobj());
}

std::optional<DeviceSpecOperation> GetOperationProperty(GObject *object, const char *name)
{
    // A boxed value of this kind starts as a default enumerator, never null: only the mark
    // tells an unset one.
    GValue value = G_VALUE_INIT;
    if (!IsOptionalSet(object, name) || !ReadProperty(object, name, &value)) {
        return std::nullopt;
    }
    std::optional<DeviceSpecOperation> result;
    GType type = Glib::Value<DeviceSpecOperation>::value_type();
    if (G_VALUE_HOLDS(&value, type) && g_value_get_boxed(&value) != nullptr) {
        Glib::Value<DeviceSpecOperation> typed;
        typed.init(type);
        g_value_copy(&value, typed.gobj());
        result = typed.get();
    }
    g_value_unset(&value);
    return result;
}

namespace {

void OnNotify(GObject *, GParamSpec *, gpointer data)
{
    auto *node = static_cast<Glib::SignalProxyConnectionNode *>(data);
    if (!node->slot_.empty() && !node->slot_.blocked()) {
        (*static_cast<sigc::slot<void> *>(&node->slot_))();
    }
}

}  // namespace

sigc::connection ConnectProperty(const Glib::RefPtr<Glib::Object> &object, const char *name,
                                 const sigc::slot<void> &slot)
{
    if (!object) {
        return {};
    }
    std::string signal = *name != '\0' ? std::string("notify::") + name : "notify";
    // The node ends the handler when the slot goes, and itself when the handler goes.
    auto *node = new Glib::SignalProxyConnectionNode(slot, object->gobj());
    node->connection_id_ = g_signal_connect_data(
        object->gobj(), signal.c_str(), G_CALLBACK(OnNotify), node,
        &Glib::SignalProxyConnectionNode::destroy_notify_handler, G_CONNECT_AFTER);
    return sigc::connection(node->slot_);
}

sigc::connection WatchProperty(const Glib::RefPtr<Glib::Object> &object, const char *name,
                               const sigc::slot<void> &slot)
{
    if (!object) {
        return {};
    }
    sigc::connection connection = ConnectProperty(object, name, slot);
    if (!slot.empty() && !slot.blocked()) {
        sigc::slot<void> once = slot;
        once();
    }
    return connection;
}

bool IsA(GObject *object, GType type)
{
    return object != nullptr && g_type_is_a(G_OBJECT_TYPE(object), type);
}

const char *TypeName(GObject *object)
{
    return object != nullptr ? g_type_name(G_OBJECT_TYPE(object)) : "(null)";
}

}  // namespace gmorel
