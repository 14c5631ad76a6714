// Stand-in for the managed-object library: sessions with a server (or the local host's agent)
// and the listeners that report how their calls end. A remote session opens TCP to the URL's
// host, runs a TLS handshake for "https", has the server certificate judged (by the verify
// function, or by the library itself against the system's trusted certificates and the URL's
// host), then sends one HTTP GET for the URL's path carrying the credentials (the password is
// wiped once sent); a 200 answer without a fault logs in (gmorel_read_answer), and its lines
// become the session's service content. Calls on objects the server gave, retrievals and
// configuration-option queries among them, then cross the same connection one at a time with
// their arguments (libgmorelWire.h), and watched objects take the server's changes; objects a
// test built are answered in process, and so are the retrievals of a session without a server.
// The server closing the connection ends the session. All I/O and every completion go through
// the Poll functions given to gmorel_init; main thread only.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "pollRegistry.h"

#include <glib-object.h>
#include <openssl/x509.h>

G_BEGIN_DECLS

typedef OmbrixStatus (*GmorelPollAddFunc)(PollClassSet classSet, int flags, PollerFunction f,
                                          void *clientData, PollEventType type, PollDevHandle info,
                                          void *lock);
typedef Bool (*GmorelPollRemoveFunc)(PollClassSet classSet, int flags, PollerFunction f,
                                     void *clientData, PollEventType type);

// Once, before any session.
void gmorel_init(GmorelPollAddFunc add, GmorelPollRemoveFunc remove);

// Session states; changes notify "state". The server's objects hang off its object property
// "serviceInstanceContent".
enum {
    GMOREL_STATE_NEW = 0,
    GMOREL_STATE_DISCONNECTED = 1,
    GMOREL_STATE_CONNECTING = 2,
    GMOREL_STATE_CONNECTED = 4,
    GMOREL_STATE_NOTICE = 16,  // carried by no wire here; gmorel_test_session_set_state
};

// A fault: a message text ("message"); its type tells cancellation from failure.
#define GMOREL_TYPE_FAULT gmorel_fault_get_type()
G_DECLARE_DERIVABLE_TYPE(GmorelFault, gmorel_fault, GMOREL, FAULT, GObject)
struct _GmorelFaultClass {
    GObjectClass parent_class;
};
const char *gmorel_fault_get_message(GmorelFault *fault);
// An answer that is none: "errorCode" (the transport's code, 22 for an HTTP error status),
// "responseCode" (the HTTP status, 0 when none) and "responseMessage" (the server's text).
// It carries no message of its own.
#define GMOREL_TYPE_FAULT_INVALID_RESPONSE gmorel_fault_invalid_response_get_type()
G_DECLARE_DERIVABLE_TYPE(GmorelFaultInvalidResponse, gmorel_fault_invalid_response, GMOREL,
                         FAULT_INVALID_RESPONSE, GmorelFault)
struct _GmorelFaultInvalidResponseClass {
    GmorelFaultClass parent_class;
};
#define TESSEL_TYPE_MOREL_FAULT_REQUEST_CANCELED tessel_morel_fault_request_canceled_get_type()
G_DECLARE_FINAL_TYPE(TesselMorelFaultRequestCanceled, tessel_morel_fault_request_canceled, TESSEL,
                     MOREL_FAULT_REQUEST_CANCELED, GmorelFault)

// Emits "acknowledge" and "progress" any number of times, then "success" or "failure" once
// (none with arguments), from the loop.
#define GMOREL_TYPE_LISTENER gmorel_listener_get_type()
G_DECLARE_FINAL_TYPE(GmorelListener, gmorel_listener, GMOREL, LISTENER, GObject)
GmorelListener *gmorel_listener_new(void);
// Listener states.
enum {
    GMOREL_LISTENER_STATE_NEW = 0,
    GMOREL_LISTENER_STATE_RUNNING = 1,
    GMOREL_LISTENER_STATE_SUCCESS = 2,
    GMOREL_LISTENER_STATE_FAILURE = 3,
};
int gmorel_listener_get_state(GmorelListener *listener);
// Percent done as last reported.
int gmorel_listener_get_progress(GmorelListener *listener);
// Whether the call follows a server task (none of the session calls does).
gboolean gmorel_listener_is_task(GmorelListener *listener);
// Whether the running call can still be stopped; cancel stops it, the call failing as
// request-cancelled. FALSE when there is nothing to stop.
gboolean gmorel_listener_is_cancellable(GmorelListener *listener);
gboolean gmorel_listener_cancel(GmorelListener *listener);
// The failure's fault (owned by the listener), or NULL.
GmorelFault *gmorel_listener_get_fault(GmorelListener *listener);
// Copies the call's result into result (uninitialised); FALSE when the call gave none.
gboolean gmorel_listener_get_result(GmorelListener *listener, GValue *result);

