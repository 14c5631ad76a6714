#include "vmdeviceNic.h"

#include <ctype.h>
#include <errno.h>
#include <strings.h>
#include <sys/random.h>

#include <climits>
#include <string>

#include "config.h"
#include "cuiDeviceMgr.h"
#include "cuiError.h"
#include "cuiText.h"
#include "cuiWeakPtr.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdeviceChange.h"
#include "vmdeviceDeviceList.h"

namespace cui {
namespace vmdevice {

namespace {

// Indexed by NIC::HostIF.
const char *const kHostIFWords[] = {"bridged",     "nat", "hostOnly",    "custom",
                                    "monitor_dev", "pvn", "networkName", "dvs"};
const char *const kHostIFSummaries[] = {
    "@&!*@*@(msg.cui.vmdevice.NIC.bridged)Bridged",
    "@&!*@*@(msg.cui.vmdevice.NIC.NAT)NAT",
    "@&!*@*@(msg.cui.vmdevice.NIC.hostedOnly)Host-only",
    "@&!*@*@(msg.cui.vmdevice.NIC.custom)Custom (%s)",
    "@&!*@*@(msg.cui.vmdevice.NIC.monitorDevice)Monitor device",
    "@&!*@*@(msg.cui.vmdevice.NIC.PVN)LAN Segment",
    "@&!*@*@(msg.cui.vmdevice.NIC.networkName)Named Network (%s)",
    "@&!*@*@(msg.cui.vmdevice.NIC.dvs)Distributed Virtual Switch",
};
// Indexed by NIC::VirtualDev.
const char *const kVirtualDevWords[] = {"vlance", "e1000", "ruxnet", "ruxnet3"};
// Indexed by NIC::AddressType.
const char *const kAddressTypeWords[] = {"none", "static", "generated", "zorv"};

const char kUnknownNetwork[] = "@&!*@*@(msg.cui.vmdevice.nic.unknown)Unknown";

template <size_t N>
int WordIndex(const char *const (&words)[N], const utf::string &word)
{
    for (size_t i = 0; i < N; i++) {
        if (word == words[i]) {
            return int(i);
        }
    }
    return -1;
}

template <size_t N>
bool InTable(const char *const (&)[N], int value)
{
    return value >= 0 && size_t(value) < N;
}

bool StartsWith(const utf::string &text, const char *prefix)
{
    return std::string(text.c_str()).rfind(prefix, 0) == 0;
}

uint32_t SystemRandom()
{
    uint32_t bits = 0;
    auto *out = reinterpret_cast<unsigned char *>(&bits);
    size_t got = 0;
    while (got < sizeof bits) {
        ssize_t n = getrandom(out + got, sizeof bits - got, 0);
        if (n < 0 && errno != EINTR) {
            Panic("getrandom failed: %d\n", errno);
        }
        got += n > 0 ? size_t(n) : 0;
    }
    return bits;
}

// One "%x" field: blanks, a sign and "0x" allowed; false without a digit or above 255.
bool ReadHexByte(const char *&p, unsigned *value)
{
    while (isspace((unsigned char)*p)) {
        p++;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        p++;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit((unsigned char)p[2])) {
        p += 2;
    }
    if (!isxdigit((unsigned char)*p)) {
        return false;
    }
    unsigned long n = 0;
    for (; isxdigit((unsigned char)*p); p++) {
        // Past 255 the value can only be refused; stop growing it.
        if (n <= 0xFF) {
            n = n * 16 + (isdigit((unsigned char)*p) ? *p - '0' : tolower(*p) - 'a' + 10);
        }
    }
    if (negative && n != 0) {
        return false;
    }
    *value = unsigned(n);
    return n <= 0xFF;
}

// Six colon-separated fields and nothing after them: a seventh field or trailing text would
// be stored with the address.
bool ParseAddress(const utf::string &text, unsigned bytes[6])
{
    const char *p = text.c_str();
    for (int i = 0; i < 6; i++) {
        if (i > 0 && *p++ != ':') {
            return false;
        }
        if (!ReadHexByte(p, &bytes[i])) {
            return false;
        }
    }
    return *p == '\0';
}

bool HasStaticPrefix(const unsigned bytes[6])
{
    return bytes[0] == kStaticAddressPrefix[0] && bytes[1] == kStaticAddressPrefix[1] &&
           bytes[2] == kStaticAddressPrefix[2];
}

}  // namespace

NIC::NIC(DeviceMgr *deviceMgr) : Device(deviceMgr), RemovableDevice(deviceMgr)
{
    SetStartConnected(true);
    SetConnected(false);
    if (deviceMgr != nullptr && !deviceMgr->GetGuestOS().key.empty()) {
        SetVirtualDev(
            GetDefaultVirtualDev(deviceMgr->GetGuestOS(), deviceMgr->GetHardwareVersion()));
    }
}

NIC::NIC(const NIC &other)
    : sigc::trackable(),
      Device(other),
      RemovableDevice(other),
      mHostIF(other.mHostIF),
      mCustomZIRiz(other.mCustomZIRiz),
      mPVNID(other.mPVNID),
      mVirtualDev(other.mVirtualDev),
      mAddressType(other.mAddressType),
      mAddress(other.mAddress),
      mBSDName(other.mBSDName),
      mDisplayName(other.mDisplayName),
      mNetworkName(other.mNetworkName),
      mLinkStatePropagation(other.mLinkStatePropagation),
      mWifiEnabled(other.mWifiEnabled)
{
}

NIC::~NIC() = default;

void NIC::SetHostIF(int hostIF)
{
    StoreAndNotify(*this, mHostIF, hostIF);
}

void NIC::SetCustomZIRiz(const utf::string &customZIRiz)
{
    StoreAndNotify(*this, mCustomZIRiz, customZIRiz);
}

void NIC::SetPVNID(const utf::string &pvnID)
{
    StoreAndNotify(*this, mPVNID, pvnID);
}

void NIC::SetVirtualDev(int virtualDev)
{
    StoreAndNotify(*this, mVirtualDev, virtualDev);
}

void NIC::SetAddressType(int addressType)
{
    StoreAndNotify(*this, mAddressType, addressType);
}

void NIC::SetAddress(const utf::string &address)
{
    StoreAndNotify(*this, mAddress, address);
}

void NIC::SetBSDName(const utf::string &bsdName)
{
    StoreAndNotify(*this, mBSDName, bsdName);
}

void NIC::SetDisplayName(const utf::string &displayName)
{
    StoreAndNotify(*this, mDisplayName, displayName);
}

bool NIC::GetLinkStatePropagation() const
{
    return mLinkStatePropagation && mHostIF == Bridged;
}

void NIC::SetLinkStatePropagation(bool propagate)
{
    StoreAndNotify(*this, mLinkStatePropagation, propagate);
}

void NIC::SetWifiEnabled(bool enabled)
{
    StoreAndNotify(*this, mWifiEnabled, enabled);
}

void NIC::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.NIC.name)Network Adapter",
                           "@&!*@*@(msg.cui.vmdevice.NIC.nameNumbered)Network Adapter %d");
}

