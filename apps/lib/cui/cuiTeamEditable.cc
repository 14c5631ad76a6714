#include "cuiTeamEditable.h"

#include <algorithm>

#include "castrelCallback.h"
#include "castrelClientMetaData.h"
#include "castrelDevice.h"
#include "castrelHost.h"
#include "castrelLanSegment.h"
#include "castrelPropDefs.h"
#include "castrelProperties.h"
#include "castrelTeam.h"
#include "castrelTeamEdit.h"
#include "castrelWorkingCopy.h"
#include "cuiDeviceMgr.h"
#include "cuiGlobal.h"
#include "cuiGuard.h"
#include "cuiScheduler.h"
#include "cuiTeam.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMEditableContext.h"
#include "cuiVMMgr.h"
#include "cuiVMShared.h"
#include "cuiVMSnapshots.h"
#include "cuiVMStatus.h"
#include "cuiWeakPtr.h"
#include "dudoContext.h"
#include "koru.h"
#include "log.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceNic.h"

namespace cui {

namespace {

void Check(QuibError err)
{
    if (err != QUIB_OK) {
        throw castrel::Error(err);
    }
}

utf::string TakeString(char *text)
{
    utf::string value(text != nullptr ? text : "");
    Quib_FreeBuffer(text);
    return value;
}

Error Message(const char *message)
{
    return Error(GetLocalString(message));
}

template <typename T>
bool Take(std::vector<T> &list, T item)
{
    auto found = std::find(list.begin(), list.end(), item);
    if (found == list.end()) {
        return false;
    }
    list.erase(found);
    return true;
}

}  // namespace

TeamEditable::TeamEditable(Team *team)
    : mTeam(team), mDlgMgr(team != nullptr ? team->GetDlgMgr() : nullptr)
{
    if (team != nullptr) {
        mClosingConnection =
            team->closing.connect(sigc::mem_fun(*this, &TeamEditable::OnTeamClosing));
    }
}

TeamEditable::~TeamEditable()
{
    Clear();
    mSaveDoneConnection.disconnect();
    mSaveAbortConnection.disconnect();
    mClosingConnection.disconnect();
}

void TeamEditable::OnTeamClosing()
{
    mClosingConnection.disconnect();
    mSaveDoneConnection.disconnect();
    mSaveAbortConnection.disconnect();
    Clear();
    mTeam = nullptr;
}

Team *TeamEditable::MakeTeam(QuibHandle handle)
{
    return new Team(mTeam->GetHost(), handle, mTeam->GetPath(),
                    mDlgMgr != nullptr ? mDlgMgr : mTeam->GetDlgMgr());
}

QuibHandle TeamEditable::Load(const AbortSlot &abort, const DoneSlot &done)
{
    if (mWorkingCopy != nullptr || mPendingCopy.Get() != 0) {
        Clear();
    }
    if (mTeam == nullptr) {
        ReportCancelled(abort);
        return 0;
    }
    auto *callback = new castrel::Callback();
    // The callback's abort is cancelled exactly for QUIB_E_CANCELLED.
    callback->ConnectAbort(abort);
    callback->ConnectDone(sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnWorkingCopyCreated),
                                     callback, abort, done));
    return Quib_CreateWorkingCopy(mTeam->GetHandle(), QUIB_WORKING_COPY_WRITABLE,
                                  &castrel::Callback::EventProc, callback);
}

void TeamEditable::OnWorkingCopyCreated(castrel::Callback *callback, AbortSlot abort, DoneSlot done)
{
    try {
        mPendingCopy = castrel::Handle(callback->GetResult(0, JOB_RESULT_HANDLE));
    } catch (const Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    ScheduleCallback(
        sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnWorkingCopyReady), abort, done), 0);
}

