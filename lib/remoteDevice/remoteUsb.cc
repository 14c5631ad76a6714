/*
 * Serves a local USB device to a peer over a stream socket. RemoteUsb_Open picks a present device,
 * and RemoteUsb_Connected claims it through the host back end; once it has arrived, the connect
 * handshake goes out and the message loop starts. A received submit becomes a URB, whose
 * completion goes back under a rising index and stays in unacked until the peer acknowledges it,
 * so that a stream can resume on a new socket. A removed device's record waits in pendingList and
 * can move to a device that appears on the same port.
 */
#include "remoteUsb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "config.h"
#include "dbllnklst.h"
#include "hostinfo.h"
#include "log.h"
#include "pollRegistry.h"
#include "remoteDeviceInt.h"
#include "remoteDeviceKinds.h"
#include "usbGeneric.h"
#include "usbQuirks.h"
#include "utilMem.h"
#include "vm_assert.h"

#define NUM_PIPES 32
#define USB_REQ_SET_CONFIGURATION 9
#define USB_REQ_SET_INTERFACE 11

namespace {

struct RemoteUsbDevice;

// One endpoint of the device model; fwPipe is what the library's URBs point at.
struct RemotePipe {
    // Must stay the first member: RemoteUsb_UrbCompleted casts a URB's pipe pointer back to the
    // RemotePipe around it.
    UsbPipe fwPipe;
    RemoteUsbDevice *record;
    // FALSE from an abort until CreatePipe sets the pipe up again; a submit for a closed pipe ends
    // the connection.
    Bool open;
    uint8 type;
    uint16 maxPacketSize;
    int interfaceNum;
    uint32 interval;
};

// A finished URB the peer has not acknowledged yet. The type is kept here because the pipe may
// have been set up anew by the time the message is built again for a reconnect.
struct Completion {
    uint64 index;
    UsbUrb *urb;
    uint8 type;
};

// What the device object handed out points back to.
struct UsbDeviceObject {
    RemoteDevice base;
    RemoteUsbDevice *record;
};

struct RemoteUsbDevice {
    // Must stay first, as RecordOfLinks casts a list link straight to the record.
    DblLnkLst_Links links;  // in the connected or pending-disconnect list
    UsbDeviceObject object;
    UsbDeviceInfo info;
    // While this is NULL, sends are dropped and no receive starts, but completions still collect
    // in unacked.
    AsyncSocket *socket;
    // Set when the device is removed; cleared when a replacement has arrived or the wait has run
    // out.
    Bool pendingDisconnect;
    Bool linked;
    uint8 uuid[16];
    // Index of the last submit taken on each pipe. Completion and reconnect messages carry it back
    // to the peer.
    uint64 lastSubmit[NUM_PIPES];
    uint64 resetCount;
    // Index of the newest completion. The first one gets 1, so an acknowledgement of 0 covers
    // nothing.
    uint64 completionCount;
    std::deque<Completion> unacked;  // oldest first
    // NULL until the claimed device has arrived, and again once its model is destroyed.
    UsbDevice *fwDevice;
    RemotePipe pipes[NUM_PIPES];
    // URBs on their way through the back end. A completion moves its URB to unacked; an abort
    // releases those still here.
    std::list<UsbUrb *> queued[NUM_PIPES];
    // Takes message types, the migration length and the handshake replies, of which the longest is
    // 36 bytes.
    uint8 rx[40];
    // Receive target for isochronous and migration payloads. It must not be resized while a
    // receive into it is pending.
    std::vector<uint8> temp;
    UsbUrb *rxUrb;  // the submit whose data is being received
    uint8 rxHeader[REMOTEUSB_URB_HEADER_SIZE];
};

DblLnkLst_Links connectedList;
DblLnkLst_Links pendingList;
std::vector<UsbHost *> hosts;
size_t deviceStateSize;
Bool noDelay = TRUE;
int32 reconnectDelay = 5000000;
void (*previousDevicesChanged)(UsbHost *host);
Bool initialised;

const UsbFrameworkOps frameworkOps = {RemoteUsb_CreateDevice, RemoteUsb_DeviceArrived,
                                      RemoteUsb_DeviceRemoved, RemoteUsb_UrbCompleted,
                                      RemoteUsb_CheckConnect};

RemoteUsbDevice *RecordOf(RemoteDevice *device)
{
    return reinterpret_cast<UsbDeviceObject *>(device)->record;
}

RemoteUsbDevice *RecordOfLinks(DblLnkLst_Links *l)
{
    return reinterpret_cast<RemoteUsbDevice *>(l);
}

// Maps an endpoint address to 0..31, with OUT endpoints first: 0x02 gives 2 and 0x81 gives 16 + 1
// = 17. The mask keeps any 32-bit wire value within the pipe arrays.
int EndpointIndex(uint32 endpoint)
{
    return (int)(((endpoint >> 7) & 1) * 16 + (endpoint & 0xf));
}

Bool IsIn(uint8 endpoint)
{
    return (endpoint & 0x80) != 0;
}

void FreeSent(void *buf, int, AsyncSocket *, void *)
{
    free(buf);
}

// Sends a heap copy, which must outlive this call: FreeSent releases it when the socket is done,
// or it is freed here when the send is refused. Without a socket the bytes are dropped.
void Send(RemoteUsbDevice *record, std::vector<uint8> bytes)
{
    if (record->socket == NULL) {
        return;
    }
    uint8 *buf = (uint8 *)Util_SafeMalloc(bytes.size());
    memcpy(buf, bytes.data(), bytes.size());
    if (AsyncSocket_Send(record->socket, buf, (int)bytes.size(), FreeSent, NULL) !=
        ASOCKERR_SUCCESS) {
        free(buf);
    }
}

std::vector<uint8> HandshakeHeader(uint32 type, uint32 length)
{
    std::vector<uint8> h(REMOTEDEVICE_HEADER_SIZE);
    RemoteKind_PutLe32(h.data(), REMOTEDEVICE_MAGIC);
    RemoteKind_PutLe16(h.data() + 4, REMOTEDEVICE_VERSION);
    RemoteKind_PutLe32(h.data() + 8, type);
    RemoteKind_PutLe32(h.data() + 12, REMOTEUSB_PROTOCOL_VERSION);
    RemoteKind_PutLe32(h.data() + 16, length);
    return h;
}

// The device string sent to the peer: this machine as the remote client.
std::string DeviceString(const RemoteUsbDevice *record)
{
    // Works on a copy, since the record's own info must keep describing the local device.
    UsbDeviceInfo info = record->info;
    info.flags = (info.flags & ~USB_FLAG_TYPE_MASK) |
                 (USB_DEVICE_TYPE_REMOTE_CLIENT << USB_FLAG_TYPE_SHIFT);
    const char *name = Hostinfo_NameGet();
    snprintf(info.host, sizeof info.host, "%s", name != NULL ? name : "");
    char *text = UsbString_Format(&info);
    std::string result = text != NULL ? text : "";
    free(text);
    return result;
}

void Unlink(RemoteUsbDevice *record)
{
    if (record->linked) {
        DblLnkLst_Unlink1(&record->links);
        record->linked = FALSE;
    }
}

// Unlinking first keeps a record in one list at most, whichever list it was in before.
void LinkInto(DblLnkLst_Links *list, RemoteUsbDevice *record)
{
    Unlink(record);
    DblLnkLst_Init(&record->links);
    DblLnkLst_LinkLast(list, &record->links);
    record->linked = TRUE;
}

/*
 * Device and pipe model.
 */

void CreatePipe(RemoteUsbDevice *record, uint8 endpoint, uint16 maxPacket, uint8 type,
                int interfaceNum, uint32 interval)
{
    RemotePipe *pipe = &record->pipes[EndpointIndex(endpoint)];
    pipe->fwPipe.device = record->fwDevice;
    pipe->fwPipe.endpoint = endpoint;
    pipe->record = record;
    pipe->open = TRUE;
    pipe->type = type;
    pipe->maxPacketSize = maxPacket;
    pipe->interfaceNum = interfaceNum;
    pipe->interval = interval;
}

// Opens pipes for the endpoints of the current configuration. After SET_CONFIGURATION it gets
// alternate setting 0 and interface -1, after SET_INTERFACE the two numbers from the setup packet.
// With no cached configuration descriptor no pipe is opened.
void CreatePipes(RemoteUsbDevice *record, int altSetting, int interfaceNum)
{
    UsbDevice *device = record->fwDevice;
    const UsbDescEntry *config = UsbDescCache_FindConfig(&device->descCache, device->configValue);
    if (config == NULL) {
        return;
    }
    UsbDescEndpointIter iter;
    UsbDesc_EndpointIterInit(config, altSetting, interfaceNum, &iter);
    while (UsbDesc_EndpointIterNext(&iter)) {
        const uint8 *ep = iter.endpoint;
        // The owning interface's number is stored with the pipe, so that a later ABORT_INTERFACE
        // finds it.
        int owner = iter.interface != NULL ? iter.interface[2] : interfaceNum;
        CreatePipe(record, ep[2], UsbDesc_Word(ep + 4), ep[3] & 3, owner,
                   UsbDesc_EndpointInterval(device->info.speed, ep));
    }
}

enum AbortWhich { ABORT_ALL, ABORT_ALL_BUT_DEFAULT, ABORT_INTERFACE };

// Closes the chosen pipes. The back end aborts first; URBs still queued after that are released
// without a completion message. ABORT_ALL_BUT_DEFAULT spares index 0, the pipe that carries the
// very SET_CONFIGURATION request causing the abort.
void AbortPipes(RemoteUsbDevice *record, AbortWhich which, int interfaceNum = -1)
{
    for (int i = 0; i < NUM_PIPES; i++) {
        RemotePipe *pipe = &record->pipes[i];
        if (!pipe->open || (which == ABORT_ALL_BUT_DEFAULT && i == 0) ||
            (which == ABORT_INTERFACE && pipe->interfaceNum != interfaceNum)) {
            continue;
        }
        UsbgDeviceAbortPipe(record->fwDevice, pipe->fwPipe.endpoint);
        for (UsbUrb *urb : record->queued[i]) {
            UsbLib_ReleaseUrb(urb);
        }
        record->queued[i].clear();
        pipe->open = FALSE;
    }
}

void CreateDefaultPipe(RemoteUsbDevice *record)
{
    // Interface -1 matches no number from a setup packet, so ABORT_INTERFACE leaves this pipe
    // open. Eight bytes is the smallest packet size of a USB control endpoint.
    CreatePipe(record, 0, 8, USB_XFER_CONTROL, -1, 0);
}

// The back end lets the device go, then the framework's object goes.
void ReleaseFrameworkDevice(UsbDevice *device)
{
    UsbgHostDisconnect(device);
    DblLnkLst_Unlink1(&device->links);
    UsbDescCache_Destroy(&device->descCache);
    free(device->backendState);
    free(device);
}

void DestroyDeviceModel(RemoteUsbDevice *record)
{
    if (record->fwDevice == NULL) {
        return;
    }
    // Must come before the release, as aborting still needs the framework device.
    AbortPipes(record, ABORT_ALL);
    ReleaseFrameworkDevice(record->fwDevice);
    record->fwDevice = NULL;
}

/*
 * Closing.
 */

void CloseConnection(RemoteUsbDevice *record)
{
    // The callers here return straight after this and do not touch the record again.
    RemoteDevice_Close(&record->object.base);
}

void AbortLater(void *data)
{
    RemoteDevice_Abort(&static_cast<RemoteUsbDevice *>(data)->object.base,
                       REMOTEDEVICE_CLOSE_SENT_ERROR, 9);
}

// Runs when the wait after a removal ends without a replacement on the same port; DevicesChanged
// takes the callback back if one turns up.
void FinalDisconnect(void *data)
{
    RemoteUsbDevice *record = static_cast<RemoteUsbDevice *>(data);
    Log("REM-USB: Finalizing disconnect of device 0x%llx\n", (unsigned long long)record->info.id);
    record->pendingDisconnect = FALSE;
    CloseConnection(record);
}

void Claim(RemoteUsbDevice *record);

void ClaimLater(void *data)
{
    Claim(static_cast<RemoteUsbDevice *>(data));
}

// The callbacks carry the bare record pointer, so they must be gone before the record is deleted.
// Removing one that was not scheduled is expected here.
void CancelScheduled(RemoteUsbDevice *record)
{
    PollClassSet main = PollClassSet_Singleton(POLL_CLASS_MAIN);
    Poll_CallbackRemove(main, 0, FinalDisconnect, record, POLL_REALTIME);
    Poll_CallbackRemove(main, 0, ClaimLater, record, POLL_REALTIME);
    Poll_CallbackRemove(main, 0, AbortLater, record, POLL_REALTIME);
}

void Destroy(RemoteUsbDevice *record)
{
    record->temp.clear();
    if (record->rxUrb != NULL) {
        UsbLib_ReleaseUrb(record->rxUrb);
        record->rxUrb = NULL;
    }
    DestroyDeviceModel(record);
    Unlink(record);
    // Comes after the device model is gone, because a URB that completes during the abort is still
    // added to unacked.
    for (const Completion &c : record->unacked) {
        UsbLib_ReleaseUrb(c.urb);
    }
    record->unacked.clear();
    CancelScheduled(record);
}

int32 UsbHandleRequest(RemoteDevice *, RemoteDeviceConnection *, uint32, const void *, uint32)
{
    return 9;  // a USB connection carries no data messages
}

void UsbClose(RemoteDevice *device, int, int)
{
    RemoteUsbDevice *record = RecordOf(device);
    Destroy(record);
    delete record;
}

const RemoteDeviceOps usbOps = {UsbHandleRequest, UsbClose};

/*
 * The stream.
 */

void Receive(RemoteUsbDevice *record, void *buf, uint32 length, AsyncSocketRecvFn fn)
{
    // Without a socket the chain of receives simply stops; SendReconnect starts it again on the
    // next one.
    if (record->socket != NULL) {
        AsyncSocket_Recv(record->socket, buf, (int)length, (void *)fn, record);
    }
}

void OnType(void *, int, AsyncSocket *, void *data);

// Starts the next turn of the message loop. A handler calls this once its message has been read in
// full, or closes the connection, so two receives never compete for the stream.
void ReceiveType(RemoteUsbDevice *record)
{
    Receive(record, record->rx, 4, OnType);
}

// unacked is ordered by index, so releasing from the front is enough: with 4, 5 and 6 waiting, an
// acknowledgement of 5 leaves 6.
void DropAcknowledged(RemoteUsbDevice *record, uint64 acknowledged)
{
    while (!record->unacked.empty() && record->unacked.front().index <= acknowledged) {
        UsbLib_ReleaseUrb(record->unacked.front().urb);
        record->unacked.pop_front();
    }
}

// Bits 5 and 6 of a setup packet's first byte give the request type, and 0 means standard. The
// length test comes first, so a short buffer is not read.
Bool IsStandard(const UsbUrb *urb)
{
    return urb->bufferLength >= USB_SETUP_SIZE && (urb->buffer[0] & 0x60) == 0;
}

// Hands the finished rxUrb to the back end and goes on to the next message. While a disconnect is
// pending the URB is released instead, yet its index still counts as received.
void SubmitReceived(RemoteUsbDevice *record)
{
    UsbUrb *urb = record->rxUrb;
    // Ownership leaves rxUrb here; otherwise Destroy would release the URB a second time.
    record->rxUrb = NULL;
    const uint8 *h = record->rxHeader;
    int index = EndpointIndex(RemoteKind_GetLe32(h));
    record->lastSubmit[index] = RemoteKind_GetLe64(h + 16);
    if (record->pendingDisconnect) {
        UsbLib_ReleaseUrb(urb);
    } else {
        record->queued[index].push_back(urb);
        if (record->pipes[index].type == USB_XFER_CONTROL && IsStandard(urb)) {
            // Both requests change which endpoints exist, so the affected pipes close before the
            // request runs and RemoteUsb_UrbCompleted opens the new ones. Until that completion, a
            // submit for a closed pipe ends the connection. buffer[4] is the low byte of wIndex,
            // the interface number.
            if (urb->buffer[1] == USB_REQ_SET_CONFIGURATION) {
                AbortPipes(record, ABORT_ALL_BUT_DEFAULT);
            } else if (urb->buffer[1] == USB_REQ_SET_INTERFACE) {
                AbortPipes(record, ABORT_INTERFACE, urb->buffer[4]);
            }
        }
        UsbgDeviceSubmitUrb(urb);
    }
    ReceiveType(record);
    DropAcknowledged(record, RemoteKind_GetLe64(h + 24));
}

void OnIsoData(void *, int, AsyncSocket *, void *data)
{
    RemoteUsbDevice *record = static_cast<RemoteUsbDevice *>(data);
    UsbUrb *urb = record->rxUrb;
    // Summed in 64 bits, so large packet lengths cannot wrap around the buffer check. The check
    // also keeps the packet slots that CompletionMessage walks inside the buffer.
    uint64 total = 0;
    for (uint32 i = 0; i < urb->numPackets; i++) {
        uint32 length = RemoteKind_GetLe32(record->temp.data() + 4 * i);
        total += length;
        if (total > urb->bufferLength) {
            Warning("REM-USB: Received invalid isochronous packets.\n");
            CloseConnection(record);
            return;
        }
        urb->packets[i].length = length;
    }
    // Only OUT transfers bring data, right behind the length table: with 8 packets it starts at
    // byte 32.
    if (IsIn(urb->endpoint) == FALSE) {
        memcpy(urb->buffer, record->temp.data() + 4 * urb->numPackets, urb->bufferLength);
    }
    record->temp.clear();
    record->temp.shrink_to_fit();
    SubmitReceived(record);
}

void OnUrbData(void *, int, AsyncSocket *, void *data)
{
    SubmitReceived(static_cast<RemoteUsbDevice *>(data));
}

// Checks a submit header; FALSE after closing the connection.
Bool CheckSubmit(RemoteUsbDevice *record, const RemotePipe *pipe)
{
    const uint8 *h = record->rxHeader;
    uint32 endpoint = RemoteKind_GetLe32(h);
    uint32 bufferLength = RemoteKind_GetLe32(h + 4);
    uint32 dataLength = RemoteKind_GetLe32(h + 8);
    uint32 packets = RemoteKind_GetLe32(h + 12);
    uint64 submitIndex = RemoteKind_GetLe64(h + 16);
    uint64 acknowledged = RemoteKind_GetLe64(h + 24);
    int index = EndpointIndex(endpoint);
    if (!pipe->open) {
        Warning("REM-USB: Received message for empty pipe, endpt (0x%02x).\n", endpoint);
        return FALSE;
    }
    // The peer cannot acknowledge a completion that has not been produced yet.
    if (acknowledged > record->completionCount) {
        Warning("REM-USB: Received invalid message index 0x%llx, max 0x%llx\n",
                (unsigned long long)acknowledged, (unsigned long long)record->completionCount);
        return FALSE;
    }
    // Indexes may repeat but not go back on the same pipe.
    if (submitIndex < record->lastSubmit[index]) {
        Warning("REM-USB: Received invalid message index 0x%llx, last received 0x%llx\n",
                (unsigned long long)submitIndex, (unsigned long long)record->lastSubmit[index]);
        return FALSE;
    }
    if (pipe->type == USB_XFER_ISOCHRONOUS) {
        // The payload is a table of 4-byte packet lengths, plus the data for OUT: 8 packets and a
        // 1024-byte buffer need 32 + 1024 = 1056 bytes, or 32 for IN. The 64-bit product cannot
        // wrap into a false match.
        uint64 expected = 4ull * packets + (IsIn(pipe->fwPipe.endpoint) ? 0 : bufferLength);
        if (packets == 0 || packets > REMOTEUSB_MAX_ISO_PACKETS || dataLength != expected ||
            bufferLength > REMOTEUSB_MAX_URB_BUFFER) {
            Warning("REM-USB: Received invalid isochronous message endpt (0x%02x) packets (%d) "
                    "length (%d) buffer (%d)",
                    endpoint, (int)packets, (int)dataLength, (int)bufferLength);
            return FALSE;
        }
        return TRUE;
    }
    // A control URB carries at least its setup packet.
    if (bufferLength < dataLength || bufferLength > REMOTEUSB_MAX_URB_BUFFER ||
        (pipe->type == USB_XFER_CONTROL && bufferLength < USB_SETUP_SIZE)) {
        Warning("REM-USB: Received invalid message endpt (0x%02x) urb length (%d) buffer (%d)",
                endpoint, (int)dataLength, (int)bufferLength);
        return FALSE;
    }
    return TRUE;
}

// The URB is allocated only after CheckSubmit has bounded its sizes, and rxUrb holds it while the
// data comes in, so Destroy can release it if the connection ends midway.
void OnUrbHeader(void *, int, AsyncSocket *, void *data)
{
    RemoteUsbDevice *record = static_cast<RemoteUsbDevice *>(data);
    const uint8 *h = record->rxHeader;
    RemotePipe *pipe = &record->pipes[EndpointIndex(RemoteKind_GetLe32(h))];
    if (!CheckSubmit(record, pipe)) {
        CloseConnection(record);
        return;
    }
    uint32 bufferLength = RemoteKind_GetLe32(h + 4);
    uint32 dataLength = RemoteKind_GetLe32(h + 8);
    Bool iso = pipe->type == USB_XFER_ISOCHRONOUS;
    record->rxUrb = UsbLib_NewUrb(&pipe->fwPipe, iso ? RemoteKind_GetLe32(h + 12) : 0, bufferLength);
    // Isochronous submits carry at least one 4-byte length, so they do not take this branch.
    if (dataLength == 0) {
        SubmitReceived(record);
    } else if (iso) {
        record->temp.assign(dataLength, 0);
        Receive(record, record->temp.data(), dataLength, OnIsoData);
    } else {
        Receive(record, record->rxUrb->buffer, dataLength, OnUrbData);
    }
}

// Closes the pipes and opens just the default one, so the peer has to configure the device again
// before using other endpoints. While a disconnect is pending the message is read but has no
// effect.
void Reset(RemoteUsbDevice *record)
{
    if (!record->pendingDisconnect && record->fwDevice != NULL) {
        record->resetCount++;
        AbortPipes(record, ABORT_ALL);
        UsbgHostResetDevice(record->fwDevice);
        CreateDefaultPipe(record);
    }
    ReceiveType(record);
}

void OnMigration(void *, int, AsyncSocket *, void *data)
{
    RemoteUsbDevice *record = static_cast<RemoteUsbDevice *>(data);
    std::vector<uint8> payload;
    payload.swap(record->temp);
    // Ends the last string whatever the peer sent, so the strlen below stays inside the payload.
    payload.back() = '\0';
    char *text = (char *)payload.data();
    std::string host(text, strnlen(text, 46));
    const char *ticket = text + 46;
    // The path follows the ticket's terminator. In a 60-byte payload a 5-character ticket puts it
    // at 46 + 5 + 1 = 52; a 13-character one gives 60, past the end, and the path is empty.
    size_t pathAt = 46 + strlen(ticket) + 1;
    const char *vmPath = pathAt < payload.size() ? text + pathAt : "";
    RemoteDevice_InitMigration(&record->object.base, host.c_str(), ticket, vmPath);
    ReceiveType(record);
}

void OnMigrationLength(void *, int, AsyncSocket *, void *data)
{
    RemoteUsbDevice *record = static_cast<RemoteUsbDevice *>(data);
    uint32 length = RemoteKind_GetLe32(record->rx);
    // The layout needs the host field and at least a terminated ticket.
    if (length < REMOTEUSB_MIN_MIGRATION || length > REMOTEUSB_MAX_MIGRATION) {
        Warning("REM-USB: Received invalid migration length %u.\n", length);
        CloseConnection(record);
        return;
    }
    record->temp.assign(length, 0);
    Receive(record, record->temp.data(), length, OnMigration);
}

// Dispatches on the 4-byte message type. Each branch either leads back to ReceiveType after its
// message or closes the connection, because the length of an unknown message cannot be known and
// the stream could not be followed past it.
void OnType(void *, int, AsyncSocket *, void *data)
{
    RemoteUsbDevice *record = static_cast<RemoteUsbDevice *>(data);
    uint32 type = RemoteKind_GetLe32(record->rx);
    switch (type) {
        case REMOTEUSB_MSG_URB:
            Receive(record, record->rxHeader, REMOTEUSB_URB_HEADER_SIZE, OnUrbHeader);
            return;
        case REMOTEUSB_MSG_RESET:
            Reset(record);
            return;
        case REMOTEUSB_MSG_MIGRATE:
            // A reconnect requires a linked record with no disconnect pending, as
            // RemoteUsb_Connected verifies.
            if (record->pendingDisconnect) {
                Warning("REM-USB: Received migrate before device 0x%llx reconnected.\n",
                        (unsigned long long)record->info.id);
                CloseConnection(record);
                return;
            }
            Receive(record, record->rx, 4, OnMigrationLength);
            return;
        default:
            Warning("REM-USB: Received unsupported message type (%d).\n", (int)type);
            CloseConnection(record);
            return;
    }
}

/*
 * Completions.
 */

std::vector<uint8> CompletionMessage(RemoteUsbDevice *record, const Completion &c)
{
    UsbUrb *urb = c.urb;
    std::vector<uint8> data;
    // Capped, so that a reported length above the buffer size cannot read past the buffer.
    uint32 actual = std::min(urb->actualLength, urb->bufferLength);
    switch (c.type) {
        case USB_XFER_CONTROL:
            data.assign(urb->buffer, urb->buffer + actual);
            break;
        case USB_XFER_BULK:
        case USB_XFER_INTERRUPT:
            if (IsIn(urb->endpoint)) {
                data.assign(urb->buffer, urb->buffer + actual);
            }
            break;
        case USB_XFER_ISOCHRONOUS: {
            // The data is a table of actual packet lengths, then for IN the packets without gaps.
            // Two 100-byte slots that received 60 and 100 bytes give 8 + 60 + 100 = 168 bytes, the
            // second packet being read from offset 100.
            data.resize(4 * urb->numPackets);
            for (uint32 i = 0; i < urb->numPackets; i++) {
                RemoteKind_PutLe32(data.data() + 4 * i, urb->packets[i].actualLength);
            }
            uint64 slot = 0;
            for (uint32 i = 0; i < urb->numPackets && IsIn(urb->endpoint); i++) {
                uint64 length = std::min(urb->packets[i].actualLength, urb->packets[i].length);
                length = std::min<uint64>(length, slot < urb->bufferLength ? urb->bufferLength - slot : 0);
                data.insert(data.end(), urb->buffer + slot, urb->buffer + slot + length);
                slot += urb->packets[i].length;
            }
            break;
        }
        default:
            NOT_REACHED();
    }
    std::vector<uint8> msg(4 + REMOTEUSB_URB_HEADER_SIZE + data.size());
    uint8 *h = msg.data() + 4;
    RemoteKind_PutLe32(msg.data(), REMOTEUSB_MSG_URB);
    RemoteKind_PutLe32(h, urb->endpoint);
    RemoteKind_PutLe32(h + 4, urb->actualLength);
    RemoteKind_PutLe32(h + 8, (uint32)data.size());
    RemoteKind_PutLe32(h + 12, (uint32)urb->status);
    RemoteKind_PutLe64(h + 16, c.index);
    // Read when the message is built, so a completion sent again after a reconnect carries the
    // current submit index.
    RemoteKind_PutLe64(h + 24, record->lastSubmit[EndpointIndex(urb->endpoint)]);
    std::copy(data.begin(), data.end(), h + REMOTEUSB_URB_HEADER_SIZE);
    return msg;
}

/*
 * Handshakes.
 */

void OnConnectReply(void *, int, AsyncSocket *, void *data)
{
    RemoteUsbDevice *record = static_cast<RemoteUsbDevice *>(data);
    const uint8 *r = record->rx;
    uint32 type = RemoteKind_GetLe32(r + 8);
    uint32 value = RemoteKind_GetLe32(r + 12);
    // A good reply repeats the type and protocol version and announces a 16-byte payload, the UUID
    // already read behind the 20-byte header. On failure the version field is passed on as the
    // error code.
    if ((r[4] | r[5] << 8) != 1 || (r[6] | r[7] << 8) != 0 || type != REMOTEDEVICE_MSG_USB_CONNECT ||
        value != REMOTEUSB_PROTOCOL_VERSION || RemoteKind_GetLe32(r + 16) != 16) {
        Log("REM-USB: Received connect failure %d for device 0x%llx\n", (int)value,
            (unsigned long long)record->info.id);
        RemoteDevice_Abort(&record->object.base, REMOTEDEVICE_CLOSE_PEER_ERROR, (int)value);
        return;
    }
    Log("REM-USB: Received connect success for device 0x%llx\n",
        (unsigned long long)record->info.id);
    Log_HexDump("REM-USB: UUID: ", r + 20, 16);
    memcpy(record->uuid, r + 20, 16);
    ReceiveType(record);
}

void SendConnect(RemoteUsbDevice *record)
{
    std::string text = DeviceString(record);
    std::vector<uint8> msg = HandshakeHeader(REMOTEDEVICE_MSG_USB_CONNECT, (uint32)text.size());
    msg.insert(msg.end(), text.begin(), text.end());
    Send(record, msg);
    Receive(record, record->rx, 36, OnConnectReply);
}

// The peer answers with the last completion index it has. Newer ones are sent again in order and
// stay in unacked, the rest are released: with 1 to 5 waiting and a reply of 3, 4 and 5 go out. An
// index above completionCount cannot be real and aborts.
void OnReconnectReply(void *, int, AsyncSocket *, void *data)
{
    RemoteUsbDevice *record = static_cast<RemoteUsbDevice *>(data);
    uint64 peerIndex = RemoteKind_GetLe64(record->rx);
    if (peerIndex > record->completionCount) {
        RemoteDevice_Abort(&record->object.base, REMOTEDEVICE_CLOSE_PEER_ERROR, 0);
        return;
    }
    ReceiveType(record);
    std::deque<Completion> kept;
    for (const Completion &c : record->unacked) {
        if (c.index > peerIndex) {
            Send(record, CompletionMessage(record, c));
            kept.push_back(c);
        } else {
            UsbLib_ReleaseUrb(c.urb);
        }
    }
    record->unacked.swap(kept);
}

// Tells the peer where this side stands: 32 submit indexes fill bytes 0-255, the reset count
// 256-263, and the UUID from the first handshake 264-279.
void SendReconnect(RemoteUsbDevice *record)
{
    std::vector<uint8> msg = HandshakeHeader(REMOTEDEVICE_MSG_USB_RECONNECT, REMOTEUSB_RECONNECT_SIZE);
    msg.resize(REMOTEDEVICE_HEADER_SIZE + REMOTEUSB_RECONNECT_SIZE);
    uint8 *p = msg.data() + REMOTEDEVICE_HEADER_SIZE;
    for (int i = 0; i < NUM_PIPES; i++) {
        RemoteKind_PutLe64(p + 8 * i, record->lastSubmit[i]);
    }
    RemoteKind_PutLe64(p + 256, record->resetCount);
    memcpy(p + 264, record->uuid, 16);
    Send(record, msg);
    Receive(record, record->rx, 8, OnReconnectReply);
}

/*
 * Claiming.
 */

void Claim(RemoteUsbDevice *record)
{
    const unsigned long long id = record->info.id;
    // RemoteUsb_DeviceArrived searches this list, so the record has to be in it before the
    // connect, in case the arrival is reported from within that call.
    LinkInto(&connectedList, record);
    Log("REM-USB: Connecting device 0x%llx\n", id);
    UsbHost *host = UsbLib_FindHost(record->info.id);
    int result = 5;
    if (host != NULL) {
        RemoteUsb_CheckConnect(&record->info, TRUE);
        Log("REM-USB: Connecting device 0x%llx\n", id);
        UsbConnectArgs args = {};
        args.info = record->info;
        args.userInitiated = TRUE;
        result = host->backend->connect(host, &args);
    }
    if (result != 0) {
        Unlink(record);
        Log("REM-USB: Unable to connect device 0x%llx, error:%d\n", id, result);
        // The abort is left to a poll callback, so the record stays valid for the callers still on
        // the stack.
        Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, AbortLater, record,
                      POLL_REALTIME, 0, NULL);
    }
}

