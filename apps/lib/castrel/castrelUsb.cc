// USB devices of a running VM: the USB list of the VM process refreshes the VM's USB device
// handles, and a saved working copy's USB additions and removals become "rux/usbCmd/##"
// commands, one at a time, before the save goes on.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelBacking.h"
#include "castrelEvents.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelTeamEdit.h"
#include "castrelUsb.h"
#include "castrelVMConnect.h"
#include "castrelWorkingCopy.h"
#include "pollRegistry.h"
#include "usbString.h"

namespace {

// Keeps a VM's USB device handles in step with the VM process and carries a saved copy's USB
// changes to it. A list request goes out as an async operation; its completion finds two texts in
// the reply, and the refresh marks the USB devices stale, updates or creates those the texts name
// and drops the rest. A save flags its added and removed devices, then sends one command; the
// status callback finishes that device and sends the next, until none is pending and the save
// continues. The handle state's lock guards the device arrays and is taken again by nested calls.
const uint32 kHeaderLength = sizeof(QuibCommandRequestHeader);
const int32 QUIB_COMMAND_LIST_USB_DEVICES = 109;
// The reply body holds the byte size of the pattern text as an int32 at offset 4. The pattern text
// starts at offset 12 and the device text follows it directly.
const uint64 kTextsStart = 12;
const uint64 kPatternsSizeAt = 4;
const int kStatusValueSize = 1024;
const int kOutTextSize = 513;  // 512 bytes and the NUL
const char kDeviceOpen[] = "<USBDevice>";
const char kDeviceClose[] = "</USBDevice>";
// opSpecific slot of a USB-list request naming who sent it.
const int kSenderSlot = 0;
// Tells the two uses of QuibVMFinishGetUSBState apart: a request sent for an event ends in a
// refresh, one sent by a reload must also continue a save.
const uint64 kSentForEvent = 0;
const uint64 kSentByReload = 1;

CastrelVMRuntimeState *Runtime(CastrelVM *vm)
{
    return vm != NULL ? vm->ruxConnection : NULL;
}

bool HasSocket(CastrelVM *vm)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    return runtime != NULL && runtime->automationAsyncSocket != NULL;
}

// The USB device and its backing of a list entry; false when either cannot be looked up.
bool LookUp(QuibHandle handle, CastrelDevice **outDevice, CastrelHandleState **outState,
            CastrelDeviceBacking **outBacking)
{
    *outDevice = CastrelDeviceOfHandle(handle, outState);
    *outBacking = NULL;
    if (*outDevice == NULL) {
        return false;
    }
    // A device without a USB backing still gives true, with a NULL backing, so callers test the
    // backing before they use it.
    if (outBacking != NULL && (*outDevice)->deviceType == QUIB_DEVICE_TYPE_USB) {
        *outBacking = CastrelVDBackingOfHandle((*outDevice)->backing, NULL);
    }
    return true;
}

// One parsed device string, as the refresh hands it on.
struct Discovered {
    // Once ParseDevice has filled this in, the type bits of info.flags are cleared and their value
    // is in remote, from 0 to 3.
    UsbDeviceInfo info;
    int32 remote;
    // On the heap and owned by this struct until AddParsed frees it. It may be NULL.
    char *physicalPath;
};

bool ParseDevice(const char *text, Discovered *out)
{
    if (!UsbString_Parse(text, &out->info)) {
        return false;
    }
    // The type bits have to be read before the next line clears them. Type bits of 2, for example,
    // give a remote of 2 and leave the other flags as they were.
    out->remote = (int32)((out->info.flags >> USB_FLAG_TYPE_SHIFT) & 0x3);
    out->info.flags &= ~USB_FLAG_TYPE_MASK;
    out->physicalPath = UsbString_FormatLocation(&out->info);
    return true;
}

// A device string carries no persistence of its own: the pattern lines are the patterns the
// VM process remembers, so their devices are persistent; a temporary device is not.
QuibError AddParsed(CastrelVM *vm, Bool connected, const char *pattern, Discovered &found,
                    const CastrelDeviceTypeInfo *row, QuibHandle list)
{
    const UsbDeviceInfo &info = found.info;
    // A device string supplies no unique id here, so 0 is passed; ReadConnectResults stores the
    // one that a finished connect command reports. Persistence is the opposite of connected:
    // pattern lines come with FALSE, temporary devices with TRUE.
    QuibError err = QuibTRQAddOneDiscoveredUSBDevice(
        vm, connected, pattern, info.name, !connected, 0, (int32)info.speed,
        (int32)USB_DEVICE_ID_PRODUCT(info.id), (int32)USB_DEVICE_ID_VENDOR(info.id),
        (int32)info.family, (info.flags & USB_FLAG_AUTOCLEAN) != 0, found.remote,
        found.physicalPath, row, list);
    // The add keeps its own copy of the path, made by strdup in SetUSBFields, so the parsed one
    // can go whether or not the add worked.
    free(found.physicalPath);
    found.physicalPath = NULL;
    return err;
}