void TeamEditable::OnWorkingCopyReady(AbortSlot abort, DoneSlot done)
{
    if (mTeam == nullptr) {
        Clear();
        ReportCancelled(abort);
        return;
    }
    castrel::Handle copy(mPendingCopy.Detach());
    mWorkingCopy = MakeTeam(copy.Get());
    mWorkingCopy->CheckForProblems(
        abort, sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnTeamChecked), abort, done));
}

void TeamEditable::OnTeamChecked(AbortSlot abort, DoneSlot done)
{
    try {
        for (VM *vm : std::vector<VM *>(mWorkingCopy->GetVMs())) {
            mMembers.push_back(MakeVMEditable(vm));
            GetVMMgr()->RetainVM(vm);
            mHeldVMs.emplace_back(vm);
        }
    } catch (const Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    changed.emit();
    done();
}

QuibHandle TeamEditable::MemberHandle(VM *vm) const
{
    if (vm == nullptr) {
        throw castrel::Error(QUIB_E_VM_NOT_FOUND);
    }
    return mWorkingCopy->GetVMHandle(vm);
}

VMEditable *TeamEditable::MakeVMEditable(VM *vm)
{
    castrel::Handle member(MemberHandle(vm));
    if (member.Get() == 0) {
        throw castrel::Error(QUIB_E_VM_NOT_FOUND);
    }
    DudoCtxH ctx = nullptr;
    char *path = nullptr;
    char *writePath = nullptr;
    QuibError err = Quib_GetDUDOInfo(member.Get(), FALSE, &ctx, &path, &writePath);
    Quib_FreeBuffer(path);
    utf::string input = TakeString(writePath);
    Check(err);
    // A member without a configuration command of its own cannot be edited.
    if (ctx == nullptr || input.empty()) {
        throw castrel::Error(QUIB_E_FAIL);
    }
    auto *editable = new VMEditableContext(vm, dudo::Context::Wrap(ctx), input + "in/");
    try {
        editable->Load();
    } catch (...) {
        delete editable;
        throw;
    }
    return editable;
}

void TeamEditable::Clear()
{
    for (VMEditable *member : mMembers) {
        delete member;
    }
    mMembers.clear();
    for (VM *vm : std::vector<VM *>(mAddedVMs)) {
        GetVMMgr()->ReleaseVM(vm, DoneSlot(), AbortSlot());
    }
    mAddedVMs.clear();
    for (VMEditable *member : mRemovedMembers) {
        delete member;
    }
    mRemovedMembers.clear();
    ReleaseHeldVMs();
    if (mPendingCopy.Get() != 0) {
        Quib_DiscardWorkingCopy(mPendingCopy.Get());
        mPendingCopy.Reset();
    }
    if (mWorkingCopy != nullptr) {
        QuibError err = Quib_DiscardWorkingCopy(mWorkingCopy->GetHandle());
        if (err != QUIB_OK && err != QUIB_E_OBJECT_IS_BUSY) {
            Warning("cui::TeamEditable::Clear: discarding the working copy failed: %s\n",
                    castrel::GetErrorText(err).c_str());
        }
        DropWorkingCopy();
    }
}

void TeamEditable::ReleaseHeldVMs()
{
    std::vector<WeakPtr<VM>> held;
    held.swap(mHeldVMs);
    for (const WeakPtr<VM> &vm : held) {
        if (vm.Get() != nullptr) {
            GetVMMgr()->ReleaseVM(vm.Get(), DoneSlot(), AbortSlot());
        }
    }
}

void TeamEditable::DropWorkingCopy()
{
    // The release path gives back the subscriptions, the file lock and the reference.
    Team *copy = mWorkingCopy;
    mWorkingCopy = nullptr;
    copy->Release(DoneSlot());
}

utf::string TeamEditable::GetName() const
{
    return mWorkingCopy != nullptr ? mWorkingCopy->GetName() : utf::string();
}

utf::string TeamEditable::GetPath() const
{
    return mWorkingCopy != nullptr ? mWorkingCopy->GetPath() : utf::string();
}

utf::string TeamEditable::GetNotes() const
{
    return mWorkingCopy != nullptr ? mWorkingCopy->GetNotes() : utf::string();
}

std::vector<Glib::RefPtr<TeamNet>> TeamEditable::GetNets() const
{
    return mWorkingCopy != nullptr ? mWorkingCopy->GetNets() : std::vector<Glib::RefPtr<TeamNet>>();
}

utf::string TeamEditable::GetNewNetName() const
{
    return mWorkingCopy->GetNewNetName();
}

void TeamEditable::SetName(const utf::string &name)
{
    Check(Quib_SetProperties(mWorkingCopy->GetHandle(), TEAM_NAME, name.c_str(), 0));
    changed.emit();
}

void TeamEditable::SetNotes(const utf::string &notes)
{
    castrel::Handle metaData;
    Check(Quib_GetProperties(mWorkingCopy->GetHandle(), QUIB_PROPERTY_META_DATA_CONTAINER,
                             metaData.Out().Ptr(), 0));
    if (metaData.Get() == 0) {
        throw castrel::Error(QUIB_E_FAIL);
    }
    Check(QuibMetaData_SetString(metaData.Get(), "notes", 0, 0, notes.c_str()));
    changed.emit();
}

void TeamEditable::GetVMStartupOrder(VMEditable *member, int *group, int *completion,
                                     int *delay) const
{
    VM *vm = member->GetVM();
    if (vm == nullptr) {
        throw castrel::Error(QUIB_E_VM_NOT_FOUND);
    }
    mWorkingCopy->GetVMStartupOrder(vm, group, completion, delay);
}

void TeamEditable::SetVMStartupOrder(VMEditable *member, int group, int completion, int delay)
{
    castrel::Handle handle(MemberHandle(member->GetVM()));
    if (handle.Get() == 0) {
        throw castrel::Error(QUIB_E_VM_NOT_FOUND);
    }
    Check(QuibTeam_SetVMStartupOrder(mWorkingCopy->GetHandle(), handle.Get(), group, completion,
                                     delay));
    changed.emit();
}

int TeamEditable::GetNICForNet(VMEditable *member, const Glib::RefPtr<TeamNet> &net) const
{
    VM *vm = member->GetVM();
    if (vm == nullptr) {
        return -1;
    }
    castrel::Handle handle;
    Check(QuibTeam_GetVMForRUXPathname(mWorkingCopy->GetHandle(), vm->GetCfgPath().c_str(),
                                       handle.Out().Ptr()));
    if (handle.Get() == 0) {
        return -1;
    }
    Bool found = FALSE;
    int32 index = -1;
    Check(QuibVM_FindNICForPVN(handle.Get(), net->GetId().c_str(), &found, &index));
    return found ? index : -1;
}

Glib::RefPtr<TeamNet> TeamEditable::AddNet(const utf::string &name, int bandwidth, int packetLoss)
{
    castrel::Handle segment;
    Check(QuibTeam_AddNetwork(mWorkingCopy->GetHandle(), segment.Out().Ptr()));
    if (segment.Get() == 0) {
        throw castrel::Error(QUIB_E_FAIL);
    }
    Check(Quib_SetProperties(segment.Get(), NETWORK_NAME, name.c_str(), NETWORK_BANDWIDTH,
                             (int32)bandwidth, NETWORK_PERCENT_PACKET_LOSS_SIMULATED,
                             (int32)packetLoss, 0));
    Glib::RefPtr<TeamNet> net(new TeamNet(segment.Get()));
    changed.emit();
    return net;
}

void TeamEditable::RemoveNet(const Glib::RefPtr<TeamNet> &net)
{
    for (VMEditable *member : std::vector<VMEditable *>(mMembers)) {
        if (GetNICForNet(member, net) != -1 && member->GetPowerState() != 2) {
            throw Message(
                "@&!*@*@(msg.cui.team.removeNet.powered)The LAN Segment cannot be "
                "removed until all virtual machines connected to it have been powered "
                "off");
        }
    }
    Check(QuibTeam_RemoveNetwork(mWorkingCopy->GetHandle(), net->GetHandle()));
    std::vector<utf::string> kept;
    for (const Glib::RefPtr<TeamNet> &remaining : mWorkingCopy->GetNets()) {
        kept.push_back(remaining->GetId());
    }
    for (VMEditable *member : mMembers) {
        DetachNICs(member, kept);
    }
    changed.emit();
}

void TeamEditable::DetachNICs(VMEditable *member, const std::vector<utf::string> &keptIds)
{
    DeviceMgr *deviceMgr = member->GetDeviceMgr();
    if (deviceMgr == nullptr) {
        throw NullPointerError();
    }
    vmdevice::DeviceListBase *nics =
        DerefOrThrow(deviceMgr->GetDeviceList(vmdevice::Device::TYPE_NIC));
    for (vmdevice::Device *device : std::vector<vmdevice::Device *>(nics->GetDevices())) {
        auto *nic = dynamic_cast<vmdevice::NIC *>(device);
        if (nic == nullptr || nic->GetHostIF() != vmdevice::NIC::PVN ||
            std::find(keptIds.begin(), keptIds.end(), nic->GetPVNID()) != keptIds.end()) {
            continue;
        }
        nic->SetHostIF(0);
        nic->SetStartConnected(false);
        nic->SetConnected(false);
    }
}

void TeamEditable::RemoveNetByID(const utf::string &id)
{
    for (const Glib::RefPtr<TeamNet> &net : GetNets()) {
        if (net->GetId() == id) {
            Glib::RefPtr<TeamNet> held = net;
            RemoveNet(held);
            return;
        }
    }
    throw Message("@&!*@*@(msg.cui.removeNetByID.notFound)The LAN segment could not be found");
}

void TeamEditable::RemoveVM(VMEditable *member)
{
    VM *vm = member->GetVM();
    castrel::Handle handle(MemberHandle(vm));
    if (handle.Get() == 0) {
        throw castrel::Error(QUIB_E_VM_NOT_FOUND);
    }
    if (vm->GetBusy(3, false)) {
        throw Message(
            "@&!*@*@(msg.cui.team.removeVM.busy)The virtual machine cannot be removed "
            "while it is busy.");
    }
    QuibError err = QuibTeam_RemoveVM(mWorkingCopy->GetHandle(), handle.Get(), 0);
    if (err == QUIB_E_VM_IS_RUNNING) {
        throw Message(
            "@&!*@*@(msg.cui.team.removeVM.powered)The virtual machine must be powered "
            "off to remove it from the team.");
    }
    Check(err);
    Take(mMembers, member);
    if (Take(mAddedVMs, vm)) {
        delete member;
        GetVMMgr()->ReleaseVM(vm, DoneSlot(), AbortSlot());
    } else {
        mRemovedMembers.push_back(member);
        DetachNICs(member, {});
    }
    changed.emit();
}

void TeamEditable::RemoveVMByVM(VM *vm)
{
    for (VMEditable *member : mMembers) {
        if (member->GetVM() == vm) {
            RemoveVM(member);
            return;
        }
    }
    throw castrel::Error(QUIB_E_VM_NOT_FOUND);
}

void TeamEditable::ResetCloneParent(VM *clone)
{
    try {
        VMSnapshots *snapshots = clone->GetSnapshots();
        std::vector<utf::string> parents =
            snapshots != nullptr ? snapshots->GetLinkedClones() : std::vector<utf::string>();
        if (parents.empty()) {
            return;
        }
        VM *parent = GetVMMgr()->GetVM(parents.front());
        if (parent == nullptr) {
            return;
        }
        VMEditable *found = nullptr;
        bool added = false;
        for (VMEditable *member : mMembers) {
            if (member->GetVM() == parent) {
                found = member;
                added = std::find(mAddedVMs.begin(), mAddedVMs.end(), parent) != mAddedVMs.end();
                break;
            }
        }
        // A parent that is no current member: only the first removed member is looked at.
        if (found == nullptr && !mRemovedMembers.empty() &&
            mRemovedMembers.front()->GetVM() == parent) {
            found = mRemovedMembers.front();
            added = true;
        }
        if (auto *context = dynamic_cast<VMEditableContext *>(found)) {
            context->ResetTransaction(added);
        }
    } catch (const Error &) {
        Warning("Failed to reset clone's parent's transaction. Might not be a problem.\n");
    }
}

void TeamEditable::AddVM(const utf::string &cfgPath, const AbortSlot &abort,
                         const AddDoneSlot &done)
{
    GetVMMgr()->OpenVMSimple(
        cfgPath, true, mDlgMgr,
        sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnVMOpened), abort, done),
        sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnOpenVMFailed), abort));
}