// Looks for a device on the port of each record in pendingList. A match gives the record a fresh
// start with the new device on the same socket: old model, counters and completions go, and a
// claim is scheduled. The callback that was installed before runs first.
void DevicesChanged(UsbHost *host)
{
    if (previousDevicesChanged != NULL) {
        previousDevicesChanged(host);
    }
    UsbDeviceInfo *present = NULL;
    int count = UsbLib_EnumDevices(&present);
    for (DblLnkLst_Links *l = pendingList.next; l != &pendingList;) {
        RemoteUsbDevice *record = RecordOfLinks(l);
        // Stepped on first, because a match takes the record out of the list.
        l = l->next;
        UsbDeviceInfo pattern = {};
        pattern.path = record->info.path;
        // A zero path names no port, so such a record is not matched and waits for
        // FinalDisconnect.
        for (int i = 0; i < count && pattern.path != 0; i++) {
            if (!UsbString_MatchDevice(&pattern, &present[i])) {
                continue;
            }
            Log("REM-USB: Autoconnecting by port 0x%llx\n", (unsigned long long)present[i].id);
            Poll_CallbackRemove(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, FinalDisconnect,
                                record, POLL_REALTIME);
            DestroyDeviceModel(record);
            memset(record->lastSubmit, 0, sizeof record->lastSubmit);
            record->resetCount = 0;
            record->completionCount = 0;
            // The indexes start again: completions of the old device would be resent under
            // indexes the new stream reuses.
            DropAcknowledged(record, UINT64_MAX);
            record->info = present[i];
            // Out of both lists until ClaimLater runs, so another change notification cannot
            // schedule a second claim.
            Unlink(record);
            Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, ClaimLater, record,
                          POLL_REALTIME, 0, NULL);
            break;
        }
    }
    free(present);
}

}  // namespace