// Step 4: one device string per line; runs of '\n' separate like one.
QuibError AddPatternLines(CastrelVM *vm, const char *patterns, const CastrelDeviceTypeInfo *row,
                          QuibHandle list, QuibError result)
{
    for (const char *line = patterns; *line != '\0';) {
        size_t length = strcspn(line, "\n");
        std::string pattern(line, length);
        // The scan moves past the line before it is parsed, so a skipped line cannot hold up the
        // loop. For "A\n\nB" the first pass takes A and steps over both line ends, the second
        // takes B. A leading line end gives an empty pattern, which is skipped.
        line += length;
        while (*line == '\n') {
            line++;
        }
        Discovered found;
        if (pattern.empty() || !ParseDevice(pattern.c_str(), &found)) {
            continue;
        }
        // The last device added decides the result. Lines that do not parse leave it as it was,
        // and the devices after a failed one are still added.
        result = AddParsed(vm, FALSE, pattern.c_str(), found, row, list);
    }
    return result;
}

// Step 5: the "<USBDevice>" elements, each matched by its physical path.
QuibError AddTemporaryDevices(CastrelVM *vm, const char *devices, const CastrelDeviceTypeInfo *row,
                              QuibHandle list, QuibError result)
{
    for (const char *at = strstr(devices, kDeviceOpen); at != NULL;) {
        const char *content = at + strlen(kDeviceOpen);
        const char *end = strstr(content, kDeviceClose);
        // An element without its closing tag ends the scan; the elements before it have already
        // been added.
        if (end == NULL) {
            break;
        }
        std::string text(content, end - content);
        // The search for the next element starts behind this closing tag and comes before the
        // parse, so an element that does not parse is passed over and the loop still moves on.
        at = strstr(end + strlen(kDeviceClose), kDeviceOpen);
        Discovered found;
        if (!ParseDevice(text.c_str(), &found)) {
            continue;
        }
        // The physical path serves as the pattern too. A missing path becomes an empty text,
        // because QuibTRQAddOneDiscoveredUSBDevice refuses a NULL pattern.
        std::string path = found.physicalPath != NULL ? found.physicalPath : "";
        result = AddParsed(vm, TRUE, path.c_str(), found, row, list);
    }
    return result;
}

// Step 6: drops every device still marked stale; the others keep their order.
QuibError SweepStale(CastrelVM *vm)
{
    // The array is compacted in place: kept never runs ahead of i, so no unread entry is
    // overwritten. With handles 10, 11, 12, 13 of which 10 and 12 are stale, 11 moves to index 0
    // and 13 to index 1, and the count becomes 2. The caller holds the VM's lock.
    uint32 kept = 0;
    QuibError err = QUIB_OK;
    for (uint32 i = 0; i < vm->numDevices; i++) {
        QuibHandle handle = vm->devices[i];
        // After the first failed lookup no more states are fetched, so that handle and all later
        // ones are kept, stale or not, and the array stays whole.
        CastrelHandleState *state =
            err == QUIB_OK ? CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_VM_DEVICE, NULL)
                           : NULL;
        if (err == QUIB_OK && state == NULL) {
            err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "device %u cannot be looked up", handle);
        }
        if (state != NULL && CastrelHandleHasFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE)) {
            QUIB_LOG("QuibTRQUpdateUSBDevices. Removing one device\n");
            Quib_ReleaseHandle(handle);
            continue;
        }
        vm->devices[kept++] = handle;
    }
    vm->numDevices = kept;
    return err;
}

// Overwrites the whole reported state of a device, for new and known ones alike. The strings are
// copied and stay the caller's. They must not be the backing's own name or path, since the old
// ones are freed before the new ones are duplicated.
void SetUSBFields(CastrelDevice *device, CastrelDeviceBacking *backing, Bool connected,
                  const char *name, Bool persistent, uint64 uniqueId, int32 speed, int32 productId,
                  int32 vendorId, int32 family, Bool autoclean, int32 remote,
                  const char *physicalPath)
{
    device->connected = connected != FALSE;
    device->reportedByVM = 1;
    backing->sticky = TRUE;
    backing->autoclean = autoclean != FALSE;
    backing->persistent = persistent != FALSE;
    backing->speed = speed;
    backing->family = family;
    backing->vendorId = vendorId;
    backing->productId = productId;
    backing->uniqueId = uniqueId;
    backing->remote = remote;
    // The caller has no description to give, so an old one is dropped rather than kept beside new
    // values. ReadConnectResults sets it after a connect.
    free(backing->description);
    backing->description = NULL;
    free(backing->physicalPath);
    backing->physicalPath = physicalPath != NULL ? strdup(physicalPath) : NULL;
    free(backing->name);
    backing->name = name != NULL ? strdup(name) : NULL;
}

// A NULL matches nothing, not even another NULL, so two devices without a physical path are not
// taken for the same one.
bool SameText(const char *a, const char *b)
{
    return a != NULL && b != NULL && strcmp(a, b) == 0;
}

