// The intrusive reference count of the DUDO binding and of the RPC objects, held through
// Glib::RefPtr. The count is a plain integer: these objects belong to one thread.
#pragma once

// The project's basic types come before GLib, which redefines their MIN and MAX.
#include "vm_basic_types.h"

#include <glibmm/refptr.h>
#include <sigc++/trackable.h>

namespace dudo {

class RefCounter {
public:
    RefCounter() = default;
    RefCounter(const RefCounter &) = delete;
    RefCounter &operator=(const RefCounter &) = delete;
    virtual ~RefCounter() = default;

    void reference() const { mCount++; }
    // Deletes the object when the last reference goes.
    void unreference() const
    {
        if (--mCount == 0) {
            delete this;
        }
    }

private:
    mutable int mCount = 1;
};

// Slots bound to an Object stop working when it dies.
class Object : public RefCounter, public sigc::trackable {
public:
    ~Object() override = default;
};

// A new reference to an object that is already held elsewhere (never wrap a bare this in a
// RefPtr without taking one).
template <class T>
Glib::RefPtr<T> RefFromThis(T *object)
{
    object->reference();
    return Glib::RefPtr<T>(object);
}

}  // namespace dudo
