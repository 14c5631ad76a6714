// XDR records of files copied from the guest and of the guest-application cache. Every
// record is a version followed, for version 1, by an optional structure; each codec encodes,
// decodes or frees as its stream says, and serves as the record's xdr_free routine. Lengths
// and counts a decoder reads are bounded by the record's limits and by what is left of a
// memory stream, and folders nest at most GUESTAPP_CACHE_MAX_DEPTH deep.
#pragma once

#include "xdrutil.h"

enum XdrRecordVersion : int32 {
    XDR_RECORD_V1 = 1,
};

// ClipboardFileItem.validFlags
#define CLIPBOARD_FILE_VALID_TYPE (1ULL << 0)
#define CLIPBOARD_FILE_VALID_CREATE_TIME (1ULL << 2)
#define CLIPBOARD_FILE_VALID_WRITE_TIME (1ULL << 4)
#define CLIPBOARD_FILE_VALID_PERMISSIONS (1ULL << 6)
#define CLIPBOARD_FILE_TYPE_DIRECTORY 2

// Times count 100-nanosecond units since 1601. The name is a relative path whose components
// are separated by NUL bytes.
struct ClipboardFileItem {
    uint64 validFlags;
    uint32 type;
    uint64 size;
    uint64 createTime;
    uint64 accessTime;
    uint64 writeTime;
    uint64 attrChangeTime;
    uint64 permissions;
    uint64 attributes;
    struct {
        u_int len;
        char *val;
    } name;
    struct {
        u_int len;
        char *val;
    } content;
};

struct ClipboardFileListV1 {
    uint64 totalSize;
    struct {
        u_int len;
        ClipboardFileItem *val;
    } items;
};

struct ClipboardFileList {
    XdrRecordVersion ver;
    ClipboardFileListV1 *v1;  // NULL: an empty record
};

#define GUESTAPP_CACHE_MAX_NAME 256
#define GUESTAPP_CACHE_MAX_EXEC_PATH 1040
#define GUESTAPP_CACHE_MAX_TEXT 1024
#define GUESTAPP_CACHE_MAX_MENU_ITEMS 1024
#define GUESTAPP_CACHE_MAX_ICONS 16
#define GUESTAPP_CACHE_MAX_ICON_DATA 65536
#define GUESTAPP_CACHE_MAX_DEPTH 64

struct GuestAppCacheAppV1 {
    char *name;
    char *execPath;
    char *extraText;
};

struct GuestAppCacheApp {
    XdrRecordVersion ver;
    GuestAppCacheAppV1 *v1;
};

enum GuestAppCacheMenuItemKind : int32 {
    GUESTAPP_MENU_ITEM_APP = 0,
    GUESTAPP_MENU_ITEM_FOLDER = 1,
    GUESTAPP_MENU_ITEM_KIND2 = 2,  // no data
    GUESTAPP_MENU_ITEM_KIND3 = 3,  // no data
};

struct GuestAppCacheMenuItem;

struct GuestAppCacheMenuV1 {
    char *folderName;
    struct {
        u_int len;
        GuestAppCacheMenuItem *val;
    } items;
};

struct GuestAppCacheMenuItem {
    GuestAppCacheMenuItemKind kind;
    union {
        GuestAppCacheAppV1 app;
        GuestAppCacheMenuV1 folder;
    } u;
};

struct GuestAppCacheMenu {
    XdrRecordVersion ver;
    GuestAppCacheMenuV1 *v1;
};

struct GuestAppCacheIcon {
    uint32 width;
    uint32 height;
    int32 format;
    struct {
        u_int len;
        char *val;
    } data;
};

struct GuestAppCacheIconsV1 {
    struct {
        u_int len;
        GuestAppCacheIcon *val;
    } icons;
};

struct GuestAppCacheIcons {
    XdrRecordVersion ver;
    GuestAppCacheIconsV1 *v1;
};

bool_t XdrClipboardFileList(XDR *xdrs, ClipboardFileList *list);
bool_t XdrGuestAppCacheApp(XDR *xdrs, GuestAppCacheApp *app);
bool_t XdrGuestAppCacheMenu(XDR *xdrs, GuestAppCacheMenu *menu);
bool_t XdrGuestAppCacheIcons(XDR *xdrs, GuestAppCacheIcons *icons);

// TRUE for a directory: type 2 counts only when the type is marked valid.
static inline Bool ClipboardFileItem_IsDirectory(const ClipboardFileItem *item)
{
    return (item->validFlags & CLIPBOARD_FILE_VALID_TYPE) != 0 &&
           item->type == CLIPBOARD_FILE_TYPE_DIRECTORY;
}