// Success hands the handle to the VM's array. On failure the old array and count are unchanged and
// the caller still has to release the handle.
QuibError AppendDevice(CastrelVM *vm, QuibHandle handle)
{
    QuibHandle *grown =
        (QuibHandle *)realloc(vm->devices, (vm->numDevices + 1) * sizeof *vm->devices);
    if (grown == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    vm->devices = grown;
    vm->devices[vm->numDevices++] = handle;
    return QUIB_OK;
}

// TRUE once the request went out; without an automation socket nothing is sent.
bool SendListRequest(CastrelVM *vm, CastrelAsyncOpCompletionProc completion, uint64 sender)
{
    if (!HasSocket(vm)) {
        return false;
    }
    CastrelVMRuntimeState *runtime = Runtime(vm);
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        QUIB_COMMAND_LIST_USB_DEVICES, CastrelAsyncOp_SendMsgToRUX, completion, vm->host, vm, 0);
    if (op == NULL) {
        return false;
    }
    // The sender and the message must be in place before the operation starts, since sending uses
    // the message and the completion reads the sender. Until then, a failure can simply delete the
    // operation.
    op->slots[kSenderSlot].word = sender;
    op->ruxMessage = QuibMsg_CreateRequest(kHeaderLength, QUIB_COMMAND_LIST_USB_DEVICES, op->cookie,
                                           (int)runtime->credentialType, runtime->credential);
    if (op->ruxMessage == NULL) {
        CastrelAsyncOp_DeleteAsyncOp(op);
        return false;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return true;
}

// The reply's texts, or the error that leaves them unread.
QuibError ReplyTexts(QuibError error, CastrelAsyncOp *op, const char **outPatterns,
                     const char **outDevices)
{
    *outPatterns = *outDevices = NULL;
    CastrelVM *vm = op != NULL ? op->vm : NULL;
    if (error != QUIB_OK) {
        return error;
    }
    if (vm == NULL || Runtime(vm) == NULL || Runtime(vm)->message == NULL) {
        return QUIB_E_FAIL;
    }
    uint64 bodyLength = 0;
    // Both texts point into the connection's reply message and are not copied. Whoever needs them
    // after the completion has to copy them, as FinishReloadRequest does.
    const uint8 *body = CastrelVMReplyBody(vm, &bodyLength);
    if (!CastrelUsbListReplyTexts(body, bodyLength, outPatterns, outDevices)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "USB list past the reply");
    }
    return QUIB_OK;
}

// The completions' common part: the refresh from a reply that lies in its message.
bool RefreshFromReply(QuibError error, CastrelAsyncOp *op)
{
    const char *patterns = NULL;
    const char *devices = NULL;
    if (ReplyTexts(error, op, &patterns, &devices) != QUIB_OK) {
        return false;
    }
    QuibTRQUpdateUSBDevices(op->vm, patterns, devices);
    return true;
}

// A reload's reply, kept for the refresh that runs on the next loop turn. The copy is found
// again by its id (its original holds it while it saves); no reference is taken here, as that
// would lock it.
struct ReloadRefresh {
    // An id and not a pointer, so that the next loop turn looks the copy up afresh and notices if
    // it is gone.
    QuibHandle copy;
    QuibError result;
    std::string patterns;
    std::string devices;
};

// The saving working copy and then its original take the list, and the result continues that
// copy's save. It runs outside the reply's lock of the original, since a copy is locked before
// its original everywhere else.
void RefreshAfterReload(void *data)
{
    ReloadRefresh *refresh = (ReloadRefresh *)data;
    void *typeState = NULL;
    CastrelHandleState *copy =
        CastrelSDKGetHandleState(refresh->copy, CASTREL_HANDLE_TYPE_VM, &typeState);
    // An error from the reply skips both refreshes and goes straight to the continuation of the
    // save.
    QuibError result = refresh->result;
    if (copy != NULL && result == QUIB_OK) {
        result = QuibTRQUpdateUSBDevices((CastrelVM *)typeState, refresh->patterns.c_str(),
                                         refresh->devices.c_str());
    }
    // The original is refreshed second, and only if the copy's refresh succeeded. An error from
    // either one becomes the result of the save.
    CastrelHandleState *original = copy != NULL ? copy->original : NULL;
    if (result == QUIB_OK && original != NULL) {
        result = QuibTRQUpdateUSBDevices((CastrelVM *)original->typeState,
                                         refresh->patterns.c_str(), refresh->devices.c_str());
    }
    RUXI_ContinueHandleAsyncSave(copy, result);
    // This function owns the refresh and ends it here, whether the poll loop or
    // FinishReloadRequest called it.
    delete refresh;
}

// A reload's reply: the saving working copy's refresh goes on, with the reply's error too, so
// the save never waits for a reply that cannot come.
void FinishReloadRequest(QuibError error, CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    CastrelHandleState *record = vm != NULL ? vm->vmHandleState : NULL;
    if (record == NULL) {
        return;
    }
    QUIB_LOG("QuibVMFinishGetUSBState. vm->vmHandleState->temporaryCopy = %d\n",
             (int)record->isWorkingCopy);
    CastrelHandleState *copy = record;
    // The request may have been sent for the original or for its working copy. For the original,
    // the copy is read under the original's lock; without one, no save is waiting and the reply is
    // dropped.
    if (!record->isWorkingCopy) {
        if ((vm->mountFlags & CASTREL_VM_MOUNT_TEAM_RELOAD) != 0) {
            CastrelTeamVMReloadDone(record);
        }
        CastrelLockHandleState(record);
        copy = record->workingCopy;
        CastrelUnlockHandleState(record);
        if (copy == NULL) {
            QUIB_LOG("QuibVMFinishGetUSBState. NULL == workingCopyHandle\n");
            return;
        }
    }
    const char *patterns = NULL;
    const char *devices = NULL;
    ReloadRefresh *refresh = new ReloadRefresh{copy->handleId, QUIB_OK, "", ""};
    refresh->result = ReplyTexts(error, op, &patterns, &devices);
    // After an error both pointers are NULL, and a std::string must not be assigned from NULL.
    // After success the texts are copied, because the refresh runs later than this reply.
    if (refresh->result == QUIB_OK) {
        refresh->patterns = patterns;
        refresh->devices = devices;
    }
    // If the callback cannot be queued, the refresh function is called directly with an error. It
    // then skips both device refreshes and just continues the save with that error, so the save is
    // not left hanging.
    if (Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, RefreshAfterReload, refresh,
                      POLL_REALTIME, 0, NULL) != OMBRIX_STATUS_SUCCESS) {
        refresh->result = QUIB_E_OUT_OF_MEMORY;
        RefreshAfterReload(refresh);
    }
}

