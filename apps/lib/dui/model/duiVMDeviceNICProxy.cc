#include "duiVMDeviceNICProxy.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "authorization.h"
#include "config.h"
#include "cuiDlg.h"
#include "cuiError.h"
#include "cuiVMEditable.h"
#include "duiDlgMgr.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "duiVM.h"
#include "foundationText.h"
#include "id.h"
#include "log.h"
#include "productState.h"
#include "vmErrorAlert.h"
#include "vm_assert.h"
#include "vmdeviceNic.h"

using ns::String;
using ns::Text;

namespace {

using cui::vmdevice::NIC;

const int kPoweredOn = 1;
const int kPoweredOff = 2;
const int kSuspended = 3;

constexpr const char *kHostIFKey = dui::DUIVMDeviceNICProxyKeys::hostIF;
constexpr const char *kCustomKey = dui::DUIVMDeviceNICProxyKeys::custom;
constexpr const char *kStaticAddressKey = dui::DUIVMDeviceNICProxyKeys::staticAddress;

void CheckHostIF(int hostIF)
{
    if (hostIF < NIC::Bridged || hostIF > NIC::DVS) {
        NOT_REACHED();
    }
}

// The suggestion shown for each refusing result of the model's address check.
const char *AddressSuggestion(int result)
{
    switch (result) {
        case NIC::AddressBadFormat:
            return "@&!*@*@(msg.dui.device.nic.macAddressBadFormat)Address should be in the format "
                   "00:23:45:67:89:AB.";
        case NIC::AddressOutOfRange:
            return "@&!*@*@(msg.dui.device.nic.macAddressRangeError)Address should be between "
                   "02:6B:4D:00:00:00 and 02:6B:4D:3F:FF:FF.";
        case NIC::AddressReserved:
            return "@&!*@*@(msg.dui.device.nic.macAddressOUIRangeError)Address cannot start with "
                   "02:6B:4D:C0.";
        case NIC::AddressMulticast:
            return "@&!*@*@(msg.dui.device.nic.macAddressMulticast)The first byte of the address "
                   "cannot be odd.";
        case NIC::AddressDuplicate:
            return "@&!*@*@(msg.dui.device.nic.macAddressDuplicate)The address is already in use "
                   "for this virtual machine.";
        default:
            NOT_REACHED();
    }
}

}  // namespace

const NSClassInfo &DUIVMDeviceNICProxy::Class()
{
    using P = DUIVMDeviceNICProxy;
    static const NSClassInfo info(
        "DUIVMDeviceNICProxy", &DUIVMDeviceRemovableProxy::Class(),
        {DUIVMDeviceIntGetter<P>("hostIF", &P::hostIF),
         DUIVMDeviceIntSetter<P>("setHostIF:", &P::setHostIF),
         DUIVMDeviceObjectGetter<P, NSString>("customZIRizKey", &P::customZIRizKey),
         DUIVMDeviceStringSetter<P>("setCustomZIRizKey:", &P::setCustomZIRizKey),
         DUIVMDeviceObjectGetter<P, NSString>("bsdName", &P::bsdName),
         DUIVMDeviceStringSetter<P>("setBsdName:", &P::setBsdName),
         DUIVMDeviceObjectGetter<P, NSString>("displayName", &P::displayName),
         DUIVMDeviceStringSetter<P>("setDisplayName:", &P::setDisplayName),
         DUIVMDeviceObjectGetter<P, NSString>("address", &P::address),
         DUIVMDeviceStringSetter<P>("setAddress:", &P::setAddress),
         DUIVMDeviceObjectGetter<P, NSString>("staticAddress", &P::staticAddress),
         DUIVMDeviceStringSetter<P>("setStaticAddress:", &P::setStaticAddress),
         DUIVMDeviceObjectGetter<P, NSString>("generateAddress", &P::generateAddress),
         DUIVMDeviceObjectGetter<P, NSString>("hostIFName", &P::hostIFName),
         DUIVMDeviceObjectGetter<P, NSString>("staticAddressWarning", &P::staticAddressWarning),
         DUIVMDeviceBoolGetter<P>("prohibitOtherOUI", &P::prohibitOtherOUI)});
    return info;
}

NS_REGISTER_CLASS(DUIVMDeviceNICProxy);

