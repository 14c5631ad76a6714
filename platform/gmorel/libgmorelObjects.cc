// The server's object types, retrieval specs and the calls on them, over an inventory held in
// memory.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libgmorel.h"
#include "libgmorelInternal.h"
#include "libgmorelWire.h"

/*
 * Records: every server type keeps its property values by property spec.
 */

namespace {

// Implements the server types as GObjects whose property values sit in a per-object map, and
// answers loads, retrievals and configuration-option queries on them. GmorelRegisterType turns a
// GmorelTypeRow into a GObject type, whose properties are installed when its class is first used.
// Filter specs describe a retrieval: for a session with a server they are written out as a text
// argument, otherwise Walk follows them through the objects' properties in memory. Pending faults,
// prepared answers and the last filter are kept as qdata on the session or object concerned.
// In-process outcomes reach the listener through GmorelReportLater.
struct Record {
    GObject parent;
    // A pointer, because GObject allocates instances as raw zeroed memory and runs no C++
    // constructor; RecordInit and RecordFinalize create and delete the map. An inherited property
    // has the same GParamSpec in every subclass, so the pointer serves as the key.
    std::map<GParamSpec *, GValue> *values;
    // Means something for managed objects only: loads and retrievals set it, unloading clears it.
    gboolean loaded;
};

struct RecordClass {
    GObjectClass parent_class;
};

void RecordGetProperty(GObject *object, guint, GValue *value, GParamSpec *pspec)
{
    auto *values = ((Record *)object)->values;
    auto found = values->find(pspec);
    // A property that was never set leaves value as GObject initialised it, so it reads as 0,
    // FALSE or NULL.
    if (found != values->end()) {
        g_value_copy(&found->second, value);
    }
}

void RecordSetProperty(GObject *object, guint, const GValue *value, GParamSpec *pspec)
{
    auto *values = ((Record *)object)->values;
    // operator[] adds a zeroed GValue for a property set for the first time, which G_IS_VALUE
    // rejects. An older value is unset first, because g_value_init wants a zeroed slot and the old
    // string or reference has to be released.
    GValue &slot = (*values)[pspec];
    if (G_IS_VALUE(&slot)) {
        g_value_unset(&slot);
    }
    g_value_init(&slot, G_PARAM_SPEC_VALUE_TYPE(pspec));
    g_value_copy(value, &slot);
    // The binding tells a set optional property from an unset one by this mark.
    std::string mark = std::string("_") + g_param_spec_get_name(pspec);
    // Setting "numCPU" leaves "_numCPU" on the object. The mark is not taken off again here, so a
    // property set back to 0 or NULL still counts as set. GObject interns the key, so the local
    // string may go.
    g_object_set_data(object, mark.c_str(), GINT_TO_POINTER(1));
}

void RecordFinalize(GObject *object)
{
    auto *record = (Record *)object;
    // Unsetting drops the strings, arrays and object references the values own; deleting the map
    // alone would leak them.
    for (auto &entry : *record->values) {
        g_value_unset(&entry.second);
    }
    delete record->values;
    // Every server type inherits this one: chain to the record base's own parent.
    G_OBJECT_CLASS(g_type_class_peek(G_TYPE_OBJECT))->finalize(object);
}

void RecordInit(GTypeInstance *instance, gpointer)
{
    auto *record = (Record *)instance;
    // Registered for the abstract base alone, so it runs once per object however deep its type is,
    // and before any property is set.
    record->values = new std::map<GParamSpec *, GValue>;
    record->loaded = FALSE;
}

void RecordBaseClassInit(gpointer klass, gpointer)
{
    // GObject copies a parent's class structure into each subclass, so the server types get this
    // finalizer without setting it themselves.
    G_OBJECT_CLASS(klass)->finalize = RecordFinalize;
}

GType RecordGetType()
{
    static GType type = [] {
        GTypeInfo info = {};
        info.class_size = sizeof(RecordClass);
        info.class_init = RecordBaseClassInit;
        info.instance_size = sizeof(Record);
        info.instance_init = RecordInit;
        // Abstract: no bare GmorelRecord can be created, only the types derived from it.
        return g_type_register_static(G_TYPE_OBJECT, "GmorelRecord", &info, G_TYPE_FLAG_ABSTRACT);
    }();
    return type;
}

GParamSpec *NewProperty(const char *spec)
{
    // Skips the kind letter and the colon: "i:numCPU" gives kind i and the name "numCPU".
    const char *name = spec + 2;
    // With static strings GObject keeps the pointers and copies nothing, so the texts in a row
    // must last as long as the program; string literals do.
    auto flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    switch (spec[0]) {
        case 's':
            return g_param_spec_string(name, name, name, nullptr, flags);
        case 'i':
            return g_param_spec_int(name, name, name, G_MININT, G_MAXINT, 0, flags);
        case 'o':
            return g_param_spec_object(name, name, name, G_TYPE_OBJECT, flags);
        case 'b':
            return g_param_spec_boolean(name, name, name, FALSE, flags);
        case 'l':
            return g_param_spec_int64(name, name, name, G_MININT64, G_MAXINT64, 0, flags);
        case 'v':
            return g_param_spec_boxed(name, name, name, G_TYPE_STRV, flags);
        case 'p':
            return g_param_spec_boxed(name, name, name,
                                      tessel_qor_vm_device_virtual_device_spec_operation_get_type(),
                                      flags);
        // Kind a lands here, and so does any letter not listed above.
        default:
            return g_param_spec_boxed(name, name, name, G_TYPE_PTR_ARRAY, flags);
    }
}

void RowClassInit(gpointer klass, gpointer data)
{
    // GObject runs this when the class is first needed, which can be long after registration. The
    // row is therefore read late and must still exist.
    auto *row = (const GmorelTypeRow *)data;
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = RecordGetProperty;
    objectClass->set_property = RecordSetProperty;
    // Property ids start at 1 because GObject reserves 0. The two accessors ignore the id and go
    // by the GParamSpec, so a subclass may start at 1 again.
    guint id = 1;
    for (const char *property : row->properties) {
        g_object_class_install_property(objectClass, id++, NewProperty(property));
    }
}

}  // namespace