// The element of a command's "status/" path ("…/usbCmd/#N/status/" -> "…/usbCmd/#N/").
std::string ElementOfStatus(const char *statusPath)
{
    std::string path = statusPath;
    const size_t suffix = strlen("status/");
    // The result keeps its closing slash, which ReadConnectResults needs because it appends
    // "op/..." directly. A path shorter than the suffix comes back whole.
    return path.size() >= suffix ? path.substr(0, path.size() - suffix) : path;
}

// Stores what a finished connect command reported. Each value is optional: one that cannot be read
// leaves the backing's old value in place. The caller holds the lock of the VM's handle state.
void ReadConnectResults(DudoCtxH context, const std::string &element, CastrelDeviceBacking *backing)
{
    std::string out = element + "op/connectByPattern/out/";
    int64 id = 0;
    int32 number = 0;
    if (Dudo_GetInt64(context, (out + "id").c_str(), &id) >= 0) {
        backing->uniqueId = (uint64)id;
    }
    if (Dudo_GetInt(context, (out + "family").c_str(), &number) >= 0) {
        backing->family = number;
    }
    if (Dudo_GetInt(context, (out + "speed").c_str(), &number) >= 0) {
        backing->speed = number;
    }
    if (Dudo_GetInt(context, (out + "vid").c_str(), &number) >= 0) {
        backing->vendorId = number;
    }
    if (Dudo_GetInt(context, (out + "pid").c_str(), &number) >= 0) {
        backing->productId = number;
    }
    char text[kOutTextSize];
    if (Dudo_Get(context, (out + "description").c_str(), text, sizeof text) >= 0) {
        // The old text is freed only after the new one has been read, so a failed read keeps it.
        free(backing->description);
        backing->description = strdup(text);
    }
    if (Dudo_Get(context, (out + "name").c_str(), text, sizeof text) >= 0) {
        free(backing->name);
        backing->name = strdup(text);
    }
}

// The device whose command just finished (bit 1 set); a disconnected one is no longer in the
// list, which leaves nothing to do.
QuibError FinishReportingOneDevice(CastrelVM *vm, DudoCtxH context, const std::string &element)
{
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelDevice *device = NULL;
        CastrelHandleState *state = NULL;
        CastrelDeviceBacking *backing = NULL;
        if (!LookUp(vm->devices[i], &device, &state, &backing)) {
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        }
        // Commands go out one at a time, so the first device marked as reporting is the one whose
        // command has ended.
        if ((device->changeFlags & CASTREL_DEVICE_CHANGE_REPORTING) == 0) {
            continue;
        }
        if (backing == NULL) {
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "USB device without a backing");
        }
        // TakePending clears just the pending bit, so the connect bit set at the start of the save
        // is still there to tell that there are results to read.
        if ((device->changeFlags & CASTREL_DEVICE_CHANGE_CONNECT) != 0) {
            ReadConnectResults(context, element, backing);
        }
        device->changeFlags = 0;
        return QUIB_OK;
    }
    return QUIB_OK;
}

// The next pending change of list: bit 0 set, bit 1 clear.
QuibError TakePending(CastrelHandleArray *list, CastrelDevice **outDevice,
                      CastrelDeviceBacking **outBacking)
{
    for (uint32 i = 0; i < list->count; i++) {
        CastrelDevice *device = NULL;
        CastrelHandleState *state = NULL;
        CastrelDeviceBacking *backing = NULL;
        if (!LookUp(list->handles[i], &device, &state, &backing)) {
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        }
        uint32 flags = device->changeFlags;
        if ((flags & CASTREL_DEVICE_CHANGE_PENDING) == 0 ||
            (flags & CASTREL_DEVICE_CHANGE_REPORTING) != 0) {
            continue;
        }
        if (backing == NULL) {
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "USB device without a backing");
        }
        // The device goes from pending to reporting before its command is written, so the next
        // search passes over it. A removed device keeps the reporting bit after its command, as
        // FinishReportingOneDevice looks only through the current devices, and so is not sent
        // twice.
        device->changeFlags =
            (flags & ~CASTREL_DEVICE_CHANGE_PENDING) | CASTREL_DEVICE_CHANGE_REPORTING;
        *outDevice = device;
        *outBacking = backing;
        return QUIB_OK;
    }
    return QUIB_OK;
}

// The connect pattern: the backing's pattern with the backing's remote as its device type. A
// pattern that does not parse is sent as it stands.
std::string ConnectPattern(const CastrelDeviceBacking *backing)
{
    const char *pattern = backing->pattern != NULL ? backing->pattern : "";
    UsbDeviceInfo info;
    if (!UsbString_Parse(pattern, &info)) {
        return pattern;
    }
    // The old type bits are cleared first, as the new ones are merged in with an or. Old bits of 1
    // and a remote of 2 would otherwise give 3.
    info.flags = (info.flags & ~USB_FLAG_TYPE_MASK) |
                 (((uint32)backing->remote & 0x7) << USB_FLAG_TYPE_SHIFT);
    char *formatted = UsbString_Format(&info);
    std::string text = formatted != NULL ? formatted : pattern;
    free(formatted);
    return text;
}

