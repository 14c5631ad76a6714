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

// Reads a server's answer (its status and body): a fault, or the object the lines under root
// give (NULL when there are none). With list (object NULL), the lines under root are a list
// ("root.<i>", none for an empty list) and *list its objects instead; an entry naming a managed
// object that session already holds updates that object and lists it. Managed objects that
// carry an id are bound to session. The caller releases what it gets.
void GmorelReadReply(int status, const char *body, size_t length, const char *root,
                     GmorelSession *session, GmorelFault **fault, GObject **object,
                     GPtrArray **list = nullptr);
// Registers every server type a reply may name.
void GmorelRegisterServerTypes();
// Registers the snapshot and question types (with the virtual-machine types).
void GmorelRegisterSnapshotTypes();
// Marks object as the server's object id on session (NULL: none), for later calls on it.
void GmorelBindObject(GObject *object, const char *id, GmorelSession *session);
// Sends call on target to the server target came from; false when target came from none (the
// caller answers in process). The listener gets the reply's fault or result from the loop;
// with apply, apply gets the result (or NULL) first and the listener none. argument, when
// given, is the call's one text (a line break in it fails the call).
bool GmorelCallServer(GObject *target, const char *call, GmorelListener *listener,
                      std::function<void(GObject *)> apply = nullptr,
                      const char *argument = nullptr);
// Whether session's calls go to a server (a remote login was made on it); the calls of one
// without are answered in process.
bool GmorelSessionHasServer(GmorelSession *session);
// Sends call on the server object target (an id, not an object of the session) with argument
// (NULL: none); the reply is a list, given to applyList before it becomes the listener's
// result (G_TYPE_PTR_ARRAY).
void GmorelCallSession(GmorelSession *session, const char *call, const char *target,
                       const char *argument, GmorelListener *listener,
                       std::function<void(GPtrArray *)> applyList);
// Whether a server gave object.
bool GmorelFromServer(GObject *object);
// Asks the server for object's changes from time to time while it lives and is loaded.
void GmorelWatchOnServer(GmorelSession *session, GObject *object);
// Brings target's properties to fresh's, notifying only what changed; new entries of an
// "event" list emit "array_notify::event" (GmorelAppendEntry).
void GmorelMerge(GObject *target, GObject *fresh);
// Appends entry to object's array property name; objects with "array_notify" emit it.
void GmorelAppendEntry(GObject *object, const char *name, GObject *entry);
void GmorelMarkLoaded(GObject *object, gboolean loaded);

// Records the call (its object argument and text argument, either may be NULL), then has the
// server of target answer it; a target no server gave gets the test's fault, its answer, or
// success with what served makes (g_new'd; none without served). A target not of type fails.
void GmorelAnswerCall(GObject *target, GType type, const char *call, GObject *argument,
                      GmorelListener *listener, const char *text = nullptr,
                      const std::function<GValue *()> &served = nullptr);
// Registers the inventory, option, virtual-machine and device types for the replies.
void GmorelRegisterVirtualMachineTypes();
// Registers the host hardware, guest-OS descriptor and datastore types.
void GmorelRegisterHostTypes();
// Registers the guest and console types (capability, guest information, topology, ticket).
void GmorelRegisterGuestTypes();

// One server type: its name, its parent (NULL: the record base) and its properties, each
// "kind:name" with kind s (text), i (integer), l (64-bit integer), b (boolean), o (object),
// a (array of objects), v (array of texts) or p (a device-change operation).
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