GType GmorelRegisterType(const GmorelTypeRow &row)
{
    GTypeInfo info = {};
    info.class_size = sizeof(RecordClass);
    info.class_init = RowClassInit;
    // Keeps the address of the row, not a copy, so callers must pass one that is never destroyed,
    // such as the function-local static of GMOREL_SERVER_TYPE.
    info.class_data = &row;
    // Every registered type has the size and layout of Record, which is what makes the casts to
    // Record in this file valid for any of them.
    info.instance_size = sizeof(Record);
    GType type = g_type_register_static(row.parent != nullptr ? row.parent() : RecordGetType(),
                                        row.name, &info, (GTypeFlags)0);
    // The wire name is the type's name without its namespace ("TesselQorFolder": "Folder").
    const char *wire = row.name;
    for (const char *prefix : {"TesselQor", "TesselMorel"}) {
        if (g_str_has_prefix(row.name, prefix)) {
            wire = row.name + strlen(prefix);
            break;
        }
    }
    // wire points into row.name, so it lives as long as that literal. WireTypeName reads it back
    // when a filter is written for the server.
    g_type_set_qdata(type, gmorel_quark_wsdlname(), (gpointer)wire);
    return type;
}

GType tessel_morel_managed_object_get_type(void)
{
    static const GmorelTypeRow row = {"TesselMorelManagedObject", nullptr, {}};
    static GType type = [] {
        GType registered = GmorelRegisterType(row);
        // The signal is why this type is not declared with the macro: it must be added exactly
        // once, so it shares the static initialiser with the registration. Types derived from this
        // one inherit "leave", which carries no arguments.
        g_signal_new("leave", registered, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                     G_TYPE_NONE, 0);
        return registered;
    }();
    return type;
}
// In this table a type with the managed-object parent can be loaded and unloaded, while one with
// nullptr is plain data reached through a property. A folder is of the first sort, its server's
// TesselQorAboutInfo of the second. A host's "parent" can point back up the inventory, so walks
// over these objects must cope with cycles.
GMOREL_SERVER_TYPE(tessel_qor_service_instance_content_get_type, "TesselQorServiceInstanceContent",
                   nullptr, "o:rootFolder", "o:about", "o:viewManager", "o:searchIndex")
GMOREL_SERVER_TYPE(tessel_qor_folder_get_type, "TesselQorFolder",
                   tessel_morel_managed_object_get_type, "s:name", "a:childEntity")
GMOREL_SERVER_TYPE(tessel_qor_datacenter_get_type, "TesselQorDatacenter",
                   tessel_morel_managed_object_get_type, "s:name", "o:hostFolder", "o:vmFolder")
GMOREL_SERVER_TYPE(tessel_qor_compute_resource_get_type, "TesselQorComputeResource",
                   tessel_morel_managed_object_get_type, "s:name", "a:host", "o:environmentBrowser")
GMOREL_SERVER_TYPE(tessel_qor_host_system_get_type, "TesselQorHostSystem",
                   tessel_morel_managed_object_get_type, "s:name", "o:config", "a:datastore",
                   "o:datastoreBrowser", "o:hardware", "o:parent", "a:vm")
GMOREL_SERVER_TYPE(tessel_qor_environment_browser_get_type, "TesselQorEnvironmentBrowser",
                   tessel_morel_managed_object_get_type)
GMOREL_SERVER_TYPE(tessel_qor_host_config_info_get_type, "TesselQorHostConfigInfo", nullptr,
                   "o:product")
GMOREL_SERVER_TYPE(tessel_qor_about_info_get_type, "TesselQorAboutInfo", nullptr, "s:name",
                   "s:version", "s:build", "s:osType", "s:productLineId", "s:apiType")
GMOREL_SERVER_TYPE(tessel_qor_virtual_machine_config_option_get_type,
                   "TesselQorVirtualMachineConfigOption", nullptr, "o:hardwareOptions",
                   "a:guestOSDescriptor")
GMOREL_SERVER_TYPE(tessel_qor_virtual_hardware_option_get_type, "TesselQorVirtualHardwareOption",
                   nullptr, "o:numUSBControllers", "a:virtualDeviceOption")
