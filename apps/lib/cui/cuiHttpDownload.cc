#include "cuiHttpDownload.h"

#include "cuiHostMgr.h"

namespace cui {

utf::string GetVMUIPrefsBranch(const Host &host)
{
    HostInfo *info = host.GetHostInfo();
    return info != nullptr && info->GetProductType() != 0 ? "console" : "trq";
}

}  // namespace cui