void TeamEditable::OnOpenVMFailed(bool cancelled, const Error &error, AbortSlot abort)
{
    auto *openError = dynamic_cast<const OpenVMError *>(&error);
    if (openError != nullptr && openError->code == 3) {
        CallAbort(abort, cancelled, EncryptedError());
        return;
    }
    CallAbort(abort, cancelled, error);
}

void TeamEditable::OnVMOpened(VM *vm, bool, AbortSlot abort, AddDoneSlot done)
{
    // The open's use goes back whatever the outcome.
    Guard release(GetVMMgr()->AddVMToTeamCheck(vm));
    // Nothing above the VM manager's completion could take a failure of the checks.
    try {
        AddOpenedVM(vm, abort, done);
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

Error TeamEditable::EncryptedError()
{
    return Message(
        "@&!*@*@(msg.cui.team.addVM.encrypted)This virtual machine is encrypted. It "
        "cannot be added to a team.");
}

bool TeamEditable::RefuseToAdd(VM *vm, const AbortSlot &abort)
{
    const utf::string cfgPath = vm->GetCfgPath();
    VMStatus *status = vm->GetStatus();
    const char *refusal = nullptr;
    castrel::Handle member(MemberHandle(vm));
    if (member.Get() != 0) {
        refusal =
            "@&!*@*@(msg.cui.team.addVM.alreadyMemberThis)The virtual machine is already "
            "a member of this team";
    } else if (status->GetGuiRestricted()) {
        refusal =
            "@&!*@*@(msg.cui.team.addVM.restrictedUI)You do not have permissions to add "
            "this virtual machine to a team.";
    } else if (KORU_IsKORUMaster(cfgPath.c_str())) {
        refusal =
            "@&!*@*@(msg.cui.team.addVM.koruMaster)An KORU virtual machine cannot be a "
            "member of a team";
    } else if (KORU_IsManagedVM(cfgPath.c_str())) {
        refusal =
            "@&!*@*@(msg.cui.team.addVM.koruInstance)An KORU instance cannot be a member "
            "of a team";
    } else if (vm->IsConfigEncrypted()) {
        CallAbort(abort, false, EncryptedError());
        return true;
    } else if (vm->GetBusy(3, false)) {
        refusal =
            "@&!*@*@(msg.cui.team.addVM.busy)The virtual machine cannot be added while it "
            "is busy";
    } else {
        utf::string why;
        if (status->GetHardwareVersion().SupportsTeams(&why)) {
            return false;
        }
        CallAbort(abort, false, Error(why));
        return true;
    }
    CallAbort(abort, false, Message(refusal));
    return true;
}

void TeamEditable::AddOpenedVM(VM *vm, const AbortSlot &abort, const AddDoneSlot &done)
{
    if (RefuseToAdd(vm, abort)) {
        return;
    }
    VMMgr *vmMgr = GetVMMgr();
    vmMgr->RetainVM(vm);
    VMEditable *editable = nullptr;
    try {
        castrel::Handle vmHandle = vm->GetHandle();
        Check(QuibTeam_AddVM(mWorkingCopy->GetHandle(), vmHandle.Get()));
        auto removed = std::find_if(mRemovedMembers.begin(), mRemovedMembers.end(),
                                    [vm](VMEditable *e) { return e->GetVM() == vm; });
        if (removed != mRemovedMembers.end()) {
            editable = *removed;
            mRemovedMembers.erase(removed);
            vmMgr->ReleaseVM(vm, DoneSlot(), AbortSlot());
        } else {
            editable = MakeAddedVMEditable(vm);
            mAddedVMs.push_back(vm);
        }
        mMembers.push_back(editable);
        changed.emit();
    } catch (const castrel::Error &e) {
        OnAddVMFailed(e.GetCode() == QUIB_E_CANCELLED, e, vm, abort);
        return;
    } catch (const Error &e) {
        OnAddVMFailed(false, e, vm, abort);
        return;
    }
    done(editable);
}

VMEditable *TeamEditable::MakeAddedVMEditable(VM *vm)
{
    try {
        return MakeVMEditable(vm);
    } catch (const Error &) {
        // No member without an editable: the membership is undone.
        castrel::Handle member(MemberHandle(vm));
        if (member.Get() != 0) {
            QuibError err = QuibTeam_RemoveVM(mWorkingCopy->GetHandle(), member.Get(), 0);
            if (err != QUIB_OK) {
                Warning("cui::TeamEditable: undoing a membership failed: %s\n",
                        castrel::GetErrorText(err).c_str());
            }
        }
        throw;
    }
}

void TeamEditable::OnAddVMFailed(bool cancelled, const Error &error, VM *vm, AbortSlot abort)
{
    Guard release(GetVMMgr()->AddVMToTeamCheck(vm));
    auto *automation = dynamic_cast<const castrel::Error *>(&error);
    if (automation == nullptr) {
        CallAbort(abort, cancelled, error);
        return;
    }
    switch (automation->GetCode()) {
        case QUIB_E_VM_IS_RUNNING:
            CallAbort(
                abort, false,
                Message("@&!*@*@(msg.cui.team.addVM.powered)Cannot add a virtual machine to a "
                        "team while it is powered on. Power off the virtual machine, then add "
                        "it to the team"));
            break;
        case QUIB_E_VM_IS_IN_VMTEAM:
            GetVMTeamPath(
                vm,
                sigc::hide(sigc::hide(sigc::bind(
                    &CallAbort, abort, false,
                    Message("@&!*@*@(msg.cui.team.addVM.alreadyMemberOther)The virtual machine is "
                            "already a member of another team")))),
                sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnVMTeamPath), abort));
            break;
        // The library reports a configuration it may not write as an access error.
        case QUIB_E_FILE_READ_ONLY:
        case QUIB_E_FILE_ACCESS_ERROR:
            CallAbort(abort, false,
                      castrel::Error(Format(GetLocalString("@&!*@*@(msg.cui.team.addVM."
                                                           "writeProtected)The file %s is "
                                                           "write-protected")
                                                .c_str(),
                                            vm->GetCfgPath().c_str())));
            break;
        default:
            CallAbort(abort, cancelled, error);
            break;
    }
}

