#include "cuiGuestAppMgrCache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <vector>

#include "cuiFilePath.h"
#include "file.h"
#include "log.h"
#include "unicode.h"
#include "vm_assert.h"
#include "xdrRecords.h"
#include "xdrutil.h"

namespace cui {

namespace {

bool IsLink(const utf::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The text of a version file (at most 15 bytes); false when it cannot be read.
bool ReadVersionText(const utf::string &path, std::string *text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return false;
    }
    char buf[16];
    ssize_t n = read(fd, buf, 15);
    close(fd);
    if (n < 0) {
        return false;
    }
    text->assign(buf, size_t(n));
    return true;
}

bool IsCurrentVersion(const std::string &text)
{
    return strtol(text.c_str(), nullptr, 10) == GUESTAPP_CACHE_VERSION;
}

// A created file's permissions: 0600, or the mode's read and write bits when it has any.
bool ApplyFilePermissions(const char *func, const utf::string &path, unsigned mode)
{
    unsigned perms = (mode & 0666) != 0 ? (mode & 0666) : 0600;
    if (chmod(path.c_str(), perms) != 0) {
        Log("GuestAppMgrCache %s: Error setting permissions %#o for file '%s'\n", func, perms,
            path.c_str());
        return false;
    }
    return true;
}

bool CreateDirectories(const utf::string &dir, unsigned mode, const FilePath *filePath)
{
    std::list<utf::string> missing;
    utf::string path = dir;
    while (!File_Exists(path.c_str()) && !filePath->IsRoot(path)) {
        missing.push_front(path);
        utf::string parent = filePath->GetParent(path);
        if (parent == path) {
            break;
        }
        path = parent;
    }
    for (const utf::string &each : missing) {
        if (!File_CreateDirectory(each.c_str())) {
            Log("GuestAppMgrCache %s: Error creating cache directory '%s'\n",
                "VerifyCacheDirectory", each.c_str());
            return false;
        }
        if (mode != 0 && chmod(each.c_str(), mode) != 0) {
            Log("GuestAppMgrCache %s: Error setting permissions %#o for directory '%s'\n",
                "VerifyCacheDirectory", mode, each.c_str());
            return false;
        }
    }
    return true;
}

// Writes size bytes through the durable replace; a link in the file's place is replaced,
// never written through.
bool ReplaceFile(const char *func, const utf::string &path, const void *data, size_t size,
                 const char *writeError)
{
    if (!File_ReplaceContents(path.c_str(), data, size)) {
        Log(writeError, func, path.c_str());
        return false;
    }
    return true;
}

bool CheckValidUTF8(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    size_t len = strlen(text);
    if (Unicode_IsBufferValid(text, ssize_t(len), STRING_ENCODING_UTF8)) {
        return true;
    }
    char *escaped = Unicode_EscapeBuffer(text, ssize_t(len), STRING_ENCODING_UTF8);
    Warning("GuestAppMgrCache %s: Got invalid UTF-8 data: '%s'\n", "CheckValidUTF8",
            escaped != nullptr ? escaped : "");
    free(escaped);
    return false;
}

bool LoadCacheFile(const utf::string &path, xdrproc_t proc, void *record)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        Log("GuestAppMgrCache %s: Error reading file '%s'\n", "LoadCacheFile", path.c_str());
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 1 || st.st_size > GUESTAPP_CACHE_MAX_FILE) {
        Log("GuestAppMgrCache %s: Skipping reading file '%s' with size %lld\n", "LoadCacheFile",
            path.c_str(), (long long)st.st_size);
        close(fd);
        return false;
    }
    std::vector<char> data(size_t(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            close(fd);
            return false;
        }
        got += size_t(n);
    }
    close(fd);
    if (!XdrUtil_Deserialize(data.data(), data.size(), proc, record)) {
        Log("GuestAppMgrCache %s: Error deserializing data from '%s'\n", "LoadCacheFile",
            path.c_str());
        return false;
    }
    return true;
}