GMOREL_SERVER_TYPE(tessel_qor_int_option_get_type, "TesselQorIntOption", nullptr, "i:max")
GMOREL_SERVER_TYPE(tessel_qor_vm_device_virtual_pcicontroller_option_get_type,
                   "TesselQorVmDeviceVirtualPCIControllerOption", nullptr, "o:numEthernetCards",
                   "o:numVideoCards", "o:numSoundCards")
GMOREL_SERVER_TYPE(tessel_qor_vm_device_virtual_scsicontroller_option_get_type,
                   "TesselQorVmDeviceVirtualSCSIControllerOption", nullptr, "o:numSCSIDisks")
GMOREL_SERVER_TYPE(tessel_qor_vm_device_virtual_idecontroller_option_get_type,
                   "TesselQorVmDeviceVirtualIDEControllerOption", nullptr, "o:numIDEDisks")
GMOREL_SERVER_TYPE(tessel_qor_vm_device_virtual_siocontroller_option_get_type,
                   "TesselQorVmDeviceVirtualSIOControllerOption", nullptr, "o:numFloppyDrives",
                   "o:numParallelPorts", "o:numSerialPorts")

gboolean gmorel_managed_object_is_loaded(GObject *object)
{
    // The type test comes first because the cast is valid for records only. It also fails for
    // NULL, so NULL and foreign objects count as not loaded.
    return G_TYPE_CHECK_INSTANCE_TYPE(object, TESSEL_TYPE_MOREL_MANAGED_OBJECT) &&
           ((Record *)object)->loaded;
}

/*
 * Retrieval specs.
 */

typedef struct {
    // Owned copy; NULL for a spec without a name.
    char *name;
} GmorelSelectionSpecPrivate;

// The name sits in private data of the base type, so a traversal spec has one too and
// SelectionName works on both.
G_DEFINE_TYPE_WITH_PRIVATE(GmorelSelectionSpec, gmorel_selection_spec, G_TYPE_OBJECT)

static void gmorel_selection_spec_finalize(GObject *object)
{
    auto *priv = (GmorelSelectionSpecPrivate *)gmorel_selection_spec_get_instance_private(
        GMOREL_SELECTION_SPEC(object));
    g_free(priv->name);
    G_OBJECT_CLASS(gmorel_selection_spec_parent_class)->finalize(object);
}

static void gmorel_selection_spec_class_init(GmorelSelectionSpecClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = gmorel_selection_spec_finalize;
}

static void gmorel_selection_spec_init(GmorelSelectionSpec *) {}

static const char *SelectionName(GmorelSelectionSpec *spec)
{
    auto *priv = (GmorelSelectionSpecPrivate *)gmorel_selection_spec_get_instance_private(spec);
    // A missing name and an empty one read the same, so callers need no NULL test.
    return priv->name != nullptr ? priv->name : "";
}

// Takes the NULL-terminated list of selection specs after the last named argument.
static GPtrArray *CollectSelections(va_list args)
{
    // The array takes a reference of its own to each spec and drops it when freed; the caller
    // keeps, and must release, the references it came with. The list has to end in a null pointer,
    // since nothing else stops the loop.
    GPtrArray *list = g_ptr_array_new_with_free_func(g_object_unref);
    while (auto *spec = va_arg(args, GmorelSelectionSpec *)) {
        g_ptr_array_add(list, g_object_ref(spec));
    }
    return list;
}

// One step of a walk: from an object of type, go to what its property path holds, then apply
// selections to each target. skip keeps the targets out of the result but does not stop the walk
// from passing through them.
struct _GmorelTraversalSpec {
    GmorelSelectionSpec parent;
    GType type;
    char *path;
    gboolean skip;
    GPtrArray *selections;
};

G_DEFINE_TYPE(GmorelTraversalSpec, gmorel_traversal_spec, GMOREL_TYPE_SELECTION_SPEC)

static void gmorel_traversal_spec_finalize(GObject *object)
{
    GmorelTraversalSpec *spec = GMOREL_TRAVERSAL_SPEC(object);
    g_free(spec->path);
    // selections is filled by gmorel_traversal_spec_new, not by the instance init, so a spec has
    // to be made through that function.
    g_ptr_array_unref(spec->selections);
    G_OBJECT_CLASS(gmorel_traversal_spec_parent_class)->finalize(object);
}

static void gmorel_traversal_spec_class_init(GmorelTraversalSpecClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = gmorel_traversal_spec_finalize;
}

static void gmorel_traversal_spec_init(GmorelTraversalSpec *) {}

// Where a walk starts: the object, whether it is left out of the result itself, and the traversals
// to follow from it.
struct _GmorelObjectSpec {
    GObject parent;
    GObject *object;
    gboolean skip;
    GPtrArray *selections;
};

G_DEFINE_TYPE(GmorelObjectSpec, gmorel_object_spec, G_TYPE_OBJECT)

static void gmorel_object_spec_finalize(GObject *object)
{
    GmorelObjectSpec *spec = GMOREL_OBJECT_SPEC(object);
    g_clear_object(&spec->object);
    g_ptr_array_unref(spec->selections);
    G_OBJECT_CLASS(gmorel_object_spec_parent_class)->finalize(object);
}

static void gmorel_object_spec_class_init(GmorelObjectSpecClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = gmorel_object_spec_finalize;
}

