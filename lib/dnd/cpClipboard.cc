#include "cpClipboard.h"

#include <stdlib.h>
#include <string.h>

#include "dndInt.h"

static Bool CPClipboardValidFormat(int format)
{
    return format > CPFORMAT_UNKNOWN && format < CPFORMAT_MAX;
}

static CPClipItem *CPClipboardItem(CPClipboard *clip, int format)
{
    return &clip->items[format - 1];
}

static const CPClipItem *CPClipboardItem(const CPClipboard *clip, int format)
{
    return &clip->items[format - 1];
}

static void CPClipItemEmpty(CPClipItem *item)
{
    free(item->buf);
    item->buf = NULL;
    item->size = 0;
    item->exists = FALSE;
}

void CPClipboard_Init(CPClipboard *clip)
{
    clip->changed = TRUE;
    for (CPClipItem &item : clip->items) {
        item.buf = NULL;
        item.size = 0;
        item.exists = FALSE;
    }
}

void CPClipboard_Destroy(CPClipboard *clip)
{
    for (CPClipItem &item : clip->items) {
        CPClipItemEmpty(&item);
    }
}

void CPClipboard_Clear(CPClipboard *clip)
{
    clip->changed = TRUE;
    CPClipboard_Destroy(clip);
}

Bool CPClipboard_ClearItem(CPClipboard *clip, int format)
{
    if (!CPClipboardValidFormat(format)) {
        return FALSE;
    }
    CPClipItemEmpty(CPClipboardItem(clip, format));
    return TRUE;
}

Bool CPClipboard_SetItem(CPClipboard *clip, int format, const void *buf, size_t size)
{
    if (!CPClipboardValidFormat(format)) {
        return FALSE;
    }
    CPClipItem *item = CPClipboardItem(clip, format);
    CPClipItemEmpty(item);
    if (size > CPCLIPITEM_MAX_SIZE || (size > 0 && buf == NULL)) {
        return FALSE;
    }
    if (format == CPFORMAT_RTF &&
        size + CPClipboardItem(clip, CPFORMAT_TEXT)->size > CPCLIPITEM_MAX_SIZE) {
        return TRUE;
    }
    if (format == CPFORMAT_TEXT &&
        size + CPClipboardItem(clip, CPFORMAT_RTF)->size > CPCLIPITEM_MAX_SIZE) {
        CPClipItemEmpty(CPClipboardItem(clip, CPFORMAT_RTF));
    }
    if (size > 0) {
        item->buf = malloc(size);
        if (item->buf == NULL) {
            return FALSE;
        }
        memcpy(item->buf, buf, size);
    }
    item->size = (uint32)size;
    item->exists = TRUE;
    return TRUE;
}

Bool CPClipboard_GetItem(const CPClipboard *clip, int format, void **buf, size_t *size)
{
    if (!CPClipboardValidFormat(format) || !CPClipboardItem(clip, format)->exists) {
        return FALSE;
    }
    const CPClipItem *item = CPClipboardItem(clip, format);
    if (buf != NULL) {
        *buf = item->buf;
    }
    if (size != NULL) {
        *size = item->size;
    }
    return TRUE;
}

Bool CPClipboard_ItemExists(const CPClipboard *clip, int format)
{
    return CPClipboardValidFormat(format) && CPClipboardItem(clip, format)->exists &&
           CPClipboardItem(clip, format)->size > 0;
}

Bool CPClipboard_IsEmpty(const CPClipboard *clip)
{
    for (int format = CPFORMAT_TEXT; format < CPFORMAT_MAX; format++) {
        if (CPClipboard_ItemExists(clip, format)) {
            return FALSE;
        }
    }
    return TRUE;
}

void CPClipboard_SetChanged(CPClipboard *clip, Bool changed)
{
    clip->changed = changed;
}

Bool CPClipboard_IsChanged(const CPClipboard *clip)
{
    return clip->changed;
}

Bool CPClipboard_Copy(CPClipboard *dest, const CPClipboard *src)
{
    for (int i = 0; i < CPFORMAT_MAX - 1; i++) {
        const CPClipItem *from = &src->items[i];
        CPClipItem *to = &dest->items[i];
        if (from->buf == NULL) {
            // Nothing of the destination's old bytes may outlive the copy.
            CPClipItemEmpty(to);
        } else {
            void *grown = realloc(to->buf, from->size);
            if (grown == NULL) {
                return FALSE;
            }
            to->buf = grown;
            memcpy(to->buf, from->buf, from->size);
        }
        to->size = from->size;
        to->exists = from->exists;
    }
    dest->changed = src->changed;
    return TRUE;
}

Bool CPClipboard_Serialize(const CPClipboard *clip, DynBuf *out)
{
    if (!DnDAppendU32(out, CPFORMAT_MAX)) {
        return FALSE;
    }
    for (const CPClipItem &item : clip->items) {
        uint8 exists = item.exists ? 1 : 0;
        if (!DynBuf_Append(out, &exists, 1) || !DnDAppendU32(out, item.size)) {
            return FALSE;
        }
        if (item.exists && item.size > 0 && !DynBuf_Append(out, item.buf, item.size)) {
            return FALSE;
        }
    }
    uint8 changed = clip->changed ? 1 : 0;
    return DynBuf_Append(out, &changed, 1);
}

static Bool CPClipboardReadItems(CPClipboard *clip, DnDReadCursor *c)
{
    uint32 count;
    if (!DnDCursorReadU32(c, &count)) {
        return FALSE;
    }
    count = MIN(count, (uint32)CPFORMAT_MAX);
    for (uint32 format = CPFORMAT_TEXT; format < count; format++) {
        uint8 exists;
        uint32 size;
        if (!DnDCursorRead(c, &exists, 1) || !DnDCursorReadU32(c, &size)) {
            return FALSE;
        }
        if (exists && size > 0) {
            if (size > c->left || !CPClipboard_SetItem(clip, (int)format, c->pos, size)) {
                return FALSE;
            }
            DnDCursorSkip(c, size);
        }
    }
    if (c->left == 1) {
        uint8 changed;
        DnDCursorRead(c, &changed, 1);
        clip->changed = changed != 0;
    }
    return TRUE;
}

Bool CPClipboard_Unserialize(CPClipboard *clip, const void *buf, size_t len)
{
    CPClipboard_Init(clip);
    DnDReadCursor c = {(const uint8 *)buf, len};
    if (!CPClipboardReadItems(clip, &c)) {
        CPClipboard_Destroy(clip);
        return FALSE;
    }
    return TRUE;
}