/*
 * Interface.
 */

void RemoteUsb_Init(UsbLibCallbacks *callbacks)
{
    Log("REM-USB: Protocol version %u\n", REMOTEUSB_PROTOCOL_VERSION);
    // The lists need their heads before DevicesChanged is installed, since it walks pendingList.
    DblLnkLst_Init(&connectedList);
    DblLnkLst_Init(&pendingList);
    hosts.clear();
    noDelay = Config_GetBool(TRUE, "usb.remoteDevice.noDelay");
    reconnectDelay = Config_GetLong(5000000, "usb.remoteDevice.reconnectDelay");
    // Kept, so that DevicesChanged can pass the notification on.
    previousDevicesChanged = callbacks->devicesChanged;
    callbacks->devicesChanged = DevicesChanged;
    UsbQuirks_Init();
    UsbLib_SetFramework(&frameworkOps, callbacks);
    initialised = TRUE;

    const UsbHostBackend *backend = &UsbgHostBackend;
    Log("REM-USB: Initializing '%s' backend\n", backend->name);
    size_t hostSize = 0, pipeSize = 0;
    // RemoteUsb_CreateDevice later allocates each device's back-end state with the size stored
    // here.
    backend->getSizes(&hostSize, &deviceStateSize, &pipeSize);
    UsbHost *host = (UsbHost *)Util_SafeCalloc(1, sizeof *host);
    host->backend = backend;
    host->index = 0;
    DblLnkLst_Init(&host->devices);
    host->backendState = Util_SafeCalloc(1, hostSize);
    if (!backend->init(host, NULL, 0x10, 0)) {
        Log("REM-USB: Unable to initialize '%s' backend\n", backend->name);
        free(host->backendState);
        free(host);
        return;
    }
    UsbLib_AddHost(host);
    hosts.push_back(host);
}

