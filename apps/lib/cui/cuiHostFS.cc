#include "cuiHostFS.h"

#include "cuiHost.h"
#include "cuiHostInfo.h"

namespace cui {

utf::string HostFS::GetRootPath() const
{
    return mHost->GetHostInfo()->GetOSType() == HostInfo::OS_WINDOWS ? "C:\\" : "/";
}

}  // namespace cui