#define GMOREL_TYPE_SESSION gmorel_session_get_type()
G_DECLARE_FINAL_TYPE(GmorelSession, gmorel_session, GMOREL, SESSION, GObject)
GmorelSession *gmorel_session_new(void);
// Each call holds a reference to its listener until it has reported. A call while another
// runs fails at once (from the loop).
void gmorel_session_connect(GmorelSession *session, const char *url, const char *user,
                            const char *password, GmorelListener *listener);
void gmorel_session_clone(GmorelSession *session, const char *url, const char *password,
                          GmorelListener *listener);
void gmorel_session_hijack(GmorelSession *session, const char *url, const char *password,
                           GmorelListener *listener);
// No agent runs here: connects without a socket.
void gmorel_session_connect_local(GmorelSession *session, gboolean secure, const char *user,
                                  GmorelListener *listener);
// A running connect fails as cancelled first.
void gmorel_session_disconnect(GmorelSession *session, GmorelListener *listener);
void gmorel_session_target_converter(GmorelSession *session);
int gmorel_session_get_state(GmorelSession *session);
// The API versions a server speaks, by quark (gmorel_quark_version_qor25_2_5 and older); a
// session speaks them once connected.
GQuark gmorel_quark_version_qor25_2_5(void);
gboolean gmorel_session_has_version(GmorelSession *session, GQuark version);
// The wire name of a library type (qdata on the GType).
GQuark gmorel_quark_wsdlname(void);

// The library waits for done(doneData, accepted); cert and chain stay valid until then. chain
// is what the server sent, its certificate first (as SSL_get_peer_cert_chain gives it): the
// intermediates to verify cert through, none of them trusted for having been sent.
typedef void (*GmorelVerifyDoneFunc)(gpointer doneData, gboolean accepted);
typedef void (*GmorelVerifyCertificateFunc)(gpointer doneData, X509 *cert, STACK_OF(X509) *chain,
                                            gpointer data, GmorelVerifyDoneFunc done);
void gmorel_session_set_verify_certificate_func(GmorelSession *session,
                                                GmorelVerifyCertificateFunc func, gpointer data);

// Test hooks: an acknowledge or progress report on a listener; the last call's URL ("" for none)
// and kind ("connect", "clone", "hijack", "local"), its user, and a state change no wire carries.
void gmorel_test_listener_acknowledge(GmorelListener *listener);
void gmorel_test_listener_progress(GmorelListener *listener, int percent);
const char *gmorel_test_session_get_url(GmorelSession *session);
const char *gmorel_test_session_get_login(GmorelSession *session);
const char *gmorel_test_session_get_user(GmorelSession *session);
void gmorel_test_session_set_state(GmorelSession *session, int state);
// A session that, once connected, lacks API version qor25 2.5 (older: TRUE).
void gmorel_test_session_set_older_server(GmorelSession *session, gboolean older);

/*
 * Managed objects and data objects of the server. Their server properties are GObject
 * properties: texts, booleans, integers, objects, and arrays of objects (G_TYPE_PTR_ARRAY
 * holding references). The stand-in serves an inventory that whoever plays the server builds from
 * these types (g_object_new with its properties).
 */

#define TESSEL_TYPE_MOREL_MANAGED_OBJECT tessel_morel_managed_object_get_type()
GType tessel_morel_managed_object_get_type(void);
// "rootFolder", "about", "viewManager", "searchIndex"
GType tessel_qor_service_instance_content_get_type(void);
GType tessel_qor_folder_get_type(void);            // "name", "childEntity"
GType tessel_qor_datacenter_get_type(void);        // "name", "hostFolder", "vmFolder"
GType tessel_qor_compute_resource_get_type(void);  // "name", "host", "environmentBrowser"
// "name", "config", "datastore", "datastoreBrowser", "hardware", "parent", "vm"
GType tessel_qor_host_system_get_type(void);
GType tessel_qor_environment_browser_get_type(void);
GType tessel_qor_host_config_info_get_type(void);  // "product"
// "name", "version", "build", "osType", "productLineId", "apiType"
GType tessel_qor_about_info_get_type(void);
// "hardwareOptions", "guestOSDescriptor"
GType tessel_qor_virtual_machine_config_option_get_type(void);
// "numUSBControllers", "virtualDeviceOption"
GType tessel_qor_virtual_hardware_option_get_type(void);
GType tessel_qor_int_option_get_type(void);  // "max"
// "numEthernetCards", "numVideoCards", "numSoundCards"
GType tessel_qor_vm_device_virtual_pcicontroller_option_get_type(void);
GType tessel_qor_vm_device_virtual_scsicontroller_option_get_type(void);  // "numSCSIDisks"
GType tessel_qor_vm_device_virtual_idecontroller_option_get_type(void);   // "numIDEDisks"
// "numFloppyDrives", "numParallelPorts", "numSerialPorts"
GType tessel_qor_vm_device_virtual_siocontroller_option_get_type(void);