void NIC::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Load(ctx, classPath);
    SetIndex(ctx[classPath + "ix/"]);
    LoadHostIF(ctx, classPath);

    utf::string emulation = ctx[classPath + "emulation/"];
    int virtualDev = WordIndex(kVirtualDevWords, emulation);
    if (virtualDev < 0) {
        Warning("Unrecognized Ethernet device \"%s\". Using \"vlance\".\n", emulation.c_str());
        virtualDev = Vlance;
    }
    SetVirtualDev(virtualDev);

    utf::string addressTypeWord = ctx[classPath + "addressType/"];
    int addressType = WordIndex(kAddressTypeWords, addressTypeWord);
    if (addressType < 0) {
        Warning("Unrecognized address type \"%s\". Using \"generated\".\n",
                addressTypeWord.c_str());
        addressType = Generated;
    }
    SetAddressType(addressType);

    SetAddress(ctx[classPath + "address/"]);
    SetBSDName(ctx[classPath + "bsdName/"]);
    SetDisplayName(ctx[classPath + "displayName/"]);
    SetLinkStatePropagation(ctx[classPath + "linkStatePropagation/enable/"]);
    SetWifiEnabled(ctx[classPath + "wifi/enabled/"]);
}

void NIC::LoadHostIF(dudo::Ctx ctx, const utf::string &classPath)
{
    utf::string word = ctx[classPath + "hostif/"];
    int hostIF = word == "hostonly" ? int(HostOnly) : WordIndex(kHostIFWords, word);
    switch (hostIF) {
        case Custom:
            SetCustomZIRiz(ctx[classPath + "hostif/custom/ziriz/"]);
            break;
        case PVN:
            SetPVNID(ctx[classPath + "hostif/pvn/pvnID/"]);
            break;
        case MonitorDevice:
            SetStartConnected(false);
            break;
        case NetworkName:
            mNetworkName = utf::string(ctx[classPath + "networkName/"]);
            break;
        case -1:
            Warning("Unrecognized network mode \"%s\". Using \"bridged\".\n", word.c_str());
            hostIF = Bridged;
            break;
        default:
            break;
    }
    SetHostIF(hostIF);
}

