// Reads and writes of the properties that the managed-object library holds for its objects.
// A missing property, or a value of another kind, reads as empty, 0, false or "", and a
// write to one is logged and dropped.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "gmorelObject.h"
#include "libgmorel.h"
#include "utfString.h"

#include <glib-object.h>
#include <glibmm/object.h>
#include <sigc++/sigc++.h>

#include <optional>
#include <vector>

namespace gmorel {

Glib::RefPtr<Glib::Object> GetObjectProperty(GObject *object, const char *name);
utf::string GetStringProperty(GObject *object, const char *name);
int GetIntProperty(GObject *object, const char *name);
bool GetBoolProperty(GObject *object, const char *name);
gint64 GetInt64Property(GObject *object, const char *name);
// The objects of an array property, in order.
std::vector<Glib::RefPtr<Glib::Object>> GetObjectsProperty(GObject *object, const char *name);
// The texts of an array-of-texts property, in order.
std::vector<utf::string> GetTextsProperty(GObject *object, const char *name);
// The objects of a call's result (an array of objects), in order; none for another kind.
std::vector<Glib::RefPtr<Glib::Object>> ObjectsOf(const GValue *value);

// The text property name of a session's "about" data ("serviceInstanceContent", then
// "about"); empty when any object on the way is absent.
utf::string GetAboutText(GObject *session, const char *name);

// Optional properties: set only while the object carries the library's mark, the data "_"
// followed by the name equal to 1.
bool IsOptionalSet(GObject *object, const char *name);
std::optional<bool> GetOptionalBoolProperty(GObject *object, const char *name);
std::optional<gint64> GetOptionalInt64Property(GObject *object, const char *name);
std::optional<utf::string> GetOptionalStringProperty(GObject *object, const char *name);

void SetBoolProperty(GObject *object, const char *name, bool value);
void SetIntProperty(GObject *object, const char *name, int value);
void SetStringProperty(GObject *object, const char *name, const utf::string &value);
// A null handle clears the property.
void SetObjectProperty(GObject *object, const char *name, const Glib::RefPtr<Glib::Object> &value);

// The operation of a device-change specification, a boxed value of the library's enumeration.
using DeviceSpecOperation = TesselQorVmDeviceVirtualDeviceSpecOperation;
void SetOperationProperty(GObject *object, const char *name, DeviceSpecOperation value);
// Empty when unset (no mark) or of another kind.
std::optional<DeviceSpecOperation> GetOperationProperty(GObject *object, const char *name);

// Runs slot on every change of the property (of every property for ""), then once at once
// unless the slot is empty or blocked. The watch ends with the connection, the slot's
// trackable or the object; a null object watches nothing and runs nothing.
sigc::connection WatchProperty(const Glib::RefPtr<Glib::Object> &object, const char *name,
                               const sigc::slot<void> &slot);
// The same watch without the first run.
sigc::connection ConnectProperty(const Glib::RefPtr<Glib::Object> &object, const char *name,
                                 const sigc::slot<void> &slot);

// Whether the object's type is type or one derived from it; false for null.
bool IsA(GObject *object, GType type);
// The name of the object's type for log lines; "(null)" for null.
const char *TypeName(GObject *object);

}  // namespace gmorel