static void gmorel_object_spec_init(GmorelObjectSpec *) {}

// type decides which reached objects are collected. all and paths matter for the text sent to a
// server; the in-process walk ignores them and returns whole objects.
struct _GmorelPropertySpec {
    GObject parent;
    GType type;
    gboolean all;
    GPtrArray *paths;
};

G_DEFINE_TYPE(GmorelPropertySpec, gmorel_property_spec, G_TYPE_OBJECT)

static void gmorel_property_spec_finalize(GObject *object)
{
    g_ptr_array_unref(GMOREL_PROPERTY_SPEC(object)->paths);
    G_OBJECT_CLASS(gmorel_property_spec_parent_class)->finalize(object);
}

static void gmorel_property_spec_class_init(GmorelPropertySpecClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = gmorel_property_spec_finalize;
}

static void gmorel_property_spec_init(GmorelPropertySpec *) {}

struct _GmorelFilterSpec {
    GObject parent;
    GmorelPropertySpec *propertySpec;
    GmorelObjectSpec *objectSpec;
};

G_DEFINE_TYPE(GmorelFilterSpec, gmorel_filter_spec, G_TYPE_OBJECT)

static void gmorel_filter_spec_finalize(GObject *object)
{
    GmorelFilterSpec *spec = GMOREL_FILTER_SPEC(object);
    g_clear_object(&spec->propertySpec);
    g_clear_object(&spec->objectSpec);
    G_OBJECT_CLASS(gmorel_filter_spec_parent_class)->finalize(object);
}

static void gmorel_filter_spec_class_init(GmorelFilterSpecClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = gmorel_filter_spec_finalize;
}

static void gmorel_filter_spec_init(GmorelFilterSpec *) {}

GmorelSelectionSpec *gmorel_selection_spec_new(const char *name)
{
    auto *spec = (GmorelSelectionSpec *)g_object_new(GMOREL_TYPE_SELECTION_SPEC, nullptr);
    auto *priv = (GmorelSelectionSpecPrivate *)gmorel_selection_spec_get_instance_private(spec);
    priv->name = g_strdup(name);
    return spec;
}

GmorelTraversalSpec *gmorel_traversal_spec_new(const char *name, GType type, const char *path,
                                               gboolean skip, ...)
{
    auto *spec = (GmorelTraversalSpec *)g_object_new(GMOREL_TYPE_TRAVERSAL_SPEC, nullptr);
    // The name belongs to the base type's private data, so the spec is cast up to reach it.
    auto *priv = (GmorelSelectionSpecPrivate *)gmorel_selection_spec_get_instance_private(
        GMOREL_SELECTION_SPEC(spec));
    priv->name = g_strdup(name);
    spec->type = type;
    spec->path = g_strdup(path);
    spec->skip = skip;
    va_list args;
    va_start(args, skip);
    spec->selections = CollectSelections(args);
    va_end(args);
    return spec;
}

GmorelObjectSpec *gmorel_object_spec_new(GObject *object, gboolean skip, ...)
{
    auto *spec = (GmorelObjectSpec *)g_object_new(GMOREL_TYPE_OBJECT_SPEC, nullptr);
    // A NULL start is allowed here; an in-process walk from it finds nothing, and a retrieval sent
    // to a server is refused.
    spec->object = object != nullptr ? (GObject *)g_object_ref(object) : nullptr;
    spec->skip = skip;
    va_list args;
    va_start(args, skip);
    spec->selections = CollectSelections(args);
    va_end(args);
    return spec;
}

GmorelPropertySpec *gmorel_property_spec_new(GType type, gboolean all, ...)
{
    auto *spec = (GmorelPropertySpec *)g_object_new(GMOREL_TYPE_PROPERTY_SPEC, nullptr);
    spec->type = type;
    spec->all = all;
    spec->paths = g_ptr_array_new_with_free_func(g_free);
    va_list args;
    va_start(args, all);
    // Paths are copied, so the caller's strings may go. A NULL must end the list, also when all is
    // set and no path is given.
    while (const char *path = va_arg(args, const char *)) {
        g_ptr_array_add(spec->paths, g_strdup(path));
    }
    va_end(args);
    return spec;
}

GmorelFilterSpec *gmorel_filter_spec_new(GmorelPropertySpec *propertySpec,
                                         GmorelObjectSpec *objectSpec)
{
    auto *spec = (GmorelFilterSpec *)g_object_new(GMOREL_TYPE_FILTER_SPEC, nullptr);
    // Neither spec may be NULL. The filter holds its own references and the caller keeps its own.
    spec->propertySpec = (GmorelPropertySpec *)g_object_ref(propertySpec);
    spec->objectSpec = (GmorelObjectSpec *)g_object_ref(objectSpec);
    return spec;
}

GPtrArray *gmorel_filter_spec_set_new(GmorelFilterSpec *first, ...)
{
    GPtrArray *set = g_ptr_array_new_with_free_func(g_object_unref);
    va_list args;
    va_start(args, first);
    // The first filter is the named argument, so a NULL there gives an empty set without reading
    // any further arguments.
    for (GmorelFilterSpec *spec = first; spec != nullptr; spec = va_arg(args, GmorelFilterSpec *)) {
        g_ptr_array_add(set, g_object_ref(spec));
    }
    va_end(args);
    return set;
}