DUIVMDeviceNICProxy *DUIVMDeviceNICProxy::addedNICWithEditableFactory(DUIVM *factory)
{
    auto item = NSAdopt(new DUIVMDeviceNICProxy);
    if (item->initAddedNICWithEditableFactory(factory) == nullptr) {
        return nullptr;
    }
    return static_cast<DUIVMDeviceNICProxy *>(item.leak()->autorelease());
}

DUIVMDeviceNICProxy *DUIVMDeviceNICProxy::initAddedNICWithEditableFactory(DUIVM *factory)
{
    setEditableFactory(factory);
    startAutocommit();
    // A listed adapter is saved as present: the list is its present flag.
    if (!addDevice(cui::vmdevice::Device::TYPE_NIC, DUIVMDeviceTypeNIC, "ethernet%d")) {
        setDisableAutocommit(false);
        return nullptr;
    }
    connectionStatus = false;
    endAutocommit();
    return this;
}

DUIVMDeviceNICProxy::~DUIVMDeviceNICProxy()
{
    closeConnection();
}

cui::vmdevice::NIC *DUIVMDeviceNICProxy::deviceNIC()
{
    return dynamic_cast<NIC *>(device());
}

int DUIVMDeviceNICProxy::hostIF()
{
    NIC *nic = deviceNIC();
    int value = nic != nullptr ? nic->GetHostIF() : NIC::Bridged;
    CheckHostIF(value);
    return value;
}

void DUIVMDeviceNICProxy::setHostIF(int value)
{
    CheckHostIF(value);
    startAutocommit();
    if (NIC *nic = deviceNIC()) {
        nic->SetHostIF(value);
    }
    endAutocommit();
}

NSString *DUIVMDeviceNICProxy::customZIRizKey()
{
    NIC *nic = deviceNIC();
    return DUIVMDeviceText(nic != nullptr ? nic->GetCustomZIRiz() : utf::string());
}

void DUIVMDeviceNICProxy::setCustomZIRizKey(NSString *key)
{
    startAutocommit();
    if (NIC *nic = deviceNIC()) {
        nic->SetCustomZIRiz(DUIUtfFromNSString(key));
    }
    endAutocommit();
}

NSString *DUIVMDeviceNICProxy::bsdName()
{
    NIC *nic = deviceNIC();
    return DUIVMDeviceText(nic != nullptr ? nic->GetBSDName() : utf::string());
}

void DUIVMDeviceNICProxy::setBsdName(NSString *name)
{
    startAutocommit();
    if (NIC *nic = deviceNIC()) {
        nic->SetBSDName(DUIUtfFromNSString(name));
    }
    endAutocommit();
}

NSString *DUIVMDeviceNICProxy::displayName()
{
    NIC *nic = deviceNIC();
    return DUIVMDeviceText(nic != nullptr ? nic->GetDisplayName() : utf::string());
}

void DUIVMDeviceNICProxy::setDisplayName(NSString *name)
{
    startAutocommit();
    if (NIC *nic = deviceNIC()) {
        nic->SetDisplayName(DUIUtfFromNSString(name));
    }
    endAutocommit();
}

NSString *DUIVMDeviceNICProxy::address()
{
    NIC *nic = deviceNIC();
    return DUIVMDeviceText(nic != nullptr ? nic->GetAddress() : utf::string());
}

void DUIVMDeviceNICProxy::setAddress(NSString *text)
{
    startAutocommit();
    if (NIC *nic = deviceNIC()) {
        nic->SetAddress(DUIUtfFromNSString(text));
    }
    endAutocommit();
}

NSString *DUIVMDeviceNICProxy::staticAddress()
{
    NIC *nic = deviceNIC();
    if (nic == nullptr || nic->GetAddressType() != NIC::Static || nic->GetAddress().empty()) {
        return nullptr;
    }
    return DUINSStringFromUtf(nic->GetAddress());
}

void DUIVMDeviceNICProxy::setStaticAddress(NSString *text)
{
    utf::string value = DUIUtfFromNSString(text);
    startAutocommit();
    if (NIC *nic = deviceNIC()) {
        nic->SetAddressType(value.empty() ? NIC::Generated : NIC::Static);
        nic->SetAddress(value);
    }
    endAutocommit();
}

NSString *DUIVMDeviceNICProxy::generateAddress()
{
    cui::VMEditable *opened = editable();
    return DUINSStringFromUtf(
        NIC::GenerateAddress(opened != nullptr ? opened->GetDeviceMgr() : nullptr));
}

