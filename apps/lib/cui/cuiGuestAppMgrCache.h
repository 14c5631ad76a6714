// The on-disk cache of a VM's guest applications. This form keeps nothing on disk: every
// save and load answers false, as with the cache turned off.
#pragma once

#include "cuiGuestApp.h"
#include "utfString.h"

namespace cui {

class FilePath;
class GuestAppMgr;

bool GuestAppMgrCache_SaveGuestApp(GuestApp *app, const utf::string &dir,
                                   const utf::string &infoFile, const utf::string &iconFile,
                                   const utf::string &versionFile, unsigned mode,
                                   const FilePath *filePath);
bool GuestAppMgrCache_LoadGuestAppIcons(GuestApp::IconList &icons, const utf::string &dir,
                                        const utf::string &iconFile, const utf::string &versionFile,
                                        const FilePath *filePath);
// Registers the application it reads with mgr (no live data, icons left on disk).
bool GuestAppMgrCache_LoadGuestAppInfo(GuestAppMgr *mgr, const utf::string &uri,
                                       const utf::string &dir, const utf::string &infoFile,
                                       const utf::string &versionFile, const FilePath *filePath);

}  // namespace cui
