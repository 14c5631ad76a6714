/*
 * Turns the text of a server reply into either a fault or GObjects. GmorelReadReply splits the
 * body into a sorted map of keys and texts, looks at the status and the fault line first, then has
 * a Builder walk the dotted keys recursively, creating types by name and filling their properties.
 * One ok flag runs through the walk: the first bad line clears it, the partial objects are dropped
 * and the caller gets a single fault. For lists, objects the session already holds are looked up
 * before the walk and merged with the fresh ones afterwards, so their holders keep the same
 * instances.
 */
#include <string.h>

#include <map>
#include <string>

#include "libgmorel.h"
#include "libgmorelInternal.h"
#include "libgmorelWire.h"

namespace {

// The errorCode of the fault made for a status other than 200. The status itself goes into
// responseCode, so a 503 reply gives errorCode 22 and responseCode 503.
const guint kHttpErrorCode = 22;

// The text belongs to the map, so the pointer is good only while the map lives and the entry stays
// unchanged.
const char *Field(const std::map<std::string, std::string> &fields, const char *key)
{
    auto it = fields.find(key);
    return it != fields.end() ? it->second.c_str() : nullptr;
}

// A number field; 0 when absent or not a whole number in range.
gint64 Number(const std::map<std::string, std::string> &fields, const char *key, gint64 min,
              gint64 max)
{
    const char *text = Field(fields, key);
    gint64 value = 0;
    // The whole text has to be a number: "12x" and an out-of-range value both give 0, which a
    // caller cannot tell from a real 0.
    if (text == nullptr || !g_ascii_string_to_signed(text, 10, min, max, &value, nullptr)) {
        return 0;
    }
    return value;
}

GmorelFault *InvalidResponse(guint errorCode, glong responseCode, const char *responseMessage)
{
    return (GmorelFault *)g_object_new(GMOREL_TYPE_FAULT_INVALID_RESPONSE, "errorCode", errorCode,
                                       "responseCode", responseCode, "responseMessage",
                                       responseMessage, nullptr);
}

GmorelFault *FaultOf(const std::map<std::string, std::string> &fields)
{
    // A fault line has to exist, since a std::string cannot be made from a null pointer;
    // GmorelReadReply tests for it first.
    std::string kind = Field(fields, "fault");
    const char *message = Field(fields, "message");
    if (kind == "canceled") {
        return GmorelNewFault(true, message != nullptr ? message : "The request was cancelled.");
    }
    if (kind == "invalidResponse") {
        // Each range is that of the type the number is cast to, so the cast cannot change the
        // value: an errorCode of -1 is out of range and becomes 0.
        return InvalidResponse((guint)Number(fields, "errorCode", 0, G_MAXUINT),
                               (glong)Number(fields, "responseCode", G_MINLONG, G_MAXLONG),
                               Field(fields, "responseMessage"));
    }
    return GmorelNewFault(false, message != nullptr ? message : "");
}

using FieldMap = std::map<std::string, std::string>;

// The about lines' info, or NULL when there are none.
GObject *AboutOf(const FieldMap &fields)
{
    GObject *about = (GObject *)g_object_new(tessel_qor_about_info_get_type(), nullptr);
    bool any = false;
    for (const char *name : {"name", "version", "build", "osType", "productLineId", "apiType"}) {
        if (const char *value = Field(fields, ("about." + std::string(name)).c_str())) {
            g_object_set(about, name, value, nullptr);
            any = true;
        }
    }
    if (!any) {
        g_clear_object(&about);
    }
    return about;
}

// g_type_get_qdata looks at the exact type and not at its parents, so each record type must carry
// the mark itself.
bool IsRecordType(GType type)
{
    return g_type_get_qdata(type, gmorel_quark_wsdlname()) != nullptr;
}

// A server type or fault type of the library by its name; 0 for any other name.
GType ServerType(const char *name)
{
    // g_type_from_name finds only types that are already registered, so registration has to come
    // before the lookup.
    GmorelRegisterServerTypes();
    GType type = g_type_from_name(name);
    // The name comes from the reply, so this limits what a reply can create: abstract types cannot
    // be instantiated, and a registered type that is neither a record nor a fault is refused like
    // an unknown name.
    if (type == 0 || G_TYPE_IS_ABSTRACT(type) ||
        !(IsRecordType(type) || g_type_is_a(type, GMOREL_TYPE_FAULT))) {
        return 0;
    }
    return type;
}

// Converts text to the property's own type and sets it only if the whole text is valid. False
// makes Build give up on the object; a property type without a case here also counts as wrong.
bool SetScalar(GObject *object, GParamSpec *pspec, const std::string &text)
{
    GValue value = G_VALUE_INIT;
    g_value_init(&value, pspec->value_type);
    gint64 number = 0;
    bool ok = true;
    switch (pspec->value_type) {
        case G_TYPE_STRING:
            g_value_set_string(&value, text.c_str());
            break;
        case G_TYPE_BOOLEAN:
            ok = text == "true" || text == "false";
            g_value_set_boolean(&value, text == "true");
            break;
        case G_TYPE_INT:
            // 3000000000 is above G_MAXINT and fails here, while the 64-bit case below takes it.
            ok = g_ascii_string_to_signed(text.c_str(), 10, G_MININT, G_MAXINT, &number, nullptr);
            g_value_set_int(&value, (gint)number);
            break;
        case G_TYPE_INT64:
            ok = g_ascii_string_to_signed(text.c_str(), 10, G_MININT64, G_MAXINT64, &number,
                                          nullptr);
            g_value_set_int64(&value, number);
            break;
        default:
            ok = false;
    }
    if (ok) {
        g_object_set_property(object, pspec->name, &value);
    }
    g_value_unset(&value);
    return ok;
}

// Whether the lines under key say no more than the object's type and id: a reference.
bool IsReference(const FieldMap &fields, const std::string &key)
{
    // The closing dot keeps neighbours apart: the prefix "list.1." does not match "list.10". As
    // the map is sorted, the matching keys lie next to each other and the loop can stop at the
    // first that differs.
    std::string prefix = key + ".";
    for (auto it = fields.lower_bound(prefix);
         it != fields.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        if (it->first != prefix + gmorel_wire::kIdKey) {
            return false;
        }
    }
    return true;
}

// Builds the object tree of one reply. It keeps only a C++ reference to fields, so the map must
// outlive it, while the objects it returns carry their own references and outlive the Builder.
struct Builder {
    const FieldMap &fields;
    GmorelSession *session;
    // One object per managed-object reference of the answer, by id (references held).
    std::map<std::string, GObject *> references = {};

