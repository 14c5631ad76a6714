// A row of a class's method table made from a member function alone: NSMethodOf<&T::f>("f:")
// gives the selector's type codes from f's signature and a call that unpacks the invocation's
// arguments into f's parameters and packs its result. Objects arrive through dynamic_cast (one
// of another class arrives as nil), BOOL and integers through the argument's integer, a context
// pointer ("^v") and the place for an object ("^@", as NSError **) as the integer's bits.
// NSObject::dispatch refuses an invocation with fewer arguments than the types say, so each is
// there.
#pragma once

#include <stdint.h>

#include <string>
#include <type_traits>
#include <utility>

#include "foundationObject.h"

namespace ns_method {

template <typename T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename T>
inline constexpr bool kAlways = false;

// The type code of a parameter or result type.
template <typename T>
constexpr const char *CodeOf()
{
    if constexpr (std::is_void_v<T>) {
        return "v";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "c";
    } else if constexpr (std::is_same_v<T, int>) {
        return "i";
    } else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>) {
        return "q";
    } else if constexpr (std::is_same_v<T, void *>) {
        return "^v";
    } else if constexpr (std::is_same_v<T, SEL>) {
        return ":";
    } else if constexpr (std::is_pointer_v<T> && std::is_pointer_v<std::remove_pointer_t<T>>) {
        static_assert(std::is_base_of_v<NSObject, std::remove_pointer_t<std::remove_pointer_t<T>>>,
                      "a place for something other than an object");
        return "^@";
    } else if constexpr (std::is_pointer_v<T>) {
        static_assert(std::is_base_of_v<NSObject, std::remove_pointer_t<T>>,
                      "a pointer to something other than an object");
        return "@";
    } else {
        static_assert(kAlways<T>, "a type the method table cannot carry");
        return "";
    }
}

template <typename T>
Plain<T> Unpack(const NSArgument &arg)
{
    using P = Plain<T>;
    if constexpr (std::is_same_v<P, bool>) {
        return arg.integer != 0;
    } else if constexpr (std::is_same_v<P, void *>) {
        return reinterpret_cast<void *>((intptr_t)arg.integer);
    } else if constexpr (std::is_same_v<P, SEL>) {
        return reinterpret_cast<SEL>((intptr_t)arg.integer);
    } else if constexpr (std::is_pointer_v<P> && std::is_pointer_v<std::remove_pointer_t<P>>) {
        return reinterpret_cast<P>((intptr_t)arg.integer);  // a place for an object
    } else if constexpr (std::is_pointer_v<P>) {
        return dynamic_cast<P>(arg.object);
    } else {
        return static_cast<P>(arg.integer);
    }
}

template <typename R>
NSArgument Pack(R value)
{
    if constexpr (std::is_pointer_v<R>) {
        return NSArgument::Object(static_cast<id>(value));
    } else {
        return NSArgument::Integer((int64)value);
    }
}

template <typename R, typename... Args>
std::string Types()
{
    std::string types = std::string(CodeOf<Plain<R>>()) + "@:";
    ((types += CodeOf<Plain<Args>>()), ...);
    return types;
}

template <auto Member, typename C, typename R, typename... Args, size_t... I>
NSArgument Call(id self, NSInvocation &inv, std::index_sequence<I...>)
{
    const auto &args = inv.arguments();
    (void)args;  // unused by a method without arguments
    auto *object = static_cast<C *>(self);
    if constexpr (std::is_void_v<R>) {
        (object->*Member)(Unpack<Args>(args[I])...);
        return NSArgument();
    } else {
        return Pack<R>((object->*Member)(Unpack<Args>(args[I])...));
    }
}

template <auto Member, typename C, typename R, typename... Args>
NSClassInfo::Method Row(const char *name)
{
    static const std::string types = Types<R, Args...>();
    return {name, types.c_str(), [](id self, NSInvocation &inv) {
                return Call<Member, C, R, Args...>(self, inv, std::index_sequence_for<Args...>());
            }};
}

template <auto Member, typename F>
struct Of;
template <auto Member, typename C, typename R, typename... Args>
struct Of<Member, R (C::*)(Args...)> {
    static NSClassInfo::Method Make(const char *name) { return Row<Member, C, R, Args...>(name); }
};
template <auto Member, typename C, typename R, typename... Args>
struct Of<Member, R (C::*)(Args...) const> {
    static NSClassInfo::Method Make(const char *name) { return Row<Member, C, R, Args...>(name); }
};

}  // namespace ns_method

template <auto Member>
NSClassInfo::Method NSMethodOf(const char *name)
{
    return ns_method::Of<Member, decltype(Member)>::Make(name);
}
