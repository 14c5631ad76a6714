#include "cuiInventoryVMNode.h"

#include "castrelError.h"
#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelWrappers.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dictionary.h"
#include "gmorelProperty.h"
#include "log.h"

#include <stdlib.h>

#include <exception>
#include <string>

namespace cui {
namespace inventory {

namespace {

// The VM power back-end's states.
const int kVMPoweredOn = 1;
const int kVMPoweredOff = 2;
const int kVMSuspended = 3;

// The automation properties a node reads of a VM handle.
const int kHandleCfgPath = 103;
const int kHandleDisplayName = 108;
const int kHandleCfgVersion = 111;
const int kHandleLinkedClone = 204;
const int kHandleEncryptionType = 276;
// An encrypted VM: the node shows state 4.
const int kEncryptedType = 2;

// The server's "powerState" values.
const int kObjectPoweredOff = 0;
const int kObjectPoweredOn = 1;
const int kObjectSuspended = 2;

std::string Key(const utf::string &prefix, const char *suffix)
{
    return std::string(prefix.c_str()) + suffix;
}

utf::string DictText(Dictionary &dict, const std::string &key)
{
    char *value = Dict_GetString(&dict, "", "%s", key.c_str());
    utf::string text(value != nullptr ? value : "");
    free(value);
    return text;
}

}  // namespace

const int VMNode::kCurrentCfgVersion = atoi("8");

int VMNode::PowerOfVM(int vmPowerCode)
{
    switch (vmPowerCode) {
        case kVMPoweredOn:
            return NODE_POWERED_ON;
        case kVMPoweredOff:
            return NODE_POWERED_OFF;
        case kVMSuspended:
            return NODE_SUSPENDED;
        default:
            return NODE_POWER_OTHER;
    }
}

VMNode::VMNode(const Glib::RefPtr<Glib::Object> &object)
    : mObject(object), mCfgVersion(kCurrentCfgVersion)
{
    ConnectWatches();
    Glib::RefPtr<Glib::Object> config = mObject
                                            ? gmorel::GetObjectProperty(mObject->gobj(), "config")
                                            : Glib::RefPtr<Glib::Object>();
    Glib::RefPtr<Glib::Object> files =
        config ? gmorel::GetObjectProperty(config->gobj(), "files") : Glib::RefPtr<Glib::Object>();
    if (files) {
        mCfgPath = gmorel::GetStringProperty(files->gobj(), "vmPathName");
    }
}

VMNode::VMNode(VM *vm) : mCfgPath(vm->GetCfgPath()), mVM(vm), mCfgVersion(kCurrentCfgVersion)
{
    UpdateFromVM();
    ConnectWatches();
}

VMNode::VMNode(castrel::Handle &handle)
    : mPowerState(NODE_POWERED_ON), mCfgVersion(kCurrentCfgVersion), mHandleLoaded(true)
{
    ConnectWatches();
    LoadFromHandle(handle);
}

VMNode::VMNode(Dictionary &dict, const utf::string &prefix) : mCfgVersion(kCurrentCfgVersion)
{
    mCfgPath = DictText(dict, Key(prefix, ".config"));
    mVM = GetVMMgr() != nullptr ? GetVMMgr()->GetVM(mCfgPath) : nullptr;
    if (mVM != nullptr) {
        UpdateFromVM();
    } else {
        StoreName(DictText(dict, Key(prefix, ".DisplayName")));
        mVMPath = DictText(dict, Key(prefix, ".VmPath"));
        mIsClone = Dict_GetBool(&dict, FALSE, "%s", Key(prefix, ".IsClone").c_str());
        mCfgVersion = Dict_GetLong(&dict, -1, "%s", Key(prefix, ".CfgVersion").c_str());
        mDest = DictText(dict, Key(prefix, ".Dest"));
        mPowerState = ComputePowerState();
        if (mCfgVersion == -1) {
            mCfgVersion = kCurrentCfgVersion;
        }
    }
    ConnectWatches();
}

VMNode::VMNode(const utf::string &cfgPath, const utf::string &name, int vmPowerCode)
    : mCfgPath(cfgPath), mCfgVersion(kCurrentCfgVersion)
{
    mVM = GetVMMgr() != nullptr ? GetVMMgr()->GetVM(mCfgPath) : nullptr;
    if (mVM != nullptr) {
        UpdateFromVM();
    } else {
        mPowerState = vmPowerCode != 0 ? PowerOfVM(vmPowerCode) : ComputePowerState();
        StoreName(name);
    }
    ConnectWatches();
}

VMNode::~VMNode()
{
    DropWatches();
}

void VMNode::SetName(const utf::string &name)
{
    if (mVM != nullptr) {
        mVM->GetStatus()->SetName(name, AbortSlot(), DoneSlot());
    } else if (GetState() == NODE_POWER_STATE_4) {
        StoreName(name);
    }
}

bool VMNode::CanRename() const
{
    if (mVM != nullptr) {
        return !mVM->GetStatus()->IsReadOnlyCfg();
    }
    return GetState() == NODE_POWER_STATE_4;
}

int VMNode::GetType() const
{
    if (mCfgVersion < kCurrentCfgVersion) {
        return NODE_OLD_VM;
    }
    return mIsClone ? NODE_LINKED_CLONE : NODE_VM;
}

void VMNode::SetState(int state)
{
    if (state != GetState()) {
        // Stored first so the power state sees it; one notification for both.
        StoreState(state);
        mPowerState = ComputePowerState();
        NotifyChanged();
    }
}

int VMNode::ComputePowerState() const
{
    if (GetState() == NODE_POWER_OTHER || GetState() == NODE_POWER_STATE_4) {
        return GetState();
    }
    if (mVM != nullptr) {
        return PowerOfVM(mVM->GetPower()->GetState());
    }
    if (!mObject) {
        return mHandleLoaded ? NODE_POWERED_ON : NODE_POWERED_OFF;
    }
    Glib::RefPtr<Glib::Object> runtime = gmorel::GetObjectProperty(mObject->gobj(), "runtime");
    if (!runtime) {
        return NODE_POWERED_OFF;
    }
    int value = gmorel::GetIntProperty(runtime->gobj(), "powerState");
    switch (value) {
        case kObjectPoweredOff:
            return NODE_POWERED_OFF;
        case kObjectPoweredOn:
            return NODE_POWERED_ON;
        case kObjectSuspended:
            return NODE_SUSPENDED;
        default:
            // As a VM's unknown state.
            return NODE_POWER_OTHER;
    }
}

bool VMNode::UpdateFromVM()
{
    if (mVM == nullptr) {
        return false;
    }
    VMStatus *status = mVM->GetStatus();
    utf::string name = status->GetName();
    int power = ComputePowerState();
    bool isClone = mVM->HasLinkedClones();
    utf::string vmPath = mVM->GetDUDOPath();
    int cfgVersion = status->GetCfgVersionNumber();
    utf::string dest = mVM->GetHost() != nullptr ? mVM->GetHost()->GetDUDOPath() : utf::string();
    if (name == GetName() && power == mPowerState && isClone == mIsClone && vmPath == mVMPath &&
        cfgVersion == mCfgVersion && dest == mDest) {
        return false;
    }
    StoreName(name);
    mPowerState = power;
    mIsClone = isClone;
    mVMPath = vmPath;
    mCfgVersion = cfgVersion;
    mDest = dest;
    return true;
}

void VMNode::AttachVM(VM *vm)
{
    if (vm == mVM) {
        return;
    }
    StoreState(0);
    DropWatches();
    mVM = vm;
    ConnectWatches();
    if (UpdateFromVM()) {
        NotifyChanged();
    }
}

void VMNode::ConnectWatches()
{
    if (mVM != nullptr) {
        VMStatus *status = mVM->GetStatus();
        mNameWatch = status->nameChanged.connect(sigc::mem_fun(*this, &VMNode::OnNameChanged));
        mPowerWatch = mVM->powerStateChanged.connect(sigc::mem_fun(*this, &VMNode::OnPowerChanged));
        mTeamWatch = status->inVMTeamChanged.connect(sigc::mem_fun(*this, &VMNode::OnTeamChanged));
        mCfgVersionWatch =
            status->cfgVersionChanged.connect(sigc::mem_fun(*this, &VMNode::OnCfgVersionChanged));
        mDestroyedWatch = mVM->destroyed.connect(sigc::mem_fun(*this, &VMNode::OnVMDestroyed));
        return;
    }
    if (mObject) {
        mNameWatch =
            gmorel::WatchProperty(mObject, "name", sigc::mem_fun(*this, &VMNode::OnNameChanged));
        Glib::RefPtr<Glib::Object> runtime = gmorel::GetObjectProperty(mObject->gobj(), "runtime");
        if (runtime) {
            mPowerWatch = gmorel::WatchProperty(runtime, "powerState",
                                                sigc::mem_fun(*this, &VMNode::OnPowerChanged));
        }
    }
    if (GetVMMgr() != nullptr) {
        mOpenedWatch = GetVMMgr()->vmOpened.connect(sigc::mem_fun(*this, &VMNode::OnVMOpened));
    }
}

void VMNode::DropWatches()
{
    for (sigc::connection *watch : {&mNameWatch, &mPowerWatch, &mTeamWatch, &mCfgVersionWatch,
                                    &mDestroyedWatch, &mOpenedWatch}) {
        watch->disconnect();
    }
}

void VMNode::OnNameChanged()
{
    utf::string name = mVM != nullptr ? mVM->GetStatus()->GetName()
                                      : gmorel::GetStringProperty(mObject->gobj(), "name");
    if (name != GetName()) {
        StoreName(name);
        NotifyChanged();
    }
}

void VMNode::OnPowerChanged()
{
    int power = ComputePowerState();
    if (power != mPowerState) {
        mPowerState = power;
        NotifyChanged();
    }
}

void VMNode::OnTeamChanged()
{
    bool inTeam = false;
    try {
        inTeam = mVM->GetStatus()->GetInVMTeam();
    } catch (const std::exception &error) {
        Log("Inventory: the team of %s could not be read (%s); taken as none.\n", mCfgPath.c_str(),
            error.what());
    }
    if (inTeam && GetInventory() != nullptr) {
        GetInventory()->vmInTeam.emit(this);
    }
}

void VMNode::OnCfgVersionChanged()
{
    int version = mVM->GetStatus()->GetCfgVersionNumber();
    if (version != mCfgVersion) {
        mCfgVersion = version;
        NotifyChanged();
    }
}

void VMNode::OnVMDestroyed()
{
    AttachVM(nullptr);
    mHandleLoaded = false;
}

void VMNode::OnVMOpened(VM *vm)
{
    if (vm != nullptr && vm->GetCfgPath() == mCfgPath) {
        AttachVM(vm);
    }
}

void VMNode::LoadFromHandle(castrel::Handle &handle)
{
    mHandleLoaded = true;
    char *path = nullptr;
    QuibError err = Quib_GetProperties(handle.Get(), kHandleCfgPath, &path, 0);
    if (err != QUIB_OK) {
        throw castrel::Error(err);
    }
    if (path == nullptr) {
        return;
    }
    mCfgPath = path;
    Quib_FreeBuffer(path);
    AttachVM(GetVMMgr() != nullptr ? GetVMMgr()->GetVM(mCfgPath) : nullptr);
    if (mVM != nullptr) {
        return;
    }
    int32 cfgVersion = -1;
    char *displayName = nullptr;
    Bool linkedClone = FALSE;
    int32 encryption = 0;
    err = Quib_GetProperties(handle.Get(), kHandleCfgVersion, &cfgVersion, kHandleDisplayName,
                             &displayName, kHandleLinkedClone, &linkedClone, kHandleEncryptionType,
                             &encryption, 0);
    if (err != QUIB_OK) {
        Quib_FreeBuffer(displayName);
        throw castrel::Error(err);
    }
    utf::string name(displayName != nullptr ? displayName : "");
    Quib_FreeBuffer(displayName);
    if (cfgVersion == -1) {
        cfgVersion = kCurrentCfgVersion;
    }
    if (encryption == kEncryptedType) {
        StoreState(NODE_POWER_STATE_4);
    }
    int power = ComputePowerState();
    bool isClone = linkedClone != FALSE;
    if (name == GetName() && power == mPowerState && isClone == mIsClone &&
        cfgVersion == mCfgVersion) {
        return;
    }
    StoreName(name);
    mPowerState = power;
    mIsClone = isClone;
    mCfgVersion = cfgVersion;
    NotifyChanged();
}

}  // namespace inventory
}  // namespace cui
