// The converter service's object types and calls: queries about a live computer, conversion
// tasks with their info and events, and the test hooks that play the service.
#include <map>
#include <string>

#include "libgmorel.h"
#include "libgmorelInternal.h"

// The quoted type name is what a reply's line must carry for ServerType to find the type, and the
// property names are what Build appends to a key to look up their lines. Renaming either one
// changes what the reader accepts, not just this code.
GMOREL_SERVER_TYPE(tessel_converter_service_instance_content_get_type,
                   "TesselConverterServiceInstanceContent", nullptr, "o:queryManager",
                   "o:taskManager", "o:about")
GMOREL_SERVER_TYPE(tessel_converter_query_manager_get_type, "TesselConverterQueryManager",
                   tessel_morel_managed_object_get_type)
GMOREL_SERVER_TYPE(tessel_converter_task_task_manager_get_type, "TesselConverterTaskTaskManager",
                   tessel_morel_managed_object_get_type)
GMOREL_SERVER_TYPE(tessel_converter_task_task_info_get_type, "TesselConverterTaskTaskInfo", nullptr,
                   "i:progress", "i:estimatedTimeRemaining", "i:state", "o:error")

static void AddArrayNotify(GType type)
{
    // (index of the new entry, GValue * holding it); the detail names the list.
    g_signal_new("array_notify", type, (GSignalFlags)(G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED), 0,
                 nullptr, nullptr, nullptr, G_TYPE_NONE, 2, G_TYPE_INT, G_TYPE_POINTER);
}

GType tessel_converter_task_task_get_type(void)
{
    static const GmorelTypeRow row = {
        "TesselConverterTaskTask", tessel_morel_managed_object_get_type, {"o:info", "a:event"}};
    // The static initializer runs once, so the signal is added exactly once and right after
    // registration. GmorelAppendEntry looks the signal up by name on the object's type and emits
    // it for a new entry in event.
    static GType type = [] {
        GType registered = GmorelRegisterType(row);
        AddArrayNotify(registered);
        return registered;
    }();
    return type;
}

// These types nest through their properties. In a reply with a computer info at depth 0, its
// storage is built at depth 1 and each disk or volume at depth 2, which counts towards the
// reader's depth limit.
GMOREL_SERVER_TYPE(tessel_converter_computer_spec_live_computer_location_get_type,
                   "TesselConverterComputerSpecLiveComputerLocation", nullptr, "s:hostname",
                   "s:username", "s:password")
GMOREL_SERVER_TYPE(tessel_converter_computer_spec_get_type, "TesselConverterComputerSpec", nullptr,
                   "o:location")
GMOREL_SERVER_TYPE(tessel_converter_info_os_info_get_type, "TesselConverterInfoOsInfo", nullptr,
                   "o:osVersion")
GMOREL_SERVER_TYPE(tessel_converter_info_os_version_get_type, "TesselConverterInfoOsVersion",
                   nullptr, "s:guestOsId")
GMOREL_SERVER_TYPE(tessel_converter_info_computer_info_get_type, "TesselConverterInfoComputerInfo",
                   nullptr, "o:storage")
GMOREL_SERVER_TYPE(tessel_converter_info_storage_info_get_type, "TesselConverterInfoStorageInfo",
                   nullptr, "a:disk", "a:volume")
GMOREL_SERVER_TYPE(tessel_converter_info_disk_info_get_type, "TesselConverterInfoDiskInfo", nullptr,
                   "s:diskId")
GMOREL_SERVER_TYPE(tessel_converter_info_volume_info_get_type, "TesselConverterInfoVolumeInfo",
                   nullptr, "l:spaceUsedInBytes")
GMOREL_SERVER_TYPE(tessel_converter_task_create_result_get_type, "TesselConverterTaskCreateResult",
                   nullptr, "o:task")

GMOREL_SERVER_TYPE(tessel_converter_params_storage_params_target_disk_params_get_type,
                   "TesselConverterParamsStorageParamsTargetDiskParams", nullptr, "s:diskType",
                   "s:sourceDiskId")
