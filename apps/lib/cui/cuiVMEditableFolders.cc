// The editable's list-like settings: shared folders and their switches, redirected shell
// folders, the two boot orders kept as comma-joined texts, and the virtual printer, which is
// the first serial port whose backing is the printer.
#include "cuiVMEditable.h"
#include "cuiVMEditableBootOrder.h"

#include "cuiDeviceMgr.h"
#include "cuiText.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceSerialPort.h"

#include <algorithm>

namespace cui {

namespace {

const char kMissingName[] =
    "@&!*@*@(msg.cui.youMustEnterAShared)You must enter a shared folder name";
const char kMissingHostPath[] = "@&!*@*@(msg.cui.youMustEnterAHost)You must enter a host path";
const char kDuplicateName[] =
    "@&!*@*@(msg.cui.thereIsAlreadyAShared)There is already a shared folder with this name";

void CallDoneSlot(const DoneSlot &done)
{
    if (!done.empty() && !done.blocked()) {
        done();
    }
}

utf::string BootPiece(const VMEditable::BootDevice &device)
{
    switch (device.kind) {
        case 1:
            return VMEditable::kBootHardDisk;
        case 2:
            return VMEditable::kBootCdrom;
        case 3:
            return VMEditable::kBootFloppy;
        default:
            return device.key;
    }
}

vmdevice::DeviceListBase *SerialList(VMEditable &editable)
{
    return DerefOrThrow(editable.GetDeviceMgr()->GetDeviceList(vmdevice::Device::TYPE_SERIAL));
}

// Connection state while the VM runs, the connect-at-power-on flag otherwise.
bool IsPortOn(const vmdevice::Serial *port, int powerState)
{
    return powerState == 1 ? port->IsConnected() : port->GetStartConnected();
}

// Stores value and emits signal when it differs.
template <typename T>
void Change(T &member, const T &value, sigc::signal<void> &signal)
{
    if (!(member == value)) {
        member = value;
        signal.emit();
    }
}

}  // namespace

std::vector<VMEditable::BootDevice> ParseBootOrder(const utf::string &text)
{
    std::vector<VMEditable::BootDevice> order;
    for (const utf::string &piece : text.split(",")) {
        if (piece == VMEditable::kBootHardDisk) {
            order.push_back(VMEditable::BootDevice{1, utf::string()});
        } else if (piece == VMEditable::kBootCdrom) {
            order.push_back(VMEditable::BootDevice{2, utf::string()});
        } else if (piece == VMEditable::kBootFloppy) {
            order.push_back(VMEditable::BootDevice{3, utf::string()});
        } else {
            order.push_back(VMEditable::BootDevice{0, piece});
        }
    }
    return order;
}

utf::string JoinBootOrder(const std::vector<VMEditable::BootDevice> &order)
{
    std::vector<utf::string> pieces;
    for (const VMEditable::BootDevice &device : order) {
        pieces.push_back(BootPiece(device));
    }
    return JoinStrings(pieces, ",");
}

void VMEditable::SetSharedFoldersEnabled(bool enabled)
{
    Change(mSharedFoldersEnabled, enabled, sharedFoldersChanged);
}

void VMEditable::SetSharedFoldersState(const utf::string &state)
{
    Change(mSharedFoldersState, state, sharedFoldersChanged);
}

void VMEditable::SetLinkRootShare(bool link)
{
    Change(mLinkRootShare, link, sharedFoldersChanged);
}

void VMEditable::SetMapRootShare(bool map)
{
    Change(mMapRootShare, map, sharedFoldersChanged);
}

void VMEditable::SetPrintersMatchDefault(bool match)
{
    Change(mPrintersMatchDefault, match, printersChanged);
}

VMEditable::SharedFolderList::const_iterator VMEditable::FindSharedFolder(
    const utf::string &guestName) const
{
    return std::find_if(mSharedFolders.begin(), mSharedFolders.end(),
                        [&guestName](const SharedFolder &f) { return f.guestName == guestName; });
}

bool VMEditable::HasSharedFolder(const utf::string &guestName) const
{
    return FindSharedFolder(guestName) != mSharedFolders.end();
}

SharedFolder VMEditable::GetSharedFolder(const utf::string &guestName) const
{
    auto found = FindSharedFolder(guestName);
    return found != mSharedFolders.end() ? *found : SharedFolder();
}

void VMEditable::SetSharedFolder(const utf::string &oldName, const SharedFolder &given,
                                 const AbortSlot &abort, const DoneSlot &done)
{
    // The configuration holds C strings: a NUL ends the name and the path.
    SharedFolder folder = given;
    folder.guestName = utf::string(given.guestName.c_str());
    folder.hostPath = utf::string(given.hostPath.c_str());
    const char *failure = nullptr;
    auto place = std::find_if(mSharedFolders.begin(), mSharedFolders.end(),
                              [&oldName](const SharedFolder &f) { return f.guestName == oldName; });
    bool isNew = place == mSharedFolders.end();
    if (folder.guestName.empty()) {
        failure = kMissingName;
    } else if (folder.hostPath.empty()) {
        failure = kMissingHostPath;
    } else if ((isNew || folder.guestName != oldName) && HasSharedFolder(folder.guestName)) {
        failure = kDuplicateName;
    }
    if (failure != nullptr) {
        CallAbort(abort, false, Error(GetLocalString(failure)));
        return;
    }
    if (isNew) {
        mSharedFolders.push_back(folder);
    } else {
        *place = folder;
    }
    sharedFoldersChanged.emit();
    CallDoneSlot(done);
}

void VMEditable::RemoveSharedFolder(const utf::string &guestName)
{
    auto found = FindSharedFolder(guestName);
    // Callers pass names from the list; any other name leaves it as it is.
    if (found == mSharedFolders.end()) {
        return;
    }
    mSharedFolders.erase(found);
    sharedFoldersChanged.emit();
}

VMEditable::SharedFolderMappingList::const_iterator VMEditable::FindSharedFolderMapping(
    const utf::string &name) const
{
    return std::find_if(mSharedFolderMappings.begin(), mSharedFolderMappings.end(),
                        [&name](const SharedFolderMapping &m) { return m.name == name; });
}

bool VMEditable::IsSharedFolderMappingEnabled(const utf::string &name) const
{
    auto found = FindSharedFolderMapping(name);
    return found != mSharedFolderMappings.end() && found->enabled;
}

void VMEditable::SetSharedFolderMapping(const utf::string &name, bool enabled)
{
    auto found = std::find_if(mSharedFolderMappings.begin(), mSharedFolderMappings.end(),
                              [&name](const SharedFolderMapping &m) { return m.name == name; });
    if (found == mSharedFolderMappings.end()) {
        mSharedFolderMappings.push_back(SharedFolderMapping{name, enabled});
    } else {
        found->enabled = enabled;
    }
    sharedFoldersChanged.emit();
}

std::vector<VMEditable::BootDevice> VMEditable::GetBootOrder() const
{
    return ParseBootOrder(mBootOrder);
}

void VMEditable::SetBootOrder(const std::vector<BootDevice> &order)
{
    utf::string text = JoinBootOrder(order);
    if (text != mBootOrder) {
        mBootOrder = text;
        bootOrderChanged.emit();
    }
}

std::vector<utf::string> VMEditable::GetHardDiskOrder() const
{
    return mHardDiskOrder.split(",");
}

void VMEditable::SetHardDiskOrder(const std::vector<utf::string> &order)
{
    utf::string text = JoinStrings(order, ",");
    if (text != mHardDiskOrder) {
        mHardDiskOrder = text;
        hardDiskOrderChanged.emit();
    }
}

vmdevice::Serial *VMEditable::FindThinPrintPort()
{
    for (vmdevice::Device *device : SerialList(*this)->GetDevices()) {
        auto *port = dynamic_cast<vmdevice::Serial *>(device);
        if (port != nullptr && port->UsesThinPrintBackend()) {
            return port;
        }
    }
    return nullptr;
}

int32 VMEditable::GetPrinterState()
{
    vmdevice::DeviceListBase *serials = SerialList(*this);
    if (vmdevice::Serial *port = FindThinPrintPort()) {
        return IsPortOn(port, mPowerState) ? 1 : 0;
    }
    if (mPowerState != 2) {
        return 4;
    }
    return serials->CanAddDevice() ? 2 : 3;
}

void VMEditable::SetPrinterState(bool enabled)
{
    int32 state = GetPrinterState();
    if (state == (enabled ? 1 : 0)) {
        return;
    }
    if (state == 2 && enabled) {
        auto *port = dynamic_cast<vmdevice::Serial *>(SerialList(*this)->AddDevice());
        if (port == nullptr) {
            return;
        }
        port->UseThinPrintBackend();
        port->SetConnected(true);
        port->SetStartConnected(true);
        printersChanged.emit();
    } else if (vmdevice::Serial *port = FindThinPrintPort()) {
        port->SetConnected(enabled);
        port->SetStartConnected(enabled);
        printersChanged.emit();
    }
}

}  // namespace cui