GmorelPropertySpec *gmorel_filter_spec_get_property_spec(GmorelFilterSpec *spec)
{
    return spec->propertySpec;
}

const char *gmorel_property_spec_get_path(GmorelPropertySpec *spec, guint i)
{
    // An index past the end gives NULL, so a caller can count up until it gets one. The string
    // stays owned by the spec.
    return i < spec->paths->len ? (const char *)g_ptr_array_index(spec->paths, i) : nullptr;
}

gboolean gmorel_property_spec_get_all(GmorelPropertySpec *spec)
{
    return spec->all;
}

GType gmorel_property_spec_get_object_type(GmorelPropertySpec *spec)
{
    return spec->type;
}

/*
 * Evaluating a filter over the inventory.
 */

namespace {

// Walks one filter: every object is visited at most once per traversal, so a cyclic
// inventory ends.
class Walk {
public:
    explicit Walk(GmorelFilterSpec *filter) : mFilter(filter)
    {
        // Names are gathered before the walk, because a selection may refer to a traversal that
        // stands later or deeper in the filter.
        IndexNames(filter->objectSpec->selections);
    }

    void Run(GPtrArray *found)
    {
        GmorelObjectSpec *start = mFilter->objectSpec;
        if (start->object == nullptr) {
            return;
        }
        // The start object goes through the same test as any other, so it is collected only if it
        // has the wanted type and is not skipped.
        Reach(start->object, start->skip, found);
        Follow(start->object, start->selections, found);
    }

private:
    void IndexNames(GPtrArray *selections)
    {
        for (guint i = 0; i < selections->len; i++) {
            auto *spec = (GmorelSelectionSpec *)g_ptr_array_index(selections, i);
            // Plain selections define nothing and are passed over. A traversal listed in several
            // places is indexed once.
            if (!GMOREL_IS_TRAVERSAL_SPEC(spec) || mIndexed.count(spec) != 0) {
                continue;
            }
            mIndexed.insert(spec);
            if (*SelectionName(spec) != '\0') {
                // emplace keeps the existing entry, so of two traversals with one name the first
                // met wins.
                mNamed.emplace(SelectionName(spec), GMOREL_TRAVERSAL_SPEC(spec));
            }
            IndexNames(GMOREL_TRAVERSAL_SPEC(spec)->selections);
        }
    }

    GmorelTraversalSpec *Resolve(GmorelSelectionSpec *spec)
    {
        if (GMOREL_IS_TRAVERSAL_SPEC(spec)) {
            return GMOREL_TRAVERSAL_SPEC(spec);
        }
        auto named = mNamed.find(SelectionName(spec));
        // An unknown name gives nullptr, and so does a plain selection without a name, since empty
        // names are never indexed. Follow then passes over it.
        return named != mNamed.end() ? named->second : nullptr;
    }

    void Reach(GObject *object, gboolean skip, GPtrArray *found)
    {
        GType wanted = mFilter->propertySpec->type;
        // The collected set belongs to one Walk, so an object is listed once per filter; two
        // filters of a set that both reach it list it twice.
        if (skip || !G_TYPE_CHECK_INSTANCE_TYPE(object, wanted) || mCollected.count(object)) {
            return;
        }
        mCollected.insert(object);
        if (G_TYPE_CHECK_INSTANCE_TYPE(object, TESSEL_TYPE_MOREL_MANAGED_OBJECT)) {
            ((Record *)object)->loaded = TRUE;
        }
        g_ptr_array_add(found, g_object_ref(object));
    }

    // The objects at a property of object: one, or the elements of an array.
    static std::vector<GObject *> Targets(GObject *object, const char *path)
    {
        std::vector<GObject *> targets;
        GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), path);
        // A path the object's class does not have leads nowhere and is not an error.
        if (pspec == nullptr) {
            return targets;
        }
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(pspec));
        g_object_get_property(object, path, &value);
        if (G_VALUE_HOLDS_OBJECT(&value) && g_value_get_object(&value) != nullptr) {
            targets.push_back((GObject *)g_value_get_object(&value));
        } else if (G_VALUE_HOLDS(&value, G_TYPE_PTR_ARRAY) && g_value_get_boxed(&value)) {
            auto *array = (GPtrArray *)g_value_get_boxed(&value);
            for (guint i = 0; i < array->len; i++) {
                auto *element = (GObject *)g_ptr_array_index(array, i);
                if (G_IS_OBJECT(element)) {
                    targets.push_back(element);
                }
            }
        }
        // The value may hold the only reference this code has to its content, so each target gets
        // one before the value is unset. Follow releases them.
        for (GObject *target : targets) {
            g_object_ref(target);
        }
        g_value_unset(&value);
        return targets;
    }

    void Follow(GObject *object, GPtrArray *selections, GPtrArray *found)
    {
        for (guint i = 0; i < selections->len; i++) {
            GmorelTraversalSpec *traversal =
                Resolve((GmorelSelectionSpec *)g_ptr_array_index(selections, i));
            // insert reports false when this traversal has already been followed from this object,
            // which is what ends a cycle. Take a traversal "folders" from Folder by childEntity
            // that selects "folders" again, and a root holding a folder and a datacenter. Both are
            // reached; the inner folder is followed in turn, while the datacenter fails the type
            // test and the walk stops there.
            if (traversal == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(object, traversal->type) ||
                !mVisited.insert({traversal, object}).second) {
                continue;
            }
            for (GObject *target : Targets(object, traversal->path)) {
                // Collecting before following puts an object ahead of what is first found below
                // it.
                Reach(target, traversal->skip, found);
                Follow(target, traversal->selections, found);
                g_object_unref(target);
            }
        }
    }

    // Borrowed, like the pointers in the sets below; the filter must outlive the walk.
    GmorelFilterSpec *mFilter;
    std::set<GmorelSelectionSpec *> mIndexed;
    std::map<std::string, GmorelTraversalSpec *> mNamed;
    std::set<std::pair<GmorelTraversalSpec *, GObject *>> mVisited;
    std::set<GObject *> mCollected;
};