void RemoteUsb_Exit(void)
{
    for (UsbHost *host : hosts) {
        // ReleaseFrameworkDevice unlinks the device it frees, which is what ends this loop. The
        // back end exits after its last device has gone.
        while (host->devices.next != &host->devices) {
            ReleaseFrameworkDevice(reinterpret_cast<UsbDevice *>(host->devices.next));
        }
        host->backend->exit(host);
        UsbLib_RemoveHost(host);
        free(host->backendState);
        free(host);
    }
    hosts.clear();
    UsbLib_SetFramework(NULL, NULL);
    initialised = FALSE;
}

// Only finds the first present device that matches the pattern and remembers it; claiming waits
// for RemoteUsb_Connected. NULL when the USB side is not initialised, no pattern was given or
// nothing matches.
RemoteDevice *RemoteUsb_Open(const RemoteDeviceSpec *spec)
{
    const UsbDeviceInfo *pattern = static_cast<const UsbDeviceInfo *>(spec->usbPattern);
    UsbDeviceInfo *present = NULL;
    int count = initialised && pattern != NULL ? UsbLib_EnumDevices(&present) : 0;
    const UsbDeviceInfo *found = NULL;
    for (int i = 0; i < count && found == NULL; i++) {
        if (UsbString_MatchDevice(pattern, &present[i])) {
            found = &present[i];
        }
    }
    if (found == NULL) {
        Log("REM-USB: Unable to locate the device for given device pattern.\n");
        free(present);
        return NULL;
    }
    Log("REM-USB: Opening device 0x%llx\n", (unsigned long long)found->id);
    RemoteUsbDevice *record = new RemoteUsbDevice();
    // Copied before the enumeration, which found points into, is freed.
    record->info = *found;
    record->object.base.ops = &usbOps;
    record->object.record = record;
    free(present);
    return &record->object.base;
}

