// Devices that carry every backing, for the tests and fuzz targets of the backings until the
// kinds that inherit them exist: a port-like one (output "file") and a drive-like one ("image").
#pragma once

#include "vmdeviceBacking.h"

namespace ombrix::test {

// Device is a virtual base, so the five backings share one device object. Load, Save and LoadQOR
// are overridden here once and pass the call to each backing in turn; a backing added to the base
// list has to be added to those three and to the copy constructor.
class BackedTestDevice : public cui::vmdevice::FileBackend,
                         public cui::vmdevice::ClientBackend,
                         public cui::vmdevice::PhysicalBackend,
                         public cui::vmdevice::PipeBackend,
                         public cui::vmdevice::ThinPrintBackend {
public:
    using Device = cui::vmdevice::Device;

    BackedTestDevice(cui::DeviceMgr *mgr, bool image, Type type, bool autoDetect)
        : Device(mgr), FileBackend(image), mType(type), mAutoDetect(autoDetect)
    {
    }

    // Each backing acts only when its condition holds.
    void Load(dudo::Ctx ctx, const utf::string &path) override
    {
        // The qualified names pick each base's own version; an unqualified Load would call this
        // override again without end.
        FileBackend::Load(ctx, path);
        ClientBackend::Load(ctx, path);
        PhysicalBackend::Load(ctx, path);
        PipeBackend::Load(ctx, path);
        ThinPrintBackend::Load(ctx, path);
    }
    void Save(dudo::Ctx ctx, const utf::string &path) override
    {
        FileBackend::Save(ctx, path);
        ClientBackend::Save(ctx, path);
        PhysicalBackend::Save(ctx, path);
        PipeBackend::Save(ctx, path);
        ThinPrintBackend::Save(ctx, path);
    }
    void LoadQOR(const cui::vmdevice::RemoteObject &device) override
    {
        FileBackend::LoadQOR(device);
        ClientBackend::LoadQOR(device);
        PhysicalBackend::LoadQOR(device);
        PipeBackend::LoadQOR(device);
        ThinPrintBackend::LoadQOR(device);
    }
    void SaveQOR(cui::vmdevice::RemoteObjectList &) override {}
    void ResetDefaultName() override {}
    Type GetType() const override { return mType; }
    utf::string GetSummary() override { return utf::string(); }
    bool SupportsAutoDetect() const override { return mAutoDetect; }
    // The caller gets a raw pointer to a heap copy that nothing here keeps track of; the
    // controller argument is ignored.
    Device *Clone(cui::vmdevice::Controller *) const override
    {
        return new BackedTestDevice(*this);
    }
    utf::string GetTypeKey() const override { return "backed"; }
    utf::string GetChooseImageString() const override { return "choose"; }
    utf::string GetCurrentImageString() const override { return "current"; }
    utf::string GetNoImageString() const override { return "none"; }
    const utf::string &Kind() const { return GetBackingKind(); }

private:
    // Private, so outside code copies through Clone. As the most derived class this one sets up
    // the virtual bases itself: trackable starts fresh, so callbacks registered on the original do
    // not carry over, while Device is copied. A base or member left off this list would be
    // default-initialised, not copied.
    BackedTestDevice(const BackedTestDevice &other)
        : sigc::trackable(),
          Device(other),
          FileBackend(other),
          ClientBackend(other),
          PhysicalBackend(other),
          PipeBackend(other),
          ThinPrintBackend(other),
          mType(other.mType),
          mAutoDetect(other.mAutoDetect)
    {
    }

    Type mType;
    bool mAutoDetect;
};

}  // namespace ombrix::test