void TeamEditable::OnVMTeamPath(const utf::string &teamPath, AbortSlot abort)
{
    CallAbort(abort, false,
              Error(Format(GetLocalString("@&!*@*@(msg.cui.team.addVM.alreadyMemberSpecific)The "
                                          "virtual machine is already a member of the team: "
                                          "\"%s\"")
                               .c_str(),
                           teamPath.c_str())));
}

void TeamEditable::Save(const AbortSlot &abort, const DoneSlot &done)
{
    if (mWorkingCopy == nullptr) {
        done();
        return;
    }
    std::vector<VMEditable *> editables(mMembers);
    editables.insert(editables.end(), mRemovedMembers.begin(), mRemovedMembers.end());
    for (VMEditable *editable : editables) {
        if (editable->IsOutOfDate()) {
            CallAbort(abort, false,
                      Error(Format(GetLocalString("@&!*@*@(msg.cui.teamEditableSave.vmWillFail)"
                                                  "The state of the virtual machine \"%s\" has "
                                                  "changed. In order to ensure consistency, the "
                                                  "new team settings will not be saved.")
                                       .c_str(),
                                   editable->GetName().c_str())));
            return;
        }
    }
    utf::string name;
    try {
        name = GetName();
    } catch (const castrel::Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    if (name.empty()) {
        CallAbort(abort, false,
                  Message("@&!*@*@(msg.cui.teamEditableSave.noTeamName)Please specify a name for "
                          "the team"));
        return;
    }
    for (const Glib::RefPtr<TeamNet> &net : GetNets()) {
        if (net->GetName().empty()) {
            CallAbort(abort, false,
                      Message("@&!*@*@(msg.cui.teamEditableSave.noLANName)One or more LAN "
                              "segments do not have a name specified"));
            return;
        }
    }
    if (!WriteMembers(editables, abort)) {
        return;
    }
    auto *callback = new castrel::Callback();
    mSaveAbortConnection = callback->ConnectAbort(
        sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnSaveFailed), abort));
    mSaveDoneConnection =
        callback->ConnectDone(sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnSaveDone), done));
    Quib_SaveWorkingCopy(mWorkingCopy->GetHandle(), &castrel::Callback::EventProc, callback);
}