/*
 * Virtual devices, their backings and device-change specifications. Devices and backings
 * derive from one base each, so is-a tests match whole families. Setting a property puts
 * the mark "_" followed by its name on the object (g_object_set_data, value 1); an unset
 * property reads as its type's default and carries no mark.
 */
// What a device-change specification asks for; the "operation" property holds one as the
// binding's boxed value of this enumeration.
typedef enum {
    TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_ADD = 0,
    TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_REMOVE = 1,
    TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_EDIT = 2,
} TesselQorVmDeviceVirtualDeviceSpecOperation;
GType tessel_qor_vm_device_virtual_device_spec_operation_get_type(void);

GType tessel_qor_description_get_type(void);  // "label", "summary"
// "device" (object), "operation"
GType tessel_qor_vm_device_virtual_device_spec_get_type(void);
// "startConnected", "connected", "allowGuestControl" (booleans)
GType tessel_qor_vm_device_virtual_device_connect_info_get_type(void);
// "numCPU", "memoryMB": what the processor and memory devices read; "device" (the devices).
GType tessel_qor_virtual_hardware_get_type(void);

// The base of every device: "key", "controllerKey", "unitNumber" (integers), "deviceInfo"
// (a description), "backing", "connectable" (a connect info).
GType tessel_qor_vm_device_virtual_device_get_type(void);
GType tessel_qor_vm_device_virtual_cdrom_get_type(void);
GType tessel_qor_vm_device_virtual_floppy_get_type(void);
GType tessel_qor_vm_device_virtual_disk_get_type(void);  // "capacityInKB" (64-bit)
GType tessel_qor_vm_device_virtual_scsipassthrough_get_type(void);
GType tessel_qor_vm_device_virtual_serial_port_get_type(void);  // "yieldOnPoll"
GType tessel_qor_vm_device_virtual_parallel_port_get_type(void);
GType tessel_qor_vm_device_virtual_usbcontroller_get_type(
    void);                                              // "autoConnectDevices", "ehciEnabled"
GType tessel_qor_vm_device_virtual_usb_get_type(void);  // "connected"
GType tessel_qor_vm_device_virtual_vmirom_get_type(void);
GType tessel_qor_vm_device_virtual_machine_video_card_get_type(
    void);  // "videoRamSizeInKB" (64-bit)
GType tessel_qor_vm_device_virtual_ethernet_card_get_type(void);
GType tessel_qor_vm_device_virtual_e1000_get_type(void);
GType tessel_qor_vm_device_virtual_pcnet32_get_type(void);
GType tessel_qor_vm_device_virtual_ruxnet_get_type(void);
GType tessel_qor_vm_device_virtual_ruxnet2_get_type(void);
GType tessel_qor_vm_device_virtual_ruxnet3_get_type(void);
GType tessel_qor_vm_device_virtual_sound_card_get_type(void);
GType tessel_qor_vm_device_virtual_sound_blaster16_get_type(void);
GType tessel_qor_vm_device_virtual_ensoniq1371_get_type(void);
GType tessel_qor_vm_device_virtual_controller_get_type(void);  // "busNumber"
GType tessel_qor_vm_device_virtual_idecontroller_get_type(void);
GType tessel_qor_vm_device_virtual_scsicontroller_get_type(void);
GType tessel_qor_vm_device_virtual_bus_logic_controller_get_type(void);
GType tessel_qor_vm_device_virtual_lsi_logic_controller_get_type(void);
GType tessel_qor_vm_device_virtual_lsi_logic_sascontroller_get_type(void);
GType tessel_qor_vm_device_para_virtual_scsicontroller_get_type(void);