// Wraps the value so that a prepared answer without a result differs from no prepared answer at
// all, which is NULL qdata.
struct Answer {
    GValue value = G_VALUE_INIT;  // unset: no result
};

/*
 * The text arguments of the retrieval and of the configuration-option query
 * (libgmorelWire.h).
 */

// A name, type, path or id with the characters that mark the argument's parts escaped.
std::string Atom(const char *text)
{
    std::string out;
    for (const char *c = text != nullptr ? text : ""; *c != '\0'; c++) {
        // The cast matters where char is signed: bytes of 0x80 and up would be negative and count
        // as control characters, so UTF-8 text would be escaped. A line break becomes "%0A", which
        // also keeps the argument on one line.
        if ((unsigned char)*c < 0x20 || strchr(gmorel_wire::kEscaped, *c) != nullptr) {
            // Room for "%", two hexadecimal digits and the terminating zero.
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", (unsigned char)*c);
            out += escaped;
        } else {
            out += *c;
        }
    }
    return out;
}

std::string WireTypeName(GType type)
{
    auto *wire = (const char *)g_type_get_qdata(type, gmorel_quark_wsdlname());
    // A type that was not made by GmorelRegisterType has no wire name and goes by its GObject
    // name.
    return Atom(wire != nullptr ? wire : g_type_name(type));
}

// The server's id of object; false when the server did not give it.
bool ServerId(GObject *object, std::string *id)
{
    // When this fails, *id is left untouched.
    if (object == nullptr || !GmorelFromServer(object)) {
        return false;
    }
    *id = Atom(gmorel_managed_object_get_id(object));
    return true;
}

std::string Selections(GPtrArray *selections);

std::string Selection(GmorelSelectionSpec *spec)
{
    if (!GMOREL_IS_TRAVERSAL_SPEC(spec)) {
        // A plain selection is written as a reference by name, "@folders".
        return "@" + Atom(SelectionName(spec));
    }
    GmorelTraversalSpec *traversal = GMOREL_TRAVERSAL_SPEC(spec);
    std::string name = Atom(SelectionName(spec));
    // A skipped traversal named "folders", from Folder by childEntity and selecting itself by
    // name, reads "~folders=Folder.childEntity[@folders]". Without a name the part up to "=" is
    // left out.
    return std::string(traversal->skip ? "~" : "") + (name.empty() ? "" : name + "=") +
           WireTypeName(traversal->type) + "." + Atom(traversal->path) +
           Selections(traversal->selections);
}

std::string Selections(GPtrArray *selections)
{
    std::string out;
    for (guint i = 0; i < selections->len; i++) {
        out += (i == 0 ? "[" : ",") + Selection((GmorelSelectionSpec *)selections->pdata[i]);
    }
    // An empty list gives no brackets at all.
    return out.empty() ? out : out + "]";
}

// The filter set as the retrieval's argument; false when it starts at an object the server did
// not give.
bool RetrieveArgument(GPtrArray *filterSpecSet, std::string *argument)
{
    // A NULL or empty set succeeds with an empty argument. On false, *argument may already hold
    // earlier filters, so the caller must not use it.
    for (guint i = 0; filterSpecSet != nullptr && i < filterSpecSet->len; i++) {
        auto *filter = (GmorelFilterSpec *)g_ptr_array_index(filterSpecSet, i);
        if (!GMOREL_IS_FILTER_SPEC(filter)) {
            continue;
        }
        GmorelPropertySpec *props = filter->propertySpec;
        GmorelObjectSpec *start = filter->objectSpec;
        // Requesting everything from type Folder gives "Folder(*) from " and the start's id; the
        // paths name and childEntity give "Folder(name,childEntity) from " instead.
        std::string paths = props->all ? "*" : "";
        for (guint j = 0; j < props->paths->len; j++) {
            paths += (paths.empty() ? "" : ",") + Atom((const char *)props->paths->pdata[j]);
        }
        std::string id;
        if (!ServerId(start->object, &id)) {
            return false;
        }
        *argument += std::string(argument->empty() ? "" : "; ") + WireTypeName(props->type) + "(" +
                     paths + ") from " + (start->skip ? "~" : "") + id +
                     Selections(start->selections);
    }
    return true;
}

const char kNotTheServers[] = "The object is not one the server gave.";

