// A stand-in for the host framework above the USB library and for the platform half below
// the generic back end: it records what the library asks of either and lets tests script
// the answers (claims, configurations, alternate settings) and deliver late completions.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostinfo.h"
#include "usbGeneric.h"
#include "usbgPlatform.h"

namespace usbtest {

// Sits on both sides of the generic back end. Tests add a host, open devices, build URBs and then
// look at the recorded calls and completions. The installed functions are plain pointers without
// captures and reach the object through current, so one instance may exist at a time and it cannot
// be copied.
class TestFramework {
public:
    TestFramework(const TestFramework &) = delete;
    TestFramework &operator=(const TestFramework &) = delete;

    // fakePlatform false: the host's own platform half serves.
    explicit TestFramework(bool fakePlatform = true)
    {
        // Set before anything is installed, because the functions below dereference it as soon as
        // the library calls them.
        current = this;
        ops_.RemoteUsb_CreateDevice = CreateDevice;
        ops_.RemoteUsb_DeviceArrived = [](const UsbDeviceInfo *info) {
            current->arrived.push_back(info->id);
        };
        ops_.RemoteUsb_DeviceRemoved = [](uint64 id) {
            current->removed.push_back(id);
            return 0;
        };
        // Status and length are copied at the moment of completion, so later changes to the URB do
        // not alter what a test sees.
        ops_.RemoteUsb_UrbCompleted = [](UsbUrb *urb) {
            current->completed.push_back({urb, urb->status, urb->actualLength});
        };
        // An exclusive request gets 0, as does any request while acceptAutoconnect is set;
        // otherwise the answer is 2.
        ops_.RemoteUsb_CheckConnect = [](const UsbDeviceInfo *, Bool exclusive) {
            return exclusive || current->acceptAutoconnect ? 0 : 2;
        };
        callbacks_.isAutoconnectPort = [](const UsbDeviceInfo *) { return current->autoconnectPort; };
        callbacks_.devicesChanged = [](UsbHost *) { current->devicesChangedCalls++; };
        callbacks_.getConfigPath = []() { return "/vms/test.rux"; };
        // The mutex is not recursive, so library code that took the framework lock twice on one
        // thread would hang or misbehave here.
        callbacks_.lock = [](void *) { current->frameworkLock.lock(); };
        callbacks_.unlock = [](void *) { current->frameworkLock.unlock(); };
        callbacks_.mayChangeClaimAll = [](void) { return current->mayChangeClaimAll; };
        callbacks_.smartCardPassthrough = []() { return current->smartCards; };
        // A hint is stored as the first 60 characters of the message, the argument and the
        // buttons, for example "Text|name|2". The argument must not be NULL, as it is appended to
        // a string.
        callbacks_.hint = [](Bool, int buttons, const char *message, const char *argument) {
            current->hints.push_back(std::string(message).substr(0, 60) + "|" + argument + "|" +
                                     std::to_string(buttons));
            return current->hintAnswer;
        };
        callbacks_.guestOSType = []() { return current->guest; };
        UsbLib_SetFramework(&ops_, &callbacks_);
        // The entries are positional and must follow the member order of UsbgPlatformOps. Several
        // have the same signature, so swapping two of them would compile and route calls to the
        // wrong function.
        platform_ = {
            [](UsbgHost *) { return current->startResult; },
            [](UsbgHost *) { current->calls.push_back("stop"); },
            [](UsbgHost *, const UsbDeviceInfo *info, Bool user) {
                current->calls.push_back("claim " + Hex(info->id) + (user ? " user" : " auto"));
                return current->claimResult;
            },
            [](UsbgDevice *) { current->calls.push_back("close"); },
            [](UsbgDevice *, const UsbDescEntry *config) {
                // Byte 5 of a configuration descriptor is its configuration value; a NULL config,
                // meaning no configuration, is recorded as 0.
                current->calls.push_back("setconfig " +
                                         std::to_string(config != NULL ? config->data[5] : 0));
                return current->setConfigResult;
            },
            [](UsbgDevice *, uint8 value, UsbDescEntry **entry) {
                current->calls.push_back("readconfig " + std::to_string(value));
                // A value without an entry in deviceConfigs makes the read fail and leaves the
                // output pointer untouched, which is how a test simulates an unreadable
                // configuration.
                auto found = current->deviceConfigs.find(value);
                if (found == current->deviceConfigs.end()) {
                    return FALSE;
                }
                *entry = UsbDescCache_NewEntry((uint32)found->second.size());
                (*entry)->type = USB_DESC_TYPE_CONFIG;
                memcpy((*entry)->data, found->second.data(), found->second.size());
                return TRUE;
            },
            [](UsbgDevice *, uint8 iface, uint8 alt) {
                current->calls.push_back("setalt " + std::to_string(iface) + " " +
                                         std::to_string(alt));
                // Each call uses up one scripted answer, and success is the answer once none are
                // left. With {false, true} the first switch fails, and the second and later ones
                // succeed.
                bool ok = current->altResults.empty() || current->altResults.front();
                if (!current->altResults.empty()) {
                    current->altResults.erase(current->altResults.begin());
                }
                return (Bool)ok;
            },
            [](UsbgDevice *device, UsbgPipe *pipe) {
                // Control pipes are neither recorded nor given a list here, so their inFlight
                // pointer must already be set by the time a URB is submitted.
                if (pipe->type != USB_XFER_CONTROL) {
                    current->calls.push_back("attach " + Hex(pipe->endpoint) + " if" +
                                             std::to_string(pipe->interfaceNum));
                    // Each interface has its own in-flight record.
                    pipe->platform.inFlight = &current->interfaceRecords[pipe->interfaceNum];
                    DblLnkLst_Links *l = pipe->platform.inFlight;
                    // A new map entry is zeroed, so a NULL next marks a list not yet set up.
                    // Initializing it again on a later attach would lose the URBs still queued on
                    // it.
                    if (l->next == NULL) {
                        DblLnkLst_Init(l);
                    }
                }
                (void)device;
                // The list is set up even when the scripted result is failure.
                return current->attachResult;
            },
            [](UsbgDevice *, UsbgPipe *pipe) {
                if (pipe->type != USB_XFER_CONTROL) {
                    current->calls.push_back("detach " + Hex(pipe->endpoint));
                }
            },
            [](UsbgDevice *, UsbgPipe *pipe) {
                current->calls.push_back("clearstall " + Hex(pipe->endpoint));
                return TRUE;
            },
            [](UsbgDevice *, UsbgPipe *pipe) {
                // Nothing is completed here: the URBs stay in the in-flight list until DeliverLate
                // or the destructor takes them, which lets a test hold completions back after an
                // abort.
                current->calls.push_back("abort " + Hex(pipe->endpoint));
                return current->abortResult;
            },
            [](UsbgDevice *, UsbgPipe *pipe, UsbUrb *urb) {
                current->calls.push_back("submit " + Hex(urb->endpoint));
                auto *area = static_cast<UsbgUrbArea *>(urb->backendArea);
                // The in-flight list owns a reference of its own, which DeliverLate or
                // DrainInFlight gives back. Without it, a URB released by the library would be
                // freed while still linked.
                UsbLib_RetainUrb(urb);
                DblLnkLst_LinkLast(pipe->platform.inFlight, &area->links);
            },
            [](UsbgHost *, Bool active) {
                current->calls.push_back(active ? "claimall claimed" : "claimall default");
            },
            [](UsbgHost *host, const char *path) {
                // This one path is treated as living on a USB device and excludes the address
                // 0x1230000; other paths exclude nothing.
                if (strcmp(path, "/Volumes/usb") == 0) {
                    UsbgExcludeAddress(host, 0x1230000);
                }
            },
            [](UsbgDevice *) {
                current->calls.push_back("reset");
                return USBG_RESULT_SUCCESS;
            },
            [](UsbgDevice *) {
                current->calls.push_back("reenumerate");
                return current->reEnumerateResult;
            },
            [](UsbgHost *, const UsbDeviceInfo *, char **name) {
                *name = strdup("other.rux");
                // The name comes from strdup, so it has to be released with free.
                return TRUE;
            },
            nullptr,
        };
        // Without the fake, the scripted platform results have no effect and the platform entries
        // in calls stay absent.
        if (fakePlatform) {
            UsbgPlatform_Set(&platform_);
        }
        // The back end's clock reads now, so time stands still until a test advances it.
        usbgTimer = []() { return current->now; };
    }