// Backings: the base, then the four families and their members.
GType tessel_qor_vm_device_virtual_device_backing_info_get_type(void);
// "deviceName", "useAutoDetect"
GType tessel_qor_vm_device_virtual_device_device_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_device_file_backing_info_get_type(void);  // "fileName"
GType tessel_qor_vm_device_virtual_device_pipe_backing_info_get_type(void);  // "pipeName"
// "deviceName", "useAutoDetect"
GType tessel_qor_vm_device_virtual_device_remote_device_backing_info_get_type(void);
// A pipe backing with "endPoint" and "noRxLoss".
GType tessel_qor_vm_device_virtual_serial_port_pipe_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_cdrom_atapi_backing_info_get_type(void);         // device
GType tessel_qor_vm_device_virtual_cdrom_passthrough_backing_info_get_type(void);   // device
GType tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type(void);           // file
GType tessel_qor_vm_device_virtual_cdrom_remote_atapi_backing_info_get_type(void);  // remote
GType tessel_qor_vm_device_virtual_cdrom_remote_passthrough_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_floppy_device_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_floppy_image_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_floppy_remote_device_backing_info_get_type(void);
// File backings with "diskMode", "split", "writeThrough".
GType tessel_qor_vm_device_virtual_disk_flat_ver1_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_disk_flat_ver2_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_disk_sparse_ver1_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_disk_sparse_ver2_backing_info_get_type(void);
// A file backing with "diskMode" and "deviceName".
GType tessel_qor_vm_device_virtual_disk_raw_disk_mapping_ver1_backing_info_get_type(void);
// A device backing with "descriptorFileName"; the partitioned one derives from it.
GType tessel_qor_vm_device_virtual_disk_raw_disk_ver2_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_disk_partitioned_raw_disk_ver2_backing_info_get_type(void);
// Device backings of network adapters.
GType tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type(void);
GType tessel_qor_vm_device_virtual_ethernet_card_legacy_network_backing_info_get_type(void);

// Whether a load (or retrieval) has made the object's properties current.
gboolean gmorel_managed_object_is_loaded(GObject *object);
// The managed object's identifier text (the server's reference to it); "" for none.
const char *gmorel_managed_object_get_id(GObject *object);
// Managed objects emit "leave" (no arguments) when the server no longer has them.
// The session the managed object came from, as a new reference; NULL for none.
GmorelSession *gmorel_managed_object_get_session(GObject *object);
// Test hook: the session a managed object that a test built belongs to (held weakly).
void gmorel_test_managed_object_set_session(GObject *object, GmorelSession *session);

/*
 * Virtual machines. Texts arrays ("disabledMethod", "logFile") are G_TYPE_STRV.
 */
// "name", "config", "runtime", "disabledMethod", "recentTask", "layout", "snapshot",
// "capability", "guest"
GType tessel_qor_virtual_machine_get_type(void);
// "name", "guestId", "version", "annotation", "uuid", "locationId", "changeVersion" (texts);
// "files", "flags", "defaultPowerOps", "hardware", "ftInfo"
GType tessel_qor_virtual_machine_config_info_get_type(void);
GType tessel_qor_virtual_machine_file_info_get_type(void);  // "vmPathName", "suspendDirectory"
// "runWithDebugInfo", "disableAcceleration"
GType tessel_qor_virtual_machine_flag_info_get_type(void);
// "powerOffType", "suspendType", "resetType", "defaultPowerOffType", "defaultSuspendType",
// "defaultResetType"
GType tessel_qor_virtual_machine_default_power_op_info_get_type(void);
GType tessel_qor_fault_tolerance_config_info_get_type(void);  // "role"
// "powerState" (0 off, 1 on, 2 suspended), "toolsInstallerMounted"
GType tessel_qor_virtual_machine_runtime_info_get_type(void);
GType tessel_qor_virtual_machine_file_layout_get_type(void);  // "logFile"
GType tessel_qor_task_get_type(void);                         // "info"
GType tessel_qor_task_info_get_type(void);                    // "state" (0 queued .. 3 error)
GType tessel_qor_vm_config_spec_get_type(void);               // "changeVersion", "deviceChange"
GType tessel_qor_view_view_manager_get_type(void);
GType tessel_qor_view_container_view_get_type(void);  // "view"
// The fault of a call the server does not offer.
GType tessel_morel_fault_not_supported_get_type(void);

