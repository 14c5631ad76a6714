// The server's virtual machines, their configuration, run-time and task records, container
// views, and the calls on them.
#include <set>
#include <string>

#include "libgmorel.h"
#include "libgmorelInternal.h"

#define T(fn, name, parent, ...) \
    GMOREL_SERVER_TYPE(tessel_qor_##fn##_get_type, name, parent, __VA_ARGS__)

T(virtual_machine, "TesselQorVirtualMachine", tessel_morel_managed_object_get_type, "s:name",
  "o:config", "o:runtime", "v:disabledMethod", "a:recentTask", "o:layout",
  "o:snapshot", "o:capability", "o:guest")
T(virtual_machine_config_info, "TesselQorVirtualMachineConfigInfo", nullptr, "s:name", "s:guestId",
  "s:version", "s:annotation", "s:uuid", "s:locationId", "s:changeVersion", "o:files", "o:flags",
  "o:defaultPowerOps", "o:hardware", "o:ftInfo")
T(virtual_machine_file_info, "TesselQorVirtualMachineFileInfo", nullptr, "s:vmPathName",
  "s:suspendDirectory")
T(virtual_machine_flag_info, "TesselQorVirtualMachineFlagInfo", nullptr, "b:runWithDebugInfo",
  "b:disableAcceleration")
T(virtual_machine_default_power_op_info, "TesselQorVirtualMachineDefaultPowerOpInfo", nullptr,
  "s:powerOffType", "s:suspendType", "s:resetType", "s:defaultPowerOffType", "s:defaultSuspendType",
  "s:defaultResetType")
T(fault_tolerance_config_info, "TesselQorFaultToleranceConfigInfo", nullptr, "i:role")
T(virtual_machine_runtime_info, "TesselQorVirtualMachineRuntimeInfo", nullptr, "i:powerState",
  "b:toolsInstallerMounted", "o:question")
T(virtual_machine_file_layout, "TesselQorVirtualMachineFileLayout", nullptr, "v:logFile")
T(task, "TesselQorTask", tessel_morel_managed_object_get_type, "o:info")
T(task_info, "TesselQorTaskInfo", nullptr, "i:state", "i:progress")
T(vm_config_spec, "TesselQorVmConfigSpec", nullptr, "s:changeVersion", "a:deviceChange")
T(view_view_manager, "TesselQorViewViewManager", tessel_morel_managed_object_get_type)
T(view_container_view, "TesselQorViewContainerView", tessel_morel_managed_object_get_type, "a:view")
T(search_index, "TesselQorSearchIndex", tessel_morel_managed_object_get_type)

#undef T

GType tessel_morel_fault_not_supported_get_type(void)
{
    static GType type = g_type_register_static_simple(
        GMOREL_TYPE_FAULT, "TesselMorelFaultNotSupported", sizeof(GmorelFaultClass), nullptr,
        sizeof(GmorelFault), nullptr, (GTypeFlags)0);
    return type;
}

void GmorelRegisterVirtualMachineTypes()
{
    // The inventory, configuration options, virtual machines and their devices.
    static const GType types[] = {
        tessel_qor_service_instance_content_get_type(),
        tessel_qor_folder_get_type(),
        tessel_qor_datacenter_get_type(),
        tessel_qor_compute_resource_get_type(),
        tessel_qor_host_system_get_type(),
        tessel_qor_environment_browser_get_type(),
        tessel_qor_host_config_info_get_type(),
        tessel_qor_about_info_get_type(),
        tessel_qor_virtual_machine_config_option_get_type(),
        tessel_qor_virtual_hardware_option_get_type(),
        tessel_qor_int_option_get_type(),
        tessel_qor_vm_device_virtual_pcicontroller_option_get_type(),
        tessel_qor_vm_device_virtual_scsicontroller_option_get_type(),
        tessel_qor_vm_device_virtual_idecontroller_option_get_type(),
        tessel_qor_vm_device_virtual_siocontroller_option_get_type(),
        tessel_qor_description_get_type(),
        tessel_qor_vm_device_virtual_device_spec_get_type(),
        tessel_qor_vm_device_virtual_device_connect_info_get_type(),
        tessel_qor_virtual_hardware_get_type(),
        tessel_qor_vm_device_virtual_device_get_type(),
        tessel_qor_vm_device_virtual_cdrom_get_type(),
        tessel_qor_vm_device_virtual_floppy_get_type(),
        tessel_qor_vm_device_virtual_disk_get_type(),
        tessel_qor_vm_device_virtual_scsipassthrough_get_type(),
        tessel_qor_vm_device_virtual_serial_port_get_type(),
        tessel_qor_vm_device_virtual_parallel_port_get_type(),
        tessel_qor_vm_device_virtual_usbcontroller_get_type(),
        tessel_qor_vm_device_virtual_usb_get_type(),
        tessel_qor_vm_device_virtual_vmirom_get_type(),
        tessel_qor_vm_device_virtual_machine_video_card_get_type(),
        tessel_qor_vm_device_virtual_ethernet_card_get_type(),
        tessel_qor_vm_device_virtual_e1000_get_type(),
        tessel_qor_vm_device_virtual_pcnet32_get_type(),
        tessel_qor_vm_device_virtual_ruxnet_get_type(),
        tessel_qor_vm_device_virtual_ruxnet2_get_type(),
        tessel_qor_vm_device_virtual_ruxnet3_get_type(),
        tessel_qor_vm_device_virtual_sound_card_get_type(),
        tessel_qor_vm_device_virtual_sound_blaster16_get_type(),
        tessel_qor_vm_device_virtual_ensoniq1371_get_type(),
        tessel_qor_vm_device_virtual_controller_get_type(),
        tessel_qor_vm_device_virtual_idecontroller_get_type(),
        tessel_qor_vm_device_virtual_scsicontroller_get_type(),
        tessel_qor_vm_device_virtual_bus_logic_controller_get_type(),
        tessel_qor_vm_device_virtual_lsi_logic_controller_get_type(),
        tessel_qor_vm_device_virtual_lsi_logic_sascontroller_get_type(),
        tessel_qor_vm_device_para_virtual_scsicontroller_get_type(),
        tessel_qor_vm_device_virtual_device_backing_info_get_type(),
        tessel_qor_vm_device_virtual_device_device_backing_info_get_type(),
        tessel_qor_vm_device_virtual_device_file_backing_info_get_type(),
        tessel_qor_vm_device_virtual_device_pipe_backing_info_get_type(),
        tessel_qor_vm_device_virtual_device_remote_device_backing_info_get_type(),
        tessel_qor_vm_device_virtual_serial_port_pipe_backing_info_get_type(),
        tessel_qor_vm_device_virtual_cdrom_atapi_backing_info_get_type(),
        tessel_qor_vm_device_virtual_cdrom_passthrough_backing_info_get_type(),
        tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type(),
        tessel_qor_vm_device_virtual_cdrom_remote_atapi_backing_info_get_type(),
        tessel_qor_vm_device_virtual_cdrom_remote_passthrough_backing_info_get_type(),
        tessel_qor_vm_device_virtual_floppy_device_backing_info_get_type(),
        tessel_qor_vm_device_virtual_floppy_image_backing_info_get_type(),
        tessel_qor_vm_device_virtual_floppy_remote_device_backing_info_get_type(),
        tessel_qor_vm_device_virtual_disk_flat_ver1_backing_info_get_type(),
        tessel_qor_vm_device_virtual_disk_flat_ver2_backing_info_get_type(),
        tessel_qor_vm_device_virtual_disk_sparse_ver1_backing_info_get_type(),
        tessel_qor_vm_device_virtual_disk_sparse_ver2_backing_info_get_type(),
        tessel_qor_vm_device_virtual_disk_raw_disk_mapping_ver1_backing_info_get_type(),
        tessel_qor_vm_device_virtual_disk_raw_disk_ver2_backing_info_get_type(),
        tessel_qor_vm_device_virtual_disk_partitioned_raw_disk_ver2_backing_info_get_type(),
        tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type(),
        tessel_qor_vm_device_virtual_ethernet_card_legacy_network_backing_info_get_type(),
        tessel_qor_virtual_machine_get_type(),
        tessel_qor_virtual_machine_config_info_get_type(),
        tessel_qor_virtual_machine_file_info_get_type(),
        tessel_qor_virtual_machine_flag_info_get_type(),
        tessel_qor_virtual_machine_default_power_op_info_get_type(),
        tessel_qor_fault_tolerance_config_info_get_type(),
        tessel_qor_virtual_machine_runtime_info_get_type(),
        tessel_qor_virtual_machine_file_layout_get_type(),
        tessel_qor_task_get_type(),
        tessel_qor_task_info_get_type(),
        tessel_qor_vm_config_spec_get_type(),
        tessel_qor_view_view_manager_get_type(),
        tessel_qor_view_container_view_get_type(),
        tessel_qor_search_index_get_type(),
        tessel_morel_fault_not_supported_get_type(),
    };
    (void)types;
    GmorelRegisterSnapshotTypes();
}

namespace {

// Whether object's type has one of the wire names, or one of its parents has.
bool HasWireType(GObject *object, const std::set<std::string> &names)
{
    for (GType type = G_OBJECT_TYPE(object); type != 0; type = g_type_parent(type)) {
        auto *wire = (const char *)g_type_get_qdata(type, gmorel_quark_wsdlname());
        if (wire != nullptr && names.count(wire) != 0) {
            return true;
        }
    }
    return false;
}

// The objects of the types below container, each once, in the order found.
void Collect(GObject *container, const std::set<std::string> &names, bool recursive,
             std::set<GObject *> &seen, GPtrArray *found)
{
    for (const char *property : {"childEntity", "vmFolder"}) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(container), property) == nullptr) {
            continue;
        }
        GValue value = G_VALUE_INIT;
        g_value_init(&value, property[0] == 'c' ? G_TYPE_PTR_ARRAY : G_TYPE_OBJECT);
        g_object_get_property(container, property, &value);
        std::vector<GObject *> children;
        if (G_VALUE_HOLDS_OBJECT(&value) && g_value_get_object(&value) != nullptr) {
            children.push_back((GObject *)g_value_get_object(&value));
        } else if (G_VALUE_HOLDS(&value, G_TYPE_PTR_ARRAY) && g_value_get_boxed(&value)) {
            auto *array = (GPtrArray *)g_value_get_boxed(&value);
            for (guint i = 0; i < array->len; i++) {
                children.push_back((GObject *)g_ptr_array_index(array, i));
            }
        }
        for (GObject *child : children) {
            if (!G_IS_OBJECT(child) || !seen.insert(child).second) {
                continue;
            }
            if (HasWireType(child, names)) {
                g_ptr_array_add(found, g_object_ref(child));
            }
            if (recursive) {
                Collect(child, names, recursive, seen, found);
            }
        }
        g_value_unset(&value);
    }
}

