// What the library's parts share: the loop, listener reports and faults.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "libgmorel.h"

// Runs fn from the loop, after what was deferred before.
void GmorelDefer(std::function<void()> fn);
// Reports a call's end: fault (taken over) NULL for success; result copied when given.
void GmorelReport(GmorelListener *listener, GmorelFault *fault, const GValue *result);
GmorelFault *GmorelNewFault(bool cancelled, const std::string &message);
// Reports from the loop; fault and result (g_new'd) are taken over.
void GmorelReportLater(GmorelListener *listener, GmorelFault *fault, GValue *result);
// The fault a test set for the next call of that kind on target, taken off it; NULL for none.
GmorelFault *GmorelTakeFault(gpointer target, const char *call);
// A new initialised value for GmorelReportLater.
GValue *GmorelNewValue(GType type);
// The service content a test serves to sessions logging in at path; NULL for none.
GObject *GmorelServedContent(const std::string &path);

// One server type: its name, its parent (NULL: the record base) and its properties, each
// "kind:name" with kind s (text), i (integer), l (64-bit integer), b (boolean), o (object),
// a (array of objects) or p (a device-change operation).
struct GmorelTypeRow {
    const char *name;
    GType (*parent)(void);
    std::vector<const char *> properties;
};

// Registers the type once; its properties are kept per object, and setting one marks it.
GType GmorelRegisterType(const GmorelTypeRow &row);

#define GMOREL_SERVER_TYPE(fn, typeName, parentFn, ...)                       \
    GType fn(void)                                                            \
    {                                                                         \
        static const GmorelTypeRow row = {typeName, parentFn, {__VA_ARGS__}}; \
        static GType type = GmorelRegisterType(row);                          \
        return type;                                                          \
    }