// The view lists the objects of the named wire types (G_TYPE_STRV) below container
// (recursively over folders' "childEntity" and data centres' "vmFolder"); its result is the
// view. A test's answer ("createContainerView") replaces the walk.
void tessel_qor_view_view_manager_create_container_view(GObject *manager, GObject *container,
                                                        const char *const *types,
                                                        gboolean recursive,
                                                        GmorelListener *listener);
void tessel_qor_view_view_destroy(GObject *view, GmorelListener *listener);
void tessel_qor_folder_register_vm(GObject *folder, const char *path, const char *name,
                                   gboolean asTemplate, GObject *pool, GObject *host,
                                   GmorelListener *listener);
// The VM's calls: "powerOn", "powerOff", "shutdownGuest", "suspend", "standbyGuest", "reset",
// "rebootGuest" and "reconfigure" (its argument: the configuration specification).
void tessel_qor_virtual_machine_power_on(GObject *vm, GObject *host, GmorelListener *listener);
void tessel_qor_virtual_machine_power_off(GObject *vm, GmorelListener *listener);
void tessel_qor_virtual_machine_shutdown_guest(GObject *vm, GmorelListener *listener);
void tessel_qor_virtual_machine_suspend(GObject *vm, GmorelListener *listener);
void tessel_qor_virtual_machine_standby_guest(GObject *vm, GmorelListener *listener);
void tessel_qor_virtual_machine_reset(GObject *vm, GmorelListener *listener);
void tessel_qor_virtual_machine_reboot_guest(GObject *vm, GmorelListener *listener);
void tessel_qor_virtual_machine_reconfigure(GObject *vm, GObject *spec, GmorelListener *listener);

/*
 * Finding VMs by where they are.
 */
GType tessel_qor_search_index_get_type(void);
// The result: the VM's managed object at the datastore path in the data centre, none when the
// path holds none. A test's answer ("findByDatastorePath") replaces the server's.
void tessel_qor_search_index_find_by_datastore_path(GObject *index, GObject *datacenter,
                                                    const char *path, GmorelListener *listener);
// A new reference to the session's managed object of type with identifier id: the one an answer
// already named while it lives, else a new one, bound to the session's server when it has one.
GObject *gmorel_session_get_object(GmorelSession *session, GType type, const char *id);

/*
 * The guest and the console of a virtual machine: the VM's "capability" and "guest" data
 * objects, the display topology entries of setDisplayTopology and the console ticket.
 */
// "settingScreenResolutionSupported", "settingDisplayTopologySupported",
// "multipleSnapshotsSupported"
GType tessel_qor_virtual_machine_capability_get_type(void);
GType tessel_qor_guest_info_get_type(void);  // "toolsStatus" (0-3), "ipAddress"
// "x", "y", "width", "height"
GType tessel_qor_virtual_machine_display_topology_get_type(void);
// "ticket", "cfgFile", "host", "port", "sslThumbprint"
GType tessel_qor_virtual_machine_mks_ticket_get_type(void);
// The calls "setScreenResolution" (its text argument "WIDTHxHEIGHT"), "setDisplayTopology"
// (displays: a GValueArray of topology objects; its text argument "x,y,width,height" per entry,
// joined by ";"), "mountToolsInstaller", "unmountToolsInstaller" and "acquireMksTicket" (its
// result: the ticket).
void tessel_qor_virtual_machine_set_screen_resolution(GObject *vm, int width, int height,
                                                      GmorelListener *listener);
void tessel_qor_virtual_machine_set_display_topology(GObject *vm, const GValue *displays,
                                                     GmorelListener *listener);
void tessel_qor_virtual_machine_mount_tools_installer(GObject *vm, GmorelListener *listener);
void tessel_qor_virtual_machine_unmount_tools_installer(GObject *vm, GmorelListener *listener);
void tessel_qor_virtual_machine_acquire_mks_ticket(GObject *vm, GmorelListener *listener);

// Test hooks: the identifier of an object a test built; the text argument of the last call
// of that name on target ("registerVM": the path), NULL for none.
void gmorel_test_managed_object_set_id(GObject *object, const char *id);
const char *gmorel_test_get_text_argument(GObject *target, const char *call);

/*
 * Snapshots and questions of virtual machines. A VM's "snapshot" holds the snapshot info
 * ("currentSnapshot", "rootSnapshotList"), its "capability" the capability, its run-time info
 * ("runtime") the pending "question". The calls record their texts as "key=value" lines (the text
 * argument): "createSnapshot" name, description, memory, quiesce; "revertToSnapshot"
 * suppressPowerOn (the host is the object argument); "removeSnapshot" removeChildren;
 * "renameSnapshot" name, description; "answerVM" questionId, answerChoice.
 */
