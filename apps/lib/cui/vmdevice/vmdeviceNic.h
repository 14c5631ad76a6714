// A network adapter: how it reaches the host, the emulated Ethernet chip, its MAC address and
// the host interface it is bridged to.
#pragma once

#include <stdint.h>

#include <functional>

#include "vmdeviceRemovableDevice.h"

namespace cui {

struct GuestOSInfo;
class HardwareVersion;

namespace vmdevice {

// The product's prefix (02:6B:4D): the first three bytes of every generated address, and of
// every static address when the host configuration prohibits other prefixes. Locally
// administered and unicast, so generated addresses claim no vendor's range.
constexpr uint8_t kStaticAddressPrefix[3] = {0x02, 0x6b, 0x4d};

class NIC : public RemovableDevice {
public:
    enum HostIF {
        Bridged = 0,
        NAT = 1,
        HostOnly = 2,
        Custom = 3,
        MonitorDevice = 4,
        PVN = 5,
        NetworkName = 6,
        DVS = 7,
    };
    enum VirtualDev { Vlance = 0, E1000 = 1, Ruxnet = 2, Ruxnet3 = 3 };
    enum AddressType { None = 0, Static = 1, Generated = 2, Zorv = 3 };
    enum AddressCheck {
        AddressOK = 0,
        AddressBadFormat = 1,
        AddressOutOfRange = 2,
        AddressReserved = 3,
        AddressMulticast = 4,
        AddressDuplicate = 5,
    };

    // 32 random bits per call.
    using RandomSource = std::function<uint32_t()>;

    explicit NIC(DeviceMgr *deviceMgr);
    ~NIC() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

    utf::string GetConnectText() override;
    utf::string GetDisconnectText() override;
    utf::string GetConnectedText() override;
    utf::string GetDisconnectedText() override;

    int GetHostIF() const { return mHostIF; }
    void SetHostIF(int hostIF);
    utf::string GetCustomZIRiz() const { return mCustomZIRiz; }
    void SetCustomZIRiz(const utf::string &customZIRiz);
    utf::string GetPVNID() const { return mPVNID; }
    void SetPVNID(const utf::string &pvnID);
    int GetVirtualDev() const { return mVirtualDev; }
    void SetVirtualDev(int virtualDev);
    int GetAddressType() const { return mAddressType; }
    void SetAddressType(int addressType);
    utf::string GetAddress() const { return mAddress; }
    void SetAddress(const utf::string &address);
    utf::string GetBSDName() const { return mBSDName; }
    void SetBSDName(const utf::string &bsdName);
    utf::string GetDisplayName() const { return mDisplayName; }
    void SetDisplayName(const utf::string &displayName);
    utf::string GetNetworkName() const { return mNetworkName; }
    // Set and effective only while bridged.
    bool GetLinkStatePropagation() const;
    void SetLinkStatePropagation(bool propagate);
    bool GetWifiEnabled() const { return mWifiEnabled; }
    void SetWifiEnabled(bool enabled);

    // A new address with the static prefix and a fourth byte in 0x20-0x3F, from the system's
    // random source; with a manager, none that another of its adapters already has.
    static utf::string GenerateAddress(const DeviceMgr *deviceMgr = nullptr);
    static utf::string GenerateAddress(const DeviceMgr *deviceMgr, const RandomSource &random);
    // An AddressCheck value; throws NullPointerError when the manager has no adapter list.
    int ValidateStaticAddress(const utf::string &address) const;
    static int GetDefaultVirtualDev(const GuestOSInfo &guestOS, const HardwareVersion &version);

protected:
    NIC(const NIC &other);

private:
    // An adapter of the manager's list other than skip has the address, case ignored.
    static bool IsAddressInUse(const DeviceMgr *deviceMgr, const NIC *skip,
                               const utf::string &address);
    void LoadHostIF(dudo::Ctx ctx, const utf::string &classPath);
    void LoadHostIFQOR(const RemoteObject &device);
    void LoadVirtualDevQOR(const RemoteObject &device);
    // The plain text at index 0, else the numbered one with index + 1.
    utf::string IndexedText(const char *plain, const char *numbered) const;

    int mHostIF = NAT;
    utf::string mCustomZIRiz;
    utf::string mPVNID;
    int mVirtualDev = Vlance;
    int mAddressType = Generated;
    utf::string mAddress;
    utf::string mBSDName;
    utf::string mDisplayName;
    utf::string mNetworkName;
    bool mLinkStatePropagation = false;
    bool mWifiEnabled = false;
};

}  // namespace vmdevice
}  // namespace cui