// A new connection claims the device, and SendConnect follows once it has arrived. A reconnecting
// one still has its device and only exchanges indexes with the peer.
void RemoteUsb_Connected(AsyncSocket *socket, RemoteDevice *device, Bool reconnecting)
{
    RemoteUsbDevice *record = RecordOf(device);
    record->socket = socket;
    if (AsyncSocket_UseNodelay(socket, noDelay) != ASOCKERR_SUCCESS) {
        Warning("REM-USB: Unable to set the no delay feature on device 0x%llx\n.",
                (unsigned long long)record->info.id);
    }
    if (!reconnecting) {
        Claim(record);
        return;
    }
    VERIFY(record->linked && !record->pendingDisconnect);
    SendReconnect(record);
}

// A connection named "USB" may carry a device of another kind: it is left alone.
void RemoteDeviceUsbConnected(RemoteDevice *device, AsyncSocket *socket, Bool reconnecting)
{
    if (device->ops == &usbOps) {
        RemoteUsb_Connected(socket, device, reconnecting);
    }
}

void RemoteDeviceUsbSocketGone(RemoteDevice *device)
{
    if (device->ops == &usbOps) {
        // The record and its device stay; completions are kept in unacked until the next socket.
        RecordOf(device)->socket = NULL;
    }
}