GQuark FaultQuark(const char *call)
{
    // One slot per kind of call, so a fault set for "load" does not hit a "retrieve". Setter and
    // taker must use the same word.
    return g_quark_from_string((std::string("gmorel-test-fault-") + call).c_str());
}

GQuark RetrieveAnswerQuark()
{
    return g_quark_from_static_string("gmorel-test-retrieve-answer");
}

GQuark LastFilterQuark()
{
    return g_quark_from_static_string("gmorel-test-last-filter");
}

GQuark ConfigOptionQuark()
{
    return g_quark_from_static_string("gmorel-test-config-option");
}

}  // namespace

// The fault set for the next call of that kind on target, taken off it; NULL for none.
GmorelFault *GmorelTakeFault(gpointer target, const char *call)
{
    if (target == nullptr) {
        return nullptr;
    }
    // Stealing clears the slot without running its destroy function, so the reference passes to
    // the caller and the fault strikes once.
    return (GmorelFault *)g_object_steal_qdata((GObject *)target, FaultQuark(call));
}

// Reports from the loop; fault and result are taken over.
void GmorelReportLater(GmorelListener *listener, GmorelFault *fault, GValue *result)
{
    if (listener != nullptr) {
        // The listener may be released by its owner before the loop runs, so a reference is held
        // until the report is made.
        g_object_ref(listener);
    }
    auto *held = result;
    GmorelDefer([listener, fault, held] {
        if (listener != nullptr) {
            GmorelReport(listener, fault, held);
            g_object_unref(listener);
        } else if (fault != nullptr) {
            // GmorelReport takes the fault over; with no listener there is no report, so it is
            // released here.
            g_object_unref(fault);
        }
        // The report copies the result, so the original is freed here with or without a listener.
        if (held != nullptr) {
            g_value_unset(held);
            g_free(held);
        }
    });
}

GValue *GmorelNewValue(GType type)
{
    // Zeroed, as g_value_init requires, and allocated by GLib to match the g_free in
    // GmorelReportLater.
    auto *value = g_new0(GValue, 1);
    g_value_init(value, type);
    return value;
}

void gmorel_session_load_object(GmorelSession *session, gboolean watch, GObject *object,
                                GmorelListener *listener)
{
    if (object == nullptr ||
        !G_TYPE_CHECK_INSTANCE_TYPE(object, TESSEL_TYPE_MOREL_MANAGED_OBJECT)) {
        GmorelReportLater(listener, GmorelNewFault(false, "The object is not a managed object."),
                          nullptr);
        return;
    }
    // Checked ahead of the server, so a fault set for "load" also strikes an object a server gave.
    if (GmorelFault *fault = GmorelTakeFault(object, "load")) {
        GmorelReportLater(listener, fault, nullptr);
        return;
    }
    if (GmorelFromServer(object)) {
        // Keeps the object alive until the reply comes. A shared_ptr lets the std::function be
        // copied while one reference is held and released.
        std::shared_ptr<GObject> held((GObject *)g_object_ref(object), g_object_unref);
        // The object is brought up to date before it is marked loaded, and marked before it is
        // watched, since watching goes on only while it is loaded. A reply without an object still
        // marks it.
        GmorelCallServer(object, "load", listener, [session, watch, held](GObject *fresh) {
            if (fresh != nullptr) {
                GmorelMerge(held.get(), fresh);
            }
            GmorelMarkLoaded(held.get(), TRUE);
            if (watch) {
                GmorelWatchOnServer(session, held.get());
            }
        });
        return;
    }
    ((Record *)object)->loaded = TRUE;
    GmorelReportLater(listener, nullptr, nullptr);
}

void GmorelMarkLoaded(GObject *object, gboolean loaded)
{
    ((Record *)object)->loaded = loaded;
}

void gmorel_session_unload_object(GmorelSession *, GObject *object)
{
    if (object != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(object, TESSEL_TYPE_MOREL_MANAGED_OBJECT)) {
        ((Record *)object)->loaded = FALSE;
    }
}

