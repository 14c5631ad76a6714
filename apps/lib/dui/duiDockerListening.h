// The messages a Docker proxy listens for, as one table a proxy keeps: each row names the
// message, the selector its VMIPC notification arrives at, and optionally the member that
// takes the message's information. The proxy's method rows, its listening and the delivery of
// a message to its member all come from the table; every notification reaches the proxy's
// onMessage(name, notification).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "duiDockerMessage.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "vmipc.h"

namespace dui::docker {

template <class T>
struct Listened {
    const char *name;
    const char *selector;
    void (T::*handle)(const Info &) = nullptr;
};

// The method rows of the table's selectors.
template <class T, size_t N>
std::vector<NSClassInfo::Method> ListenedMethods(const Listened<T> (&rows)[N])
{
    std::vector<NSClassInfo::Method> methods;
    for (const Listened<T> &row : rows) {
        const char *name = row.name;
        methods.push_back({row.selector, "v@:@", [name](id self, NSInvocation &inv) {
                               static_cast<T *>(self)->onMessage(
                                   name, dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                               return NSArgument();
                           }});
    }
    return methods;
}

// Turns listening for the table's messages about object on or off.
template <class T, size_t N>
void SetListening(T *proxy, const Listened<T> (&rows)[N], const std::string &object, bool listen,
                  bool *listening)
{
    VMIPCRegistration table[N];
    for (size_t i = 0; i < N; i++) {
        table[i] = {rows[i].name, ns::Sel(rows[i].selector), object.c_str()};
    }
    VMIPC_SetListening(proxy, table, N, listen, listening);
}

// Hands the message's information to the member of the row that names it; false when no row
// with a member does.
template <class T, size_t N>
bool Deliver(T *proxy, const Listened<T> (&rows)[N], const char *name, NSNotification *message)
{
    for (const Listened<T> &row : rows) {
        if (row.handle != nullptr && strcmp(row.name, name) == 0) {
            (proxy->*row.handle)(Info(message->userInfo()));
            return true;
        }
    }
    return false;
}

}  // namespace dui::docker
