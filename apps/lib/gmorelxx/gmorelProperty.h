// Reads of server properties that the managed-object library holds for its objects. A
// missing property, or a value of another kind, reads as empty, 0 or "".
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "utfString.h"

#include <glib-object.h>
#include <glibmm/object.h>

#include <vector>

namespace gmorel {

// The class wrapper of every library object.
class Object : public Glib::Object {
public:
    static Glib::ObjectBase *WrapNew(GObject *object);

protected:
    explicit Object(GObject *object) : Glib::Object(object) {}
};

// A wrapper holding a new reference to object; empty for null.
Glib::RefPtr<Glib::Object> Wrap(GObject *object);

Glib::RefPtr<Glib::Object> GetObjectProperty(GObject *object, const char *name);
utf::string GetStringProperty(GObject *object, const char *name);
int GetIntProperty(GObject *object, const char *name);
// The objects of an array property, in order.
std::vector<Glib::RefPtr<Glib::Object>> GetObjectsProperty(GObject *object, const char *name);
// The objects of a call's result (an array of objects), in order; none for another kind.
std::vector<Glib::RefPtr<Glib::Object>> ObjectsOf(const GValue *value);

}  // namespace gmorel
