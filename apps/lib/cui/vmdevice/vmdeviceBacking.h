// What stands behind a removable or host-connected device: a host file or image, a drive on
// the client machine, a host device, a pipe or the virtual printer. A device inherits the
// backings it can use; its backing-kind word says which one is in use.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {

class RemoteDeviceMgr;

namespace vmdevice {

// The remote device's "backing"; null, with a log line naming the device kind, when it has none.
RemoteObject GetRemoteBacking(const RemoteObject &device, const utf::string &kind);

class FileBackend : public virtual Device {
public:
    // image: the node word is "image" (drives), else "file" (ports).
    explicit FileBackend(bool image);
    ~FileBackend() override;

    void Load(dudo::Ctx ctx, const utf::string &path) override;
    void LoadQOR(const RemoteObject &device) override;
    void Save(dudo::Ctx ctx, const utf::string &path) override;
    // The menu texts of the file choice.
    virtual utf::string GetChooseImageString() const = 0;
    virtual utf::string GetCurrentImageString() const = 0;
    virtual utf::string GetNoImageString() const = 0;

    bool UsesFileBackend() const;
    void UseFileBackend();
    const utf::string &GetFileName() const { return mFileName; }
    void SetFileName(const utf::string &fileName);

protected:
    FileBackend(const FileBackend &other);
    // Empty without a file; else format with the file's last component, in the local host's
    // path syntax.
    utf::string CurrentImageText(const char *format) const;

private:
    utf::string mFileName;
    const utf::string mHostIfKind;
};

class ClientBackend : public virtual Device {
public:
    ClientBackend();
    ~ClientBackend() override;

    void Load(dudo::Ctx ctx, const utf::string &path) override;
    void Save(dudo::Ctx ctx, const utf::string &path) override;
    void LoadQOR(const RemoteObject &device) override;

    bool UsesClientBackend() const;
    void UseClientBackend();
    bool IsConnectedHere() const { return mConnectedHere; }
    utf::string GetClientPath() const { return mClientPath; }
    bool IsClientFile() const { return mClientIsFile; }
    // Emits nothing.
    void UpdateClientState(const RemoteDeviceMgr &remoteDeviceMgr);

protected:
    ClientBackend(const ClientBackend &other);

private:
    // With the manager's remote-device manager; without one the device is not connected here.
    void UpdateClientStateFromMgr();

    bool mConnectedHere = false;
    utf::string mClientPath;
    bool mClientIsFile = false;
};

class PhysicalBackend : public virtual Device {
public:
    PhysicalBackend();
    ~PhysicalBackend() override;

    void Load(dudo::Ctx ctx, const utf::string &path) override;
    void LoadQOR(const RemoteObject &device) override;
    void Save(dudo::Ctx ctx, const utf::string &path) override;

    bool UsesPhysicalBackend() const;
    void UsePhysicalBackend();
    const utf::string &GetDeviceName() const { return mDeviceName; }
    void SetDeviceName(const utf::string &deviceName);
    // Auto-detect from hardware version 6 on, else the host's first device of the type.
    void SetDefaultHostDevice();

protected:
    PhysicalBackend(const PhysicalBackend &other);

private:
    // What the running VM found for this device; empty without a VM or on a read error.
    utf::string ReadAutoDetectedDevice(dudo::Ctx ctx) const;

    utf::string mDeviceName;
};

class PipeBackend : public virtual Device {
public:
    PipeBackend();
    ~PipeBackend() override;

    void Load(dudo::Ctx ctx, const utf::string &path) override;
    void LoadQOR(const RemoteObject &device) override;
    void Save(dudo::Ctx ctx, const utf::string &path) override;

    bool UsesPipeBackend() const;
    void UsePipeBackend();
    const utf::string &GetPipeName() const { return mPipeName; }
    void SetPipeName(const utf::string &pipeName);
    // 1: this end is the client; anything else: the server.
    int GetEndPoint() const { return mEndPoint; }
    void SetEndPoint(int endPoint);
    int GetNoRxLoss() const { return mNoRxLoss; }
    void SetNoRxLoss(int noRxLoss);

protected:
    PipeBackend(const PipeBackend &other);

private:
    utf::string mPipeName;
    int mEndPoint = 0;
    int mNoRxLoss = 0;
};

class ThinPrintBackend : public virtual Device {
public:
    ThinPrintBackend();
    ~ThinPrintBackend() override;

    void Load(dudo::Ctx ctx, const utf::string &path) override;
    void LoadQOR(const RemoteObject &device) override;
    void Save(dudo::Ctx ctx, const utf::string &path) override;

    bool UsesThinPrintBackend() const;
    void UseThinPrintBackend();

protected:
    ThinPrintBackend(const ThinPrintBackend &other);
};

}  // namespace vmdevice
}  // namespace cui