// The paths are relative to the current path, which SendCommand has set to the new element. Each
// chain of writes stops at the first failure, and the error makes SendCommand end the transaction
// with ok false.
QuibError WriteCommand(DudoCtxH context, bool connect, const CastrelDeviceBacking *backing)
{
    if (connect) {
        std::string pattern = ConnectPattern(backing);
        if (Dudo_Set(context, "op", "connectByPattern") < 0 ||
            Dudo_Set(context, "op/connectByPattern/in/pattern", pattern.c_str()) < 0 ||
            Dudo_SetBool(context, "op/connectByPattern/in/sticky", backing->sticky) < 0 ||
            Dudo_SetBool(context, "op/connectByPattern/in/autoclean", backing->autoclean) < 0 ||
            Dudo_SetBool(context, "op/connectByPattern/in/persistent", backing->persistent) < 0) {
            return QUIB_E_DUDO;
        }
        return QUIB_OK;
    }
    // The physical path names the device where it is plugged in, so it is preferred. The backing's
    // pattern stands in when the path is missing or empty.
    const char *pattern = backing->physicalPath != NULL && backing->physicalPath[0] != '\0'
                              ? backing->physicalPath
                          : backing->pattern != NULL ? backing->pattern
                                                     : "";
    if (Dudo_Set(context, "op", "disconnectByPattern") < 0 ||
        Dudo_Set(context, "op/disconnectByPattern/in/pattern", pattern) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

// Makes the "rux/usbCmd/##" element of one change in one transaction of context.
QuibError SendCommand(CastrelHandleState *record, bool connect, const CastrelDeviceBacking *backing)
{
    DudoCtxH context = record->writeContext;
    if (Dudo_BeginTransaction(context) < 0) {
        return QUIB_E_DUDO;
    }
    char element[DUDO_PATH_BUF_SIZE];
    char absolute[DUDO_PATH_BUF_SIZE];
    // The order matters: the new index is made relative to the VM's path, its absolute path
    // becomes the current one, and the status callback is registered before the command is
    // written. "status" is appended directly, so the absolute path has to end with a slash. The
    // first failing step skips the others.
    bool ok = Dudo_SetCurrentPath(context, record->dudoPath) >= 0 &&
              Dudo_NewArrayIndex(context, "rux/usbCmd/##", element) >= 0 &&
              Dudo_GetAbsPath(context, element, absolute) >= 0 &&
              Dudo_SetCurrentPath(context, absolute) >= 0 &&
              Dudo_RegisterCallback(context, (std::string(absolute) + "status").c_str(), 3,
                                    (void *)QuibTRQSendDeviceChangeToRUXDUDOCallback) >= 0 &&
              WriteCommand(context, connect, backing) == QUIB_OK;
    DudoRet end = Dudo_EndTransaction(context, ok);
    // Both have to hold: a failed step is an error even if the transaction ended well, and so is a
    // failed end after good steps.
    return ok && end >= 0 ? QUIB_OK : QUIB_E_DUDO;
}

// The working copy whose save sent the commands, for a callback that names either side.
CastrelVM *SavingVM(CastrelVM *vm)
{
    // A working copy is its own answer. For an original the answer is its working copy's VM, or
    // NULL when no copy exists, in which case there is no save to go on with.
    CastrelHandleState *record = vm->vmHandleState;
    if (record != NULL && record->isWorkingCopy) {
        return vm;
    }
    CastrelHandleState *copy = record != NULL ? record->workingCopy : NULL;
    return copy != NULL ? (CastrelVM *)copy->typeState : NULL;
}

bool EndsWithStatus(const char *path)
{
    // The leading slash makes the match cover a whole path component: ".../#3/status/" matches,
    // ".../laststatus/" does not. Case is ignored.
    const char kSuffix[] = "/status/";
    size_t length = strlen(path);
    return length >= strlen(kSuffix) && strcasecmp(path + length - strlen(kSuffix), kSuffix) == 0;
}

}  // namespace

// Checks the whole layout before it hands out a pointer, and leaves both outputs NULL on failure.
// With a body of 30 bytes and a pattern size of 10, the patterns take bytes 12 to 21 and the
// device text the 8 bytes from 22 to 29.
Bool CastrelUsbListReplyTexts(const uint8 *body, uint64 bodyLength, const char **outPatterns,
                              const char **outDevices)
{
    *outPatterns = *outDevices = NULL;
    if (body == NULL || bodyLength < kTextsStart) {
        return FALSE;
    }
    int32 size = 0;
    // memcpy reads the size without asking for an aligned body.
    memcpy(&size, body + kPatternsSizeAt, sizeof size);
    // The size is tested as a signed number before the cast, so a negative one cannot turn into a
    // huge length. Comparing it with the remaining length avoids a sum that might overflow, and
    // the subtraction cannot wrap since the body has at least 12 bytes.
    if (size <= 0 || (uint64)size > bodyLength - kTextsStart) {
        return FALSE;
    }
    const uint8 *patterns = body + kTextsStart;
    const uint8 *devices = patterns + size;
    uint64 devicesLength = bodyLength - kTextsStart - (uint64)size;
    // Each text needs a NUL within its own range, because the refresh reads both with string
    // functions that stop at nothing else. Even an empty device text therefore takes one byte.
    if (memchr(patterns, '\0', (size_t)size) == NULL || devicesLength == 0 ||
        memchr(devices, '\0', (size_t)devicesLength) == NULL) {
        return FALSE;
    }
    *outPatterns = (const char *)patterns;
    *outDevices = (const char *)devices;
    return TRUE;
}

// A mark and sweep over the VM's USB devices: all are marked stale, the two texts clear the mark
// of those they name, and the marked ones left over are removed. With any argument missing there
// is nothing to refresh, which counts as success.
QuibError QuibTRQUpdateUSBDevices(CastrelVM *vm, const char *patterns, const char *devices)
{
    if (vm == NULL || vm->vmHandleState == NULL || patterns == NULL || devices == NULL) {
        return QUIB_OK;
    }
    QuibHandle list = 0;
    // One temporary property list serves the whole refresh. Each new device writes its pattern
    // into it before its backing is created from it.
    QuibError err = Quib_CreateTemporaryObject(CASTREL_HANDLE_TYPE_PROPERTY_LIST, &list);
    if (err != QUIB_OK) {
        return err;
    }
    const CastrelDeviceTypeInfo *row = RUXIDeviceGetTypeInfo(QUIB_DEVICE_TYPE_USB);
    if (row == NULL) {
        Quib_ReleaseHandle(list);
        return QUIB_OK;
    }
    // Held from the marking to the sweep, so that no other holder of the lock sees half-refreshed
    // devices. QuibTRQAddOneDiscoveredUSBDevice takes the same lock again inside, so it must be
    // one that its holder can take twice.
    CastrelLockHandleState(vm->vmHandleState);
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelHandleState *state = NULL;
        CastrelDevice *device = CastrelDeviceOfHandle(vm->devices[i], &state);
        if (device == NULL) {
            continue;
        }
        if (device->deviceType == QUIB_DEVICE_TYPE_USB) {
            CastrelHandleSetFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE);
        } else {
            // The sweep does not look at the device type, so a mark left on another kind of device
            // would get it removed.
            CastrelHandleClearFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE);
        }
    }
    // The pattern lines come before the temporary devices. A device found in both is then already
    // unmarked and persistent when its temporary entry arrives, and it stays persistent.
    QuibError result = AddPatternLines(vm, patterns, row, list, QUIB_OK);
    result = AddTemporaryDevices(vm, devices, row, list, result);
    err = SweepStale(vm);
    CastrelUnlockHandleState(vm->vmHandleState);
    Quib_ReleaseHandle(list);
    // An error of the sweep takes precedence over one from adding a device.
    return err != QUIB_OK ? err : result;
}

