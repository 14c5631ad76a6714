#include "cuiHttpDownload.h"

#include "cuiHost.h"
#include "cuiHostInfo.h"

namespace cui {

utf::string GetVMUIPrefsBranch(const Host &host)
{
    // The host information reads the live tree, so its getters are not const.
    HostInfo *info = const_cast<Host &>(host).GetHostInfo();
    return info != nullptr && info->GetProductType() != 0 ? "console" : "trq";
}

}  // namespace cui
