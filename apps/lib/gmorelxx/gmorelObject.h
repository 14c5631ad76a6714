// The class wrapper of every object of the managed-object library (managed objects, data
// objects and faults), and the library's start-up.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "libgmorel.h"

#include <glibmm/object.h>
#include <glibmm/refptr.h>

namespace gmorel {

class Object : public Glib::Object {
public:
    ~Object() override;

    // The wrapper factory registered for the library's types.
    static Glib::ObjectBase *WrapNew(GObject *object);

protected:
    explicit Object(GObject *object) : Glib::Object(object) {}
};

// A wrapper holding a new reference to object; empty for null.
Glib::RefPtr<Glib::Object> Wrap(GObject *object);

// Once, before any connection: the library's I/O on the Poll loop, and its objects wrapped
// as Object.
void Init();

}  // namespace gmorel
