#include "gmorelProperty.h"

#include <glibmm/init.h>
#include <glibmm/wrap.h>

#include <mutex>

namespace gmorel {

Glib::ObjectBase *Object::WrapNew(GObject *object)
{
    return new Object(object);
}

Glib::RefPtr<Glib::Object> Wrap(GObject *object)
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        Glib::init();
        // The library's types have no wrappers of their own: every one is a gmorel::Object.
        Glib::wrap_register(G_TYPE_OBJECT, &Object::WrapNew);
    });
    return object != nullptr ? Glib::wrap(object, true) : Glib::RefPtr<Glib::Object>();
}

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

}  // namespace gmorel
