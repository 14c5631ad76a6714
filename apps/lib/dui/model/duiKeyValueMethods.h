// Key-value coding entries of a class table made from a class's own accessors: a getter
// answers an NSNumber or its object, a setter takes one; a nil or non-number value for a
// scalar key changes nothing.
#pragma once

#include <type_traits>

#include "foundationObject.h"
#include "foundationValues.h"

namespace duikv {

// Left undefined so that an accessor of another shape, such as a getter that is not const or a
// setter that returns a value, stops the build.
template <typename>
struct Member;
template <typename C, typename R>
struct Member<R (C::*)() const> {
    using Class = C;
    using Result = R;
};
template <typename C, typename A>
struct Member<void (C::*)(A)> {
    using Class = C;
};

// The class comes from the accessor's own type, so an inherited accessor named through a derived
// class yields the base that declares it. The cast is unchecked: self must be an instance of that
// class.
template <auto Accessor>
typename Member<decltype(Accessor)>::Class *Receiver(id self)
{
    return static_cast<typename Member<decltype(Accessor)>::Class *>(self);
}

// A call without arguments reads as nil, which the number setters then ignore.
inline id Argument(NSInvocation &inv)
{
    return inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
}

template <auto Get>
NSClassInfo::Method BoolGetter(const char *name)
{
    return {name, "@@:", [](id self, NSInvocation &) {
                return NSArgument::Object(NSNumber::numberWithBool((Receiver<Get>(self)->*Get)()));
            }};
}

template <auto Get>
NSClassInfo::Method IntGetter(const char *name)
{
    return {name, "@@:", [](id self, NSInvocation &) {
                auto value = (Receiver<Get>(self)->*Get)();
                // Anything but a plain int, enumerations included, is cast to int64, so a uint32
                // of 4294967295 keeps its value.
                if constexpr (std::is_same_v<decltype(value), int>) {
                    return NSArgument::Object(NSNumber::numberWithInt(value));
                } else {
                    return NSArgument::Object(NSNumber::numberWithLongLong((int64)value));
                }
            }};
}

template <auto Get>
NSClassInfo::Method ObjectGetter(const char *name)
{
    return {name, "@@:", [](id self, NSInvocation &) {
                return NSArgument::Object((Receiver<Get>(self)->*Get)());
            }};
}

template <auto Set>
NSClassInfo::Method BoolSetter(const char *name)
{
    return {name, "v@:@", [](id self, NSInvocation &inv) {
                if (auto *n = dynamic_cast<NSNumber *>(Argument(inv))) {
                    (Receiver<Set>(self)->*Set)(n->boolValue());
                }
                return NSArgument();
            }};
}

// The int converts implicitly to the setter's parameter, so a setter taking a scoped enumeration
// does not compile here, though its getter works with IntGetter.
template <auto Set>
NSClassInfo::Method IntSetter(const char *name)
{
    return {name, "v@:@", [](id self, NSInvocation &inv) {
                if (auto *n = dynamic_cast<NSNumber *>(Argument(inv))) {
                    (Receiver<Set>(self)->*Set)(n->intValue());
                }
                return NSArgument();
            }};
}

// Unlike the number setters, this one makes the call even when the argument is nil or not a
// string, so Set must accept nullptr.
template <auto Set>
NSClassInfo::Method StringSetter(const char *name)
{
    return {name, "v@:@", [](id self, NSInvocation &inv) {
                (Receiver<Set>(self)->*Set)(dynamic_cast<NSString *>(Argument(inv)));
                return NSArgument();
            }};
}

}  // namespace duikv
