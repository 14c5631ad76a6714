#include "cuiTeam.h"

#include <algorithm>
#include <set>

#include "castrelCallback.h"
#include "castrelClientMetaData.h"
#include "castrelEvents.h"
#include "castrelHost.h"
#include "castrelPropDefs.h"
#include "castrelProperties.h"
#include "castrelTeam.h"
#include "castrelVMEvents.h"
#include "cuiDlg.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiScheduler.h"
#include "cuiTeamDeleteVM.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMPower.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

// Takes the library's string and frees it.
utf::string TakeString(char *text)
{
    utf::string value(text != nullptr ? text : "");
    Quib_FreeBuffer(text);
    return value;
}

void Check(QuibError err)
{
    if (err != QUIB_OK) {
        throw castrel::Error(err);
    }
}

// The DUDO path of the VM handle; empty when the library has none.
utf::string DUDOPathOf(QuibHandle vm)
{
    char *path = nullptr;
    if (Quib_GetDUDOInfo(vm, FALSE, nullptr, &path, nullptr) != QUIB_OK || path == nullptr) {
        Quib_FreeBuffer(path);
        return utf::string();
    }
    return TakeString(path);
}

}  // namespace

Team::Team(Host *host, const utf::string &path, DlgMgr *dlgMgr)
    : mDlgMgr(dlgMgr), mPath(path), mHost(host), mDefaultDlgMgr(dlgMgr)
{
}

Team::Team(Host *host, QuibHandle handle, const utf::string &path, DlgMgr *dlgMgr)
    : Team(host, path, dlgMgr)
{
    mLoaded = true;
    mHandle = handle;
    if (Quib_LockHandleFile(handle, FALSE) != QUIB_OK) {
        NOT_IMPLEMENTED();
    }
    Quib_AddRefHandleImpl(handle, nullptr, 0);
    Subscribe();
}

Team::~Team() = default;

void Team::Subscribe()
{
    if (Quib_SubscribeToEvents(mHandle, QUIB_EVENTTYPE_HANDLE_SAVED, &Team::OnStateEvent, this) !=
            QUIB_OK ||
        Quib_SubscribeToEvents(mHandle, QUIB_EVENTTYPE_VM_POWER_STATE, &Team::OnPowerStateEvent,
                               this) != QUIB_OK) {
        NOT_IMPLEMENTED();
    }
}

QuibHandle Team::Open(bool create, const AbortSlot &abort, const DoneSlot &done)
{
    auto *callback = new castrel::Callback();
    callback->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &Team::OnOpenDone), callback, create, abort, done));
    callback->ConnectAbort(
        sigc::hide<0>(sigc::bind(sigc::mem_fun(*this, &Team::OnOpenError), create, abort, done)));
    return QuibTeam_Open(castrel::GetHostHandle(), mPath.empty() ? nullptr : mPath.c_str(), 1,
                         &castrel::Callback::EventProc, callback);
}

void Team::OnOpenDone(castrel::Callback *callback, bool create, AbortSlot abort, DoneSlot done)
{
    try {
        mHandle = callback->GetResult(0, JOB_RESULT_HANDLE);
        if (create) {
            throw castrel::Error(Format(
                GetLocalString("@&!*@*@(msg.cui.team.alreadyExists)The file \"%s\" already exists")
                    .c_str(),
                mPath.c_str()));
        }
        Check(Quib_LockHandleFile(mHandle, FALSE));
    } catch (const castrel::Error &e) {
        Quib_ReleaseHandleImpl(mHandle, nullptr, 0);
        mHandle = 0;
        abort(e.GetCode() == QUIB_E_CANCELLED, e);
        return;
    }
    done();
}

void Team::OnOpenError(const Error &error, bool create, AbortSlot abort, DoneSlot done)
{
    auto *automation = dynamic_cast<const castrel::Error *>(&error);
    QuibError code = automation != nullptr ? automation->GetCode() : QUIB_E_FAIL;
    if (create && (code == QUIB_E_INVALID_ARG || code == QUIB_E_FILE_NOT_FOUND)) {
        ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &Team::CreateStore), abort, done), 0);
        return;
    }
    abort(code == QUIB_E_CANCELLED, castrel::Error(code));
}

void Team::CreateStore(AbortSlot abort, DoneSlot done)
{
    QuibError err = QuibTeam_Create(castrel::GetHostHandle(),
                                    mPath.empty() ? nullptr : mPath.c_str(), &mHandle);
    if (err != QUIB_OK) {
        abort(err == QUIB_E_CANCELLED, castrel::Error(err));
        return;
    }
    done();
}