bool SaveCacheFile(const utf::string &path, unsigned mode, xdrproc_t proc, void *record)
{
    XDR *xdrs = XdrBuf_Create(nullptr);
    VERIFY(xdrs != nullptr);
    if (!proc(xdrs, record)) {
        Log("GuestAppMgrCache %s: Error serializing data for '%s'\n", "SaveCacheFile",
            path.c_str());
        XdrBuf_Destroy(xdrs, TRUE);
        return false;
    }
    u_int size = xdr_getpos(xdrs);
    bool ok;
    if (size < 1 || size > GUESTAPP_CACHE_MAX_FILE) {
        Log("GuestAppMgrCache %s: Skipping writing file '%s' with size %u\n", "SaveCacheFile",
            path.c_str(), size);
        ok = ReplaceFile("SaveCacheFile", path, "", 0,
                         "GuestAppMgrCache %s: Error opening file '%s' for writing\n");
    } else {
        ok = ReplaceFile("SaveCacheFile", path, XdrBuf_Get(xdrs), size,
                         "GuestAppMgrCache %s: Error writing data to '%s'\n");
    }
    XdrBuf_Destroy(xdrs, TRUE);
    return ok && ApplyFilePermissions("SaveCacheFile", path, mode);
}

char *Dup(const utf::string &text)
{
    char *copy = strdup(text.c_str());
    VERIFY(copy != nullptr);
    return copy;
}

void FillAppRecord(GuestAppCacheAppV1 *record, GuestApp *app)
{
    record->name = Dup(app->GetName());
    record->execPath = Dup(app->GetURI());
    record->extraText = Dup(app->GetNameAndIconHash());
}

// Folders nest no deeper than a reader accepts.
bool ConvertMenuToCache(GuestAppMgr::LaunchMenu *menu, const utf::string &name,
                        GuestAppCacheMenuV1 *record, int depth)
{
    if (depth > GUESTAPP_CACHE_MAX_DEPTH) {
        return false;
    }
    record->folderName = Dup(name);
    size_t count = std::min(menu->mItems.size(), size_t(GUESTAPP_CACHE_MAX_MENU_ITEMS));
    if (count == 0) {
        return true;
    }
    record->items.val = (GuestAppCacheMenuItem *)calloc(count, sizeof(GuestAppCacheMenuItem));
    VERIFY(record->items.val != nullptr);
    auto it = menu->mItems.begin();
    for (size_t i = 0; i < count; i++, ++it) {
        GuestAppMgr::LaunchMenuItem *item = *it;
        GuestAppCacheMenuItem *out = &record->items.val[i];
        record->items.len = u_int(i + 1);
        switch (item->mType) {
            case GuestAppMgr::LaunchMenuItem::APPLICATION:
                out->kind = GUESTAPP_MENU_ITEM_APP;
                if (item->mApp == nullptr) {
                    return false;
                }
                FillAppRecord(&out->u.app, item->mApp);
                break;
            case GuestAppMgr::LaunchMenuItem::FOLDER:
                out->kind = GUESTAPP_MENU_ITEM_FOLDER;
                if (!ConvertMenuToCache(item->mSubmenu, item->mData.localName, &out->u.folder,
                                        depth + 1)) {
                    return false;
                }
                break;
            case GuestAppMgr::LaunchMenuItem::SEPARATOR:
                out->kind = GUESTAPP_MENU_ITEM_KIND2;
                break;
            default:
                out->kind = GUESTAPP_MENU_ITEM_KIND3;
                break;
        }
    }
    return true;
}

}  // namespace

