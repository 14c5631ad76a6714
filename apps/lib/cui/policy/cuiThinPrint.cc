#include "cuiThinPrint.h"

#include <memory>

#include "cuiDeviceMgr.h"
#include "cuiPolicySet.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMEditable.h"
#include "log.h"
#include "vmdeviceDevice.h"
#include "vmdeviceDeviceList.h"

namespace cui::policy {

namespace {

void LogPortChangeFailure(bool cancelled, const cui::Error &e)
{
    Log("ThinPrint: the printer port of the template was not changed%s: %s\n",
        cancelled ? " (cancelled)" : "", e.what());
}

}  // namespace

ThinPrint::ThinPrint(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

ThinPrint::~ThinPrint() = default;

void ThinPrint::Load()
{
    mLoadedEnabled = mCtx["enabled/"];
    mEnabled = mLoadedEnabled;
    auto *set = dynamic_cast<MVMTPolicySet *>(mSet);
    if (set == nullptr) {
        return;
    }
    if (mLoadedEnabled) {
        mAvailable = true;
        return;
    }
    cui::DeviceMgr *devices = set->GetVM()->GetDeviceMgr();
    if (devices == nullptr) {
        throw cui::NullPointerError();
    }
    mAvailable = devices->GetDeviceList(cui::vmdevice::Device::TYPE_SERIAL)->CanAddDevice();
}

void ThinPrint::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    if (mEnabled != mLoadedEnabled && dynamic_cast<MVMTPolicySet *>(mSet) != nullptr) {
        ChangePrinterPort();
    }
    cmd.In(prefix + "enabled/") = mEnabled;
}

void ThinPrint::ChangePrinterPort()
{
    try {
        std::unique_ptr<cui::VMEditable> editable(
            dynamic_cast<MVMTPolicySet *>(mSet)->GetVM()->NewEditable());
        editable->Load();
        editable->SetPrinterState(mEnabled);
        // The editable deletes itself once the save has ended.
        editable.release()->SaveAndDelete(sigc::ptr_fun(&LogPortChangeFailure), cui::DoneSlot());
    } catch (const cui::Error &e) {
        LogPortChangeFailure(false, e);
    }
}

utf::string ThinPrint::GetSummary()
{
    if (!mAvailable) {
        return cui::GetLocalString("@&!*@*@(msg.cui.policy.thinPrint.unavailable)Unavailable");
    }
    return mEnabled ? cui::GetLocalString("@&!*@*@(msg.cui.policy.thinPrint.enabled)Enabled")
                    : cui::GetLocalString("@&!*@*@(msg.cui.policy.thinPrint.disabled)Disabled");
}

}  // namespace cui::policy
