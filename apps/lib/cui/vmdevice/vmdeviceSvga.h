// The display adapter: colour depth, monitors, the largest resolution of one monitor, video
// memory and 3D acceleration. Auto-detect is on by default; while it is on no video memory
// size is stored.
#pragma once

#include <vector>

#include "cuiLazyString.h"
#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class SVGA : public Device {
public:
    // "%%u x %%u": once through Format, the format of a resolution (width, then height).
    static const LazyString kResolutionFormat;

    explicit SVGA(DeviceMgr *deviceMgr);
    ~SVGA() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool SupportsAutoDetect() const override { return true; }
    bool IsPermanent() const override { return true; }
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

    int GetDepth() const { return mDepth; }
    void SetDepth(int depth);
    unsigned int GetNumDisplays() const { return mNumDisplays; }
    void SetNumDisplays(unsigned int numDisplays);
    // Either pointer may be null.
    void GetMaxResolution(unsigned int *width, unsigned int *height) const;
    // Throws cui::Error for a size outside 640-25600 by 480-19200, storing nothing.
    void SetMaxResolution(unsigned int width, unsigned int height);
    // Throws cui::Error unless the text holds a width and a height in the resolution format.
    void SetMaxResolution(const utf::string &text);
    unsigned int GetVRAMSize() const { return mVRAMSize; }
    void SetVRAMSize(unsigned int bytes);
    bool GetAccel3D() const { return mAccel3D; }
    void SetAccel3D(bool accel3D);

    // Bytes the current settings need, at most 128 MiB.
    unsigned int GetRequiredVRAMSize() const;
    // The standard resolutions, and the current one last when it is not among them.
    std::vector<utf::string> GetResolutionChoices(int *currentIndex) const;

    static const unsigned int kMinWidth = 640;
    static const unsigned int kMaxWidth = 25600;
    static const unsigned int kMinHeight = 480;
    static const unsigned int kMaxHeight = 19200;
    static const unsigned int kMaxVRAMSize = 134217728;

protected:
    SVGA(const SVGA &other);

private:
    void LoadSteps(dudo::Ctx ctx, const utf::string &classPath);

    int mDepth = 0;
    unsigned int mNumDisplays = 1;
    unsigned int mMaxWidth = 2560;
    unsigned int mMaxHeight = 1600;
    unsigned int mVRAMSize = 16777216;
    bool mAccel3D = false;
};

}  // namespace vmdevice
}  // namespace cui