QuibError QuibTRQAddOneDiscoveredUSBDevice(CastrelVM *vm, Bool connected, const char *pattern,
                                           const char *name, Bool persistent, uint64 uniqueId,
                                           int32 speed, int32 productId, int32 vendorId,
                                           int32 family, Bool autoclean, int32 remote,
                                           const char *physicalPath,
                                           const CastrelDeviceTypeInfo *typeInfo,
                                           QuibHandle propertyList)
{
    if (vm == NULL || vm->vmHandleState == NULL || pattern == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(vm->vmHandleState);
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelHandleState *state = NULL;
        CastrelDevice *device = CastrelDeviceOfHandle(vm->devices[i], &state);
        if (device == NULL || device->deviceType != QUIB_DEVICE_TYPE_USB) {
            continue;
        }
        CastrelDeviceBacking *backing = CastrelVDBackingOfHandle(device->backing, NULL);
        if (backing == NULL) {
            CastrelUnlockHandleState(vm->vmHandleState);
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "USB device without a backing");
        }
        // Either key is enough. Pattern lines bring a pattern and a physical path; temporary
        // devices bring the path as both, so they still find a device first known by its pattern
        // line.
        if (!SameText(backing->pattern, pattern) &&
            !SameText(backing->physicalPath, physicalPath)) {
            continue;
        }
        QUIB_LOG("Update an existing device.\n");
        // A device a pattern line named earlier in this refresh stays persistent when it also
        // stands as a temporary (connected) device.
        if (!CastrelHandleHasFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE) &&
            backing->persistent) {
            persistent = TRUE;
        }
        CastrelHandleClearFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE);
        SetUSBFields(device, backing, connected, name, persistent, uniqueId, speed, productId,
                     vendorId, family, autoclean, remote, physicalPath);
        CastrelUnlockHandleState(vm->vmHandleState);
        return QUIB_OK;
    }
    QUIB_LOG("Creating a new device.\n");
    CastrelHandleState *state = NULL;
    QuibHandle handle = 0;
    QuibError err = RUXIDeviceAllocateHandle(QUIB_DEVICE_TYPE_USB, typeInfo, QUIB_CONTROLLER_USB,
                                             vm->vmHandleState, &state, &handle);
    // Before this point state is meaningful only if the allocation worked. A NULL device skips the
    // steps below, as err is then set.
    CastrelDevice *device = err == QUIB_OK ? (CastrelDevice *)state->typeState : NULL;
    QuibHandle backingHandle = 0;
    CastrelDeviceBacking *backing = NULL;
    if (device != NULL) {
        device->busNumber = 0;
        // A USB device's unique id is its drive number.
        device->uniqueId = device->driveNumber = RUXIDeviceGetFreeIndex(vm, QUIB_DEVICE_TYPE_USB);
        // The pattern has to be in the list before the backing is created, because the list is the
        // source of the backing's properties.
        err = Quib_SetProperties(propertyList, USB_DEVICEBACKING_PATTERN, pattern, 0);
    }
    if (err == QUIB_OK) {
        err = CastrelVDBackingCreate(state, QUIB_BACKING_TYPE_USB_PATTERN, propertyList,
                                     &backingHandle, &backing);
    }
    // The fields are written through this pointer next, so success without a backing is turned
    // into an error.
    if (err == QUIB_OK && backing == NULL) {
        err = QUIB_LOG_ERROR(QUIB_E_FAIL, "no USB backing made");
    }
    if (err == QUIB_OK) {
        device->backing = backingHandle;
        SetUSBFields(device, backing, connected, name, persistent, uniqueId, speed, productId,
                     vendorId, family, autoclean, remote, physicalPath);
        // The device enters the array last, fully filled in, so a failure before this leaves the
        // VM's array as it was.
        err = AppendDevice(vm, handle);
    }
    // A handle that did not get into the array has no other owner here, so it is deleted and
    // released.
    if (err != QUIB_OK && handle != 0) {
        CastrelDeleteHandle(handle);
        Quib_ReleaseHandle(handle);
    }
    CastrelUnlockHandleState(vm->vmHandleState);
    return err;
}