    ~TestFramework()
    {
        // URBs the platform still holds drop its reference, then every URB its creator's.
        for (auto &record : interfaceRecords) {
            DrainInFlight(&record.second);
        }
        for (auto &host : hosts_) {
            // The cast from link to device works because links is the first member of UsbDevice.
            // This list covers URBs held per device, whereas the loop above covers those held per
            // interface.
            for (DblLnkLst_Links *l = host->devices.next; l != &host->devices; l = l->next) {
                auto *state = static_cast<UsbgDevice *>(reinterpret_cast<UsbDevice *>(l)->backendState);
                DrainInFlight(&state->platform.inFlight);
            }
        }
        for (UsbUrb *urb : urbs_) {
            UsbLib_ReleaseUrb(urb);
        }
        for (auto &host : hosts_) {
            // Takes the first open device each time, since disconnecting shrinks the table; the
            // loop ends because numOpen drops.
            while (State(host)->numOpen > 0) {
                UsbgHostDisconnect(State(host)->open[0]->fwDevice);
            }
            // Undoes CreateDevice. The list head is read anew in each round, as the device just
            // handled has been freed.
            while (host->devices.next != &host->devices) {
                UsbDevice *device = reinterpret_cast<UsbDevice *>(host->devices.next);
                DblLnkLst_Unlink1(&device->links);
                UsbDescCache_Destroy(&device->descCache);
                free(device->backendState);
                free(device);
            }
            // The back end shuts down while its host is still registered, the reverse of AddHost.
            // Its state is freed afterwards because the exit still works on it.
            UsbgHostExit(host);
            UsbLib_RemoveHost(host);
            UsbgHost *state = static_cast<UsbgHost *>(host->backendState);
            free(state->platform.present);
            free(state);
            delete host;
        }
        UsbgPlatform_Set(NULL);
        UsbLib_SetFramework(NULL, NULL);
        usbgTimer = Hostinfo_SystemTimerUS;
        // Cleared last: the steps above can still call into the recorded functions, which go
        // through current.
        current = nullptr;
    }