GMOREL_SERVER_TYPE(tessel_converter_params_target_vm_spec_hosted_vm_location_get_type,
                   "TesselConverterParamsTargetVmSpecHostedVmLocation", nullptr, "s:directory",
                   "s:networkUsername", "s:networkPassword")
GMOREL_SERVER_TYPE(tessel_converter_params_target_vm_spec_get_type,
                   "TesselConverterParamsTargetVmSpec", nullptr, "o:location", "s:name",
                   "s:productVersion")
GMOREL_SERVER_TYPE(tessel_converter_params_basic_hardware_params_get_type,
                   "TesselConverterParamsBasicHardwareParams", nullptr, "i:numCPUs", "l:memoryMB")
GMOREL_SERVER_TYPE(tessel_converter_params_storage_params_get_type,
                   "TesselConverterParamsStorageParams", nullptr, "a:targetDiskParams",
                   "s:diskControllerType")
GMOREL_SERVER_TYPE(tessel_converter_params_cloning_params_get_type,
                   "TesselConverterParamsCloningParams", nullptr, "o:target", "o:storageParams",
                   "o:basicHardwareParams")
GMOREL_SERVER_TYPE(tessel_converter_params_conversion_params_get_type,
                   "TesselConverterParamsConversionParams", nullptr, "o:cloningParams", "i:doClone",
                   "b:doCustomize", "b:doInstallTools", "b:doReconfig")
GMOREL_SERVER_TYPE(tessel_converter_task_task_spec_get_type, "TesselConverterTaskTaskSpec", nullptr,
                   "o:conversionParams", "o:source", "b:installAgent", "b:shutdownSource",
                   "i:startDelay", "b:uninstallAgent")

// Events: one base, one type per event the service reports.
GMOREL_SERVER_TYPE(tessel_converter_event_event_get_type, "TesselConverterEventEvent", nullptr,
                   "s:message")
// Every event type the service reports, as EVENT(stem, wire name).
#define CONVERTER_EVENTS(EVENT)                                                                   \
    EVENT(vm_created_event, "VmCreatedEvent")                                                     \
    EVENT(volume_block_level_cloning_started_event, "VolumeBlockLevelCloningStartedEvent")        \
    EVENT(volume_cloning_completed_event, "VolumeCloningCompletedEvent")                          \
    EVENT(updating_boot_sectors_event, "UpdatingBootSectorsEvent")                                \
    EVENT(update_boot_ini_not_needed_event, "UpdateBootIniNotNeededEvent")                        \
    EVENT(preserve_drive_letters_not_needed_event, "PreserveDriveLettersNotNeededEvent")          \
    EVENT(reconfiguration_started_event, "ReconfigurationStartedEvent")                           \
    EVENT(reconfiguration_processing_reconfiguration_datastore,                                   \
          "ReconfigurationProcessingReconfigurationDatastore")                                    \
    EVENT(reconfiguration_applying_reconfigurations, "ReconfigurationApplyingReconfigurations")   \
    EVENT(reconfiguration_completed_event, "ReconfigurationCompletedEvent")                       \
    EVENT(customization_started_event, "CustomizationStartedEvent")                               \
    EVENT(customization_connecting_to_target_vm_event, "CustomizationConnectingToTargetVmEvent")  \
    EVENT(customization_installing_ombrix_tools_event, "CustomizationInstallingOmbrixToolsEvent") \
    EVENT(customization_creating_deployment_file_event,                                           \
          "CustomizationCreatingDeploymentFileEvent")                                             \
    EVENT(customization_deploying_sysprep_files_event, "CustomizationDeployingSysprepFilesEvent") \
    EVENT(customization_completed_event, "CustomizationCompletedEvent")                           \
    EVENT(task_failed_event, "TaskFailedEvent")

