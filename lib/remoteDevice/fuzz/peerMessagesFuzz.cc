// Plays arbitrary bytes as the peer of a remote device connection, then hangs up.
#include <stdint.h>

#include "fuzzLink.h"

namespace {

struct FuzzDevice {
    RemoteDevice base;
    int requests = 0;
};

int32 HandleRequest(RemoteDevice *device, RemoteDeviceConnection *, uint32, const void *, uint32)
{
    ((FuzzDevice *)device)->requests++;
    return 0;
}

void DeviceClosed(RemoteDevice *, int, int) {}

const RemoteDeviceOps fuzzOps = {HandleRequest, DeviceClosed};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    Poll_InitDefault();
    FuzzDevice device;
    device.base.ops = &fuzzOps;
    fuzzlink::Play(&device.base, "cdrom0", std::string((const char *)data, size), true, 1000);
    Poll_Exit();
    return 0;
}
