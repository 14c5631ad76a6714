// The inventory's leaf: one VM. An open VM with the node's configuration path is the authority
// while it is attached; otherwise the server's VirtualMachine object, whose name and power
// state the node follows; otherwise the values the node was built with.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiInventory.h"

#include <glibmm/object.h>
#include <sigc++/sigc++.h>

namespace castrel {
class Handle;
}

namespace cui {

class VM;

namespace inventory {

class VMNode : public Node {
public:
    // From the server's object; attaches only to VMs opened later.
    explicit VMNode(const Glib::RefPtr<Glib::Object> &object);
    // From an open VM.
    explicit VMNode(VM *vm);
    // From an automation handle of a VM; a failed read throws castrel::Error and makes no
    // node. An open VM of the handle's path is attached instead.
    explicit VMNode(castrel::Handle &handle);
    // ".config", ".DisplayName", ".VmPath", ".IsClone", ".CfgVersion" and ".Dest" after
    // prefix; an open VM of that path is attached instead.
    VMNode(Dictionary &dict, const utf::string &prefix);
    // vmPowerCode as the VM power back-end's states; 0 computes it.
    VMNode(const utf::string &cfgPath, const utf::string &name, int vmPowerCode);
    ~VMNode() override;

    // With a VM: asks the VM to rename itself, the name follows its report. Without: only a
    // node in state 4 takes the name, silently.
    void SetName(const utf::string &name) override;
    utf::string GetCfgPath() const override { return mCfgPath; }
    bool CanRename() const override;
    // 2 below the current configuration version, else 1 for a linked clone, else 0.
    int GetType() const override;
    int GetPowerState() const override { return mPowerState; }
    void SetState(int state) override;

    VM *GetVM() const { return mVM; }
    bool IsClone() const { return mIsClone; }
    const utf::string &GetVMPath() const { return mVMPath; }
    int GetCfgVersion() const { return mCfgVersion; }
    const utf::string &GetDest() const { return mDest; }

    // A VM power back-end's state as a node's.
    static int PowerOfVM(int vmPowerCode);

    // The configuration version of today's VMs; older ones show as type 2.
    static const int kCurrentCfgVersion;

private:
    int ComputePowerState() const;
    bool UpdateFromVM();
    void AttachVM(VM *vm);
    void ConnectWatches();
    void DropWatches();
    void OnNameChanged();
    void OnPowerChanged();
    void OnTeamChanged();
    void OnCfgVersionChanged();
    void OnVMDestroyed();
    void OnVMOpened(VM *vm);
    void LoadFromHandle(castrel::Handle &handle);

    utf::string mCfgPath;
    VM *mVM = nullptr;
    int mPowerState = NODE_POWERED_OFF;
    Glib::RefPtr<Glib::Object> mObject;
    bool mIsClone = false;
    utf::string mVMPath;
    int mCfgVersion;
    utf::string mDest;
    bool mHandleLoaded = false;
    sigc::connection mNameWatch, mPowerWatch, mTeamWatch, mCfgVersionWatch, mDestroyedWatch,
        mOpenedWatch;
};

}  // namespace inventory
}  // namespace cui
