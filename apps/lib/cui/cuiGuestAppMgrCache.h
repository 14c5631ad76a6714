// The on-disk cache of a VM's guest applications and launch menus: versioned folders of XDR
// records, each file read and written whole. Every failure is logged and answered false; the
// callers go on without the cache.
#pragma once

#include "cuiGuestApp.h"
#include "cuiGuestAppMgr.h"
#include "utfString.h"

namespace cui {

class FilePath;

// The version a cache folder's version file holds.
constexpr int GUESTAPP_CACHE_VERSION = 1;
// The version file of every versioned cache folder.
inline constexpr char GUESTAPP_CACHE_VERSION_FILE[] = "version";
// The largest cache file read or written.
constexpr int64 GUESTAPP_CACHE_MAX_FILE = 1024 * 1024;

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
bool GuestAppMgrCache_SaveMenu(GuestAppMgr::LaunchMenu *menu, const utf::string &dir,
                               const utf::string &file, const utf::string &versionFile,
                               unsigned mode, const FilePath *filePath);
// Appends what it reads to menu, which the caller discards when the load fails.
bool GuestAppMgrCache_LoadMenu(GuestAppMgr::LaunchMenu *menu, GuestAppMgr *mgr,
                               const utf::string &dir, const utf::string &file,
                               const utf::string &versionFile, const FilePath *filePath);

// The entries of a menu record appended to menu; false at a text that is not UTF-8.
bool ConvertMenuFromCache(const GuestAppCacheMenuV1 *record, GuestAppMgr::LaunchMenu *menu,
                          GuestAppMgr *mgr);

// A folder is current when its version file holds the cache version; with create a folder
// that is not is wiped and made anew. A folder (or the cache folder holding it) that is a
// symbolic link is refused: the cache lies in the VM's bundle, which others may write.
bool VerifyCacheDirectory(const utf::string &dir, const utf::string &versionFile, bool create,
                          unsigned mode, const FilePath *filePath);

}  // namespace cui