#define CONVERTER_EVENT(stem, name)                                                           \
    GMOREL_SERVER_TYPE(tessel_converter_event_##stem##_get_type, "TesselConverterEvent" name, \
                       tessel_converter_event_event_get_type)
CONVERTER_EVENTS(CONVERTER_EVENT)
#undef CONVERTER_EVENT

GType tessel_converter_agent_internal_fault_clone_preparation_fault_get_type(void)
{
    // The sizes are those of GmorelFault because the type adds no fields or class members. Being
    // derived from the fault type is what lets ServerType accept it without the record mark.
    static GType type = g_type_register_static_simple(
        GMOREL_TYPE_FAULT, "TesselConverterAgentInternalFaultClonePreparationFault",
        sizeof(GmorelFaultClass), nullptr, sizeof(GmorelFault), nullptr, (GTypeFlags)0);
    return type;
}

/*
 * The calls, answered by what the test set on the target.
 */

namespace {

// The test hooks keep their state on the target object itself, one quark per purpose and call. The
// call "createTask" stores its answer under "gmorel-test-answer-createTask", so different calls on
// one object, and the answer, argument and count of one call, do not overwrite each other.
// g_quark_from_string copies the text, so the temporary string may go.
GQuark AnswerQuark(const char *call)
{
    return g_quark_from_string((std::string("gmorel-test-answer-") + call).c_str());
}

GQuark ArgumentQuark(const char *call)
{
    return g_quark_from_string((std::string("gmorel-test-argument-") + call).c_str());
}

GQuark TextArgumentQuark(const char *call)
{
    return g_quark_from_string((std::string("gmorel-test-text-argument-") + call).c_str());
}

GQuark CountQuark(const char *call)
{
    return g_quark_from_string((std::string("gmorel-test-count-") + call).c_str());
}

// Releases what the value holds before the memory itself; this matches the g_new0 allocation in
// gmorel_test_answer.
void FreeValue(gpointer data)
{
    auto *value = (GValue *)data;
    g_value_unset(value);
    g_free(value);
}

// Created on first use. The map owns a reference to each object in it, and a path may be mapped to
// NULL.
std::map<std::string, GObject *> &ServedContents()
{
    static std::map<std::string, GObject *> contents;
    return contents;
}

GQuark ProgressQuark(const char *call)
{
    return g_quark_from_string((std::string("gmorel-test-progress-") + call).c_str());
}

// The progress a test set for this call, reported from the loop before the call's end.
void ReportTestProgress(GObject *target, const char *call, GmorelListener *listener)
{
    // The stored number is the percentage plus one, so that missing data, which reads as 0,
    // becomes -1 and means nothing was set. A stored 41 reports 40, and a stored 1 reports a real
    // 0.
    int percent = GPOINTER_TO_INT(g_object_get_qdata(target, ProgressQuark(call))) - 1;
    if (percent < 0 || listener == nullptr) {
        return;
    }
    // Cleared on use, so the progress is reported for one call only; without a listener it stays
    // set for a later call.
    g_object_set_qdata(target, ProgressQuark(call), nullptr);
    // The deferred function runs after this method has returned, so it needs its own reference to
    // keep the listener alive until then.
    auto *held = (GmorelListener *)g_object_ref(listener);
    GmorelDefer([held, percent] {
        gmorel_test_listener_progress(held, percent);
        g_object_unref(held);
    });
}

}  // namespace

void gmorel_test_progress_next(GObject *target, const char *call, int percent)
{
    g_object_set_qdata(target, ProgressQuark(call), GINT_TO_POINTER(percent + 1));
}