void VMCall(GObject *vm, const char *call, GObject *argument, GmorelListener *listener)
{
    GmorelAnswerCall(vm, tessel_qor_virtual_machine_get_type(), call, argument, listener);
}

}  // namespace

void tessel_qor_view_view_manager_create_container_view(GObject *manager, GObject *container,
                                                        const char *const *types,
                                                        gboolean recursive,
                                                        GmorelListener *listener)
{
    std::set<std::string> names;
    for (int i = 0; types != nullptr && types[i] != nullptr; i++) {
        names.insert(types[i]);
    }
    GmorelAnswerCall(manager, tessel_qor_view_view_manager_get_type(), "createContainerView",
                     container, listener, nullptr, [container, names, recursive] {
                         GPtrArray *found = g_ptr_array_new_with_free_func(g_object_unref);
                         std::set<GObject *> seen;
                         if (container != nullptr) {
                             Collect(container, names, recursive, seen, found);
                         }
                         GObject *view = (GObject *)g_object_new(
                             tessel_qor_view_container_view_get_type(), nullptr);
                         g_object_set(view, "view", found, nullptr);
                         g_ptr_array_unref(found);
                         GValue *result = GmorelNewValue(G_TYPE_OBJECT);
                         g_value_take_object(result, view);
                         return result;
                     });
}

