// The back-ends of a VM on a remote server, each over the VM's managed object.
// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMDeviceMgrQOR.h"
#include "cuiVMGuestQOR.h"
#include "cuiVMMsgMgrQOR.h"
#include "cuiVMPowerQOR.h"
#include "cuiVMSnapshotTreeQOR.h"
#include "cuiVMSnapshotsQOR.h"
#include "cuiVMStatusQOR.h"
#include "cuiVMTicketQOR.h"

#include "cuiCnx.h"
#include "cuiVM.h"

namespace cui {

// No encryption or managed-VM aspect: the server keeps those.
void VM::BuildRemote()
{
    const ServerKey *key = mCnx != nullptr ? mCnx->GetKey() : nullptr;
    if (key == nullptr) {
        // The session ended before the VM was built.
        throw NullPointerError();
    }
    mMsgMgr = std::make_unique<MsgMgrQOR>(mRemoteObject);
    mPower = std::make_unique<VMPowerQOR>(mRemoteObject, this);
    mStatus = std::make_unique<VMStatusQOR>(mRemoteObject, this);
    mGuest = std::make_unique<VMGuestQOR>(mRemoteObject);
    mSnapshotTreeBackEnd = std::make_unique<VMSnapshotTreeQOR>(mRemoteObject);
    mSnapshots = std::make_unique<VMSnapshotsQOR>();
    mTicketing = std::make_unique<VMTicketingQOR>(mRemoteObject, *key);
    mDeviceMgr = std::make_unique<VMDeviceMgrQOR>(this, mRemoteObject, true);
}

}  // namespace cui