// Common path of the calls below. It checks the target, records the call for the test getters,
// then settles the outcome in a fixed order: a server that takes the call, a fault set for it, an
// answer set for it, and last the served function. The result goes through GmorelReportLater and
// is never returned directly. With no source for an answer the call ends with neither fault nor
// value.
void GmorelAnswerCall(GObject *target, GType type, const char *call, GObject *argument,
                      GmorelListener *listener, const char *text,
                      const std::function<GValue *()> &served)
{
    // A wrong target is turned away before anything is recorded, so such a call is not counted.
    if (target == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(target, type)) {
        GmorelReportLater(listener, GmorelNewFault(false, "The object cannot take this call."),
                          nullptr);
        return;
    }
    g_object_set_qdata(
        target, CountQuark(call),
        GINT_TO_POINTER(GPOINTER_TO_INT(g_object_get_qdata(target, CountQuark(call))) + 1));
    // Setting the data again releases what the previous call left, so only the latest argument is
    // kept. A call without one clears it.
    g_object_set_qdata_full(target, ArgumentQuark(call),
                            argument != nullptr ? g_object_ref(argument) : nullptr, g_object_unref);
    g_object_set_qdata_full(target, TextArgumentQuark(call), g_strdup(text), g_free);
    // Once this returns true the call is in other hands: reporting here as well would end it
    // twice. Progress, faults and answers set by a test are then left unused.
    if (GmorelCallServer(target, call, listener)) {
        return;
    }
    ReportTestProgress(target, call, listener);
    if (GmorelFault *fault = GmorelTakeFault(target, call)) {
        GmorelReportLater(listener, fault, nullptr);
        return;
    }
    GValue *result = nullptr;
    // The answer stays on the target and is copied for each call, so it serves repeated calls
    // until it is replaced. The new value must be initialized with the same type before
    // g_value_copy.
    if (auto *answer = (const GValue *)g_object_get_qdata(target, AnswerQuark(call))) {
        result = GmorelNewValue(G_VALUE_TYPE(answer));
        g_value_copy(answer, result);
    } else if (served) {
        result = served();
    }
    GmorelReportLater(listener, nullptr, result);
}

// The unnamed pointer argument is ignored; only spec is recorded as the call's argument.
void tessel_converter_query_manager_query_os_info(GObject *manager, GObject *spec, gpointer,
                                                  GmorelListener *listener)
{
    GmorelAnswerCall(manager, tessel_converter_query_manager_get_type(), "queryOsInfo", spec,
                     listener);
}

void tessel_converter_query_manager_query_computer_info(GObject *manager, GObject *spec,
                                                        GmorelListener *listener)
{
    GmorelAnswerCall(manager, tessel_converter_query_manager_get_type(), "queryComputerInfo", spec,
                     listener);
}

void tessel_converter_task_task_manager_create_task(GObject *manager, GObject *spec,
                                                    GmorelListener *listener)
{
    GmorelAnswerCall(manager, tessel_converter_task_task_manager_get_type(), "createTask", spec,
                     listener);
}

void tessel_converter_task_task_cancel(GObject *task, GmorelListener *listener)
{
    GmorelAnswerCall(task, tessel_converter_task_task_get_type(), "cancel", nullptr, listener);
}

// Calling each get_type function registers its type, which is what makes g_type_from_name find it
// when a reply is read. A new type that replies may name has to be added here, or it stays unknown
// until some other code happens to ask for it. The static array makes this part run once, while
// the three calls below are made every time.
void GmorelRegisterServerTypes()
{
    static const GType types[] = {
        tessel_qor_service_instance_content_get_type(),
        tessel_qor_about_info_get_type(),
        tessel_converter_service_instance_content_get_type(),
        tessel_converter_query_manager_get_type(),
        tessel_converter_task_task_manager_get_type(),
        tessel_converter_task_task_get_type(),
        tessel_converter_task_task_info_get_type(),
        tessel_converter_info_os_info_get_type(),
        tessel_converter_info_os_version_get_type(),
        tessel_converter_info_computer_info_get_type(),
        tessel_converter_info_storage_info_get_type(),
        tessel_converter_info_disk_info_get_type(),
        tessel_converter_info_volume_info_get_type(),
        tessel_converter_task_create_result_get_type(),
        tessel_converter_agent_internal_fault_clone_preparation_fault_get_type(),
        tessel_converter_event_event_get_type(),
#define CONVERTER_EVENT_TYPE(stem, name) tessel_converter_event_##stem##_get_type(),
        CONVERTER_EVENTS(CONVERTER_EVENT_TYPE)
#undef CONVERTER_EVENT_TYPE
    };
    (void)types;
    GmorelRegisterVirtualMachineTypes();
    GmorelRegisterGuestTypes();
    GmorelRegisterHostTypes();
}