    ~Builder()
    {
        for (auto &entry : references) {
            g_object_unref(entry.second);
        }
    }

    // The object under key, or NULL (with ok false) when its lines say something wrong.
    GObject *Build(const std::string &key, int depth, bool *ok)
    {
        // The callers have already found a line under key, whose text is the type name. Depth
        // starts at 0 for a single root and grows by one for each nested object or list entry,
        // which bounds the recursion however deep the reply nests.
        GType type = ServerType(Field(fields, key.c_str()));
        if (type == 0 || depth > gmorel_wire::kMaxDepth) {
            *ok = false;
            return nullptr;
        }
        const char *id = Field(fields, (key + "." + gmorel_wire::kIdKey).c_str());
        // Only a managed object with nothing but its id counts as a reference. One that carries
        // further lines is built anew and stays out of the table, so its contents are not lost to
        // an earlier bare reference.
        bool reference = id != nullptr && g_type_is_a(type, TESSEL_TYPE_MOREL_MANAGED_OBJECT) &&
                         IsReference(fields, key);
        if (reference) {
            auto known = references.find(id);
            if (known != references.end() && G_OBJECT_TYPE(known->second) == type) {
                return (GObject *)g_object_ref(known->second);
            }
        }
        if (g_type_is_a(type, GMOREL_TYPE_FAULT)) {
            // A fault is made with its text and says nothing else here.
            const char *message = Field(fields, (key + ".message").c_str());
            return (GObject *)g_object_new(type, "message", message, nullptr);
        }
        GObject *object = (GObject *)g_object_new(type, nullptr);
        guint count = 0;
        GParamSpec **pspecs = g_object_class_list_properties(G_OBJECT_GET_CLASS(object), &count);
        for (guint i = 0; i < count && *ok; i++) {
            SetProperty(object, pspecs[i], key + "." + pspecs[i]->name, depth, ok);
        }
        g_free(pspecs);
        if (id != nullptr) {
            GmorelBindObject(object, id, session);
            if (reference) {
                if (references.emplace(id, object).second) {
                    g_object_ref(object);
                }
            }
        }
        // The marks travel as object data and not as properties; MergeProperty reads the replace
        // mark to decide between swapping an object and merging it.
        for (const char *mark : {gmorel_wire::kLeaveKey, gmorel_wire::kReplaceKey}) {
            const char *value = Field(fields, (key + "." + mark).c_str());
            if (value != nullptr && strcmp(value, "true") == 0) {
                g_object_set_data(object, mark, GINT_TO_POINTER(1));
            }
        }
        if (!*ok) {
            g_clear_object(&object);
        }
        return object;
    }

