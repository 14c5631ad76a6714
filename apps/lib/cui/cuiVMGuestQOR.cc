// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMGuestQOR.h"

#include "cuiText.h"
#include "gmorelError.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"

namespace cui {

namespace {

GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

// A listener reporting to done and abort, for the call it is passed to.
GmorelListener *NewListener(const AbortSlot &abort, const DoneSlot &done)
{
    auto *listener = new gmorel::Listener();
    listener->ConnectDone(done);
    listener->ConnectAbort(abort);
    return listener->gobj();
}

// The VM's data object name when it is of type; empty (logged) for an object of another type.
Glib::RefPtr<Glib::Object> ReadDataObject(GObject *vm, const char *name, GType type)
{
    Glib::RefPtr<Glib::Object> object = gmorel::GetObjectProperty(vm, name);
    if (object && !gmorel::IsA(object->gobj(), type)) {
        Log("VMGuestQOR: the VM's \"%s\" is a %s, not read\n", name,
            gmorel::TypeName(object->gobj()));
        return {};
    }
    return object;
}

}  // namespace

VMGuestQOR::VMGuestQOR(const Glib::RefPtr<Glib::Object> &remoteVM) : mVM(remoteVM)
{
    gmorel::WatchProperty(mVM, "capability",
                          sigc::mem_fun(*this, &VMGuestQOR::OnCapabilityChanged));
    gmorel::WatchProperty(mVM, "guest", sigc::mem_fun(*this, &VMGuestQOR::OnGuestChanged));
    gmorel::WatchProperty(mVM, "runtime", sigc::mem_fun(*this, &VMGuestQOR::OnRuntimeChanged));
}

VMGuestQOR::~VMGuestQOR() = default;

// The watches on an earlier data object stay while it lives: the server may still change it.
void VMGuestQOR::OnCapabilityChanged()
{
    mCapability =
        ReadDataObject(Raw(mVM), "capability", tessel_qor_virtual_machine_capability_get_type());
    gmorel::WatchProperty(mCapability, "settingScreenResolutionSupported",
                          resolutionSetChanged.make_slot());
    gmorel::WatchProperty(mCapability, "settingDisplayTopologySupported",
                          displayTopologySetChanged.make_slot());
}

void VMGuestQOR::OnGuestChanged()
{
    mGuest = ReadDataObject(Raw(mVM), "guest", tessel_qor_guest_info_get_type());
    gmorel::WatchProperty(mGuest, "ipAddress", guestIPChanged.make_slot());
    gmorel::WatchProperty(mGuest, "toolsStatus", toolsVersionStatusChanged.make_slot());
}

void VMGuestQOR::OnRuntimeChanged()
{
    mRuntime =
        ReadDataObject(Raw(mVM), "runtime", tessel_qor_virtual_machine_runtime_info_get_type());
    gmorel::WatchProperty(mRuntime, "toolsInstallerMounted", toolsInstallStateChanged.make_slot());
}

bool VMGuestQOR::GetCanSetResolution()
{
    GmorelSession *session = gmorel_managed_object_get_session(Raw(mVM));
    if (session == nullptr) {
        return false;
    }
    bool connected = gmorel_session_get_state(session) == GMOREL_STATE_CONNECTED;
    bool recent = gmorel_session_has_version(session, gmorel_quark_version_qor25_2_5());
    g_object_unref(session);
    if (!connected) {
        return false;
    }
    // An older server has no capability to ask and takes the request.
    return !recent || gmorel::GetBoolProperty(Raw(mCapability), "settingScreenResolutionSupported");
}

bool VMGuestQOR::GetCanSetDisplayTopology()
{
    return gmorel::GetBoolProperty(Raw(mCapability), "settingDisplayTopologySupported");
}

bool VMGuestQOR::GetToolsInstallInitiated()
{
    return gmorel::GetBoolProperty(Raw(mRuntime), "toolsInstallerMounted");
}

VMGuest::ToolsVersionStatus VMGuestQOR::VersionStatusOf(int toolsStatus)
{
    switch (toolsStatus) {
        case 0:
            return TOOLS_VERSION_NO_TOOLS;
        case 1:
        case 3:
            return TOOLS_VERSION_OK;
        case 2:
            return TOOLS_VERSION_OLD_TOOLS;
        default:
            Log("VMGuestQOR: tools status %d is not known\n", toolsStatus);
            return TOOLS_VERSION_UNKNOWN;
    }
}

VMGuest::ToolsVersionStatus VMGuestQOR::GetToolsVersionStatus()
{
    if (!mGuest) {
        return TOOLS_VERSION_UNKNOWN;
    }
    return VersionStatusOf(gmorel::GetIntProperty(Raw(mGuest), "toolsStatus"));
}

utf::string VMGuestQOR::GetGuestIP()
{
    return gmorel::GetStringProperty(Raw(mGuest), "ipAddress");
}

void VMGuestQOR::SetCopyPasteData(const void *, size_t, int32, const DoneSlot &,
                                  const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GetCopyPasteData(const CopyPasteDoneSlot &, const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::ToggleToolsInstall(bool initiated, bool, const utf::string &customPath,
                                    const AbortSlot &abort, const DoneSlot &done)
{
    if (!customPath.empty()) {
        gmorel::AbortNotSupported(abort);
        return;
    }
    GmorelListener *listener = NewListener(abort, done);
    if (initiated) {
        tessel_qor_virtual_machine_unmount_tools_installer(Raw(mVM), listener);
    } else {
        tessel_qor_virtual_machine_mount_tools_installer(Raw(mVM), listener);
    }
}

void VMGuestQOR::CollectSupportData(const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::ResolutionSet(int32 width, int32 height, const AbortSlot &abort,
                               const DoneSlot &done)
{
    tessel_qor_virtual_machine_set_screen_resolution(Raw(mVM), width, height,
                                                     NewListener(abort, done));
}

// GValueArray is the type the call takes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void VMGuestQOR::SetDisplayTopology(const std::vector<Rect> &monitors, const AbortSlot &abort,
                                    const DoneSlot &done)
{
    GType type = tessel_qor_virtual_machine_display_topology_get_type();
    GValueArray *array = g_value_array_new(monitors.size());
    for (const Rect &monitor : monitors) {
        Glib::RefPtr<Glib::Object> display = NewGObject(type);
        gmorel::SetIntProperty(Raw(display), "x", monitor.left);
        gmorel::SetIntProperty(Raw(display), "y", monitor.top);
        gmorel::SetIntProperty(Raw(display), "width", Extent(monitor.left, monitor.right));
        gmorel::SetIntProperty(Raw(display), "height", Extent(monitor.top, monitor.bottom));
        GValue entry = G_VALUE_INIT;
        g_value_init(&entry, type);
        g_value_set_object(&entry, Raw(display));
        g_value_array_append(array, &entry);
        g_value_unset(&entry);
    }
    Glib::ValueBase displays;
    displays.init(g_value_array_get_type());
    g_value_take_boxed(displays.gobj(), array);
    tessel_qor_virtual_machine_set_display_topology(Raw(mVM), displays.gobj(),
                                                    NewListener(abort, done));
}

#pragma GCC diagnostic pop

void VMGuestQOR::UnminimizeSeamworkWindow(uint32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GetGuestWindowExecutable(uint32, const WindowExecutableDoneSlot &,
                                          const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GetGuestFileInfo(const utf::string &, const FileInfoDoneSlot &,
                                  const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GetGuestHandlers(const utf::string &, const HandlersDoneSlot &,
                                  const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GetExecInfoHash(const utf::string &, const ExecInfoHashDoneSlot &,
                                 const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GetGuestIconData(uint32, int32, uint32, const IconDataDoneSlot &,
                                  const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GetGuestLaunchMenu(const utf::string &, int32, const LaunchMenuDoneSlot &,
                                    const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GuestShellAction(const utf::string &, const utf::string &,
                                  const std::vector<utf::string> &, const DoneSlot &,
                                  const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::OpenGuestFile(const utf::string &, const DoneSlot &, const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetGuestFileHandler(const GuestApp::FileHandler &, const DoneSlot &,
                                     const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::RestoreDefaultGuestFileHandler(const GuestApp::FileHandler &, const DoneSlot &,
                                                const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetGuestURLHandler(const GuestApp::URLHandler &, const DoneSlot &,
                                    const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::RestoreDefaultGuestURLHandler(const utf::string &, const DoneSlot &,
                                               const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetOutlookTempFolder(const utf::string &, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::RestoreOutlookTempFolder(const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetFocusedWindow(uint32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::OpenTrashFolder(const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::EmptyTrashFolder(const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::GetTrashFolderIcon(const AbortSlot &abort, const IconDataDoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::TrayIconStartUpdates(const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::TrayIconStopUpdates(const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::TrayIconSendEvent(const utf::string &, TrayIconClick, int32, int32,
                                   const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetSeamworkTopWindowGroup(const std::list<uint32> &, const AbortSlot &abort,
                                           const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::EjectCDROM(int32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::MinimizeSeamworkWindow(uint32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::MaximizeSeamworkWindow(uint32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::UnmaximizeSeamworkWindow(uint32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::CloseSeamworkWindow(uint32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::MoveResizeSeamworkWindow(uint32, int32, int32, int32, int32,
                                          const AbortSlot &abort, const MoveResizeDoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetSeamworkDesktopWorkAreas(const std::vector<Rect> &, const AbortSlot &abort,
                                             const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetSeamworkDesktopConfig(const std::list<DesktopPosition> &, uint32,
                                          const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetSeamworkActiveDesktop(uint32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetSeamworkWindowDesktop(uint32, uint32, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMGuestQOR::SetForceSetupOnce(bool, const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

}  // namespace cui