NSString *DUIVMDeviceNICProxy::hostIFName()
{
    switch (hostIF()) {
        case NIC::Bridged:
            return DUILocalizedString("@&!*@*@(msg.dui.device.nic.hostIF.bridged)Bridged");
        case NIC::NAT:
            return DUILocalizedString("@&!*@*@(msg.dui.device.nic.hostIF.NAT)NAT");
        case NIC::HostOnly:
            return DUILocalizedString("@&!*@*@(msg.dui.device.nic.hostIF.hostOnly)Host Only");
        case NIC::Custom: {
            NSString *name = displayName();
            if (!Text(name).empty()) {
                return name;
            }
            return DUILocalizedString("@&!*@*@(msg.dui.device.nic.hostIF.custom)Custom");
        }
        default:
            return DUILocalizedString("@&!*@*@(msg.dui.device.nic.hostIF.unknown)Unknown");
    }
}

bool DUIVMDeviceNICProxy::prohibitOtherOUI()
{
    return Config_GetBool(FALSE, "vnet.prohibitOtherOUI");
}

bool DUIVMDeviceNICProxy::validateStaticAddress(NSString **text, NSError **error)
{
    utf::string value = text != nullptr ? DUIUtfFromNSString(*text) : utf::string();
    NIC *nic = deviceNIC();
    if (value.empty() || nic == nullptr) {
        return true;
    }
    int result;
    try {
        result = nic->ValidateStaticAddress(value);
    } catch (const cui::Error &failure) {
        Warning("DUIVMDeviceNICProxy: the address could not be checked: %s\n", failure.what());
        result = NIC::AddressBadFormat;
    }
    if (result == NIC::AddressOK) {
        return true;
    }
    const char *suggestion = AddressSuggestion(result);
    if (error != nullptr) {
        *error = VMErrorWithDescription(
            DUILocalizedString("@&!*@*@(msg.dui.device.nic.macAddressFailed)Invalid MAC address."),
            DUILocalizedString(suggestion), DUIErrorDomain, 0);
    }
    return false;
}

NSString *DUIVMDeviceNICProxy::staticAddressWarning()
{
    switch (vmPowerState()) {
        case kSuspended:
            return DUILocalizedString(
                "@&!*@*@(msg.dui.device.nic.address.warnings.powerNotOffSuspended)The MAC address "
                "cannot be changed until the virtual machine is powered off. To make this change, "
                "first resume the virtual machine and then shut it down.");
        case kPoweredOn:
            return DUILocalizedString(
                "@&!*@*@(msg.dui.device.nic.address.warnings.powerNotOffOn)The MAC address cannot "
                "be "
                "changed until the virtual machine is powered off.");
        default:
            return nullptr;
    }
}

NSString *DUIVMDeviceNICProxy::imageName()
{
    return String("network");
}

NSString *DUIVMDeviceNICProxy::statusBarImageName()
{
    return String("statusbar-network");
}

NSArray *DUIVMDeviceNICProxy::warningReasons()
{
    NSMutableArray *reasons =
        DUIVMDeviceInheritedReasons(DUIVMDeviceRemovableProxy::warningReasons());
    if (hostIF() > NIC::Custom) {
        reasons->addObject(DUILocalizedString(
            "@&!*@*@(msg.dui.devices.nic.warning.unsupportedConfig)This network adaptor may not "
            "work properly. Choose one of the available network configurations."));
    }
    if (vmPowerState() == kPoweredOff) {
        reasons->addObject(buildWarningForOutOfDateHardware(vmHardwareVersion() <= 3, true));
    } else {
        reasons->addObject(DUILocalizedString(
            "@&!*@*@(msg.dui.devices.nic.warning.mustPowerOffToAdd)Additional network devices "
            "cannot be added until the virtual machine is powered off."));
    }
    return reasons->count() > 0 ? reasons : nullptr;
}

bool DUIVMDeviceNICProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() > 3) {
        if (key == kCustomKey || key == kHostIFKey) {
            return true;
        }
        if (key == kStaticAddressKey) {
            return vmPowerState() == kPoweredOff;
        }
    }
    return DUIVMDeviceRemovableProxy::isEditableProperty(key);
}

const std::vector<std::string> &DUIVMDeviceNICProxy::deviceKeys()
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceNICProxyKeys::list.begin(),
                                               dui::DUIVMDeviceNICProxyKeys::list.end());
    return keys;
}