    // Lists and text arrays are handled first because their entries sit under numbered keys, with
    // or without a line for the key itself. For the other kinds a missing line leaves the property
    // untouched.
    void SetProperty(GObject *object, GParamSpec *pspec, const std::string &key, int depth,
                     bool *ok)
    {
        if (pspec->value_type == G_TYPE_PTR_ARRAY) {
            SetArray(object, pspec, key, depth, ok);
            return;
        }
        if (pspec->value_type == G_TYPE_STRV) {
            SetTexts(object, pspec, key, ok);
            return;
        }
        const char *text = Field(fields, key.c_str());
        if (text == nullptr) {
            return;
        }
        if (pspec->value_type != G_TYPE_OBJECT) {
            *ok = SetScalar(object, pspec, text);
            return;
        }
        // None is a value of its own and differs from a missing line: the property is written
        // here, where a missing line writes nothing.
        if (strcmp(text, gmorel_wire::kNoneValue) == 0) {
            g_object_set(object, pspec->name, nullptr, nullptr);
            return;
        }
        if (GObject *child = Build(key, depth + 1, ok)) {
            g_object_set(object, pspec->name, child, nullptr);
            g_object_unref(child);
        }
    }

    // Entries "<key>.<i>=<text>", counted from 0.
    void SetTexts(GObject *object, GParamSpec *pspec, const std::string &key, bool *ok)
    {
        GPtrArray *texts = g_ptr_array_new();
        for (int i = 0; i <= gmorel_wire::kMaxEntries; i++) {
            const char *text = Field(fields, (key + "." + std::to_string(i)).c_str());
            if (text == nullptr) {
                break;
            }
            if (i == gmorel_wire::kMaxEntries) {
                *ok = false;
                break;
            }
            g_ptr_array_add(texts, (gpointer)text);
        }
        // A line for the key with no numbered entries sets an empty array, while no line at all
        // leaves the property alone. The added NULL ends the array, as G_TYPE_STRV requires.
        if (*ok && (texts->len > 0 || Field(fields, key.c_str()) != nullptr)) {
            g_ptr_array_add(texts, nullptr);
            g_object_set(object, pspec->name, (const char *const *)texts->pdata, nullptr);
        }
        g_ptr_array_free(texts, TRUE);
    }

    // The entries "<key>.<i>", counted from 0; NULL when there are none.
    GPtrArray *BuildArray(const std::string &key, int depth, bool *ok)
    {
        GPtrArray *array = nullptr;
        // Counting ends at the first gap: with entries 0, 1 and 3 only two are read. A child that
        // fails clears ok, and then the whole array is dropped, not just that entry.
        for (int i = 0; *ok && i <= gmorel_wire::kMaxEntries; i++) {
            std::string entry = key + "." + std::to_string(i);
            if (Field(fields, entry.c_str()) == nullptr) {
                break;
            }
            *ok = i < gmorel_wire::kMaxEntries;
            GObject *child = *ok ? Build(entry, depth + 1, ok) : nullptr;
            if (child != nullptr) {
                if (array == nullptr) {
                    array = g_ptr_array_new_with_free_func(g_object_unref);
                }
                g_ptr_array_add(array, child);
            }
        }
        if (array != nullptr && !*ok) {
            g_clear_pointer(&array, g_ptr_array_unref);
        }
        return array;
    }

    void SetArray(GObject *object, GParamSpec *pspec, const std::string &key, int depth, bool *ok)
    {
        if (GPtrArray *array = BuildArray(key, depth, ok)) {
            g_object_set(object, pspec->name, array, nullptr);
            g_ptr_array_unref(array);
        }
    }
};

// The managed object session holds under fresh's id, brought up to fresh (taken over); fresh
// itself when session holds none of its type.
GObject *TakeKnown(GmorelSession *session, const std::map<std::string, GObject *> &known,
                   GObject *fresh)
{
    auto found = known.find(gmorel_managed_object_get_id(fresh));
    if (found == known.end() || G_OBJECT_TYPE(found->second) != G_OBJECT_TYPE(fresh)) {
        return fresh;
    }
    // Takes a reference for the list, as those in known are dropped after the loop. The one on
    // fresh is used up below, so the list owns one reference either way.
    GObject *held = (GObject *)g_object_ref(found->second);
    GmorelMerge(held, fresh);
    // Building bound the id to fresh, which is about to be released, so the id has to lead to the
    // held object again.
    GmorelBindObject(held, found->first.c_str(), session);
    g_object_unref(fresh);
    return held;
}

GmorelFault *NotUnderstood()
{
    return GmorelNewFault(false, "The server's answer is not understood.");
}

}  // namespace