void Team::Release(const DoneSlot &done)
{
    if (mHandle != 0 && !Quib_IsHandleDeleted(mHandle)) {
        for (sigc::connection &watch : mMemberPowerWatches) {
            watch.disconnect();
        }
        if (mLoaded) {
            Quib_CancelEventSubscription(mHandle, QUIB_EVENTTYPE_HANDLE_SAVED, &Team::OnStateEvent,
                                         this);
            Quib_CancelEventSubscription(mHandle, QUIB_EVENTTYPE_VM_POWER_STATE,
                                         &Team::OnPowerStateEvent, this);
        }
        Quib_UnlockHandleFile(mHandle, FALSE);
    }
    Quib_ReleaseHandleImpl(mHandle, nullptr, 0);
    done();
    delete this;
}

void Team::OnStateEvent(QuibHandle, int32, QuibHandle, void *clientData)
{
    auto *team = static_cast<Team *>(clientData);
    team->mVMsValid = false;
    team->mStartupOrderValid = false;
    team->changed.emit();
}

void Team::OnPowerStateEvent(QuibHandle, int32, QuibHandle, void *clientData)
{
    auto *team = static_cast<Team *>(clientData);
    team->UpdatePowerState();
    team->powerStateChanged.emit();
}

Team::ActionStates Team::ActionStatesOf(int32 s)
{
    const bool offing = s & 0x01, off = s & 0x02, oning = s & 0x04, on = s & 0x08;
    const bool susping = s & 0x10, susp = s & 0x20, resetting = s & 0x80;
    ActionStates states;
    states.powerOn = oning                                                ? ACTION_UNDER_WAY
                     : on && !off && !susp                                ? ACTION_DONE
                     : (off || susp) && !offing && !susping && !resetting ? ACTION_POSSIBLE
                                                                          : ACTION_IMPOSSIBLE;
    states.powerOff = offing                                   ? ACTION_UNDER_WAY
                      : s == 0 || (off && !on && !susp)        ? ACTION_DONE
                      : on && !oning && !susping && !resetting ? ACTION_POSSIBLE
                                                               : ACTION_IMPOSSIBLE;
    states.suspend = susping                                 ? ACTION_UNDER_WAY
                     : susp && !on && !off                   ? ACTION_DONE
                     : on && !oning && !offing && !resetting ? ACTION_POSSIBLE
                                                             : ACTION_IMPOSSIBLE;
    states.reset = resetting                             ? ACTION_UNDER_WAY
                   : on && !oning && !offing && !susping ? ACTION_POSSIBLE
                                                         : ACTION_IMPOSSIBLE;
    return states;
}

void Team::UpdatePowerState()
{
    int32 s = 0;
    if (Quib_GetProperties(mHandle, TEAM_POWER_STATE, &s, 0) != QUIB_OK) {
        NOT_IMPLEMENTED();
    }
    const ActionStates states = ActionStatesOf(s | (mLoaded ? MemberPowerBits() : 0));
    mPowerOnState = states.powerOn;
    mPowerOffState = states.powerOff;
    mSuspendState = states.suspend;
    mResetState = states.reset;
    stateChanged.emit();
}

bool Team::IsIdle() const
{
    return mPowerOnState != ACTION_UNDER_WAY && mPowerOffState != ACTION_UNDER_WAY &&
           mSuspendState != ACTION_UNDER_WAY && mResetState != ACTION_UNDER_WAY;
}

int Team::GetMemberPowerState()
{
    const std::vector<VM *> &vms = GetVMs();
    bool allSuspended = !vms.empty();
    for (VM *vm : vms) {
        int state = vm->GetPower()->GetState();
        if (state == VMPower::STATE_ON) {
            return VMPower::STATE_ON;
        }
        allSuspended = allSuspended && state == VMPower::STATE_SUSPENDED;
    }
    return allSuspended ? VMPower::STATE_SUSPENDED : VMPower::STATE_OFF;
}

bool Team::IsIdleAndNotRunning()
{
    return IsIdle() && GetMemberPowerState() != VMPower::STATE_ON;
}

bool Team::CanDeleteVM(VM *vm)
{
    return IsIdle() && vm->CanDeleteVM();
}

bool Team::CanDeleteCurrentVM()
{
    return !GetVMs().empty() && CanDeleteVM(GetCurrentVM());
}

VM *Team::FindMemberVM(int index, bool required)
{
    castrel::Handle vmHandle;
    if (QuibTeam_GetVM(mHandle, index, vmHandle.Out()) != QUIB_OK || vmHandle.Get() == 0) {
        if (required) {
            NOT_IMPLEMENTED();
        }
        return nullptr;
    }
    const utf::string dudoPath = DUDOPathOf(vmHandle.Get());
    VM *vm = dudoPath.empty() ? nullptr : GetVMMgr()->FindVM(dudoPath);
    // A member whose configuration was relocated has no DUDO path of its own until the team
    // is opened again: it is the VM that loading opened from the member's configuration.
    char *cfgPath = nullptr;
    if (vm == nullptr && QuibTeam_GetRUXPathname(mHandle, index, &cfgPath) == QUIB_OK &&
        cfgPath != nullptr) {
        vm = GetVMMgr()->GetVM(TakeString(cfgPath));
    }
    if (vm == nullptr && required) {
        NOT_IMPLEMENTED();
    }
    return vm;
}

