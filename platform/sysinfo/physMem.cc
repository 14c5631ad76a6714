/*
 * Keeps the path of the physical memory device in one process-wide string, created on first use
 * and read or replaced under one mutex.
 */
#include "physMem.h"

#include <mutex>
#include <string>

namespace {

std::mutex &Lock()
{
    static std::mutex lock;
    return lock;
}

std::string &Path()
{
    static std::string path = PHYSMEM_DEVICE;
    return path;
}

}  // namespace

const char *PhysMem_DevicePath(void)
{
    std::lock_guard<std::mutex> guard(Lock());
    return Path().c_str();
}

void PhysMem_SetDevicePath(const char *path)
{
    std::lock_guard<std::mutex> guard(Lock());
    Path() = path != NULL ? path : PHYSMEM_DEVICE;
}
