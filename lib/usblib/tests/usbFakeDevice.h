// A fake USB device behind the device-access table: it answers from scripted descriptors,
// keeps submitted transfers until the test completes them (as the I/O thread would), can
// stall, be unplugged, and hold exclusive access for a number of open attempts.
#pragma once

#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usbDescCache.h"
#include "usbIo.h"

struct UsbIoDevice {
    std::string sysfsName;
};

namespace usbtest {

class FakeDevice {
public:
    FakeDevice()
    {
        current = this;
        ops_ = {
            [](const char *name, UsbIoDevice **device) {
                std::lock_guard<std::mutex> guard(current->lock_);
                current->openAttempts++;
                if (current->busyOpens > 0) {
                    current->busyOpens--;
                    return USBIO_EXCLUSIVE_ACCESS;
                }
                *device = new UsbIoDevice{name};
                current->opened.push_back(name);
                return USBIO_SUCCESS;
            },
            [](UsbIoDevice *device) {
                std::lock_guard<std::mutex> guard(current->lock_);
                current->calls.push_back("close " + device->sysfsName);
                delete device;
                return current->unplugged ? USBIO_NO_DEVICE : USBIO_SUCCESS;
            },
            [](UsbIoDevice *) { return (int)current->configs.size(); },
            [](UsbIoDevice *, int index, std::vector<uint8> *bytes) {
                if (index >= (int)current->configs.size()) {
                    return USBIO_ERROR;
                }
                *bytes = current->configs[index];
                return USBIO_SUCCESS;
            },
            [](UsbIoDevice *, int value) { return current->Record("setconfig", value); },
            [](UsbIoDevice *, int number) { return current->Record("claim", number); },
            [](UsbIoDevice *, int number) { return current->Record("release", number); },
            [](UsbIoDevice *, int number, int alt) {
                current->Record("alt", number * 100 + alt);
                return current->altFails ? USBIO_PIPE_STALLED : USBIO_SUCCESS;
            },
            [](UsbIoDevice *, uint8 endpoint) { return current->Record("clearhalt", endpoint); },
            [](UsbIoDevice *, uint8 endpoint, uint32 maxPacket, uint32) {
                std::lock_guard<std::mutex> guard(current->lock_);
                current->calls.push_back("bandwidth " + std::to_string(endpoint) + " " +
                                         std::to_string(maxPacket));
                return USBIO_SUCCESS;
            },
            [](UsbIoDevice *) { return current->Record("reset", 0); },
            [](UsbIoDevice *) { return current->Record("reenumerate", 0); },
            [](UsbIoDevice *, UsbIoTransfer *transfer) {
                std::lock_guard<std::mutex> guard(current->lock_);
                if (current->unplugged) {
                    return USBIO_NO_DEVICE;
                }
                current->pending.push_back(transfer);
                return USBIO_SUCCESS;
            },
            [](UsbIoDevice *, UsbIoTransfer *transfer) {
                std::lock_guard<std::mutex> guard(current->lock_);
                current->cancelled.push_back(transfer);
                return USBIO_SUCCESS;
            },
            [](UsbIoDevice *, uint64 *frame) {
                *frame = current->busFrame;
                return USBIO_SUCCESS;
            },
        };
        UsbIo_Set(&ops_);
    }
    ~FakeDevice()
    {
        UsbIo_Set(NULL);
        current = nullptr;
    }
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    // Completes the oldest pending transfer as the I/O thread would: a control GET_DESCRIPTOR
    // is answered from the scripted descriptors, anything else with length bytes.
    void CompleteNext(uint32 result = USBIO_SUCCESS, int length = -1)
    {
        UsbIoTransfer *transfer;
        {
            std::lock_guard<std::mutex> guard(lock_);
            transfer = pending.front();
            pending.pop_front();
        }
        uint32 transferred = length >= 0 ? (uint32)length : Answer(transfer);
        for (uint32 i = 0; i < transfer->numFrames; i++) {
            transfer->frames[i].actualLength = transfer->frames[i].requestedLength / 2;
            transfer->frames[i].result = USBIO_SUCCESS;
        }
        transfer->done(transfer, result, transferred);
    }
    // Ends every pending transfer: aborted when cancelled, else with result.
    void CompleteAll(uint32 result)
    {
        for (;;) {
            bool wasCancelled;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (pending.empty()) {
                    return;
                }
                UsbIoTransfer *front = pending.front();
                wasCancelled = std::find(cancelled.begin(), cancelled.end(), front) != cancelled.end();
            }
            CompleteNext(wasCancelled ? USBIO_ABORTED : result, 0);
        }
    }

    std::vector<std::vector<uint8>> configs;
    std::vector<uint8> deviceDescriptor;
    std::deque<UsbIoTransfer *> pending;
    std::vector<UsbIoTransfer *> cancelled;
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    int busyOpens = 0;
    int openAttempts = 0;
    bool unplugged = false;
    bool altFails = false;
    uint64 busFrame = 100;

private:
    uint32 Record(const char *what, int value)
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls.push_back(std::string(what) + " " + std::to_string(value));
        return USBIO_SUCCESS;
    }
    uint32 Answer(UsbIoTransfer *transfer)
    {
        if (transfer->type != USB_XFER_CONTROL) {
            return transfer->length;
        }
        const uint8 *setup = transfer->buffer;
        uint32 wanted = UsbDesc_Word(setup + 6);
        if (setup[0] == 0x80 && setup[1] == 6 && setup[3] == USB_DESC_TYPE_DEVICE) {
            uint32 n = MIN(wanted, (uint32)deviceDescriptor.size());
            memcpy(transfer->buffer + USB_SETUP_SIZE, deviceDescriptor.data(), n);
            return n;
        }
        return wanted;
    }

    static inline FakeDevice *current;
    std::mutex lock_;
    UsbIoOps ops_{};
};

}  // namespace usbtest