    // A framework host of the generic back end with the given index.
    UsbHost *AddHost(uint32 index = 0, uint32 flags = 0)
    {
        UsbHost *host = new UsbHost{};
        host->backend = &UsbgHostBackend;
        host->index = index;
        DblLnkLst_Init(&host->devices);
        // The back end's structures are allocated by the framework, so their sizes are asked for
        // first. The zeroed memory also gives Present an empty list to start from.
        size_t hostSize, deviceSize, pipeSize;
        UsbgHostGetSizes(&hostSize, &deviceSize, &pipeSize);
        host->backendState = calloc(1, hostSize);
        UsbLib_AddHost(host);
        hosts_.push_back(host);
        // A failed start is reported as a test failure, yet the host is still returned. The
        // token's address merely fills the lock argument, which the lock functions ignore.
        EXPECT_TRUE(UsbgHostInit(host, &lockToken, flags, index));
        return host;
    }

    static UsbgHost *State(UsbHost *host) { return static_cast<UsbgHost *>(host->backendState); }

    // Puts a device into the host's present-device list.
    static void Present(UsbHost *host, const UsbDeviceInfo &info)
    {
        UsbgHost *state = State(host);
        // Grows the list by one record; realloc accepts the NULL that a new host starts with. The
        // library is not told about the change, so a test must trigger whatever should notice it.
        // Pointers into the old array become invalid.
        state->platform.present = static_cast<UsbDeviceInfo *>(realloc(
            state->platform.present, (state->platform.numPresent + 1) * sizeof(UsbDeviceInfo)));
        state->platform.present[state->platform.numPresent++] = info;
    }

    // Opens a device as the platform half does when it arrives.
    UsbgDevice *Open(UsbHost *host, const UsbDeviceInfo &info)
    {
        // Does not add the device to the present list; a test that needs both calls Present as
        // well.
        return UsbgCreateDevice(State(host), &info, this);
    }

    // A control URB on the default pipe with the setup packet and wLength data bytes.
    UsbUrb *Control(UsbDevice *device, uint8 type, uint8 request, uint16 value, uint16 index,
                    uint16 length = 0)
    {
        // The pipe is allocated separately because the URB keeps a pointer to it; stored directly
        // in the vector, it would move when the vector grows.
        pipes_.push_back(std::make_unique<UsbPipe>(UsbPipe{device, 0}));
        UsbUrb *urb = UsbLib_NewUrb(pipes_.back().get(), 0, USB_SETUP_SIZE + length);
        // The 16-bit fields go low byte first, as USB requires: a value of 0x0102 becomes 0x02,
        // 0x01. The data bytes after the packet are left for the test to fill.
        const uint8 setup[8] = {type, request, (uint8)value, (uint8)(value >> 8), (uint8)index,
                                (uint8)(index >> 8), (uint8)length, (uint8)(length >> 8)};
        memcpy(urb->buffer, setup, sizeof setup);
        // Keeps the creator's reference, which the destructor releases, so tests must not release
        // it themselves. The URB is built but not submitted.
        urbs_.push_back(urb);
        return urb;
    }
    UsbUrb *Transfer(UsbDevice *device, uint8 endpoint, uint32 length)
    {
        pipes_.push_back(std::make_unique<UsbPipe>(UsbPipe{device, endpoint}));
        urbs_.push_back(UsbLib_NewUrb(pipes_.back().get(), 0, length));
        return urbs_.back();
    }