void gmorel_session_retrieve_contents(GmorelSession *session, GPtrArray *filterSpecSet,
                                      GmorelListener *listener)
{
    // Kept by reference before any answer is chosen, so the last filter can be read even after a
    // failed retrieval. The array is shared, so later changes to it show.
    g_object_set_qdata_full((GObject *)session, LastFilterQuark(),
                            filterSpecSet != nullptr ? g_ptr_array_ref(filterSpecSet) : nullptr,
                            (GDestroyNotify)g_ptr_array_unref);
    if (GmorelFault *fault = GmorelTakeFault(session, "retrieve")) {
        GmorelReportLater(listener, fault, nullptr);
        return;
    }
    if (GmorelSessionHasServer(session)) {
        std::string argument;
        if (!RetrieveArgument(filterSpecSet, &argument)) {
            GmorelReportLater(listener, GmorelNewFault(false, kNotTheServers), nullptr);
            return;
        }
        // An empty argument is sent as none. The objects in the reply are marked loaded before the
        // listener gets the list, matching what Reach does in process.
        GmorelCallSession(
            session, gmorel_wire::kRetrieveCall, gmorel_wire::kCollectorId,
            argument.empty() ? nullptr : argument.c_str(), listener, [](GPtrArray *found) {
                for (guint i = 0; i < found->len; i++) {
                    auto *object = (GObject *)found->pdata[i];
                    if (G_TYPE_CHECK_INSTANCE_TYPE(object, TESSEL_TYPE_MOREL_MANAGED_OBJECT)) {
                        GmorelMarkLoaded(object, TRUE);
                    }
                }
            });
        return;
    }
    // Good for one retrieval. Stealing bypasses the slot's destroy function, so the value is unset
    // and the holder deleted here. An unset value reports success with no result.
    if (auto *answer = (Answer *)g_object_steal_qdata((GObject *)session, RetrieveAnswerQuark())) {
        GValue *result = nullptr;
        if (G_IS_VALUE(&answer->value)) {
            result = GmorelNewValue(G_VALUE_TYPE(&answer->value));
            g_value_copy(&answer->value, result);
            g_value_unset(&answer->value);
        }
        delete answer;
        GmorelReportLater(listener, nullptr, result);
        return;
    }
    GPtrArray *found = g_ptr_array_new_with_free_func(g_object_unref);
    // The filters run in order and append to one list; entries that are not filter specs are
    // passed over.
    for (guint i = 0; filterSpecSet != nullptr && i < filterSpecSet->len; i++) {
        auto *filter = (GmorelFilterSpec *)g_ptr_array_index(filterSpecSet, i);
        if (GMOREL_IS_FILTER_SPEC(filter)) {
            Walk(filter).Run(found);
        }
    }
    GValue *result = GmorelNewValue(G_TYPE_PTR_ARRAY);
    // Hands the array itself to the value, with no extra reference to release.
    g_value_take_boxed(result, found);
    GmorelReportLater(listener, nullptr, result);
}

void tessel_qor_environment_browser_query_config_option(GObject *browser, const char *key,
                                                        GObject *host, GmorelListener *listener)
{
    if (browser == nullptr ||
        !G_TYPE_CHECK_INSTANCE_TYPE(browser, tessel_qor_environment_browser_get_type())) {
        GmorelReportLater(
            listener, GmorelNewFault(false, "The object is not an environment browser."), nullptr);
        return;
    }
    if (GmorelFromServer(browser)) {
        // Either part may be missing: key "k" and host id "h" give "key=k host=h", a host alone
        // "host=h", and neither sends no argument.
        std::string argument = key != nullptr ? std::string("key=") + Atom(key) : "";
        std::string hostId;
        // A host the server did not give has no id to send, so the query fails before anything
        // goes out.
        if (host != nullptr && !ServerId(host, &hostId)) {
            GmorelReportLater(listener, GmorelNewFault(false, kNotTheServers), nullptr);
            return;
        }
        if (host != nullptr) {
            argument += (argument.empty() ? "host=" : " host=") + hostId;
        }
        GmorelCallServer(browser, "queryConfigOption", listener, nullptr,
                         argument.empty() ? nullptr : argument.c_str());
        return;
    }
    // The fault's word here is "query", not the server's "queryConfigOption", and only a browser
    // without a server takes it.
    if (GmorelFault *fault = GmorelTakeFault(browser, "query")) {
        GmorelReportLater(listener, fault, nullptr);
        return;
    }
    // In process the same option answers whatever key and host are given; with none set, the query
    // succeeds with no result.
    auto *option = (GObject *)g_object_get_qdata(browser, ConfigOptionQuark());
    GValue *result = nullptr;
    if (option != nullptr) {
        result = GmorelNewValue(G_TYPE_OBJECT);
        g_value_set_object(result, option);
    }
    GmorelReportLater(listener, nullptr, result);
}

void gmorel_test_environment_browser_set_config_option(GObject *browser, GObject *option)
{
    g_object_set_qdata_full(browser, ConfigOptionQuark(),
                            option != nullptr ? g_object_ref(option) : nullptr, g_object_unref);
}

void gmorel_test_fail_next(gpointer objectOrSession, const char *call, const char *message,
                           gboolean cancelled)
{
    // One fault is kept per kind of call, so a second one replaces a first that has not struck
    // yet. message must not be NULL, as it becomes a std::string.
    g_object_set_qdata_full((GObject *)objectOrSession, FaultQuark(call),
                            GmorelNewFault(cancelled, message), g_object_unref);
}

void gmorel_test_session_answer_next_retrieve(GmorelSession *session, const GValue *answer)
{
    auto *held = new Answer;
    // The value is copied now, so the caller may free its own at once.
    if (answer != nullptr) {
        g_value_init(&held->value, G_VALUE_TYPE(answer));
        g_value_copy(answer, &held->value);
    }
    // Runs when the answer is replaced or the session ends before a retrieval takes it.
    g_object_set_qdata_full((GObject *)session, RetrieveAnswerQuark(), held, [](gpointer data) {
        auto *a = (Answer *)data;
        if (G_IS_VALUE(&a->value)) {
            g_value_unset(&a->value);
        }
        delete a;
    });
}

GPtrArray *gmorel_test_session_get_last_filter(GmorelSession *session)
{
    // Borrowed: it holds until the next retrieval on this session replaces it.
    return (GPtrArray *)g_object_get_qdata((GObject *)session, LastFilterQuark());
}
