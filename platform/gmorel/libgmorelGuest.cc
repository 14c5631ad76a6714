// The guest and console calls of a virtual machine and the data objects they read and send.
#include <string>

#include "libgmorel.h"
#include "libgmorelInternal.h"

// Turns the guest and console calls on a virtual machine into a call name and at most one text,
// and hands them to GmorelAnswerCall through VMCall. Screen sizes and display topologies are
// flattened to text first; the tools-installer and ticket calls carry none. The record types
// declared here hold the data, and GmorelRegisterGuestTypes makes them known ahead of use.
#define T(fn, name, parent, ...) \
    GMOREL_SERVER_TYPE(tessel_qor_##fn##_get_type, name, parent, __VA_ARGS__)

// toolsStatus is of kind i, so it is read and written as a plain gint, not as an enumeration
// value.
T(virtual_machine_capability, "TesselQorVirtualMachineCapability", nullptr,
  "b:settingScreenResolutionSupported", "b:settingDisplayTopologySupported",
  "b:multipleSnapshotsSupported")
T(guest_info, "TesselQorGuestInfo", nullptr, "i:toolsStatus", "s:ipAddress")
T(virtual_machine_display_topology, "TesselQorVirtualMachineDisplayTopology", nullptr, "i:x", "i:y",
  "i:width", "i:height")
T(virtual_machine_mks_ticket, "TesselQorVirtualMachineMksTicket", nullptr, "s:ticket", "s:cfgFile",
  "s:host", "i:port", "s:sslThumbprint")

#undef T

void GmorelRegisterGuestTypes()
{
    // Calling the getters is what registers the types. Without this a type whose getter nobody had
    // called yet could not be found by its name. The static array makes later calls do nothing.
    static const GType types[] = {
        tessel_qor_virtual_machine_capability_get_type(),
        tessel_qor_guest_info_get_type(),
        tessel_qor_virtual_machine_display_topology_get_type(),
        tessel_qor_virtual_machine_mks_ticket_get_type(),
    };
    (void)types;
}

namespace {

void VMCall(GObject *vm, const char *call, GmorelListener *listener, const char *text = nullptr)
{
    // The virtual-machine type goes along so that the target can be checked against it. served
    // keeps its default of nullptr, so no result is made here, not even for acquireMksTicket.
    GmorelAnswerCall(vm, tessel_qor_virtual_machine_get_type(), call, nullptr, listener, text);
}

// GValueArray is what the call takes, deprecated or not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// "x,y,width,height" of each topology entry, joined by ";"; entries of another type read "?".
std::string DescribeTopology(const GValue *displays)
{
    std::string text;
    // A NULL or differently typed value gives an empty text, not a fault.
    if (displays == nullptr || !G_VALUE_HOLDS(displays, g_value_array_get_type())) {
        return text;
    }
    // The boxed pointer can be NULL even when the type matches, hence the test in the loop
    // condition.
    auto *array = (GValueArray *)g_value_get_boxed(displays);
    for (guint i = 0; array != nullptr && i < array->n_values; i++) {
        const GValue *entry = g_value_array_get_nth(array, i);
        text += i == 0 ? "" : ";";
        GObject *object =
            G_VALUE_HOLDS_OBJECT(entry) ? (GObject *)g_value_get_object(entry) : nullptr;
        GType type = tessel_qor_virtual_machine_display_topology_get_type();
        // The "?" keeps an unusable entry's place, so later entries keep their positions: a good,
        // a bad and a good entry may read "0,0,1024,768;?;1024,0,800,600".
        if (object == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(object, type)) {
            text += "?";
            continue;
        }
        int x = 0, y = 0, width = 0, height = 0;
        g_object_get(object, "x", &x, "y", &y, "width", &width, "height", &height, nullptr);
        text += std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
                std::to_string(height);
    }
    return text;
}

#pragma GCC diagnostic pop

}  // namespace

void tessel_qor_virtual_machine_set_screen_resolution(GObject *vm, int width, int height,
                                                      GmorelListener *listener)
{
    std::string text = std::to_string(width) + "x" + std::to_string(height);
    VMCall(vm, "setScreenResolution", listener, text.c_str());
}

void tessel_qor_virtual_machine_set_display_topology(GObject *vm, const GValue *displays,
                                                     GmorelListener *listener)
{
    // The temporary string lives until VMCall returns, so its text is valid during the call only.
    VMCall(vm, "setDisplayTopology", listener, DescribeTopology(displays).c_str());
}

void tessel_qor_virtual_machine_mount_tools_installer(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "mountToolsInstaller", listener);
}

void tessel_qor_virtual_machine_unmount_tools_installer(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "unmountToolsInstaller", listener);
}

void tessel_qor_virtual_machine_acquire_mks_ticket(GObject *vm, GmorelListener *listener)
{
    VMCall(vm, "acquireMksTicket", listener);
}
