/*
 * Holds one version text for the whole process, guarded by a mutex, and judges version texts for
 * 3D support.
 */
#include "duiOpenGLVersion.h"

#include <stdio.h>

#include <mutex>
#include <optional>
#include <string>

namespace {

std::mutex gLock;
std::optional<std::string> gVersion;

}  // namespace

const char *DUIOpenGLVersionString()
{
    std::lock_guard<std::mutex> hold(gLock);
    return gVersion ? gVersion->c_str() : nullptr;
}

void DUISetOpenGLVersionString(const char *version)
{
    std::lock_guard<std::mutex> hold(gLock);
    gVersion = version != nullptr ? std::optional<std::string>(version) : std::nullopt;
}

bool DUIOpenGLVersionSupports3D(const char *version)
{
    int major = 0;
    int minor = 0;
    if (version == nullptr || sscanf(version, "%d.%d", &major, &minor) != 2) {
        return false;
    }
    // "1.4.0" reads as 1 and 4 and passes, "1.3" fails, and "2.0" passes on its major number.
    return major > 1 || (major == 1 && minor > 3);
}