// The managed objects session holds under the ids the list entries under root name (references
// held).
static std::map<std::string, GObject *> KnownEntries(const FieldMap &fields, const char *root,
                                                     GmorelSession *session)
{
    std::map<std::string, GObject *> known;
    for (int i = 0; session != nullptr && i < gmorel_wire::kMaxEntries; i++) {
        std::string entry = std::string(root) + "." + std::to_string(i);
        if (Field(fields, entry.c_str()) == nullptr) {
            break;
        }
        const char *id = Field(fields, (entry + "." + gmorel_wire::kIdKey).c_str());
        GObject *object = id != nullptr ? gmorel_test_find_object(id) : nullptr;
        // An id listed twice is taken once; a second emplace would fail and leak the reference
        // made for it.
        if (object == nullptr || known.count(id) != 0) {
            continue;
        }
        GmorelSession *owner = gmorel_managed_object_get_session(object);
        if (owner == session) {
            known.emplace(id, (GObject *)g_object_ref(object));
        }
        if (owner != nullptr) {
            g_object_unref(owner);
        }
    }
    return known;
}

// Gives a fault, or else the object or list asked for, which the caller then owns. A list pointer
// takes precedence over an object pointer, and without a list the object pointer must be given. A
// successful reply with no content yields an empty list, or a NULL object unless a login's about
// lines make one.
void GmorelReadReply(int status, const char *body, size_t length, const char *root,
                     GmorelSession *session, GmorelFault **fault, GObject **object,
                     GPtrArray **list)
{
    *fault = nullptr;
    if (object != nullptr) {
        *object = nullptr;
    }
    if (list != nullptr) {
        *list = nullptr;
    }
    FieldMap fields = gmorel_wire::ReadFields(body, length);
    // The status is judged before the fault line, so in a reply with another status only the
    // responseMessage is used.
    if (status != 200) {
        *fault = InvalidResponse(kHttpErrorCode, status, Field(fields, "responseMessage"));
        return;
    }
    if (Field(fields, "fault") != nullptr) {
        *fault = FaultOf(fields);
        return;
    }
    bool ok = true;
    if (list != nullptr) {
        // Known before the entries are read: reading binds each id to the fresh object.
        std::map<std::string, GObject *> known = KnownEntries(fields, root, session);
        *list = Builder{fields, session}.BuildArray(root, 0, &ok);
        // Two entries with the same known id both end up as the one held object, each with its own
        // reference.
        for (guint i = 0; *list != nullptr && i < (*list)->len; i++) {
            (*list)->pdata[i] = TakeKnown(session, known, (GObject *)(*list)->pdata[i]);
        }
        for (auto &entry : known) {
            g_object_unref(entry.second);
        }
        if (ok && *list == nullptr) {
            *list = g_ptr_array_new_with_free_func(g_object_unref);
        }
        if (!ok) {
            *fault = NotUnderstood();
        }
        return;
    }
    if (Field(fields, root) != nullptr) {
        *object = Builder{fields, session}.Build(root, 0, &ok);
    }
    if (!ok) {
        *fault = NotUnderstood();
        return;
    }
    if (strcmp(root, gmorel_wire::kLoginRoot) != 0) {
        return;
    }
    // A login's about lines join its service content, or make one of their own.
    if (GObject *about = AboutOf(fields)) {
        if (*object == nullptr) {
            *object =
                (GObject *)g_object_new(tessel_qor_service_instance_content_get_type(), nullptr);
        }
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(*object), "about") != nullptr) {
            g_object_set(*object, "about", about, nullptr);
        }
        g_object_unref(about);
    }
}

static bool SameValue(const GValue *a, const GValue *b)
{
    switch (G_VALUE_TYPE(a)) {
        case G_TYPE_STRING:
            return g_strcmp0(g_value_get_string(a), g_value_get_string(b)) == 0;
        case G_TYPE_BOOLEAN:
            return g_value_get_boolean(a) == g_value_get_boolean(b);
        case G_TYPE_INT:
            return g_value_get_int(a) == g_value_get_int(b);
        case G_TYPE_INT64:
            return g_value_get_int64(a) == g_value_get_int64(b);
        default:
            // G_TYPE_STRV is a function call and not a constant, so it cannot be a case label. Two
            // NULL arrays are equal, but NULL and an empty array are not.
            if (G_VALUE_TYPE(a) == G_TYPE_STRV) {
                auto *x = (const char *const *)g_value_get_boxed(a);
                auto *y = (const char *const *)g_value_get_boxed(b);
                return (x == nullptr || y == nullptr) ? x == y
                                                      : g_strv_equal((const gchar *const *)x, y);
            }
            return false;
    }
}

