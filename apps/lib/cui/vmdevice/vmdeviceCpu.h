// The virtual processors: how many cores, how they group into sockets, hot plug, and which
// choices and warnings the settings layer offers for them.
#pragma once

#include <utility>
#include <vector>

#include "vmdeviceDevice.h"

namespace cui {

struct GuestOSInfo;

namespace vmdevice {

class CPU : public Device {
public:
    enum HotPlug { HotPlugNone = 0, HotPlugAdd = 1, HotPlugAddRemove = 2 };

    // In the order GetWarning tests them.
    enum Warning {
        WarningNone = 0,
        ErrorInvalidTotalCores = 1,
        ErrorInvalidCoresPerSocket = 2,
        ErrorMulticoreNotSupported = 3,
        WarningMoreVCPUsThanHost = 4,
        WarningMoreVCPUsThanGuestSupports = 5,
        WarningMoreSocketsThanGuestSupports = 6,
        WarningMoreCoresPerSocketThanHost = 7,
    };

    // A count and the cores-per-socket values allowed for it.
    using CountChoice = std::pair<int, std::vector<int>>;

    explicit CPU(DeviceMgr *deviceMgr);
    ~CPU() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsPermanent() const override { return true; }
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

    int GetCount() const { return mCount; }
    void SetCount(int count);
    // Both with one changed; coresPerSocket 0 or below keeps the current value, and
    // tryDefaultCPS takes the smallest value allowed for count when there is one.
    void SetCount(int count, int coresPerSocket, bool tryDefaultCPS);
    int GetMaxCount() const { return mMaxCount; }
    void SetMaxCount(int maxCount);
    void SetDefaultMaxCount() { SetMaxCount(kDefaultMaxCount); }
    int GetCoresPerSocket() const { return mCoresPerSocket; }
    void SetCoresPerSocket(int coresPerSocket);
    int GetHotPlug() const { return mHotPlug; }
    void SetHotPlug(int hotPlug);

    // Processors for a new VM of the guest.
    static int GetDefaultCount(const GuestOSInfo &guest);
    int GetWarning() const;
    static utf::string GetWarningText(int warning);
    std::vector<CountChoice> GetSupportedCountsAndCoresPerSocket() const;
    // The choices the editor offers now: every power of two up to the limit while the VM is
    // powered off, else what the loaded configuration and hot add allow.
    std::vector<int> GetSupportedCounts(bool useGuestLimits) const;
    std::vector<int> GetSupportedSocketCounts(bool useGuestLimits) const;
    std::vector<int> GetSupportedCoresPerSocket(bool useGuestLimits) const;

    static const int kMaxTotalCores = 4;
    static const int kDefaultMaxCount = 4;

protected:
    CPU(const CPU &other);

private:
    void Follow(DeviceMgr *deviceMgr);
    void OnLimitsChanged() { changed.emit(); }
    int GuestMaxVCPUs() const;
    int GuestMaxSockets() const;
    bool SupportsMulticore() const;
    bool CanHotAdd() const;
    int LoadedSockets() const;

    int mCount = 1;
    int mMaxCount = kDefaultMaxCount;
    int mCoresPerSocket = 1;
    // As last read by Load; the choices of a powered-on VM are built around them.
    int mLoadedCount = 1;
    int mLoadedCoresPerSocket = 1;
    int mHotPlug = HotPlugNone;
};

}  // namespace vmdevice
}  // namespace cui