// "currentSnapshot" (a snapshot), "rootSnapshotList" (snapshot-tree entries)
GType tessel_qor_virtual_machine_snapshot_info_get_type(void);
// "name", "description", "createTime" (seconds), "state" (0 off, 1 on, 2 suspended),
// "snapshot", "childSnapshotList"
GType tessel_qor_virtual_machine_snapshot_tree_get_type(void);
GType tessel_qor_vm_snapshot_get_type(void);  // the managed object of one snapshot
GType tessel_qor_virtual_machine_question_info_get_type(void);  // "id", "text", "choice"
GType tessel_qor_choice_option_get_type(void);                  // "choiceInfo", "defaultIndex"
// A description ("label", "summary") with a "key".
GType tessel_qor_element_description_get_type(void);
// The result of "createSnapshot": the new snapshot.
void tessel_qor_virtual_machine_create_snapshot(GObject *vm, const char *name,
                                                const char *description, gboolean memory,
                                                gboolean quiesce, GmorelListener *listener);
void tessel_qor_vm_snapshot_revert(GObject *snapshot, GObject *host, gboolean suppressPowerOn,
                                   GmorelListener *listener);
void tessel_qor_vm_snapshot_remove(GObject *snapshot, gboolean removeChildren,
                                   GmorelListener *listener);
void tessel_qor_vm_snapshot_rename(GObject *snapshot, const char *name, const char *description,
                                   GmorelListener *listener);
void tessel_qor_virtual_machine_answer(GObject *vm, const char *questionId,
                                       const char *answerChoice, GmorelListener *listener);
// Test hook: the next in-process call of that name on target reports percent (0-100) as its
// progress before it ends.
void gmorel_test_progress_next(GObject *target, const char *call, int percent);

/*
 * Retrieval specs, each a GObject the caller releases. Lists end in NULL. A traversal goes
 * from objects of its type over the property path (an object or an array of objects), then
 * on through its selections: traversal specs, or selection specs naming a traversal spec of
 * the same filter. skip leaves the start object (or the traversal's targets) out of the
 * result; only objects of the property spec's type are collected.
 */
#define GMOREL_TYPE_SELECTION_SPEC gmorel_selection_spec_get_type()
G_DECLARE_DERIVABLE_TYPE(GmorelSelectionSpec, gmorel_selection_spec, GMOREL, SELECTION_SPEC,
                         GObject)
struct _GmorelSelectionSpecClass {
    GObjectClass parent_class;
};
#define GMOREL_TYPE_TRAVERSAL_SPEC gmorel_traversal_spec_get_type()
G_DECLARE_FINAL_TYPE(GmorelTraversalSpec, gmorel_traversal_spec, GMOREL, TRAVERSAL_SPEC,
                     GmorelSelectionSpec)
#define GMOREL_TYPE_OBJECT_SPEC gmorel_object_spec_get_type()
G_DECLARE_FINAL_TYPE(GmorelObjectSpec, gmorel_object_spec, GMOREL, OBJECT_SPEC, GObject)
#define GMOREL_TYPE_PROPERTY_SPEC gmorel_property_spec_get_type()
G_DECLARE_FINAL_TYPE(GmorelPropertySpec, gmorel_property_spec, GMOREL, PROPERTY_SPEC, GObject)
#define GMOREL_TYPE_FILTER_SPEC gmorel_filter_spec_get_type()
G_DECLARE_FINAL_TYPE(GmorelFilterSpec, gmorel_filter_spec, GMOREL, FILTER_SPEC, GObject)

// name may be NULL for a traversal spec.
GmorelSelectionSpec *gmorel_selection_spec_new(const char *name);
GmorelTraversalSpec *gmorel_traversal_spec_new(const char *name, GType type, const char *path,
                                               gboolean skip, ...) G_GNUC_NULL_TERMINATED;
GmorelObjectSpec *gmorel_object_spec_new(GObject *object, gboolean skip,
                                         ...) G_GNUC_NULL_TERMINATED;
GmorelPropertySpec *gmorel_property_spec_new(GType type, gboolean all, ...) G_GNUC_NULL_TERMINATED;
// Takes its own references to both.
GmorelFilterSpec *gmorel_filter_spec_new(GmorelPropertySpec *propertySpec,
                                         GmorelObjectSpec *objectSpec);