bool DUIVMDeviceNICProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    for (const std::string &k : deviceKeys()) {
        if (k == key) {
            return false;
        }
    }
    return DUIVMDeviceRemovableProxy::automaticallyNotifiesObserversForKey(key);
}

void DUIVMDeviceNICProxy::editableDidOpen(cui::VMEditable *opened)
{
    connectKeys(deviceKeys());
    DUIVMDeviceRemovableProxy::editableDidOpen(opened);
}

void DUIVMDeviceNICProxy::editableDidClose()
{
    announce(deviceKeys());
    DUIVMDeviceRemovableProxy::editableDidClose();
}

// Bridge daemon

bool DUIVMDeviceNICProxy::connectWithContext(void *context, BRTalkClientStateCb done,
                                             BRTalkClientDisconnectCb abort)
{
    if (brtalkHandle != nullptr) {
        done(context, BRTALK_CLIENT_CB_CONNECTED);
        return true;
    }
    BRTalkClient *client = BRTalkClient_New();
    if (client == nullptr || !BRTalkClient_Start(client, done, abort, context)) {
        BRTalkClient_Destroy(client);
        Log("Could not connect to ziriz-bridge.\n");
        return false;
    }
    brtalkHandle = client;
    return true;
}

bool DUIVMDeviceNICProxy::createBridgeForAdapter(const char *bsd, NSString *adapterName,
                                                 bool checkAuthorization, void *context,
                                                 BRTalkCreateDoneCb done, BRTalkAbortCb abort)
{
    if (brtalkHandle == nullptr) {
        return false;
    }
    if (isRequestPending()) {
        // The token of the pending request must outlive it.
        Log("DUIVMDeviceNICProxy: a bridge request is still pending.\n");
        return false;
    }
    size_t length = 0;
    void *token = Id_AuthGetExternal(&length);
    if (token == nullptr) {
        return false;
    }
    authToken = token;
    authTokenLength = length;
    if (checkAuthorization) {
        NSString *prompt = DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.nic.passwordRequestReason.creatingBridge)%s needs to create "
            "a bridge for %s.",
            ProductState_GetName(), Text(adapterName).c_str());
        if (!Id_AuthCheck(kAuthorizationRightAdmin, Text(prompt).c_str(), TRUE)) {
            forgetAuthToken();
            return false;
        }
    }
    brtalkRequest = BRTalkClient_CreateBridge(brtalkHandle, done, context, bsd,
                                              (const uint8 *)authToken, authTokenLength, abort);
    if (brtalkRequest == nullptr) {
        forgetAuthToken();
        return false;
    }
    return true;
}

void DUIVMDeviceNICProxy::forgetAuthToken()
{
    if (authToken != nullptr) {
        memset(authToken, 0, authTokenLength);
        free(authToken);
    }
    authToken = nullptr;
    authTokenLength = 0;
}

void DUIVMDeviceNICProxy::onRequestEnded()
{
    brtalkRequest = nullptr;
    forgetAuthToken();
}

void DUIVMDeviceNICProxy::cancelRequest()
{
    if (brtalkRequest != nullptr) {
        BRTalkClient_CancelRequest(brtalkRequest);
        brtalkRequest = nullptr;
    }
    forgetAuthToken();
}

void DUIVMDeviceNICProxy::closeConnection()
{
    cancelRequest();
    BRTalkClient *client = brtalkHandle;
    brtalkHandle = nullptr;
    BRTalkClient_Destroy(client);
}

// Custom bridge set-up

void DUIVMDeviceNICProxy::setCustomHostIF()
{
    if (Text(bsdName()).empty()) {
        Log("Could not find a bsdName for the custom bridged NIC.\n");
        onBRTalkValidationFailed();
        return;
    }
    if (brtalkHandle != nullptr &&
        (isRequestPending() || brtalkHandle->state != BRTALK_CLIENT_CONNECTED)) {
        // The set-up under way reports its own outcome.
        Log("DUIVMDeviceNICProxy: a custom bridge set-up is already running.\n");
        return;
    }
    if (!connectWithContext(this, OnConnectState, OnConnectionClosed)) {
        onBRTalkValidationFailed();
    }
}