bool VerifyCacheDirectory(const utf::string &dir, const utf::string &versionFile, bool create,
                          unsigned mode, const FilePath *filePath)
{
    if (IsLink(dir) || IsLink(filePath->GetParent(dir))) {
        Log("GuestAppMgrCache %s: Refusing cache directory '%s' reached through a symbolic "
            "link\n",
            "VerifyCacheDirectory", dir.c_str());
        return false;
    }
    utf::string versionPath = filePath->Join(dir, versionFile);
    std::string oldText;
    if (ReadVersionText(versionPath, &oldText) && IsCurrentVersion(oldText)) {
        return true;
    }
    if (!create) {
        return false;
    }
    Log("GuestAppMgrCache %s: Creating cache directory '%s', version: '%d' (old version: '%s'), "
        "mode: %#o\n",
        "VerifyCacheDirectory", dir.c_str(), GUESTAPP_CACHE_VERSION, oldText.c_str(), mode);
    // Links inside the folder are removed, never followed.
    if (!File_DeleteDirectoryTree(dir.c_str())) {
        Log("GuestAppMgrCache %s: Error removing old cache directory '%s'\n",
            "VerifyCacheDirectory", dir.c_str());
        return false;
    }
    if (!CreateDirectories(dir, mode, filePath)) {
        return false;
    }
    char text[16];
    int len = snprintf(text, sizeof text, "%d", GUESTAPP_CACHE_VERSION);
    if (!ReplaceFile("VerifyCacheDirectory", versionPath, text, size_t(len),
                     "GuestAppMgrCache %s: Error writing version to '%s'\n")) {
        return false;
    }
    return ApplyFilePermissions("VerifyCacheDirectory", versionPath, mode);
}

bool GuestAppMgrCache_SaveGuestApp(GuestApp *app, const utf::string &dir,
                                   const utf::string &infoFile, const utf::string &iconFile,
                                   const utf::string &versionFile, unsigned mode,
                                   const FilePath *filePath)
{
    if (app == nullptr || dir.empty() || infoFile.empty() || versionFile.empty()) {
        return false;
    }
    if (!VerifyCacheDirectory(dir, versionFile, true, mode, filePath)) {
        Log("%s: Error initializing cache directory '%s' with version file '%s'\n",
            "GuestAppMgrCache_SaveGuestApp", dir.c_str(), versionFile.c_str());
        return false;
    }
    GuestAppCacheApp info = {XDR_RECORD_V1, nullptr};
    GuestAppCacheAppV1 body = {const_cast<char *>(app->GetName().c_str()),
                               const_cast<char *>(app->GetURI().c_str()),
                               const_cast<char *>(app->GetNameAndIconHash().c_str())};
    info.v1 = &body;
    if (!SaveCacheFile(filePath->Join(dir, infoFile), mode, (xdrproc_t)XdrGuestAppCacheApp,
                       &info)) {
        return false;
    }
    if (iconFile.empty()) {
        return true;
    }
    utf::string iconPath = filePath->Join(dir, iconFile);
    const GuestApp::IconList &icons = app->GetIcons();
    if (icons.empty()) {
        if (File_UnlinkNoFollow(iconPath.c_str()) != 0 && errno != ENOENT) {
            Log("%s: Error removing icon cache for app with no icons, file '%s'\n",
                "GuestAppMgrCache_SaveGuestApp", iconPath.c_str());
            return false;
        }
        return true;
    }
    std::vector<GuestAppCacheIcon> records;
    for (const GuestApp::Icon &icon : icons) {
        if (records.size() == GUESTAPP_CACHE_MAX_ICONS) {
            break;
        }
        records.push_back({uint32(icon.width),
                           uint32(icon.height),
                           0,
                           {u_int(icon.data.size()), (char *)icon.data.data()}});
    }
    GuestAppCacheIconsV1 iconsBody = {{u_int(records.size()), records.data()}};
    GuestAppCacheIcons iconsRecord = {XDR_RECORD_V1, &iconsBody};
    return SaveCacheFile(iconPath, mode, (xdrproc_t)XdrGuestAppCacheIcons, &iconsRecord);
}