// An array of filter specs (references held), freed by the caller after the request.
GPtrArray *gmorel_filter_spec_set_new(GmorelFilterSpec *first, ...) G_GNUC_NULL_TERMINATED;

// What a filter asks for (the traversal itself shows in what a retrieval finds).
GmorelPropertySpec *gmorel_filter_spec_get_property_spec(GmorelFilterSpec *spec);
// The i-th path, NULL past the last.
const char *gmorel_property_spec_get_path(GmorelPropertySpec *spec, guint i);
gboolean gmorel_property_spec_get_all(GmorelPropertySpec *spec);
GType gmorel_property_spec_get_object_type(GmorelPropertySpec *spec);

/*
 * Server calls; each reports from the loop. The listener's result: nothing for a load, a
 * G_TYPE_PTR_ARRAY of the matched objects for a retrieval (each marked loaded), the
 * configuration option object, or nothing when the server has none, for the query.
 */
void gmorel_session_load_object(GmorelSession *session, gboolean watch, GObject *object,
                                GmorelListener *listener);
// Ends what a load began: the object's properties are no longer current.
void gmorel_session_unload_object(GmorelSession *session, GObject *object);
void gmorel_session_retrieve_contents(GmorelSession *session, GPtrArray *filterSpecSet,
                                      GmorelListener *listener);
void tessel_qor_environment_browser_query_config_option(GObject *browser, const char *key,
                                                        GObject *host, GmorelListener *listener);

// Test hooks for whoever plays the server: the browser's default configuration option; a
// fault for the next call ("load", "query" or "retrieve") on an object or session; the answer
// of the next retrieval instead of the inventory's (NULL: none); the last filter set given.
void gmorel_test_environment_browser_set_config_option(GObject *browser, GObject *option);
void gmorel_test_fail_next(gpointer objectOrSession, const char *call, const char *message,
                           gboolean cancelled);
void gmorel_test_session_answer_next_retrieve(GmorelSession *session, const GValue *answer);
GPtrArray *gmorel_test_session_get_last_filter(GmorelSession *session);

/*
 * The converter service ("/converter"). Its service content holds "queryManager" and
 * "taskManager". A task's "info" changes notify as properties do; each new entry of its "event"
 * list emits "array_notify::event" (entry index, GValue * holding the event) after the list has
 * grown.
 */
GType tessel_converter_service_instance_content_get_type(void);  // "queryManager", "taskManager"
GType tessel_converter_query_manager_get_type(void);
GType tessel_converter_task_task_manager_get_type(void);
GType tessel_converter_task_task_get_type(void);  // "info", "event"
// "progress" (percent), "estimatedTimeRemaining" (seconds), "state" (2 success, 3 error),
// "error" (a fault)
GType tessel_converter_task_task_info_get_type(void);
// "hostname", "username", "password"
GType tessel_converter_computer_spec_live_computer_location_get_type(void);
GType tessel_converter_computer_spec_get_type(void);       // "location"
GType tessel_converter_info_os_info_get_type(void);        // "osVersion"
GType tessel_converter_info_os_version_get_type(void);     // "guestOsId"
GType tessel_converter_info_computer_info_get_type(void);  // "storage"
GType tessel_converter_info_storage_info_get_type(void);   // "disk", "volume"
GType tessel_converter_info_disk_info_get_type(void);      // "diskId"
GType tessel_converter_info_volume_info_get_type(void);    // "spaceUsedInBytes" (64-bit)
GType tessel_converter_task_create_result_get_type(void);  // "task"
// "diskType", "sourceDiskId"
GType tessel_converter_params_storage_params_target_disk_params_get_type(void);
// "directory", "networkUsername", "networkPassword"
GType tessel_converter_params_target_vm_spec_hosted_vm_location_get_type(void);
// "location", "name", "productVersion"
GType tessel_converter_params_target_vm_spec_get_type(void);
// "numCPUs", "memoryMB" (64-bit; integers of other widths convert)
GType tessel_converter_params_basic_hardware_params_get_type(void);
// "targetDiskParams", "diskControllerType"
GType tessel_converter_params_storage_params_get_type(void);
// "target", "storageParams", "basicHardwareParams"
GType tessel_converter_params_cloning_params_get_type(void);
// "cloningParams", "doClone" (integer), "doCustomize", "doInstallTools", "doReconfig"
GType tessel_converter_params_conversion_params_get_type(void);
// "conversionParams", "source", "installAgent", "shutdownSource", "startDelay", "uninstallAgent"
GType tessel_converter_task_task_spec_get_type(void);

