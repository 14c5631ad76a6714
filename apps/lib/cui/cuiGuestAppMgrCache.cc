#include "cuiGuestAppMgrCache.h"

#include "log.h"

namespace cui {

bool GuestAppMgrCache_SaveGuestApp(GuestApp *, const utf::string &, const utf::string &infoFile,
                                   const utf::string &, const utf::string &, unsigned,
                                   const FilePath *)
{
    Log("%s: no disk cache for '%s'\n", "GuestAppMgrCache_SaveGuestApp", infoFile.c_str());
    return false;
}

bool GuestAppMgrCache_LoadGuestAppIcons(GuestApp::IconList &, const utf::string &,
                                        const utf::string &iconFile, const utf::string &,
                                        const FilePath *)
{
    Log("%s: no disk cache for '%s'\n", "GuestAppMgrCache_LoadGuestAppIcons", iconFile.c_str());
    return false;
}

bool GuestAppMgrCache_LoadGuestAppInfo(GuestAppMgr *, const utf::string &, const utf::string &,
                                       const utf::string &infoFile, const utf::string &,
                                       const FilePath *)
{
    Log("%s: no disk cache for '%s'\n", "GuestAppMgrCache_LoadGuestAppInfo", infoFile.c_str());
    return false;
}

}  // namespace cui