bool GuestAppMgrCache_LoadGuestAppIcons(GuestApp::IconList &icons, const utf::string &dir,
                                        const utf::string &iconFile, const utf::string &versionFile,
                                        const FilePath *filePath)
{
    if (dir.empty() || iconFile.empty() || versionFile.empty()) {
        return false;
    }
    utf::string path = filePath->Join(dir, iconFile);
    if (!File_Exists(path.c_str())) {
        return false;
    }
    if (!VerifyCacheDirectory(dir, versionFile, false, 0, filePath)) {
        Log("%s: Error verifying cache directory '%s' for '%s'\n",
            "GuestAppMgrCache_LoadGuestAppIcons", dir.c_str(), iconFile.c_str());
        return false;
    }
    GuestAppCacheIcons record = {};
    if (!LoadCacheFile(path, (xdrproc_t)XdrGuestAppCacheIcons, &record)) {
        return false;
    }
    bool added = false;
    if (record.v1 != nullptr) {
        for (u_int i = 0; i < record.v1->icons.len; i++) {
            const GuestAppCacheIcon &icon = record.v1->icons.val[i];
            if (icon.format != 0) {
                Log("%s: Unsupported icon format %d in file '%s'\n",
                    "GuestAppMgrCache_LoadGuestAppIcons", icon.format, path.c_str());
                continue;
            }
            if (icon.width == 0 || icon.height == 0 ||
                uint64(icon.width) * icon.height * 4 != icon.data.len) {
                Log("%s: Invalid icon size: %ux%u, %u bytes in file '%s'\n",
                    "GuestAppMgrCache_LoadGuestAppIcons", icon.width, icon.height, icon.data.len,
                    path.c_str());
                continue;
            }
            const uint8 *bytes = (const uint8 *)icon.data.val;
            icons.push_back({int32(icon.width), int32(icon.height), icon.data.len,
                             std::vector<uint8>(bytes, bytes + icon.data.len)});
            added = true;
        }
    }
    xdr_free((xdrproc_t)XdrGuestAppCacheIcons, (char *)&record);
    return added;
}

bool GuestAppMgrCache_LoadGuestAppInfo(GuestAppMgr *mgr, const utf::string &uri,
                                       const utf::string &dir, const utf::string &infoFile,
                                       const utf::string &versionFile, const FilePath *filePath)
{
    if (dir.empty() || infoFile.empty() || versionFile.empty()) {
        return false;
    }
    utf::string path = filePath->Join(dir, infoFile);
    if (!File_Exists(path.c_str())) {
        return false;
    }
    if (!VerifyCacheDirectory(dir, versionFile, false, 0, filePath)) {
        Log("%s: Error verifying cache directory '%s' for '%s'\n",
            "GuestAppMgrCache_LoadGuestAppInfo", dir.c_str(), infoFile.c_str());
        return false;
    }
    GuestAppCacheApp record = {};
    if (!LoadCacheFile(path, (xdrproc_t)XdrGuestAppCacheApp, &record)) {
        return false;
    }
    bool ok = false;
    const GuestAppCacheAppV1 *body = record.v1;
    if (body != nullptr && CheckValidUTF8(body->name) && CheckValidUTF8(body->execPath) &&
        CheckValidUTF8(body->extraText)) {
        if (uri != utf::string(body->execPath)) {
            Log("%s: Mismatched executable path '%s' in file '%s', expected: '%s'\n",
                "GuestAppMgrCache_LoadGuestAppInfo", body->execPath, path.c_str(), uri.c_str());
        } else {
            mgr->CreateAndAddGuestApp(uri, body->name, GuestApp::IconList(), body->extraText, false,
                                      1);
            ok = true;
        }
    }
    xdr_free((xdrproc_t)XdrGuestAppCacheApp, (char *)&record);
    return ok;
}

