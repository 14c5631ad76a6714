/*
 * Builds the configuration of a VM that does not exist yet and sends it to the host as one
 * command. The constructor fills in defaults by connecting its handlers to the base class signals
 * and calling each once by hand, so later changes of guest, hardware version or dialog manager
 * pass through the same code. The guest OS comes from the preferences at first and may later fall
 * back to the host's default when an install record arrives. Save opens the command, lets WriteAll
 * fill its input, and after the invoke stores the guest key from which the next new VM starts.
 */
#include "cuiVMEditableCreate.h"

#include <sys/types.h>

#include <string>

#include "cuiDeviceMgr.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiGuestOSTable.h"
#include "cuiHost.h"
#include "cuiPrefs.h"
#include "cuiText.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "vmdeviceBacking.h"
#include "vmdeviceCpu.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceGenericScsi.h"

namespace cui {

namespace {

// Serves both as path2 of the base class and as the prefix in WriteAll; the two must agree, or the
// guest OS would land outside the subtree that holds the other values.
const char kValues[] = "cfgVal/";

// One part of the device summary: the single text, or the counted one from two on.
void AddCounted(std::vector<utf::string> &parts, size_t count, const char *single,
                const char *counted)
{
    // A count of zero adds nothing, so absent devices leave no gap in the joined summary.
    if (count == 1) {
        parts.push_back(GetLocalString(single));
    } else if (count > 1) {
        // The cast matches the signed %zd in the counted texts.
        parts.push_back(Format(GetLocalString(counted).c_str(), ssize_t(count)));
    }
}

size_t CountDevices(DeviceMgr &devices, int type)
{
    // A type for which the manager has no list counts as 0.
    DeviceMgr::ListPtr list = devices.GetDeviceList(type);
    return list ? list.Get()->GetDevices().size() : 0;
}

}  // namespace

// The null VM and empty path1 leave the device manager without a configuration path, so the
// devices start from defaults and not from a stored VM.
VMEditableCreate::VMEditableCreate(Host *host) : VMEditableDUDO(host, nullptr, "", kValues)
{
    // Connected before ChooseLastGuestOS, so that a guest found there also sets firmware, devices
    // and processor count. The direct call covers the case where no guest is found.
    guestOSChanged.connect(sigc::mem_fun(*this, &VMEditableCreate::OnGuestOSChanged));
    OnGuestOSChanged();
    ChooseLastGuestOS();
    hardwareVersionChanged.connect(
        sigc::mem_fun(*this, &VMEditableCreate::OnHardwareVersionChanged));
    OnHardwareVersionChanged();
    dlgMgrChanged.connect(sigc::mem_fun(*this, &VMEditableCreate::OnDlgMgrChanged));
    OnDlgMgrChanged();
}

VMEditableCreate::~VMEditableCreate() = default;

// Starts from the guest that the last successful Save put in the preferences. An empty or unknown
// key leaves the guest unchosen, which SetGlideStartInfo can still fill with the host's default.
void VMEditableCreate::ChooseLastGuestOS()
{
    Prefs *prefs = GetPrefs();
    GuestOSTable *table = GetHost() != nullptr ? GetHost()->GetGuestOSTable() : nullptr;
    if (prefs == nullptr || table == nullptr) {
        return;
    }
    try {
        GuestOSInfo info = table->GetGuestOSByKey(prefs->GetVMWizardGuestKey(), GetConfigVersion());
        if (!info.key.empty()) {
            SetGuestOSInfo(info);
        }
    } catch (const Error &e) {
        Log("Failed to derive GuestOSInfo from key in preferences file: %s\n", e.what());
    }
}

// Takes two lookups, both for the current configuration version: the host's default family, then
// that family's default guest. When either fails, the guest stays as it was and only a warning is
// logged.
void VMEditableCreate::ChooseDefaultGuestOS()
{
    GuestOSTable *table = GetHost() != nullptr ? GetHost()->GetGuestOSTable() : nullptr;
    if (table == nullptr) {
        return;
    }
    const int version = GetConfigVersion();
    try {
        GuestOSFamilyInfo family = table->GetFamilyByKey(table->GetDefaultFamily(version), version);
        SetGuestOSInfo(table->GetGuestOSByKey(family.defaultGuest, version));
    } catch (const Error &e) {
        Warning("New VM: the host's default guest OS cannot be found: %s\n", e.what());
    }
}

// Resets firmware, chipset, hot-plug and processor settings to what the guest prefers, so values
// set by hand before a change of guest are overwritten.
void VMEditableCreate::OnGuestOSChanged()
{
    const GuestOSInfo &guest = GetGuestOSInfo();
    DeviceMgr *devices = GetDeviceMgr();
    devices->SetGuestOS(guest);
    SetSmcPresent(guest.defaultSmc);
    SetIch7mPresent(guest.defaultIch7m);
    SetEfiFirmware(guest.defaultEfi);
    UpdateCPUHotPlug();
    UpdateMemoryHotAdd();
    UpdateAccel3D(false);
    DeviceMgr::ListPtr cpus = devices->GetDeviceList(vmdevice::Device::TYPE_VCPU);
    // A missing list, or a first device that is not a CPU, gives null here and leaves the
    // processor count alone.
    auto *cpu = cpus ? dynamic_cast<vmdevice::CPU *>(cpus.Get()->GetDeviceAt(0)) : nullptr;
    if (cpu != nullptr) {
        cpu->SetCount(vmdevice::CPU::GetDefaultCount(guest), 1, true);
    }
}

void VMEditableCreate::OnHardwareVersionChanged()
{
    GetDeviceMgr()->SetHardwareVersion(GetHardwareVersion());
    UpdateCPUHotPlug();
    UpdateMemoryHotAdd();
    UpdateAccel3D(true);
}

void VMEditableCreate::OnDlgMgrChanged()
{
    GetDeviceMgr()->SetDlgMgr(GetDlgMgr());
}

// Replaces the base class Load without calling it, so IsLoadComplete stays false for a VM still to
// be created.
void VMEditableCreate::Load()
{
    SetPowerState(2);
}

void VMEditableCreate::WriteAll(const dudo::Ctx &ctx, const utf::string &basePath)
{
    // After the shared nodes, whose check may refuse the save before anything is written.
    VMEditableDUDO::WriteAll(ctx, basePath);
    dudo::Ctx target = ctx;
    // For a basePath "x/" this gives "x/cfgVal/", the subtree the base class has just filled. The
    // full path is needed because the base class has put the context's current path back.
    const utf::string values = basePath + kValues;
    // A new VM always gets its guest OS, however often it is written.
    target[values + "guestOS/"] = GetGuestOSInfo().key;
    target[values + "opt/keepGlideStartFloppy/"] = mKeepGlideStartFloppy ? 1 : 0;
}

// Whatever fails up to and including Invoke ends in the abort slot. After that the outcome arrives
// through the command's signals, and keeping the guest key can only log a warning.
void VMEditableCreate::Save(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        Host *host = GetHost();
        if (host == nullptr) {
            throw NullPointerError();
        }
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(host->GetDUDOPath() + "util/vm/cmd/##/", "createVMCfg");
        const dudo::Ctx &ctx = cmd->GetInCtx();
        const utf::string input = ctx->GetCurrentPath();
        GetCtx()->SetCurrentPath(input);
        cmd.In("file/") = GetConfigPath();
        WriteAll(ctx, input);
        // Both slots are connected before Invoke, so no outcome of the command can arrive without
        // a receiver.
        cmd->ConnectDone(done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    // The command runs already, so a failure here must not reach the abort slot too.
    try {
        if (Prefs *prefs = GetPrefs()) {
            prefs->SetVMWizardGuestKey(GetGuestOSInfo().key);
        }
    } catch (const Error &e) {
        Warning("New VM: the guest OS cannot be kept for the next one: %s\n", e.what());
    }
}

// Shared by the five numbered setters, which pass index 0 to 4; the index is not checked. An
// unchanged text emits nothing, so a listener that writes the same text back does not loop. The
// signal does not say which text changed.
void VMEditableCreate::SetText(int index, const utf::string &text)
{
    if (mTexts[index] == text) {
        return;
    }
    mTexts[index] = text;
    textsChanged.emit();
}

void VMEditableCreate::SetText1(const utf::string &text)
{
    SetText(0, text);
}
void VMEditableCreate::SetText2(const utf::string &text)
{
    SetText(1, text);
}
void VMEditableCreate::SetText3(const utf::string &text)
{
    SetText(2, text);
}
void VMEditableCreate::SetText4(const utf::string &text)
{
    SetText(3, text);
}
void VMEditableCreate::SetText5(const utf::string &text)
{
    SetText(4, text);
}

// Has its own signal, so listeners of textsChanged are not woken by this text.
void VMEditableCreate::SetText6(const utf::string &text)
{
    if (mText6 == text) {
        return;
    }
    mText6 = text;
    text6Changed.emit();
}

// The flag starts as true, so a first call with true emits nothing.
void VMEditableCreate::SetUseGlideStart(bool use)
{
    if (mUseGlideStart == use) {
        return;
    }
    mUseGlideStart = use;
    useGlideStartChanged.emit();
}

void VMEditableCreate::SetGlideStartInfo(const GuessGuestInfo &info)
{
    // The texts may point into the record held now, so they are copied first.
    const bool hasKey = info.guestKey != nullptr && info.guestKey[0] != '\0';
    // A null key becomes an empty string here, so the null state is tested separately before the
    // stored record is replaced.
    const std::string key = info.guestKey != nullptr ? info.guestKey : "";
    const std::string key64 = info.guestKey64 != nullptr ? info.guestKey64 : "";
    const bool hasKey64 = info.guestKey64 != nullptr;
    mGlideStartInfo = info;
    mGlideStartKey = key.c_str();
    mGlideStartKey64 = key64.c_str();
    // Points the record at the member copies, so it no longer depends on the caller's strings.
    // Null stays null and an empty text stays an empty text.
    mGlideStartInfo.guestKey = info.guestKey != nullptr ? mGlideStartKey.c_str() : nullptr;
    mGlideStartInfo.guestKey64 = hasKey64 ? mGlideStartKey64.c_str() : nullptr;
    // The default guest is a last resort: a key in the record, or a guest already chosen, prevents
    // it. A null key and an empty key both count as none.
    if (hasKey || !GetGuestOSInfo().key.empty()) {
        return;
    }
    ChooseDefaultGuestOS();
}

// Asks the installer library about a copy of the record, so the guest key filled in below never
// reaches the stored one.
bool VMEditableCreate::IsGlideStartReady() const
{
    if (!mUseGlideStart) {
        return false;
    }
    GuessGuestInfo copy = mGlideStartInfo;
    const GuestOSInfo &guest = GetGuestOSInfo();
    // Without a detected key, a chosen Windows guest stands in for it; other families are passed
    // on without a key. The borrowed pointer is valid for the call because guest refers to the
    // editable's own record.
    if ((copy.guestKey == nullptr || copy.guestKey[0] == '\0') && guest.family == "windows") {
        copy.guestKey = guest.key.c_str();
    }
    return GuestInstall_IsGlideStartReady(&copy);
}

utf::string VMEditableCreate::GetCompatibilityText() const
{
    utf::string product = GetHardwareVersion().GetCompatibleProductText();
    if (IsHosted()) {
        return product;
    }
    return Format(GetLocalString("@&!*@*@(msg.cui.vmEditableCreate.tarnVerFormat)%s - "
                                 "Compatible with Tarn Server")
                      .c_str(),
                  product.c_str());
}

// Counts first and builds the text afterwards, so the order of the parts is fixed by the code
// below and not by the order of the devices.
utf::string VMEditableCreate::GetDeviceSummary()
{
    DeviceMgr &devices = *GetDeviceMgr();
    size_t cdroms = 0;
    size_t genericScsi = 0;
    // CD/DVD drives and generic SCSI devices are counted by walking the controlled devices, the
    // other kinds through their device lists.
    ForEachControlledDevice([&](vmdevice::ControlledDevice *device) {
        if (device->GetType() == vmdevice::Device::TYPE_CDROM) {
            cdroms++;
        } else if (dynamic_cast<vmdevice::GenericSCSI *>(device) != nullptr) {
            genericScsi++;
        }
        return true;
    });
    size_t printers = 0;
    size_t serials = 0;
    if (DeviceMgr::ListPtr list = devices.GetDeviceList(vmdevice::Device::TYPE_SERIAL)) {
        for (vmdevice::Device *port : list.Get()->GetDevices()) {
            // Virtual printers are serial ports with a ThinPrint backend. Two serial ports, one of
            // them with that backend, give one printer and one serial port.
            auto *backend = dynamic_cast<vmdevice::ThinPrintBackend *>(port);
            (backend != nullptr && backend->UsesThinPrintBackend() ? printers : serials)++;
        }
    }

    std::vector<utf::string> parts;
    AddCounted(parts, cdroms, "@&!*@*@(msg.cui.vmEditableCreate.cdDVD)CD/DVD",
               "@&!*@*@(msg.cui.vmEditableCreate.cdDVDFormat)%zd CD/DVDs");
    AddCounted(parts, CountDevices(devices, vmdevice::Device::TYPE_FLOPPY),
               "@&!*@*@(msg.cui.vmEditableCreate.floppy)Floppy",
               "@&!*@*@(msg.cui.vmEditableCreate.floppiesFormat)%zd Floppies");
    AddCounted(parts, CountDevices(devices, vmdevice::Device::TYPE_USB_CTLR),
               "@&!*@*@(msg.cui.vmEditableCreate.usb)USB Controller",
               "@&!*@*@(msg.cui.vmEditableCreate.usbsFormat)%zd USB Controllers");
    AddCounted(parts, CountDevices(devices, vmdevice::Device::TYPE_PARALLEL),
               "@&!*@*@(msg.cui.vmEditableCreate.parallel)Parallel Port",
               "@&!*@*@(msg.cui.vmEditableCreate.parallelsFormat)%zd Parallel Ports");
    // There is no counted text for printers, so two of them appear as "Virtual Printer, Virtual
    // Printer".
    for (size_t i = 0; i < printers; i++) {
        parts.push_back(GetLocalString("@&!*@*@(msg.cui.vmEditableCreate.printer)Virtual Printer"));
    }
    AddCounted(parts, serials, "@&!*@*@(msg.cui.vmEditableCreate.serial)Serial Port",
               "@&!*@*@(msg.cui.vmEditableCreate.serialsFormat)%zd Serial Ports");
    if (CountDevices(devices, vmdevice::Device::TYPE_AUDIO) == 1) {
        parts.push_back(GetLocalString("@&!*@*@(msg.cui.vmEditableCreate.audio)Sound Card"));
    }
    AddCounted(parts, genericScsi, "@&!*@*@(msg.cui.vmEditableCreate.genericSCSI)Generic SCSI",
               "@&!*@*@(msg.cui.vmEditableCreate.genericSCSIFormat)%zd Generic SCSI");
    if (parts.empty()) {
        return GetLocalString("@&!*@*@(msg.cui.vmEditableCreate.none)None");
    }
    // One CD drive and two USB controllers, for example, give "CD/DVD, 2 USB Controllers".
    return JoinStrings(parts, ", ");
}

}  // namespace cui