const std::vector<VM *> &Team::GetVMs()
{
    if (mVMsValid) {
        return mVMs;
    }
    std::vector<VM *> vms;
    int32 count = 0;
    QuibError err = mLoaded ? QuibTeam_GetNumVMs(mHandle, &count) : QUIB_OK;
    if (err != QUIB_OK) {
        Log("cui::Team::GetVMs(): ret = %llu\n", (unsigned long long)err);
        count = 0;
    }
    vms.reserve(count);
    for (int32 i = 0; i < count; i++) {
        if (VM *vm = FindMemberVM(i, false)) {
            vms.push_back(vm);
        } else {
            Log("cui::Team::GetVMs(): member %d is not open\n", i);
        }
    }
    mVMs.swap(vms);
    mVMsValid = true;
    WatchMemberPower();
    return mVMs;
}

void Team::WatchMemberPower()
{
    for (sigc::connection &watch : mMemberPowerWatches) {
        watch.disconnect();
    }
    mMemberPowerWatches.clear();
    for (VM *vm : mVMs) {
        if (VMPower *power = vm->GetPower()) {
            mMemberPowerWatches.push_back(
                power->stateChanged.connect(sigc::mem_fun(*this, &Team::OnMemberPowerChanged)));
        }
    }
}

void Team::OnMemberPowerChanged()
{
    UpdatePowerState();
    powerStateChanged.emit();
}

// The team power-state bits of the members' own states.
int32 Team::MemberPowerBits()
{
    int32 bits = 0;
    for (VM *vm : std::vector<VM *>(GetVMs())) {
        VMPower *power = vm->GetPower();
        switch (power != nullptr ? power->GetState() : 0) {
            case VMPower::STATE_ON:
                bits |= 0x08;
                break;
            case VMPower::STATE_OFF:
                bits |= 0x02;
                break;
            case VMPower::STATE_SUSPENDED:
            case VMPower::STATE_FAST_SUSPENDED:
                bits |= 0x20;
                break;
            default:
                break;
        }
    }
    return bits;
}