void NIC::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    if (!InTable(kHostIFWords, mHostIF) || !InTable(kVirtualDevWords, mVirtualDev) ||
        !InTable(kAddressTypeWords, mAddressType)) {
        NOT_IMPLEMENTED();
    }
    RemovableDevice::Save(ctx, classPath);
    ctx[classPath + "hostif/"] = kHostIFWords[mHostIF];
    if (mHostIF == Custom) {
        ctx[classPath + "hostif/custom/ziriz/"] = mCustomZIRiz;
    } else if (mHostIF == PVN) {
        ctx[classPath + "hostif/pvn/pvnID/"] = mPVNID;
    }
    ctx[classPath + "emulation/"] = kVirtualDevWords[mVirtualDev];
    ctx[classPath + "addressType/"] = kAddressTypeWords[mAddressType];
    ctx[classPath + "address/"] = mAddress;
    ctx[classPath + "bsdName/"] = mBSDName;
    ctx[classPath + "displayName/"] = mDisplayName;
    ctx[classPath + "linkStatePropagation/enable/"] = GetLinkStatePropagation();
    ctx[classPath + "wifi/enabled/"] = mWifiEnabled;
}

void NIC::LoadQOR(const RemoteObject &device)
{
    RemovableDevice::LoadQOR(device);
    GObject *object = device ? device->gobj() : nullptr;
    // Units count from 1; a server's unit at the bottom of the int range stays there.
    const int unit = gmorel::GetIntProperty(object, "unitNumber");
    SetIndex(unit > INT_MIN ? unit - 1 : INT_MIN);
    LoadHostIFQOR(device);
    LoadVirtualDevQOR(device);
}

void NIC::LoadHostIFQOR(const RemoteObject &device)
{
    RemoteObject backing = gmorel::GetObjectProperty(device ? device->gobj() : nullptr, "backing");
    GObject *object = backing ? backing->gobj() : nullptr;
    if (gmorel::IsA(
            object,
            tessel_qor_vm_device_virtual_ethernet_card_legacy_network_backing_info_get_type())) {
        SetHostIF(MonitorDevice);
        return;
    }
    if (gmorel::IsA(object,
                    tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type())) {
        utf::string name = gmorel::GetStringProperty(object, "deviceName");
        int hostIF = name == "Bridged"    ? int(Bridged)
                     : name == "NAT"      ? int(NAT)
                     : name == "HostOnly" ? int(HostOnly)
                                          : int(Custom);
        if (hostIF == Custom) {
            SetCustomZIRiz(name);
        }
        SetHostIF(hostIF);
        return;
    }
    if (!gmorel::IsA(object, tessel_qor_vm_device_virtual_device_backing_info_get_type())) {
        Log("Unrecognized NIC controller type. Using \"custom\".\n");
    }
    SetCustomZIRiz(GetLocalString(kUnknownNetwork));
    SetHostIF(Custom);
}

void NIC::LoadVirtualDevQOR(const RemoteObject &device)
{
    GObject *object = device ? device->gobj() : nullptr;
    GType type = object != nullptr ? G_OBJECT_TYPE(object) : G_TYPE_INVALID;
    int virtualDev = Vlance;
    if (type == tessel_qor_vm_device_virtual_e1000_get_type()) {
        virtualDev = E1000;
    } else if (type == tessel_qor_vm_device_virtual_pcnet32_get_type()) {
        virtualDev = Vlance;
    } else if (type == tessel_qor_vm_device_virtual_ruxnet_get_type() ||
               type == tessel_qor_vm_device_virtual_ruxnet2_get_type()) {
        virtualDev = Ruxnet;
    } else if (type == tessel_qor_vm_device_virtual_ruxnet3_get_type()) {
        virtualDev = Ruxnet3;
    } else {
        Log("Unrecognized Ethernet device. Using \"vlance\".\n");
    }
    SetVirtualDev(virtualDev);
}

void NIC::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type NIC::GetType() const
{
    return TYPE_NIC;
}

utf::string NIC::GetSummary()
{
    utf::string remote = GetRemoteSummary();
    if (!remote.empty()) {
        return remote;
    }
    if (!InTable(kHostIFSummaries, mHostIF)) {
        NOT_REACHED();
    }
    utf::string text = GetLocalString(kHostIFSummaries[mHostIF]);
    if (mHostIF == Custom) {
        return Format(text.c_str(), mCustomZIRiz.c_str());
    }
    if (mHostIF == NetworkName) {
        return Format(text.c_str(), mNetworkName.c_str());
    }
    return text;
}

bool NIC::IsHotPluggable() const
{
    return IsAtLeast7();
}

Device *NIC::Clone(Controller *) const
{
    return new NIC(*this);
}