// Builds the framework's device object and links it to the host. It belongs to no record until
// RemoteUsb_DeviceArrived pairs the two; ReleaseFrameworkDevice frees it.
int RemoteUsb_CreateDevice(UsbHost *host, const UsbDeviceInfo *info, const char *,
                           UsbDevice **out)
{
    UsbDevice *device = (UsbDevice *)Util_SafeCalloc(1, sizeof *device);
    device->host = host;
    device->info = *info;
    device->tag = 1;
    UsbDescCache_Init(&device->descCache);
    device->backendState = Util_SafeCalloc(1, deviceStateSize > 0 ? deviceStateSize : 1);
    DblLnkLst_Init(&device->links);
    DblLnkLst_LinkLast(&host->devices, &device->links);
    *out = device;
    return 0;
}

// Gives the new device to the first claimed record still without one, then opens the default pipe.
// The peer hears of it through the connect handshake or, if the record was waiting out a removal,
// through a short message on the running stream.
void RemoteUsb_DeviceArrived(const UsbDeviceInfo *info)
{
    Log("REM-USB: Device 0x%llx arrived\n", (unsigned long long)info->id);
    UsbHost *host = UsbLib_FindHost(info->id);
    UsbDevice *device = host != NULL ? UsbLib_FindDevice(host, info->id) : NULL;
    if (device == NULL) {
        return;
    }
    RemoteUsbDevice *record = NULL;
    for (DblLnkLst_Links *l = connectedList.next; l != &connectedList; l = l->next) {
        RemoteUsbDevice *candidate = RecordOfLinks(l);
        // Vendor and product decide, not the full id, so of two equal models the record claimed
        // first gets the device.
        if (candidate->fwDevice == NULL &&
            USB_DEVICE_ID_VENDOR(candidate->info.id) == USB_DEVICE_ID_VENDOR(info->id) &&
            USB_DEVICE_ID_PRODUCT(candidate->info.id) == USB_DEVICE_ID_PRODUCT(info->id)) {
            record = candidate;
            break;
        }
    }
    if (record == NULL) {
        return;
    }
    // Set before the default pipe is created, because CreatePipe copies the pointer.
    record->fwDevice = device;
    CreateDefaultPipe(record);
    if (!record->pendingDisconnect) {
        SendConnect(record);
        return;
    }
    // The stream kept receiving through the pending disconnect: only the message goes out.
    std::string text = DeviceString(record);
    std::vector<uint8> msg(8);
    RemoteKind_PutLe32(msg.data(), REMOTEUSB_MSG_DEVICE_BACK);
    RemoteKind_PutLe32(msg.data() + 4, (uint32)text.size());
    msg.insert(msg.end(), text.begin(), text.end());
    Send(record, msg);
    record->pendingDisconnect = FALSE;
}

