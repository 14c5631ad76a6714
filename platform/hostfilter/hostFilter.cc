#include "hostFilter.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

struct StandIn {
    std::mutex lock;
    int fd = -1;  // a descriptor that only names the device
    int refuse = 0;
    std::vector<HostFilterRequest> requests;
};

StandIn &Device()
{
    static StandIn device;
    return device;
}

}  // namespace

int HostFilter_Control(int fd, unsigned long request, void *block)
{
    StandIn &device = Device();
    {
        std::lock_guard<std::mutex> guard(device.lock);
        if (fd >= 0 && fd == device.fd) {
            HostFilterRequest recorded = {request, {}};
            memcpy(recorded.block, block, HOST_FILTER_BLOCK_SIZE);
            device.requests.push_back(recorded);
            if (device.refuse != 0) {
                errno = device.refuse;
                return -1;
            }
            return 0;
        }
    }
    return ioctl(fd, request, block);
}

int HostFilterStandIn_Open(void)
{
    StandIn &device = Device();
    std::lock_guard<std::mutex> guard(device.lock);
    if (device.fd >= 0) {
        errno = EBUSY;
        return -1;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    close(fds[1]);
    device.fd = fds[0];
    device.refuse = 0;
    device.requests.clear();
    return device.fd;
}

void HostFilterStandIn_Close(void)
{
    StandIn &device = Device();
    std::lock_guard<std::mutex> guard(device.lock);
    if (device.fd >= 0) {
        close(device.fd);
        device.fd = -1;
    }
}

void HostFilterStandIn_Refuse(int error)
{
    StandIn &device = Device();
    std::lock_guard<std::mutex> guard(device.lock);
    device.refuse = error;
}

size_t HostFilterStandIn_RequestCount(void)
{
    StandIn &device = Device();
    std::lock_guard<std::mutex> guard(device.lock);
    return device.requests.size();
}

Bool HostFilterStandIn_GetRequest(size_t i, HostFilterRequest *request)
{
    StandIn &device = Device();
    std::lock_guard<std::mutex> guard(device.lock);
    if (i >= device.requests.size()) {
        return FALSE;
    }
    *request = device.requests[i];
    return TRUE;
}