// Events derive from one base ("message").
GType tessel_converter_event_event_get_type(void);
GType tessel_converter_event_vm_created_event_get_type(void);
GType tessel_converter_event_volume_block_level_cloning_started_event_get_type(void);
GType tessel_converter_event_volume_cloning_completed_event_get_type(void);
GType tessel_converter_event_updating_boot_sectors_event_get_type(void);
GType tessel_converter_event_update_boot_ini_not_needed_event_get_type(void);
GType tessel_converter_event_preserve_drive_letters_not_needed_event_get_type(void);
GType tessel_converter_event_reconfiguration_started_event_get_type(void);
GType tessel_converter_event_reconfiguration_processing_reconfiguration_datastore_get_type(void);
GType tessel_converter_event_reconfiguration_applying_reconfigurations_get_type(void);
GType tessel_converter_event_reconfiguration_completed_event_get_type(void);
GType tessel_converter_event_customization_started_event_get_type(void);
GType tessel_converter_event_customization_connecting_to_target_vm_event_get_type(void);
GType tessel_converter_event_customization_installing_ombrix_tools_event_get_type(void);
GType tessel_converter_event_customization_creating_deployment_file_event_get_type(void);
GType tessel_converter_event_customization_deploying_sysprep_files_event_get_type(void);
GType tessel_converter_event_customization_completed_event_get_type(void);
GType tessel_converter_event_task_failed_event_get_type(void);

// A fault of the converter agent preparing the clone ("message").
GType tessel_converter_agent_internal_fault_clone_preparation_fault_get_type(void);

// The result: the os info object, the computer info object, a create result holding "task";
// none for a cancel.
void tessel_converter_query_manager_query_os_info(GObject *manager, GObject *spec,
                                                  gpointer reserved, GmorelListener *listener);
void tessel_converter_query_manager_query_computer_info(GObject *manager, GObject *spec,
                                                        GmorelListener *listener);
void tessel_converter_task_task_manager_create_task(GObject *manager, GObject *spec,
                                                    GmorelListener *listener);
void tessel_converter_task_task_cancel(GObject *task, GmorelListener *listener);

// Test hooks for whoever plays the converter service: the service content of sessions that
// log in at path (NULL: the answer's own); the answer of every later call ("queryOsInfo",
// "queryComputerInfo", "createTask", "cancel") on target (NULL: none); its last argument
// (borrowed) and how often it came, also for a target a server gave, whose answers come from
// that server; a new event of a task. gmorel_test_fail_next takes the same
// call names.
void gmorel_test_serve_content(const char *path, GObject *content);
void gmorel_test_answer(GObject *target, const char *call, const GValue *answer);
GObject *gmorel_test_get_argument(GObject *target, const char *call);
int gmorel_test_count_calls(GObject *target, const char *call);
void gmorel_test_task_add_event(GObject *task, GObject *event);
// The object a server's answer last named id on any session, while it lives; NULL for none.
GObject *gmorel_test_find_object(const char *id);

// What a server's answer to a login says, from its status and its body of "key=value" lines
// ("fault" canceled, invalidResponse or any other kind, with "message", "errorCode",
// "responseCode", "responseMessage"; "about.name", "about.version", "about.build",
// "about.osType", "about.productLineId"): a fault (an invalid response for a status other
// than 200), or the service content the about lines give (NULL when there are none). The
// caller releases both.
void gmorel_read_answer(int status, const char *body, size_t length, GmorelFault **fault,
                        GObject **content);

// The status code of an HTTP status line ("HTTP/1.x NNN ..."), or -1.
int gmorel_http_status(const char *line, size_t length);

/*
 * A host's hardware figures and its default configuration's guest-OS descriptors.
 */

// "cpuInfo", "memorySize" (64-bit, bytes)
GType tessel_qor_host_hardware_info_get_type(void);
// "numCpuPackages", "numCpuCores", "numCpuThreads"
GType tessel_qor_host_cpu_info_get_type(void);
// "id", "family", "fullName", "recommendedDiskSizeMB" (64-bit), "recommendedColorDepth",
// "supportsMemoryHotAdd", "supportedMinMemMB", "supportedMaxMemMB", "recommendedMemMB",
// "supportedMaxCPUs"
GType tessel_qor_guest_os_descriptor_get_type(void);

G_END_DECLS
