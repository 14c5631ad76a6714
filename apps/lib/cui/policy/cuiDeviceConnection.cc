/*
 * Builds one entry per connectable device and saves the allow flags under nodes named after the
 * device keys. When a device manager is at hand, Load walks its device lists and merges each
 * device with its stored node; otherwise it reads just the stored nodes. Edits through SetAllowed
 * or GetEntries stay in memory until Save copies the entries into a command. The summary is worked
 * out from the same entries.
 */
#include "cuiDeviceConnection.h"

#include "cuiPolicySet.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"

namespace cui::policy {

namespace {

using vmdevice::Device;

// The lists consulted, in listing order.
const int kListedTypes[] = {Device::TYPE_IDE_CTLR, Device::TYPE_SCSI_CTLR, Device::TYPE_SERIAL,
                            Device::TYPE_PARALLEL, Device::TYPE_FLOPPY};

}  // namespace

DeviceConnection::DeviceConnection(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    // Only a template's set provides a device manager. With another set the pointer stays empty,
    // and Load falls back to the stored nodes. It has to be set before the Load below, which
    // chooses by it.
    if (auto *mvmt = dynamic_cast<MVMTPolicySet *>(set)) {
        mDeviceMgr = mvmt->GetVM()->GetDeviceMgr();
    }
    Load();
}

DeviceConnection::~DeviceConnection() = default;

void DeviceConnection::CollectDevices(int deviceType)
{
    if (!mDeviceMgr) {
        return;
    }
    DeviceMgr::ListPtr list = mDeviceMgr->GetDeviceList(deviceType);
    if (!list) {
        return;
    }
    // Adds a blank entry along with each device, so that index i means the same device in both
    // vectors; LoadListed relies on this when it fills the entries. Hard disks are dropped here,
    // whether attached to a controller or listed directly.
    auto take = [this](Device *device) {
        if (device->GetType() != Device::TYPE_DISK) {
            mDevices.push_back(device);
            mEntries.emplace_back();
        }
    };
    const std::vector<Device *> devices = list->GetDevices();
    for (Device *device : devices) {
        // A controller is not an entry itself; the devices attached to it are. Serial and parallel
        // ports and floppy drives, when they are not controllers, are taken as they come.
        if (auto *controller = dynamic_cast<vmdevice::Controller *>(device)) {
            const std::vector<Device *> attached = controller->GetDevices();
            for (Device *child : attached) {
                take(child);
            }
        } else {
            take(device);
        }
    }
}

void DeviceConnection::ReadEntry(const utf::string &node, DeviceEntry &entry)
{
    entry.allow = mCtx[node + "allow/"];
    entry.devIndex = mCtx[node + "devIndex/"];
    entry.key = mCtx[node + "key/"];
    entry.name = mCtx[node + "name/"];
    entry.present = mCtx[node + "present/"];
    entry.type = mCtx[node + "type/"];
}

void DeviceConnection::LoadListed()
{
    for (int type : kListedTypes) {
        CollectDevices(type);
    }
    for (size_t i = 0; i < mDevices.size(); i++) {
        Device *device = mDevices[i];
        DeviceEntry &entry = mEntries[i];
        // A device with key "k1" gets "#_k1/". The path stays relative so that Save can put it
        // below another prefix.
        entry.nodePath = "#_" + device->GetKey() + "/";
        const utf::string node = mPath + entry.nodePath;
        // A stored node wins over the device's current values, so an earlier choice to disallow it
        // survives a reload.
        if (mCtx[node].IsSet()) {
            ReadEntry(node, entry);
        } else {
            // A device the policy does not know yet starts out allowed. The defaults go straight
            // into the context, so the node is set from now on, even if Save is never called.
            entry.allow = true;
            entry.devIndex = device->GetIndex();
            entry.key = device->GetKey();
            entry.name = device->GetName();
            entry.present = false;
            entry.type = device->GetType();
            mCtx[node + "allow/"] = entry.allow;
            mCtx[node + "name/"] = entry.name;
            mCtx[node + "key/"] = entry.key;
            mCtx[node + "devIndex/"] = entry.devIndex;
            mCtx[node + "present/"] = entry.present;
            mCtx[node + "type/"] = entry.type;
        }
        // Taken from the device in both cases, because the stored node has no description.
        entry.description = device->GetSummary();
    }
}

void DeviceConnection::LoadStored()
{
    for (dudo::ChildIterator it(mCtx, "#/"); it.IsValid(); ++it) {
        const utf::string node = mCtx->GetAbsPath(*it);
        DeviceEntry entry;
        ReadEntry(node, entry);
        // Kept so that a save writes the entry back where it was read.
        if (node.startsWith(mPath)) {
            // With mPath "p/devices/" a node "p/devices/#_k1/" is kept as "#_k1/". A node outside
            // mPath keeps an empty nodePath, which Save skips.
            entry.nodePath = node.substr(mPath.length());
        }
        mEntries.push_back(entry);
    }
}

void DeviceConnection::Load()
{
    // Both vectors are emptied together to stay parallel. This invalidates entry pointers and
    // references that callers got earlier.
    mDevices.clear();
    mEntries.clear();
    if (mDeviceMgr) {
        LoadListed();
    } else {
        LoadStored();
    }
}

void DeviceConnection::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    for (const DeviceEntry &entry : mEntries) {
        // An entry of no node would land on the policy's own node.
        if (entry.nodePath.empty()) {
            // Skipping affects only the command; the entry still counts in the summary and can be
            // found by key.
            continue;
        }
        const utf::string node = prefix + entry.nodePath;
        cmd.In(node + "allow/") = entry.allow;
        cmd.In(node + "name/") = entry.name;
        cmd.In(node + "key/") = entry.key;
        cmd.In(node + "devIndex/") = entry.devIndex;
        cmd.In(node + "present/") = entry.present;
        cmd.In(node + "type/") = entry.type;
    }
}

utf::string DeviceConnection::GetSummary()
{
    if (mEntries.empty()) {
        return cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.deviceConnection.summaryNoDevices)No devices present");
    }
    utf::string disallowed;
    bool anyAllowed = false;
    for (const DeviceEntry &entry : mEntries) {
        // One pass gathers both facts the choice below needs. Of three entries, with "A" and "B"
        // disallowed and the third allowed, the list becomes "A, B" and the summary reads
        // "Disallow A, B"; if the third is disallowed too, anyAllowed stays false and the summary
        // is "Disallow all".
        anyAllowed = anyAllowed || entry.allow;
        if (!entry.allow) {
            disallowed += (disallowed.empty() ? "" : ", ") + entry.name;
        }
    }
    if (disallowed.empty()) {
        return cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.deviceConnection.summaryAllowAll)Allow all");
    }
    if (!anyAllowed) {
        return cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.deviceConnection.summaryDisallowAll)Disallow all");
    }
    return cui::Format(
        cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.deviceConnection.summaryDisallowList)Disallow %s")
            .c_str(),
        disallowed.c_str());
}

DeviceConnection::DeviceEntry *DeviceConnection::FindEntry(const utf::string &key)
{
    for (DeviceEntry &entry : mEntries) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

bool DeviceConnection::SetAllowed(const utf::string &key, bool allow)
{
    // Changes the entry in memory only; the stored policy follows with the next save.
    DeviceEntry *entry = FindEntry(key);
    if (entry == nullptr) {
        return false;
    }
    entry->allow = allow;
    return true;
}

}  // namespace cui::policy
