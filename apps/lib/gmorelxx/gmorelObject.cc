#include "gmorelObject.h"

#include <glibmm/init.h>
#include <glibmm/wrap.h>

#include <mutex>

#include "pollRegistry.h"

namespace gmorel {

Object::~Object() = default;

Glib::ObjectBase *Object::WrapNew(GObject *object)
{
    return new Object(object);
}

static void RegisterWrappers()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        Glib::init();
        // The library's types have no wrappers of their own, and glibmm wraps a type by its
        // nearest registered ancestor: every one is an Object.
        Glib::wrap_register(G_TYPE_OBJECT, &Object::WrapNew);
    });
}

Glib::RefPtr<Glib::Object> Wrap(GObject *object)
{
    RegisterWrappers();
    return object != nullptr ? Glib::wrap(object, true) : Glib::RefPtr<Glib::Object>();
}

void Init()
{
    gmorel_init(Poll_Callback, Poll_CallbackRemove);
    RegisterWrappers();
}

}  // namespace gmorel
