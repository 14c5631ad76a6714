#include "cuiRemoteDeviceMgr.h"

#include <string.h>

#include <vector>

#include "crypto.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMTicketing.h"
#include "log.h"
#include "remoteDevice.h"
#include "ssl.h"
#include "str.h"
#include "usbString.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceFloppy.h"

namespace cui {

namespace {

const char kAlreadyConnected[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.alreadyConnected)This device is already connected";
const char kFailedUSBSetup[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.failedUSBSetup)Could not find local USB device";
const char kFailedSetupDeviceNoname[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.failedSetupDeviceNoname)Could not connect to device. It "
    "is being used by another virtual machine or some other program.";
const char kFailedSetupDevice[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.failedSetupDevice)Could not connect to \"%s\". It is "
    "being used by another virtual machine or some other program.";
const char kDisconnected[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.disconnected)Remote device disconnected: %s";
const char kClientRequest[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.clientRequest)the client requested disconnection";
const char kServerRequest[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.serverRequest)the server requested disconnection";
const char kConnectionError[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.connectionError)a connection error occured";
const char kSentError[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.sentError)an error occured while sending data";
const char kReceivedError[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.receivedError)an error occured while receiving data";
const char kUnknownDevice[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.unknownDevice)The virtual machine has no CD/DVD or floppy "
    "drive \"%s\".";
const char kNoTicketing[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.noTicketing)Client devices can be connected only to a "
    "virtual machine on a remote server.";
const char kTicketsForbidden[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.ticketsForbidden)The server does not allow connections "
    "to this virtual machine at the moment.";
const char kBadTicket[] =
    "@&!*@*@(msg.cui.remoteDeviceMgr.badTicket)The server's connection data cannot be used.";

const char kUsbPrefix[] = "USB:";

bool IsUsbKey(const utf::string &key)
{
    return strncmp(key.c_str(), kUsbPrefix, strlen(kUsbPrefix)) == 0;
}

Error LocalError(const char *message)
{
    return Error(GetLocalString(message));
}

// What a key connects as: the remote device type and the connection's name.
struct Target {
    int type = -1;
    utf::string cnxName;
    int floppyIndex = 0;
};

bool FindTarget(VM *vm, const utf::string &key, bool isFile, Target *target)
{
    if (IsUsbKey(key)) {
        target->type = REMOTEDEVICE_USB;
        target->cnxName = "USB";
        return true;
    }
    DeviceMgr *devices = vm != nullptr ? vm->GetDeviceMgr() : nullptr;
    vmdevice::Device *device = devices != nullptr ? devices->FindDevice(key) : nullptr;
    if (auto *cdrom = dynamic_cast<vmdevice::CDROM *>(device)) {
        target->type = isFile           ? REMOTEDEVICE_CDROM_IMAGE
                       : cdrom->IsRaw() ? REMOTEDEVICE_CDROM_RAW
                                        : REMOTEDEVICE_CDROM_LEGACY;
        target->cnxName = cdrom->GetNodeName();
        return true;
    }
    if (auto *floppy = dynamic_cast<vmdevice::Floppy *>(device)) {
        target->type = REMOTEDEVICE_FLOPPY;
        target->floppyIndex = floppy->GetIndex();
        target->cnxName = Format("floppy%d", floppy->GetIndex());
        return true;
    }
    return false;
}

// The reason of a connection's end as a text, and whether it counts as a cancellation.
const char *ReasonText(int reason, int code, bool *cancelled)
{
    switch (reason) {
        case REMOTEDEVICE_CLOSE_LOCAL:
            *cancelled = true;
            return kClientRequest;
        case REMOTEDEVICE_CLOSE_PEER:
            *cancelled = true;
            return kServerRequest;
        case REMOTEDEVICE_CLOSE_CONNECTION:
            *cancelled = code == 1;
            return kConnectionError;
        case REMOTEDEVICE_CLOSE_SENT_ERROR:
            *cancelled = false;
            return kSentError;
        case REMOTEDEVICE_CLOSE_PEER_ERROR:
            *cancelled = false;
            return kReceivedError;
        default:
            Warning("REMDEV: unknown disconnect reason %d (code %d)\n", reason, code);
            *cancelled = false;
            return kConnectionError;
    }
}

// A decrypted password, wiped however its holder leaves.
struct PlainPassword {
    ~PlainPassword() { text.wipe(); }
    utf::string text;
};

// The ticket's password, or false when it cannot be decrypted.
bool Decrypt(const EncryptedPassword &password, PlainPassword *plain)
{
    size_t length = 0;
    char *buffer = static_cast<char *>(EncryptedPassword_Get(&password, &length));
    if (buffer == NULL) {
        return false;
    }
    bool terminated = memchr(buffer, '\0', length) != NULL;
    if (terminated) {
        plain->text = utf::string(buffer);
    }
    explicit_bzero(buffer, length);
    Crypto_Free(buffer, length);
    return terminated;
}

}  // namespace

RemoteDeviceMgr::RemoteDeviceMgr(VM *vm) : mVM(vm) {}

RemoteDeviceMgr::~RemoteDeviceMgr()
{
    std::vector<RemoteDevice *> handles;
    for (const auto &[handle, entry] : mConnections) {
        handles.push_back(handle);
    }
    // A USB close reports within the call and removes its entry.
    for (RemoteDevice *handle : handles) {
        if (mConnections.count(handle) != 0) {
            RemoteDevice_Close(handle);
        }
    }
}

bool RemoteDeviceMgr::HasDevice(const utf::string &key) const
{
    return mHandles.count(key) != 0;
}

RemoteDeviceMgr::DeviceInfo RemoteDeviceMgr::GetDeviceInfo(const utf::string &key) const
{
    auto handle = mHandles.find(key);
    if (handle == mHandles.end()) {
        return DeviceInfo();
    }
    const DeviceEntry &entry = mConnections.at(handle->second);
    return DeviceInfo{entry.name, entry.isFile};
}

void RemoteDeviceMgr::Disconnect(const utf::string &key)
{
    auto handle = mHandles.find(key);
    if (handle != mHandles.end()) {
        RemoteDevice_Close(handle->second);
    }
}

void RemoteDeviceMgr::Connect(const utf::string &key, bool isFile, const utf::string &name,
                              DoneSlot done, AbortSlot abort, AbortSlot disconnect)
{
    if (HasDevice(key)) {
        abort(false, LocalError(kAlreadyConnected));
        return;
    }
    Target target;
    try {
        if (!FindTarget(mVM, key, isFile, &target)) {
            abort(false, Error(Format(GetLocalString(kUnknownDevice).c_str(), key.c_str())));
            return;
        }
    } catch (const Error &e) {
        abort(false, e);
        return;
    }
    VMTicketing *ticketing = mVM != nullptr ? mVM->GetTicketing() : nullptr;
    if (ticketing == nullptr) {
        abort(false, LocalError(kNoTicketing));
        return;
    }
    // The server's "disabledMethod" may forbid tickets for a while; the user asked for this
    // connection, so the refusal is an error rather than a cancellation.
    if (!ticketing->CanAcquireMKSTicket()) {
        abort(false, LocalError(kTicketsForbidden));
        return;
    }
    auto request = std::make_shared<Request>();
    request->entry = DeviceEntry{key, name, isFile, done, abort, disconnect};
    request->floppyIndex = target.floppyIndex;
    // The ticket may arrive within the call, and its slots may end this manager.
    ticketing->AcquireMKSTicket(VMTicketing::NO_QUEUE,
                                sigc::bind(sigc::mem_fun(*this, &RemoteDeviceMgr::OnTicketAcquired),
                                           target.cnxName, target.type, isFile, name, request),
                                abort);
}

RemoteDevice *RemoteDeviceMgr::OpenLocal(int type, const Request &request)
{
    const DeviceEntry &entry = request.entry;
    RemoteDeviceSpec spec = {};
    spec.type = (uint32)type;
    std::string usbString;
    UsbDeviceInfo usbPattern;
    switch (type) {
        case REMOTEDEVICE_CDROM_LEGACY:
        case REMOTEDEVICE_CDROM_IMAGE:
        case REMOTEDEVICE_CDROM_RAW:
            spec.path = entry.name.c_str();
            break;
        case REMOTEDEVICE_FLOPPY:
            spec.path = entry.name.c_str();
            spec.fileType = entry.isFile ? "file" : "device";
            spec.floppyIndex = request.floppyIndex;
            break;
        case REMOTEDEVICE_USB:
            usbString = entry.key.c_str() + strlen(kUsbPrefix);
            if (!UsbStringParseBuffer(usbString.data(), &usbPattern)) {
                entry.abort(false, LocalError(kFailedUSBSetup));
                return nullptr;
            }
            spec.usbPattern = &usbPattern;
            break;
        default:
            Warning("REMDEV: no local device of type %d\n", type);
            entry.abort(false, LocalError(kFailedSetupDeviceNoname));
            return nullptr;
    }
    RemoteDevice *handle = RemoteDevice_GetOps(&spec);
    if (handle == nullptr) {
        entry.abort(false, entry.name.empty()
                               ? LocalError(kFailedSetupDeviceNoname)
                               : Error(Format(GetLocalString(kFailedSetupDevice).c_str(),
                                              entry.name.c_str())));
    }
    return handle;
}

void RemoteDeviceMgr::OnTicketAcquired(const VMTicket &ticket, const utf::string &cfgPath,
                                       utf::string cnxName, int type, bool, utf::string,
                                       std::shared_ptr<Request> request)
{
    SSLVerifyParam verify = {};
    // A cut host name would name another host.
    if (ticket.host.bytes() >= sizeof verify.hostName ||
        ticket.thumbprint.bytes() >= sizeof verify.thumbprintString) {
        Warning("REMDEV: a ticket's host name of %zu bytes or thumbprint of %zu does not fit\n",
                (size_t)ticket.host.bytes(), (size_t)ticket.thumbprint.bytes());
        request->entry.abort(false, LocalError(kBadTicket));
        return;
    }
    // Another connection of the key may have started while this ticket was pending.
    if (HasDevice(request->entry.key)) {
        request->entry.abort(false, LocalError(kAlreadyConnected));
        return;
    }
    PlainPassword password;
    if (!Decrypt(ticket.password, &password)) {
        request->entry.abort(false, LocalError(kBadTicket));
        return;
    }
    RemoteDevice *handle = OpenLocal(type, *request);
    if (handle == nullptr) {
        return;
    }
    const DeviceEntry &entry = request->entry;
    auto *data = new CallbackData{this, handle};
    mConnections[handle] = entry;
    mHandles[entry.key] = handle;

    RemoteDeviceConnectInfo info = {};
    info.kind = REMOTEDEVICE_CONNECT_AUTHD;
    info.name = cnxName.c_str();
    info.host = ticket.host.c_str();
    info.port = (uint32)ticket.port;
    info.userName = ticket.userName.c_str();
    info.password = password.text.c_str();
    info.cfgPath = cfgPath.c_str();
    if (!ticket.thumbprint.empty()) {
        Str_Strcpy(verify.hostName, ticket.host.c_str(), sizeof verify.hostName);
        Str_Strcpy(verify.thumbprintString, ticket.thumbprint.c_str(),
                   sizeof verify.thumbprintString);
        info.sslVerifyParam = &verify;
    }
    // The notifications may run within the call and end this manager.
    RemoteDevice_Open(&info, handle, &RemoteDeviceMgr::OnDisconnected,
                      &RemoteDeviceMgr::OnConnected, data);
}

void RemoteDeviceMgr::OnConnected(void *clientData, RemoteDevice *handle)
{
    auto *data = static_cast<CallbackData *>(clientData);
    RemoteDeviceMgr *self = data->mgr.Get();
    if (self == nullptr) {
        // Nobody waits for it; its end notification frees the data.
        RemoteDevice_Close(handle);
        return;
    }
    auto it = self->mConnections.find(handle);
    if (it == self->mConnections.end()) {
        return;
    }
    it->second.abort = it->second.disconnect;
    DoneSlot done = it->second.done;
    done();
}

void RemoteDeviceMgr::OnDisconnected(void *clientData, int reason, int code)
{
    std::unique_ptr<CallbackData> data(static_cast<CallbackData *>(clientData));
    RemoteDeviceMgr *self = data->mgr.Get();
    if (self == nullptr) {
        return;
    }
    auto it = self->mConnections.find(data->handle);
    if (it == self->mConnections.end()) {
        return;
    }
    bool cancelled = false;
    const char *text = ReasonText(reason, code, &cancelled);
    AbortSlot slot = it->second.abort;
    auto key = self->mHandles.find(it->second.key);
    if (key != self->mHandles.end() && key->second == data->handle) {
        self->mHandles.erase(key);
    }
    self->mConnections.erase(it);
    slot(cancelled,
         Error(Format(GetLocalString(kDisconnected).c_str(), GetLocalString(text).c_str())));
}

}  // namespace cui
