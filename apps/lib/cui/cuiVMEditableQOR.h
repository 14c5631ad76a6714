// The editable configuration of a VM on a remote server: loaded from the VM's status and
// devices, saved by sending the changed devices in one reconfiguration that carries the change
// version the edits were made against. Only the floppy drives, the IDE and SCSI controllers
// with their devices and the USB devices are written.
#pragma once

#include <list>
#include <memory>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMEditable.h"
#include "cuiWeakPtr.h"

#include <glibmm/object.h>

namespace cui {

class VMDeviceMgrQOR;

class VMEditableQOR : public VMEditable {
public:
    // remoteVM: the VM's managed object, held for the editable's life. Reads nothing yet.
    VMEditableQOR(VM *vm, const Glib::RefPtr<Glib::Object> &remoteVM);
    ~VMEditableQOR() override;

    VM *GetVM() const override { return mVM.Get(); }
    // Throws NullPointerError once the VM is gone.
    void Load() override;
    void Save(const AbortSlot &abort, const DoneSlot &done) override;
    DeviceMgr *GetDeviceMgr() override;
    // True when the server's change version differs from the one the last load read.
    bool IsOutOfDate() override;
    // A new configuration specification holding the changes of the modified devices.
    void WriteAll();

    const Glib::RefPtr<Glib::Object> &GetConfigSpec() const { return mConfigSpec; }

private:
    utf::string ReadChangeVersion() const;
    void LoadOptions(VM *vm, VMStatus &status);
    void LoadDisplayAndTools(VM *vm, VMStatus &status);

    WeakPtr<VM> mVM;
    Glib::RefPtr<Glib::Object> mVMObject;
    utf::string mChangeVersion;
    Glib::RefPtr<Glib::Object> mConfigSpec;
    std::list<Glib::RefPtr<Glib::Object>> mDeviceChanges;
    std::unique_ptr<VMDeviceMgrQOR> mDeviceMgr;
};

}  // namespace cui