void tessel_qor_view_view_destroy(GObject *view, GmorelListener *listener)
{
    GmorelAnswerCall(view, tessel_qor_view_container_view_get_type(), "destroyView", nullptr,
                     listener);
}

void tessel_qor_folder_register_vm(GObject *folder, const char *path, const char *, gboolean,
                                   GObject *, GObject *, GmorelListener *listener)
{
    GmorelAnswerCall(folder, tessel_qor_folder_get_type(), "registerVM", nullptr, listener, path);
}

void tessel_qor_virtual_machine_power_on(GObject *vm, GObject *host, GmorelListener *listener)
{
    VMCall(vm, "powerOn", host, listener);
}

void tessel_qor_virtual_machine_power_off(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "powerOff", nullptr, listener);
}

void tessel_qor_virtual_machine_shutdown_guest(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "shutdownGuest", nullptr, listener);
}

void tessel_qor_virtual_machine_suspend(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "suspend", nullptr, listener);
}

void tessel_qor_virtual_machine_standby_guest(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "standbyGuest", nullptr, listener);
}

void tessel_qor_virtual_machine_reset(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "reset", nullptr, listener);
}

void tessel_qor_virtual_machine_reboot_guest(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "rebootGuest", nullptr, listener);
}

void tessel_qor_virtual_machine_reconfigure(GObject *vm, GObject *spec, GmorelListener *listener)
{
    VMCall(vm, "reconfigure", spec, listener);
}

void tessel_qor_search_index_find_by_datastore_path(GObject *index, GObject *datacenter,
                                                    const char *path, GmorelListener *listener)
{
    GmorelAnswerCall(index, tessel_qor_search_index_get_type(), "findByDatastorePath", datacenter,
                     listener, path);
}