void QuibTRQRequestUSBDeviceList(CastrelVM *vm)
{
    SendListRequest(vm, CastrelUpdateUSBOnRuxReply, kSentForEvent);
}

// FALSE means that no request went out and no completion will run, so the caller cannot count on a
// reply to continue the save.
Bool CastrelVMRequestUSBStateForReload(CastrelVM *vm)
{
    return SendListRequest(vm, QuibVMFinishGetUSBState, kSentByReload);
}

// The update list is not read: any change asks for the complete USB list, and its reply brings the
// handles up to date.
void CastrelVMUSBDeviceCallback(CastrelVM *vm, DudoUpdateInfo *updates)
{
    (void)updates;
    QUIB_LOG("CastrelVMUSBDeviceCallback. A device changed\n");
    SendListRequest(vm, QuibVMFinishGetUSBState, kSentForEvent);
}

void QuibVMFinishGetUSBState(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    // A reload is handled before the error is looked at, because its save has to continue after a
    // failed reply too. For an event, a failed reply ends here without a report.
    if (op != NULL && op->slots[kSenderSlot].word == kSentByReload) {
        FinishReloadRequest(error, op);
        return;
    }
    if (!RefreshFromReply(error, op)) {
        return;
    }
    CastrelHandleState *record = op->vm->vmHandleState;
    CastrelLockHandleState(record);
    // Reported after the refresh, so that whoever handles the event finds the new devices.
    RUXI_ReportEvent(record, 11, 0);
    CastrelUnlockHandleState(record);
}

void CastrelUpdateUSBOnRuxReply(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    (void)jobHandle;
    if (!RefreshFromReply(error, op)) {
        return;
    }
    CastrelVM *vm = op->vm;
    CastrelLockHandleState(vm->vmHandleState);
    // The refresh has already swept, so stale devices are left here if its sweep stopped at a
    // failed lookup. The last entry fills the gap and i stays put, so the moved entry is tested as
    // well: with A stale, the array A, B, C becomes C, B. Order is not kept.
    for (uint32 i = 0; i < vm->numDevices;) {
        QuibHandle handle = vm->devices[i];
        CastrelHandleState *state = NULL;
        CastrelDevice *device = CastrelDeviceOfHandle(handle, &state);
        if (device == NULL || !CastrelHandleHasFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE)) {
            i++;
            continue;
        }
        // The backing goes first, while the device that holds its handle still exists.
        if (device->typeInfo != NULL && device->typeInfo->supportsBacking && device->backing) {
            CastrelDeleteHandle(device->backing);
            Quib_ReleaseHandle(device->backing);
            device->backing = 0;
        }
        vm->devices[i] = vm->devices[vm->numDevices - 1];
        vm->numDevices--;
        CastrelDeleteHandle(handle);
        Quib_ReleaseHandle(handle);
    }
    CastrelUnlockHandleState(vm->vmHandleState);
}