// Keeps the record and socket alive for reconnectDelay, so that a device that resets or is plugged
// in again can carry on. The model stays until a replacement or FinalDisconnect destroys it.
// Returns 0 when a record held the device.
int RemoteUsb_DeviceRemoved(uint64 id)
{
    for (DblLnkLst_Links *l = connectedList.next; l != &connectedList; l = l->next) {
        RemoteUsbDevice *record = RecordOfLinks(l);
        if (record->info.id != id) {
            continue;
        }
        Log("REM-USB: Pending disconnect of device 0x%llx\n", (unsigned long long)id);
        record->pendingDisconnect = TRUE;
        LinkInto(&pendingList, record);
        Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, FinalDisconnect, record,
                      POLL_REALTIME, reconnectDelay, NULL);
        std::vector<uint8> msg(4);
        RemoteKind_PutLe32(msg.data(), REMOTEUSB_MSG_DISCONNECTED);
        Send(record, msg);
        // The walk must stop here: the link now belongs to pendingList, and following it would not
        // lead back to connectedList's head.
        return 0;
    }
    return 5;
}

// Called when the back end has finished a URB. Gives the completion the next index, keeps it in
// unacked and sends it if there is a socket; without one, OnReconnectReply sends it later.
void RemoteUsb_UrbCompleted(UsbUrb *urb)
{
    RemotePipe *pipe = reinterpret_cast<RemotePipe *>(urb->pipe);
    RemoteUsbDevice *record = pipe->record;
    int index = EndpointIndex(urb->endpoint);
    // Taken out first, so that a later abort does not release a URB that unacked now owns.
    record->queued[index].remove(urb);
    uint8 type = pipe->type;
    if (type == USB_XFER_CONTROL && record->fwDevice != NULL) {
        UsbDescSnoop snoop = {urb->buffer, std::min(urb->actualLength, urb->bufferLength),
                              urb->status, urb->endpoint};
        UsbDescCache_SnoopUrb(&record->fwDevice->descCache, &snoop);
        // The second half of what SubmitReceived began: the pipes closed there are opened from the
        // descriptors, before the completion tells the peer to go on. buffer[2] holds the
        // alternate setting and buffer[4] the interface.
        if (IsStandard(urb) && urb->buffer[1] == USB_REQ_SET_CONFIGURATION) {
            CreatePipes(record, 0, -1);
        } else if (IsStandard(urb) && urb->buffer[1] == USB_REQ_SET_INTERFACE) {
            CreatePipes(record, urb->buffer[2], urb->buffer[4]);
        }
    }
    Completion c = {++record->completionCount, urb, type};
    // Stored whether or not the send works, as only an acknowledgement or the end of the old
    // stream releases it.
    record->unacked.push_back(c);
    if (record->socket != NULL) {
        Send(record, CompletionMessage(record, c));
    }
}

int RemoteUsb_CheckConnect(const UsbDeviceInfo *, Bool exclusive)
{
    return exclusive ? 0 : 2;
}
