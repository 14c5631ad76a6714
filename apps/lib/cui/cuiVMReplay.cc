// Whether a VM can be recorded and replayed, with the reasons why not, and whether replay is
// supported at all.
#include <cstring>

#include <sigc++/adaptors/track_obj.h>

#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiReplayMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "dudoLayoutCmd.h"
#include "dudoLayoutMgr.h"
#include "log.h"

namespace cui {

namespace {

const int kLegacyCfgVersion = 8;

// The text of a reason the host services report: chosen by the reason's first letters.
utf::string ReasonText(const std::string &reason)
{
    static const struct {
        const char *prefix;
        const char *text;
    } kReasons[] = {
        {"ieee1394", "@&!*@*@(msg.cui.vm.replayErrors.ieee1394)It has a Firewire controller."},
        {"pciPassthrough",
         "@&!*@*@(msg.cui.vm.replayErrors.pciPassthrough)It has a PCI passthrough device."},
        {"vmi",
         "@&!*@*@(msg.cui.vm.replayErrors.vmi)Ombrix kernel paravirtualization is enabled in VM "
         "> Settings > Hardware > Processors."},
        {"numvcpus",
         "@&!*@*@(msg.cui.vm.replayErrors.numvcpus)It has more than one processor selected in VM "
         "> Settings > Hardware > Processors."},
    };
    for (const auto &row : kReasons) {
        if (reason.compare(0, strlen(row.prefix), row.prefix) == 0) {
            return GetLocalString(row.text);
        }
    }
    return GetLocalString("@&!*@*@(msg.cui.vm.replayErrors.generic)It has unsupported hardware.");
}

}  // namespace

void VM::UpdateReplayCompat()
{
    if (mStatus == nullptr || mStatus->GetCfgVersionNumber() < 0 || !mReplayMgr ||
        !mReplayMgr->IsAvailable()) {
        return;
    }
    AbortSlot abort = sigc::mem_fun(*this, &VM::OnUpdateReplayCompatAbort);
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mDUDOPath + "cmd/##/", "getReplayCompat");
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->mDoneSignal.connect(sigc::track_obj(
            [this](const dudoLayout::rpc::CmdImpl::Ref &done) {
                OnUpdateReplayCompat(done->GetOutCtx());
            },
            *this));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VM::OnUpdateReplayCompat(const dudo::Ctx &reply)
{
    bool compatible = false;
    std::vector<utf::string> reasons;
    try {
        compatible = bool(reply["compatible/"]);
        for (dudo::ChildIterator it = reply["reasons/#/"].Iterate(); it.IsValid(); ++it) {
            reasons.push_back(ReasonText(std::string(utf::string(reply[*it + "reason/"]).c_str())));
        }
    } catch (const dudo::Error &e) {
        OnUpdateReplayCompatAbort(false, e);
        return;
    }
    mReplayIncompatibilities.clear();
    if (mStatus != nullptr) {
        AddLocalReplayIncompatibility(&compatible);
    }
    mReplayIncompatibilities.insert(mReplayIncompatibilities.end(), reasons.begin(), reasons.end());
    replayIncompatibilitiesChanged.emit();
    if (compatible != mReplayCompatible) {
        mReplayCompatible = compatible;
        replayCompatibleChanged.emit();
    }
}

// The first of the VM's own tests that fails adds its text and makes the VM incompatible.
void VM::AddLocalReplayIncompatibility(bool *compatible)
{
    const struct {
        bool holds;
        const char *text;
    } local[] = {
        {mStatus->IsReadOnlyCfg(), "@&!*@*@(msg.cui.vm.replayErrors.readOnly)It is read-only."},
        {mStatus->HasRawDisks(), "@&!*@*@(msg.cui.vm.replayErrors.rawDisk)It has a physical disk."},
        {mStatus->HasIndependentDisks(),
         "@&!*@*@(msg.cui.vm.replayErrors.independentDisk)It has an independent disk."},
        {mStatus->GetCfgVersionNumber() < kLegacyCfgVersion,
         "@&!*@*@(msg.cui.vm.replayErrors.legacyVM)It is a legacy VM."},
    };
    for (const auto &test : local) {
        if (test.holds) {
            mReplayIncompatibilities.push_back(GetLocalString(test.text));
            *compatible = false;
            return;
        }
    }
}

void VM::OnUpdateReplayCompatAbort(bool cancelled, const Error &error)
{
    if (cancelled) {
        return;
    }
    Log("VM::OnUpdateReplayCompatAbort - OnUpdateReplayCompat failed: %s\n", error.what());
    if (mReplayCompatible) {
        Log("VM::OnUpdateReplayCompatAbort - disabling replay for this VM\n");
        mReplayCompatible = false;
        replayCompatibleChanged.emit();
    }
}

void VM::SetReplaySupported(bool supported)
{
    if (supported == mReplaySupported) {
        return;
    }
    mReplaySupported = supported;
    replaySupportedChanged.emit();
}

void VM::SetReplaySupported(bool supported, const utf::string &note)
{
    if (supported == mReplaySupported && note == mReplaySupportNote) {
        return;
    }
    mReplaySupported = supported;
    mReplaySupportNote = note;
    replaySupportedChanged.emit();
}

}  // namespace cui