    // A completion that the platform delivers for a URB it had in flight.
    void DeliverLate(UsbUrb *urb, int32 status)
    {
        // The URB must be in an in-flight list, that is, submitted through the fake platform. If
        // the library has meanwhile finished it, inFlight is clear and it is not completed a
        // second time. The platform's reference is dropped in both cases, and last, because that
        // may free the URB.
        auto *area = static_cast<UsbgUrbArea *>(urb->backendArea);
        DblLnkLst_Unlink1(&area->links);
        if (urb->inFlight) {
            urb->status = status;
            UsbLib_CompleteUrb(urb);
        }
        UsbLib_ReleaseUrb(urb);
    }

    // Lower case without prefix or padding, so endpoint 0x81 appears in calls as "81".
    static std::string Hex(uint64 value)
    {
        char text[32];
        snprintf(text, sizeof text, "%llx", (unsigned long long)value);
        return text;
    }

    struct Completion {
        UsbUrb *urb;
        int32 status;
        uint32 actualLength;
    };

    static inline TestFramework *current;
    int lockToken = 0;
    std::mutex frameworkLock;
    // In microseconds, the unit of the timer it replaces, so the tests start at 1000 seconds.
    VmTimeType now = 1000000000;
    Bool startResult = TRUE;
    int claimResult = 0;
    Bool setConfigResult = TRUE;
    Bool attachResult = TRUE;
    uint32 abortResult = USBG_RESULT_SUCCESS;
    uint32 reEnumerateResult = USBG_RESULT_SUCCESS;
    std::vector<bool> altResults;
    Bool mayChangeClaimAll = TRUE;
    bool acceptAutoconnect = false;
    Bool autoconnectPort = FALSE;
    int devicesChangedCalls = 0;
    Bool smartCards = FALSE;
    int hintAnswer = 0;
    GuestOSType guest = GUEST_OS_DOS;
    std::map<uint8, std::vector<uint8>> deviceConfigs;
    // Keyed by interface number alone, so pipes of one interface share a list, and so do equal
    // interface numbers of two devices. A map keeps its elements in place, which the pointers
    // stored in the pipes rely on.
    std::map<int, DblLnkLst_Links> interfaceRecords;
    std::vector<std::string> calls;
    std::vector<std::string> hints;
    std::vector<uint64> arrived, removed;
    std::vector<Completion> completed;

private:
    static void DrainInFlight(DblLnkLst_Links *list)
    {
        // A NULL next means the list was never set up, a next pointing to the list itself that it
        // is empty.
        while (list->next != NULL && list->next != list) {
            DblLnkLst_Links *l = list->next;
            DblLnkLst_Unlink1(l);
            // The pointer to the owning URB is read from just behind its back-end area, so this
            // depends on the library's memory layout and on links being first in UsbgUrbArea.
            // Unlinking comes before the release, which may free the link.
            UsbLib_ReleaseUrb(*reinterpret_cast<UsbUrb **>(reinterpret_cast<UsbgUrbArea *>(l) + 1));
        }
    }

    static int CreateDevice(UsbHost *host, const UsbDeviceInfo *info, const char *name,
                            UsbDevice **out)
    {
        EXPECT_STREQ(name, "generic");
        size_t hostSize, deviceSize, pipeSize;
        UsbgHostGetSizes(&hostSize, &deviceSize, &pipeSize);
        UsbDevice *device = static_cast<UsbDevice *>(calloc(1, sizeof(UsbDevice)));
        device->host = host;
        device->info = *info;
        // Incremented before use, so the first device gets tag 1 and 0 stays free to mean not in
        // use.
        device->tag = ++current->nextTag_;
        UsbDescCache_Init(&device->descCache);
        device->backendState = calloc(1, deviceSize);
        DblLnkLst_Init(&device->links);
        DblLnkLst_LinkLast(&host->devices, &device->links);
        *out = device;
        return 0;
    }

    UsbFrameworkOps ops_{};
    UsbLibCallbacks callbacks_{};
    UsbgPlatformOps platform_{};
    std::vector<UsbHost *> hosts_;
    std::vector<std::unique_ptr<UsbPipe>> pipes_;
    std::vector<UsbUrb *> urbs_;
    uint32 nextTag_ = 0;
};

}  // namespace usbtest