void DUIVMDeviceNICProxy::OnConnectState(void *context, uint32 status)
{
    auto *self = static_cast<DUIVMDeviceNICProxy *>(context);
    if (status == BRTALK_CLIENT_CB_CONNECTED) {
        self->onBRTalkConnectDone();
        return;
    }
    self->onBRTalkValidationFailed();
    self->closeConnection();
}

void DUIVMDeviceNICProxy::OnConnectionClosed(void *context)
{
    auto *self = static_cast<DUIVMDeviceNICProxy *>(context);
    // A daemon that leaves before answering ends the set-up as a failure.
    bool unanswered =
        self->isRequestPending() ||
        (self->brtalkHandle != nullptr && self->brtalkHandle->state != BRTALK_CLIENT_CONNECTED);
    self->closeConnection();
    if (unanswered) {
        self->onBRTalkValidationFailed();
    }
}

void DUIVMDeviceNICProxy::onBRTalkConnectDone()
{
    std::string bsd = Text(bsdName());
    if (!createBridgeForAdapter(bsd.c_str(), nullptr, false, this, OnFirstCreateDone,
                                OnCreateAborted)) {
        onBRTalkValidationFailed();
    }
}

void DUIVMDeviceNICProxy::OnFirstCreateDone(void *context, uint32 status, const char *,
                                            const uint8 *, size_t, const char *key)
{
    auto *self = static_cast<DUIVMDeviceNICProxy *>(context);
    self->onRequestEnded();
    if (status != BRTALK_RESULT_OK) {
        self->onBRTalkConnectNeedsPassword();
    } else if (key != nullptr && key[0] != '\0') {
        self->setCustomHostIFAndZIRizKey(key);
    } else {
        // A success without a network key would store a bridge that leads nowhere.
        self->onBRTalkValidationFailed();
    }
}

void DUIVMDeviceNICProxy::onBRTalkConnectNeedsPassword()
{
    std::string bsd = Text(bsdName());
    if (!createBridgeForAdapter(bsd.c_str(), displayName(), true, this, OnAuthorizedCreateDone,
                                OnCreateAborted)) {
        onBRTalkValidationFailed();
    }
}

void DUIVMDeviceNICProxy::OnAuthorizedCreateDone(void *context, uint32 status, const char *,
                                                 const uint8 *, size_t, const char *key)
{
    auto *self = static_cast<DUIVMDeviceNICProxy *>(context);
    self->onRequestEnded();
    if (status == BRTALK_RESULT_OK && key != nullptr && key[0] != '\0') {
        self->setCustomHostIFAndZIRizKey(key);
    } else {
        self->onBRTalkValidationFailed();
    }
}

void DUIVMDeviceNICProxy::OnCreateAborted(void *, const char *) {}

void DUIVMDeviceNICProxy::setCustomHostIFAndZIRizKey(const char *key)
{
    startAutocommit();
    setHostIF(NIC::Custom);
    setCustomZIRizKey(String(key));
    endAutocommit();
}

void DUIVMDeviceNICProxy::onBRTalkValidationFailed()
{
    std::string bsd = Text(bsdName());
    std::string display = Text(displayName());
    Log("Custom bridged NIC validation for %s failed.\n", bsd.c_str());
    std::string text =
        display.empty()
            ? Text(DUILocalizedString("@&!*@*@(msg.dui.device.nic.customBridgeConnectError)Could "
                                      "not connect to custom bridged NIC. "))
            : Text(DUILocalizedFormat("@&!*@*@(msg.dui.device.nic.namedCustomBridgeConnectError)"
                                      "Could not connect to custom bridged NIC %s. ",
                                      display.c_str()));
    if (hostIF() == NIC::Custom) {
        setStartConnected(false);
        text += Text(DUILocalizedString(
            "@&!*@*@(msg.dui.device.nic.deviceWillBeDisconnected)The device will be "
            "disconnected."));
    } else {
        text += Text(DUILocalizedFormat(
            "@&!*@*@(msg.dui.device.nic.deviceWillUseOldValue)The device will use %s.",
            Text(hostIFName()).c_str()));
    }
    DUIVM *vm = editableFactory();
    DUIDlgMgr *dialogs = vm != nullptr ? vm->dlgMgr() : nullptr;
    if (dialogs != nullptr && dialogs->adaptedDlgMgr() != nullptr) {
        dialogs->adaptedDlgMgr()->NewError(text.c_str(), "");
    }
}