static guint Length(const GValue *array)
{
    auto *entries = (GPtrArray *)g_value_get_boxed(array);
    return entries != nullptr ? entries->len : 0;
}

// One property of target brought to fresh's value.
static void MergeProperty(GObject *target, GParamSpec *pspec, const GValue *now,
                          const GValue *wanted)
{
    // An object is swapped whole if it is marked or its id differs, merged in place if both are
    // records of one type, and otherwise set only if the type or the fault text changed. Merging
    // in place keeps the instance that other code may already hold.
    if (pspec->value_type == G_TYPE_OBJECT) {
        auto *have = (GObject *)g_value_get_object(now);
        auto *want = (GObject *)g_value_get_object(wanted);
        if (want == nullptr) {
            // Set to none (the answer names what it changes).
            if (have != nullptr) {
                g_object_set_property(target, pspec->name, wanted);
            }
            return;
        }
        bool sameType = have != nullptr && G_OBJECT_TYPE(have) == G_OBJECT_TYPE(want);
        // A reference to another managed object, or an object the answer replaces whole.
        bool replaced = g_object_get_data(want, gmorel_wire::kReplaceKey) != nullptr ||
                        (g_type_is_a(G_OBJECT_TYPE(want), TESSEL_TYPE_MOREL_MANAGED_OBJECT) &&
                         g_strcmp0(gmorel_managed_object_get_id(have),
                                   gmorel_managed_object_get_id(want)) != 0);
        if (replaced) {
            g_object_set_property(target, pspec->name, wanted);
        } else if (sameType && IsRecordType(G_OBJECT_TYPE(want))) {
            GmorelMerge(have, want);
        } else if (!sameType || g_strcmp0(gmorel_fault_get_message((GmorelFault *)have),
                                          gmorel_fault_get_message((GmorelFault *)want)) != 0) {
            g_object_set_property(target, pspec->name, wanted);
        }
    } else if (pspec->value_type == G_TYPE_PTR_ARRAY) {
        // With 2 entries held and 5 in the reply, entries 2, 3 and 4 are appended one by one
        // through GmorelAppendEntry. The first 2 are kept as they are, and a reply with 2 or fewer
        // changes nothing.
        auto *entries = (GPtrArray *)g_value_get_boxed(wanted);
        guint have = Length(now);
        if (entries == nullptr || entries->len <= have) {
            return;  // lists only grow
        }
        for (guint i = have; i < entries->len; i++) {
            GmorelAppendEntry(target, pspec->name, (GObject *)g_ptr_array_index(entries, i));
        }
    } else if (!SameValue(now, wanted)) {
        g_object_set_property(target, pspec->name, wanted);
    }
}

void GmorelMerge(GObject *target, GObject *fresh)
{
    // The property list is taken from target's class and read from both objects, so fresh must be
    // of that type or derived from it.
    if (!G_TYPE_CHECK_INSTANCE_TYPE(fresh, G_OBJECT_TYPE(target))) {
        return;
    }
    guint count = 0;
    GParamSpec **pspecs = g_object_class_list_properties(G_OBJECT_GET_CLASS(target), &count);
    for (guint i = 0; i < count; i++) {
        // Only what the answer carried: an unset property of the fresh object says nothing.
        if (g_object_get_data(fresh, (std::string("_") + pspecs[i]->name).c_str()) == nullptr) {
            continue;
        }
        GValue now = G_VALUE_INIT, wanted = G_VALUE_INIT;
        g_value_init(&now, pspecs[i]->value_type);
        g_value_init(&wanted, pspecs[i]->value_type);
        g_object_get_property(target, pspecs[i]->name, &now);
        g_object_get_property(fresh, pspecs[i]->name, &wanted);
        MergeProperty(target, pspecs[i], &now, &wanted);
        g_value_unset(&now);
        g_value_unset(&wanted);
    }
    g_free(pspecs);
}

// Reads the reply as a login's, with no session to bind its objects to.
void gmorel_read_answer(int status, const char *body, size_t length, GmorelFault **fault,
                        GObject **content)
{
    GmorelReadReply(status, body, length, gmorel_wire::kLoginRoot, nullptr, fault, content);
}