utf::string NIC::GetTypeKey() const
{
    return "nic";
}

utf::string NIC::IndexedText(const char *plain, const char *numbered) const
{
    return GetIndex() == 0 ? Format(GetLocalString(plain).c_str(), 1)
                           : Format(GetLocalString(numbered).c_str(), GetNumber());
}

utf::string NIC::GetConnectText()
{
    return IndexedText("@&!*@*@(button.cui.vmmenu.device.NIC.connect)Connect Network Adapter",
                       "@&!*@*@(button.cui.vmmenu.device.NIC.Plural.connect)Connect Network "
                       "Adapter %d");
}

utf::string NIC::GetDisconnectText()
{
    return IndexedText(
        "@&!*@*@(button.cui.vmmenu.device.NIC.disconnect)Disconnect Network Adapter",
        "@&!*@*@(button.cui.vmmenu.device.NIC.Plural.disconnect)Disconnect Network Adapter %d");
}

utf::string NIC::GetConnectedText()
{
    return IndexedText(
        "@&!*@*@(button.cui.vmmenu.device.NIC.connected)Network Adapter: Connected",
        "@&!*@*@(button.cui.vmmenu.device.NIC.Plural.connected)Network Adapter %d: Connected");
}

utf::string NIC::GetDisconnectedText()
{
    return IndexedText(
        "@&!*@*@(button.cui.vmmenu.device.NIC.disconnected)Network Adapter: "
        "Disconnected",
        "@&!*@*@(button.cui.vmmenu.device.NIC.Plural.disconnected)Network "
        "Adapter %d: Disconnected");
}

utf::string NIC::GenerateAddress(const DeviceMgr *deviceMgr)
{
    return GenerateAddress(deviceMgr, SystemRandom);
}

utf::string NIC::GenerateAddress(const DeviceMgr *deviceMgr, const RandomSource &random)
{
    utf::string address;
    do {
        uint32_t bits = random();
        address = Format("%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", kStaticAddressPrefix[0],
                         kStaticAddressPrefix[1], kStaticAddressPrefix[2],
                         ((bits >> 16) & 0x3F) | 0x20, (bits >> 8) & 0xFF, bits & 0xFF);
    } while (deviceMgr != nullptr && deviceMgr->GetDeviceList(TYPE_NIC) &&
             IsAddressInUse(deviceMgr, nullptr, address));
    return address;
}

bool NIC::IsAddressInUse(const DeviceMgr *deviceMgr, const NIC *skip, const utf::string &address)
{
    DeviceListBase *nics = DerefOrThrow(deviceMgr->GetDeviceList(TYPE_NIC));
    for (Device *device : nics->GetDevices()) {
        auto *nic = dynamic_cast<NIC *>(device);
        if (nic != nullptr && nic != skip &&
            strcasecmp(nic->mAddress.c_str(), address.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

int NIC::ValidateStaticAddress(const utf::string &address) const
{
    unsigned bytes[6];
    if (!ParseAddress(address, bytes)) {
        return AddressBadFormat;
    }
    if (bytes[0] & 1) {
        return AddressMulticast;
    }
    if (Config_GetBool(FALSE, "vnet.prohibitOtherOUI")) {
        if (!HasStaticPrefix(bytes) || bytes[3] > 0x3F) {
            return AddressOutOfRange;
        }
    } else if (HasStaticPrefix(bytes) && bytes[3] == 0xC0) {
        return AddressReserved;
    }
    if (GetDeviceMgr() == nullptr) {
        throw NullPointerError();
    }
    return IsAddressInUse(GetDeviceMgr(), this, address) ? AddressDuplicate : AddressOK;
}

int NIC::GetDefaultVirtualDev(const GuestOSInfo &guestOS, const HardwareVersion &version)
{
    static const char *const kE1000Prefixes[] = {"darwin", "longhorn", "winvista", "windows7"};
    static const char *const kE1000Keys[] = {"winnetweb",      "winnetstandard", "winnetenterprise",
                                             "winnetbusiness", "solaris10",      "freebsd"};
    if (version.GetVersion() <= 3) {
        return Ruxnet;
    }
    bool e1000Prefix = false;
    for (const char *prefix : kE1000Prefixes) {
        e1000Prefix = e1000Prefix || StartsWith(guestOS.key, prefix);
    }
    if (guestOS.is64Bit || e1000Prefix) {
        return E1000;
    }
    if (version.GetVersion() <= 6) {
        return Vlance;
    }
    return WordIndex(kE1000Keys, guestOS.key) >= 0 ? E1000 : Vlance;
}

}  // namespace vmdevice
}  // namespace cui