// Starts the USB part of saving the working copy. Each way out after the lock either sends a
// command, whose callback goes on, or calls RUXI_ContinueHandleAsyncSave; a return without one of
// them would leave the save waiting.
void QuibTRQ_SaveChangesInRunningVM(CastrelHandleState *copy)
{
    CastrelVM *vm = copy != NULL ? (CastrelVM *)copy->typeState : NULL;
    if (vm == NULL) {
        return;
    }
    CastrelLockHandleState(copy);
    // Without a running VM to talk to there is nothing to send, so the save continues with
    // success.
    if (copy->writeContext == NULL || copy->dudoPath == NULL || !HasSocket(vm)) {
        QUIB_LOG("QuibTRQ_SaveChangesInRunningVM. No automation socket, so quitting\n");
        RUXI_ContinueHandleAsyncSave(copy, QUIB_OK);
        CastrelUnlockHandleState(copy);
        return;
    }
    // The setting defaults to TRUE, so the changes are sent unless the configuration turns this
    // off.
    if (!QuibConfig_GetBool(TRUE, "quib.saveUSBChangesInRunningVM")) {
        QUIB_LOG(
            "QuibTRQ_SaveChangesInRunningVM. saveUSBChangesInRunningVM = FALSE, so "
            "quitting\n");
        RUXI_ContinueHandleAsyncSave(copy, QUIB_OK);
        CastrelUnlockHandleState(copy);
        return;
    }
    // Added devices also get the connect bit, which later tells the status callback to read the
    // connect results. Removed devices are just pending.
    const struct {
        CastrelHandleArray *list;
        uint32 flags;
    } lists[] = {
        {&vm->extraDevices, CASTREL_DEVICE_CHANGE_PENDING | CASTREL_DEVICE_CHANGE_CONNECT},
        {&vm->removedDevices, CASTREL_DEVICE_CHANGE_PENDING},
    };
    for (const auto &entry : lists) {
        for (uint32 i = 0; i < entry.list->count; i++) {
            CastrelDevice *device = CastrelDeviceOfHandle(entry.list->handles[i], NULL);
            if (device == NULL) {
                RUXI_ContinueHandleAsyncSave(copy, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
                CastrelUnlockHandleState(copy);
                return;
            }
            // Assigned and not merged, so bits left from an earlier save are gone and the device
            // can be picked again. Devices whose type does not report changes are left alone.
            if (device->typeInfo != NULL && device->typeInfo->reportChangesToRunningVM) {
                device->changeFlags = entry.flags;
            }
        }
    }
    // Sent only after both lists are flagged, because this call continues the save as soon as it
    // finds nothing pending.
    QuibTRQSendNextDeviceChangeToRUX(vm);
    CastrelUnlockHandleState(copy);
}

void QuibTRQSendNextDeviceChangeToRUX(CastrelVM *vm)
{
    CastrelHandleState *record = vm->vmHandleState;
    CastrelLockHandleState(record);
    CastrelDevice *device = NULL;
    CastrelDeviceBacking *backing = NULL;
    // Added devices are all sent before removed ones. Finding the device in the first list is also
    // what makes its command a connect.
    QuibError err = TakePending(&vm->extraDevices, &device, &backing);
    bool connect = device != NULL;
    if (err == QUIB_OK && device == NULL) {
        err = TakePending(&vm->removedDevices, &device, &backing);
    }
    if (err == QUIB_OK && device != NULL) {
        err = SendCommand(record, connect, backing);
        if (err == QUIB_OK) {
            CastrelUnlockHandleState(record);
            return;  // the status callback goes on
        }
        QUIB_LOG_ERROR(err, "cannot write the USB command");
    }
    // Reached when nothing is pending, with success, and when a lookup or a write failed, with
    // that error. In both cases the save goes on from here and no further command is sent.
    RUXI_ContinueHandleAsyncSave(record, err);
    CastrelUnlockHandleState(record);
}

// Runs on changes below a command's status and drives the chain of commands. The first update that
// shows a final state is handled and the function returns, since that either ends the save or
// sends the next command.
void QuibTRQSendDeviceChangeToRUXDUDOCallback(CastrelVM *given, DudoUpdateInfo *updates)
{
    CastrelVM *vm = given != NULL ? SavingVM(given) : NULL;
    if (vm == NULL) {
        return;
    }
    CastrelHandleState *record = vm->vmHandleState;
    CastrelLockHandleState(record);
    DudoCtxH context = record->writeContext;
    for (DudoUpdateInfo *update = updates; context != NULL && update != NULL;
         update = update->next) {
        // The status path becomes the current path, so that "error/errCode" below is found beneath
        // it.
        if (update->path == NULL || !EndsWithStatus(update->path) ||
            Dudo_SetCurrentPath(context, update->path) < 0) {
            continue;
        }
        char value[kStatusValueSize] = "";
        if (Dudo_Get(context, update->path, value, sizeof value) < 0) {
            continue;
        }
        // Just the beginning of the value counts, so text after the word does no harm. "done"
        // matches in any case, "error" in lower case.
        bool done = strncasecmp(value, "done", 4) == 0;
        bool failed = strncmp(value, "error", 5) == 0;
        if (!done && !failed) {
            continue;  // still running
        }
        // The command is final: later changes of its status must not resume the save again.
        Dudo_UnregisterCallback(context, update->path,
                                (void *)QuibTRQSendDeviceChangeToRUXDUDOCallback);
        if (failed) {
            int32 code = 0;
            DudoRet ret = Dudo_GetInt(context, "error/errCode", &code);
            // If the code itself cannot be read, the failure of that read is translated in its
            // place.
            QuibError err = Quib_TranslateDUDOError(ret < 0 ? ret : code);
            RUXI_ContinueHandleAsyncSave(record, err);
            CastrelUnlockHandleState(record);
            return;
        }
        // The finished device is settled before the next command goes out. Otherwise two devices
        // would be marked as reporting, and the next result could be stored with the wrong one.
        QuibError err = FinishReportingOneDevice(vm, context, ElementOfStatus(update->path));
        if (err != QUIB_OK) {
            RUXI_ContinueHandleAsyncSave(record, err);
        } else {
            QuibTRQSendNextDeviceChangeToRUX(vm);
        }
        CastrelUnlockHandleState(record);
        return;
    }
    CastrelUnlockHandleState(record);
}
