// Which connectable devices of a managed VM (CD/DVD drives and other IDE or SCSI devices but
// hard disks, serial and parallel ports, floppy drives) its user may connect: one stored node
// per device, named after the device's key.
#pragma once

#include <vector>

#include <sigc++/sigc++.h>

#include "cuiPolicy.h"
#include "cuiWeakPtr.h"

namespace cui {
class DeviceMgr;
namespace vmdevice {
class Device;
}
}  // namespace cui

namespace cui::policy {

class DeviceConnection : public Policy, public virtual sigc::trackable {
public:
    struct DeviceEntry {
        // The node relative to the policy path: "#_" + key + "/", or the stored element's name.
        utf::string nodePath;
        bool allow = true;
        utf::string name;
        utf::string key;
        int devIndex = 0;
        bool present = false;
        // The device's summary; not stored.
        utf::string description;
        int type = 0;
    };

    // path: the policy set's path + "devices/". A template's set lists its VM's devices.
    // Loads.
    DeviceConnection(PolicySet *set, const utf::string &path);
    ~DeviceConnection() override;

    // With a device manager, writes the defaults of devices the stored policy lacks.
    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    // Callers may change the allow flags; valid until the next Load.
    std::vector<DeviceEntry> &GetEntries() { return mEntries; }
    // The first entry of exactly this key, or null.
    DeviceEntry *FindEntry(const utf::string &key);
    // False, changing nothing, without such an entry.
    bool SetAllowed(const utf::string &key, bool allow);

private:
    void CollectDevices(int deviceType);
    void LoadListed();
    void LoadStored();
    void ReadEntry(const utf::string &node, DeviceEntry &entry);

    WeakPtr<DeviceMgr> mDeviceMgr;
    // Parallel to mEntries while a device manager lists them; not owned.
    std::vector<vmdevice::Device *> mDevices;
    std::vector<DeviceEntry> mEntries;
};

}  // namespace cui::policy