bool TeamEditable::WriteMembers(const std::vector<VMEditable *> &editables, const AbortSlot &abort)
{
    // A member that cannot be written stops the save: the team and its members' configurations
    // would disagree.
    for (VMEditable *editable : editables) {
        std::shared_ptr<const Error> failure;
        editable->Save([&failure](bool, const Error &e) { failure = CopyError(e); }, DoneSlot());
        if (failure != nullptr) {
            CallAbort(abort, false, *failure);
            return false;
        }
    }
    return true;
}

void TeamEditable::OnSaveDone(DoneSlot done)
{
    ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnSaveDoneLater), done), 0);
}

void TeamEditable::OnSaveFailed(bool cancelled, const Error &error, AbortSlot abort)
{
    ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnSaveFailedLater), cancelled,
                                CopyError(error), abort),
                     0);
}

void TeamEditable::OnSaveFailedLater(bool cancelled, std::shared_ptr<const Error> error,
                                     AbortSlot abort)
{
    if (mTeam == nullptr) {
        return;
    }
    CallAbort(abort, cancelled, *error);
}

void TeamEditable::OnSaveDoneLater(DoneSlot done)
{
    // The team closed after the job ended: the edit was discarded with it.
    if (mTeam == nullptr || mWorkingCopy == nullptr) {
        return;
    }
    for (VMEditable *member : mMembers) {
        delete member;
    }
    mMembers.clear();
    std::vector<VMEditable *> removed;
    removed.swap(mRemovedMembers);
    for (VMEditable *member : removed) {
        VM *vm = member->GetVM();
        // The editable goes first: it holds the VM's edit lock.
        delete member;
        if (vm == nullptr) {
            continue;
        }
        vm->SetDlgMgr(mTeam->GetDlgMgr());
        mTeam->vmRemoved.emit(vm);
        GetVMMgr()->ReleaseVM(vm, DoneSlot(), AbortSlot());
    }
    std::vector<VM *> added;
    added.swap(mAddedVMs);
    for (VM *vm : added) {
        vm->SetDlgMgr(mTeam->GetDlgMgr());
        mTeam->vmAdded.emit(vm);
    }
    // Saved into the edited team: nothing to discard.
    DropWorkingCopy();
    ReleaseHeldVMs();
    done();
}

}  // namespace cui
