#include "xdrRecords.h"

#include <string.h>

#include <algorithm>
#include <array>

namespace {

// Encoded sizes of the smallest array elements, which bound a decoded count by the input.
const u_int kMinFileItemSize = 8 + 4 + 7 * 8 + 4 + 4;
const u_int kMinMenuItemSize = 4;
const u_int kMinIconSize = 4 + 4 + 4 + 4;

bool IsMemoryStream(const XDR *xdrs)
{
    static const std::array<const XDR::xdr_ops *, 2> kOps = [] {
        static uint32 words[2];
        XDR aligned, unaligned;
        xdrmem_create(&aligned, (char *)words, sizeof words, XDR_DECODE);
        xdrmem_create(&unaligned, (char *)words + 1, sizeof words - 1, XDR_DECODE);
        return std::array<const XDR::xdr_ops *, 2>{aligned.x_ops, unaligned.x_ops};
    }();
    return xdrs->x_ops == kOps[0] || xdrs->x_ops == kOps[1];
}

// A decoder's bound on a length or count: the record's own limit, and no more than what is
// left of a memory stream allows (a hostile length cannot make it allocate more). A memory
// stream keeps the count of bytes it has left in x_handy; other streams keep only the limit.
u_int DecodeLimit(const XDR *xdrs, u_int limit, u_int minElementSize = 1)
{
    if (xdrs->x_op != XDR_DECODE || !IsMemoryStream(xdrs)) {
        return limit;
    }
    return std::min(limit, xdrs->x_handy / minElementSize);
}

bool_t XdrBytes(XDR *xdrs, char **val, u_int *len, u_int limit)
{
    return xdr_bytes(xdrs, val, len, DecodeLimit(xdrs, limit));
}

bool_t XdrString(XDR *xdrs, char **text, u_int limit)
{
    return xdr_string(xdrs, text, DecodeLimit(xdrs, limit));
}

template <typename T>
bool_t XdrArray(XDR *xdrs, T **val, u_int *len, u_int limit, u_int minElementSize,
                bool_t (*element)(XDR *, T *))
{
    return xdr_array(xdrs, (char **)val, len, DecodeLimit(xdrs, limit, minElementSize),
                     sizeof(T), (xdrproc_t)element);
}

// The version and, for version 1, the optional structure. Any other version has nothing to
// free and fails to code.
template <typename T>
bool_t XdrVersioned(XDR *xdrs, XdrRecordVersion *ver, T **v1, bool_t (*body)(XDR *, T *))
{
    if (!xdr_int32_t(xdrs, (int32_t *)ver)) {
        return FALSE;
    }
    if (*ver != XDR_RECORD_V1) {
        return xdrs->x_op == XDR_FREE;
    }
    return xdr_pointer(xdrs, (char **)v1, sizeof(T), (xdrproc_t)body);
}

bool_t XdrClipboardFileItem(XDR *xdrs, ClipboardFileItem *item)
{
    return xdr_uint64_t(xdrs, &item->validFlags) && xdr_uint32_t(xdrs, &item->type) &&
           xdr_uint64_t(xdrs, &item->size) && xdr_uint64_t(xdrs, &item->createTime) &&
           xdr_uint64_t(xdrs, &item->accessTime) && xdr_uint64_t(xdrs, &item->writeTime) &&
           xdr_uint64_t(xdrs, &item->attrChangeTime) && xdr_uint64_t(xdrs, &item->permissions) &&
           xdr_uint64_t(xdrs, &item->attributes) &&
           XdrBytes(xdrs, &item->name.val, &item->name.len, ~0u) &&
           XdrBytes(xdrs, &item->content.val, &item->content.len, ~0u);
}

bool_t XdrClipboardFileListV1(XDR *xdrs, ClipboardFileListV1 *list)
{
    return xdr_uint64_t(xdrs, &list->totalSize) &&
           XdrArray(xdrs, &list->items.val, &list->items.len, ~0u, kMinFileItemSize,
                    XdrClipboardFileItem);
}

bool_t XdrGuestAppCacheAppV1(XDR *xdrs, GuestAppCacheAppV1 *app)
{
    return XdrString(xdrs, &app->name, GUESTAPP_CACHE_MAX_NAME) &&
           XdrString(xdrs, &app->execPath, GUESTAPP_CACHE_MAX_EXEC_PATH) &&
           XdrString(xdrs, &app->extraText, GUESTAPP_CACHE_MAX_TEXT);
}

bool_t XdrGuestAppCacheMenuV1(XDR *xdrs, GuestAppCacheMenuV1 *menu);

// Folders nest through the items; a decoder stops at the depth bound instead of running out
// of stack on hostile nesting.
thread_local int tMenuDepth = 0;

bool_t XdrGuestAppCacheFolder(XDR *xdrs, GuestAppCacheMenuV1 *folder)
{
    if (xdrs->x_op == XDR_DECODE && tMenuDepth >= GUESTAPP_CACHE_MAX_DEPTH) {
        return FALSE;
    }
    tMenuDepth++;
    bool_t ok = XdrGuestAppCacheMenuV1(xdrs, folder);
    tMenuDepth--;
    return ok;
}

bool_t XdrGuestAppCacheMenuItem(XDR *xdrs, GuestAppCacheMenuItem *item)
{
    if (!xdr_int32_t(xdrs, (int32_t *)&item->kind)) {
        return FALSE;
    }
    switch (item->kind) {
    case GUESTAPP_MENU_ITEM_APP:
        return XdrGuestAppCacheAppV1(xdrs, &item->u.app);
    case GUESTAPP_MENU_ITEM_FOLDER:
        return XdrGuestAppCacheFolder(xdrs, &item->u.folder);
    case GUESTAPP_MENU_ITEM_KIND2:
    case GUESTAPP_MENU_ITEM_KIND3:
        return TRUE;
    default:
        // Freeing goes on past an element whose decoding stopped at its kind.
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t XdrGuestAppCacheMenuV1(XDR *xdrs, GuestAppCacheMenuV1 *menu)
{
    return XdrString(xdrs, &menu->folderName, GUESTAPP_CACHE_MAX_NAME) &&
           XdrArray(xdrs, &menu->items.val, &menu->items.len, GUESTAPP_CACHE_MAX_MENU_ITEMS,
                    kMinMenuItemSize, XdrGuestAppCacheMenuItem);
}

bool_t XdrGuestAppCacheIcon(XDR *xdrs, GuestAppCacheIcon *icon)
{
    return xdr_uint32_t(xdrs, &icon->width) && xdr_uint32_t(xdrs, &icon->height) &&
           xdr_int32_t(xdrs, &icon->format) &&
           XdrBytes(xdrs, &icon->data.val, &icon->data.len, GUESTAPP_CACHE_MAX_ICON_DATA);
}

bool_t XdrGuestAppCacheIconsV1(XDR *xdrs, GuestAppCacheIconsV1 *icons)
{
    return XdrArray(xdrs, &icons->icons.val, &icons->icons.len, GUESTAPP_CACHE_MAX_ICONS,
                    kMinIconSize, XdrGuestAppCacheIcon);
}

}  // namespace

bool_t XdrClipboardFileList(XDR *xdrs, ClipboardFileList *list)
{
    return XdrVersioned(xdrs, &list->ver, &list->v1, XdrClipboardFileListV1);
}

bool_t XdrGuestAppCacheApp(XDR *xdrs, GuestAppCacheApp *app)
{
    return XdrVersioned(xdrs, &app->ver, &app->v1, XdrGuestAppCacheAppV1);
}

bool_t XdrGuestAppCacheMenu(XDR *xdrs, GuestAppCacheMenu *menu)
{
    return XdrVersioned(xdrs, &menu->ver, &menu->v1, XdrGuestAppCacheMenuV1);
}

bool_t XdrGuestAppCacheIcons(XDR *xdrs, GuestAppCacheIcons *icons)
{
    return XdrVersioned(xdrs, &icons->ver, &icons->v1, XdrGuestAppCacheIconsV1);
}