// The object still belongs to the map, so a caller that keeps it needs a reference of its own. An
// unknown path and one set to NULL look the same.
GObject *GmorelServedContent(const std::string &path)
{
    auto found = ServedContents().find(path);
    return found != ServedContents().end() ? found->second : nullptr;
}

void gmorel_test_serve_content(const char *path, GObject *content)
{
    // Indexing creates an empty slot for a new path, and g_clear_object accepts that NULL, so
    // first use and replacement share this code.
    GObject *&slot = ServedContents()[path];
    g_clear_object(&slot);
    slot = content != nullptr ? (GObject *)g_object_ref(content) : nullptr;
}

// Keeps a deep copy of the value's container, so the caller may unset its own at once. NULL
// removes the answer, and later calls fall back to the served function if there is one.
void gmorel_test_answer(GObject *target, const char *call, const GValue *answer)
{
    GValue *held = nullptr;
    if (answer != nullptr) {
        held = g_new0(GValue, 1);
        g_value_init(held, G_VALUE_TYPE(answer));
        g_value_copy(answer, held);
    }
    g_object_set_qdata_full(target, AnswerQuark(call), held, FreeValue);
}

// The text belongs to the target and is freed when the same call is made again, so copy it to
// compare across calls.
const char *gmorel_test_get_text_argument(GObject *target, const char *call)
{
    return (const char *)g_object_get_qdata(target, TextArgumentQuark(call));
}

// Borrowed from the target; the next call of the same name replaces it.
GObject *gmorel_test_get_argument(GObject *target, const char *call)
{
    return (GObject *)g_object_get_qdata(target, ArgumentQuark(call));
}

// Missing data reads as 0, so a call never made needs no special case.
int gmorel_test_count_calls(GObject *target, const char *call)
{
    return GPOINTER_TO_INT(g_object_get_qdata(target, CountQuark(call)));
}

void gmorel_test_task_add_event(GObject *task, GObject *event)
{
    GmorelAppendEntry(task, "event", event);
}

// Adds event to the end of the list property called name and announces it. A GPtrArray is only
// referenced when a property is read, not copied, so growing it in place would also change the
// list for anyone holding it. Hence a new array is filled and set, and earlier readers keep the
// list they saw.
void GmorelAppendEntry(GObject *task, const char *name, GObject *event)
{
    GPtrArray *events = nullptr;
    g_object_get(task, name, &events, nullptr);
    GPtrArray *grown = g_ptr_array_new_with_free_func(g_object_unref);
    // A property that was never set may read as NULL, which is treated as an empty list.
    for (guint i = 0; events != nullptr && i < events->len; i++) {
        g_ptr_array_add(grown, g_object_ref(g_ptr_array_index(events, i)));
    }
    g_ptr_array_add(grown, g_object_ref(event));
    g_object_set(task, name, grown, nullptr);
    // Types without this signal give 0; their list still grows, just without the announcement.
    guint signal = g_signal_lookup("array_notify", G_OBJECT_TYPE(task));
    if (signal != 0) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_OBJECT);
        g_value_set_object(&value, event);
        // Emitted after the property is set, so a handler already sees the longer list. Adding to
        // a list of 2 gives a length of 3 and an index of 2. The value lives on the stack, so
        // handlers may use the pointer only during the emission.
        g_signal_emit(task, signal, g_quark_from_string(name), int(grown->len - 1), &value);
        g_value_unset(&value);
    }
    g_ptr_array_unref(grown);
    if (events != nullptr) {
        g_ptr_array_unref(events);
    }
}