bool GuestAppMgrCache_SaveMenu(GuestAppMgr::LaunchMenu *menu, const utf::string &dir,
                               const utf::string &file, const utf::string &versionFile,
                               unsigned mode, const FilePath *filePath)
{
    if (menu == nullptr || dir.empty() || file.empty() || versionFile.empty()) {
        return false;
    }
    if (!VerifyCacheDirectory(dir, versionFile, true, mode, filePath)) {
        Log("%s: Error initializing cache directory '%s' with version file '%s'\n",
            "GuestAppMgrCache_SaveMenu", dir.c_str(), versionFile.c_str());
        return false;
    }
    utf::string path = filePath->Join(dir, file);
    GuestAppCacheMenu record = {XDR_RECORD_V1, nullptr};
    record.v1 = (GuestAppCacheMenuV1 *)calloc(1, sizeof(GuestAppCacheMenuV1));
    VERIFY(record.v1 != nullptr);
    bool ok = ConvertMenuToCache(menu, utf::string(), record.v1, 0);
    if (!ok) {
        Log("%s: Error converting menu data for '%s'\n", "GuestAppMgrCache_SaveMenu", path.c_str());
    } else {
        ok = SaveCacheFile(path, mode, (xdrproc_t)XdrGuestAppCacheMenu, &record);
    }
    xdr_free((xdrproc_t)XdrGuestAppCacheMenu, (char *)&record);
    return ok;
}

bool ConvertMenuFromCache(const GuestAppCacheMenuV1 *record, GuestAppMgr::LaunchMenu *menu,
                          GuestAppMgr *mgr)
{
    using Item = GuestAppMgr::LaunchMenuItem;
    for (u_int i = 0; i < record->items.len; i++) {
        const GuestAppCacheMenuItem &entry = record->items.val[i];
        switch (entry.kind) {
            case GUESTAPP_MENU_ITEM_FOLDER: {
                if (!CheckValidUTF8(entry.u.folder.folderName)) {
                    return false;
                }
                auto *folder = new Item(Item::FOLDER);
                folder->mData.localName = entry.u.folder.folderName;
                menu->mItems.push_back(folder);
                if (!ConvertMenuFromCache(&entry.u.folder, folder->mSubmenu, mgr)) {
                    return false;
                }
                break;
            }
            case GUESTAPP_MENU_ITEM_KIND2:
                menu->mItems.push_back(new Item(Item::SEPARATOR));
                break;
            case GUESTAPP_MENU_ITEM_APP: {
                const GuestAppCacheAppV1 &app = entry.u.app;
                if (!CheckValidUTF8(app.name) || !CheckValidUTF8(app.execPath) ||
                    !CheckValidUTF8(app.extraText)) {
                    return false;
                }
                GuestAppMgr::LaunchMenuItemData data;
                data.localName = app.name;
                data.path = app.execPath;
                auto *item = new Item(data);
                item->mApp = mgr->LookupGuestApp(data.path, false);
                if (item->mApp == nullptr) {
                    item->mApp = mgr->CreateAndAddGuestApp(
                        data.path, data.localName, GuestApp::IconList(), app.extraText, false, 1);
                }
                menu->mItems.push_back(item);
                break;
            }
            default:
                menu->mItems.push_back(new Item(Item::EMPTY_PLACEHOLDER));
                break;
        }
    }
    return true;
}

bool GuestAppMgrCache_LoadMenu(GuestAppMgr::LaunchMenu *menu, GuestAppMgr *mgr,
                               const utf::string &dir, const utf::string &file,
                               const utf::string &versionFile, const FilePath *filePath)
{
    if (dir.empty() || file.empty() || versionFile.empty()) {
        return false;
    }
    utf::string path = filePath->Join(dir, file);
    if (!File_Exists(path.c_str())) {
        return false;
    }
    if (!VerifyCacheDirectory(dir, versionFile, false, 0, filePath)) {
        Log("%s: Error verifying cache directory '%s' for '%s'\n", "GuestAppMgrCache_LoadMenu",
            dir.c_str(), file.c_str());
        return false;
    }
    GuestAppCacheMenu record = {};
    if (!LoadCacheFile(path, (xdrproc_t)XdrGuestAppCacheMenu, &record)) {
        return false;
    }
    bool ok = record.v1 != nullptr;
    if (ok && !ConvertMenuFromCache(record.v1, menu, mgr)) {
        Log("%s: Error converting menu data from '%s'\n", "GuestAppMgrCache_LoadMenu",
            path.c_str());
        ok = false;
    }
    xdr_free((xdrproc_t)XdrGuestAppCacheMenu, (char *)&record);
    return ok;
}

}  // namespace cui