const std::vector<VM *> &Team::GetVMsInStartupOrder()
{
    if (mStartupOrderValid) {
        return mStartupOrderedVMs;
    }
    std::vector<std::pair<int, VM *>> ordered;
    for (VM *vm : std::vector<VM *>(GetVMs())) {
        int group = 0, completion = 0, delay = 0;
        GetVMStartupOrder(vm, &group, &completion, &delay);
        ordered.emplace_back(group, vm);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    mStartupOrderedVMs.clear();
    for (const auto &entry : ordered) {
        mStartupOrderedVMs.push_back(entry.second);
    }
    mStartupOrderValid = true;
    return mStartupOrderedVMs;
}

QuibHandle Team::GetVMHandle(VM *vm)
{
    QuibHandle handle = 0;
    Check(QuibTeam_GetVMForRUXPathname(mHandle, vm->GetCfgPath().c_str(), &handle));
    return handle;
}

void Team::GetVMStartupOrder(VM *vm, int *group, int *completion, int *delay)
{
    castrel::Handle handle(GetVMHandle(vm));
    if (handle.Get() == 0) {
        throw castrel::Error(QUIB_E_VM_NOT_FOUND);
    }
    int32 g = 0, c = 0, d = 0;
    Check(QuibTeam_GetVMStartupOrder(mHandle, handle.Get(), &g, &c, &d));
    *group = g;
    *completion = c;
    *delay = d;
}

VM *Team::GetCurrentVM()
{
    const std::vector<VM *> &vms = GetVMs();
    if (vms.empty()) {
        mCurrentVM = nullptr;
        mCurrentIndex = -1;
    } else if (std::find(vms.begin(), vms.end(), mCurrentVM) == vms.end()) {
        const std::vector<VM *> &ordered = GetVMsInStartupOrder();
        auto found = ordered.empty() ? vms.end() : std::find(vms.begin(), vms.end(), ordered[0]);
        if (found == vms.end()) {
            found = vms.begin();
        }
        mCurrentVM = *found;
        mCurrentIndex = found - vms.begin();
    }
    return mCurrentVM;
}

int Team::GetCurrentVMIndex()
{
    GetCurrentVM();
    return mCurrentIndex;
}

void Team::SetCurrentVMIndex(int index)
{
    if (index == mCurrentIndex) {
        return;
    }
    mCurrentIndex = index;
    mCurrentVM = index == -1 ? nullptr : GetVMs().at(index);
    changed.emit();
    stateChanged.emit();
}

void Team::SetCurrentVM(VM *vm)
{
    const std::vector<VM *> &vms = GetVMs();
    auto found = std::find(vms.begin(), vms.end(), vm);
    if (vm != nullptr && found != vms.end()) {
        SetCurrentVMIndex(found - vms.begin());
    }
}

std::vector<Glib::RefPtr<TeamNet>> Team::GetNets()
{
    std::vector<Glib::RefPtr<TeamNet>> nets;
    if (!mLoaded) {
        return nets;
    }
    int32 count = 0;
    if (QuibTeam_GetNumNetworks(mHandle, &count) != QUIB_OK) {
        NOT_IMPLEMENTED();
    }
    nets.reserve(count);
    for (int32 i = 0; i < count; i++) {
        castrel::Handle segment;
        QuibError err = QuibTeam_GetNetwork(mHandle, i, segment.Out());
        if (err != QUIB_OK || segment.Get() == 0) {
            Warning("cui::Team::GetNets failed: %s\n", castrel::GetErrorText(err).c_str());
            NOT_IMPLEMENTED();
        }
        nets.push_back(Glib::RefPtr<TeamNet>(new TeamNet(segment.Get())));
    }
    return nets;
}

bool Team::IsNetNameUnique(const utf::string &name)
{
    for (const Glib::RefPtr<TeamNet> &net : GetNets()) {
        if (net->GetName() == name) {
            return false;
        }
    }
    return true;
}

utf::string Team::GetNewNetName()
{
    std::set<utf::string> used;
    for (const Glib::RefPtr<TeamNet> &net : GetNets()) {
        used.insert(net->GetName());
    }
    for (int n = 1;; n++) {
        utf::string name = TeamNet::NewNetName(n);
        if (used.count(name) == 0) {
            return name;
        }
    }
}

bool Team::ValidateNetInput(const utf::string &name, const utf::string &bandwidth,
                            const utf::string &packetLoss, utf::string *error)
{
    return TeamNet::ValidateUserInput(name, bandwidth, packetLoss, error);
}

void Team::SetDlgMgr(DlgMgr *dlgMgr)
{
    mDlgMgrConnection.disconnect();
    mDlgMgr = dlgMgr;
    if (dlgMgr != mDefaultDlgMgr && dlgMgr != nullptr) {
        mDlgMgrConnection = dlgMgr->invalidated.connect(
            sigc::bind(sigc::mem_fun(*this, &Team::SetDlgMgr), mDefaultDlgMgr));
    }
}

utf::string Team::GetBaseName() const
{
    return cui::GetBaseName(mPath, true);
}

utf::string Team::GetName() const
{
    char *text = nullptr;
    Check(Quib_GetProperties(mHandle, TEAM_NAME, &text, 0));
    return TakeString(text);
}

utf::string Team::GetId() const
{
    char *text = nullptr;
    Check(Quib_GetProperties(mHandle, TEAM_ID, &text, 0));
    return TakeString(text);
}

utf::string Team::GetNotes() const
{
    castrel::Handle metaData;
    Check(Quib_GetProperties(mHandle, QUIB_PROPERTY_META_DATA_CONTAINER, metaData.Out().Ptr(), 0));
    char *text = nullptr;
    QuibError err = QuibMetaData_GetString(metaData.Get(), "notes", 0, 0, &text);
    if (err == QUIB_E_NOT_FOUND) {
        return utf::string();
    }
    Check(err);
    return TakeString(text);
}

void Team::MakePersistent(const utf::string &path)
{
    Check(Quib_MakeHandlePersistent(mHandle, path.c_str()));
    mPath = path;
}

void Team::DeleteVM(VM *vm, const AbortSlot &abort, const DoneSlot &done)
{
    TeamDeleteVM::Run(this, vm, abort, done);
}

void Team::DeleteFromDisk(const AbortSlot &abort)
{
    mHost->GetHostFS()->DeleteTeam(mPath, mDlgMgr, false, abort, DoneSlot());
}

void Team::OnLoadVMsFailed(bool cancelled, const Error &error, int count, AbortSlot abort)
{
    for (int i = 0; i < count; i++) {
        VM *vm = FindMemberVM(i, true);
        if (vm == nullptr) {
            NOT_IMPLEMENTED();
        }
        try {
            GetVMMgr()->ReleaseVM(vm, DoneSlot(), AbortSlot());
        } catch (const Error &) {
            // The members before count were opened by this load, each with its connection:
            // only a fault of this code makes releasing one refuse.
            NOT_IMPLEMENTED();
        }
    }
    abort(cancelled, error);
}

}  // namespace cui
