#include "usbDescCache.h"

#include <stdlib.h>
#include <string.h>

#include "codeset.h"
#include "log.h"
#include "usbString.h"
#include "utilMem.h"

#define USB_REQ_GET_DESCRIPTOR 6

namespace {

UsbDescEntry *EntryOf(DblLnkLst_Links *links)
{
    return reinterpret_cast<UsbDescEntry *>(reinterpret_cast<char *>(links) -
                                            offsetof(UsbDescEntry, links));
}

#define FOR_EACH_ENTRY(cache, e)                                                          \
    for (DblLnkLst_Links *l_ = (cache)->entries.next; l_ != &(cache)->entries;           \
         l_ = l_->next)                                                                   \
        if (UsbDescEntry *e = EntryOf(l_); true)

uint32 MinimumLength(uint8 type)
{
    switch (type) {
    case USB_DESC_TYPE_DEVICE: return USB_DEVICE_DESC_SIZE;
    case USB_DESC_TYPE_CONFIG: return USB_CONFIG_DESC_SIZE;
    default: return 2;
    }
}

bool ChangeNeedsReenumeration(const UsbDescEntry *old, const UsbDescEntry *now)
{
    if (now->type == USB_DESC_TYPE_CONFIG) {
        return memcmp(old->data, now->data, MIN(old->length, now->length)) != 0;
    }
    if (now->type == USB_DESC_TYPE_DEVICE && old->length >= USB_DEVICE_DESC_SIZE &&
        now->length >= USB_DEVICE_DESC_SIZE) {
        return old->data[17] != now->data[17];  // bNumConfigurations
    }
    return false;
}

// The end of a configuration's descriptors: the smaller of the stored length and wTotalLength.
const uint8 *ConfigEnd(const UsbDescEntry *config)
{
    uint32 total = config->length >= 4 ? UsbDesc_Word(config->data + 2) : config->length;
    return config->data + MIN(total, config->length);
}

// The next descriptor from *pos, or NULL when the data ends or a length is broken.
const uint8 *NextDescriptor(const uint8 **pos, const uint8 *end)
{
    const uint8 *d = *pos;
    if (end - d < 2 || d[0] == 0 || d[0] > end - d) {
        return NULL;
    }
    *pos = d + d[0];
    return d;
}

}  // namespace

void UsbDescCache_Init(UsbDescCache *cache)
{
    DblLnkLst_Init(&cache->entries);
}

void UsbDescCache_Destroy(UsbDescCache *cache)
{
    while (cache->entries.next != &cache->entries) {
        UsbDescEntry *entry = EntryOf(cache->entries.next);
        DblLnkLst_Unlink1(&entry->links);
        UsbDescCache_FreeEntry(entry);
    }
}

UsbDescEntry *UsbDescCache_NewEntry(uint32 length)
{
    auto *entry = static_cast<UsbDescEntry *>(Util_SafeCalloc(1, sizeof(UsbDescEntry) + length));
    DblLnkLst_Init(&entry->links);
    entry->length = length;
    return entry;
}

void UsbDescCache_FreeEntry(UsbDescEntry *entry)
{
    free(entry);
}

UsbDescEntry *UsbDescCache_Find(UsbDescCache *cache, uint8 type, uint8 index, uint16 langId)
{
    FOR_EACH_ENTRY (cache, e) {
        if (e->type == type && e->index == index &&
            (e->langId == langId || (type == USB_DESC_TYPE_STRING && index == 0))) {
            return e;
        }
    }
    return NULL;
}

Bool UsbDescCache_Store(UsbDescCache *cache, UsbDescEntry *entry)
{
    UsbDescEntry *old = NULL;
    FOR_EACH_ENTRY (cache, e) {
        if (e->type == entry->type && e->index == entry->index && e->langId == entry->langId) {
            old = e;
            break;
        }
    }
    if (old == NULL) {
        DblLnkLst_LinkLast(&cache->entries, &entry->links);
        return FALSE;
    }
    if (old->length >= entry->length && memcmp(old->data, entry->data, entry->length) == 0) {
        UsbDescCache_FreeEntry(entry);
        return FALSE;
    }
    bool changed = ChangeNeedsReenumeration(old, entry);
    if (changed) {
        Warning("USB: Descriptor type %d changed, host may need to re-enumerate\n", entry->type);
    }
    DblLnkLst_Unlink1(&old->links);
    UsbDescCache_FreeEntry(old);
    DblLnkLst_LinkLast(&cache->entries, &entry->links);
    return changed;
}

Bool UsbDescCache_AddRaw(UsbDescCache *cache, uint8 type, uint8 index, uint16 langId,
                         const uint8 *bytes, uint32 length)
{
    if (length < MinimumLength(type)) {
        return FALSE;
    }
    UsbDescEntry *entry = UsbDescCache_NewEntry(length);
    entry->type = type;
    entry->index = index;
    entry->langId = langId;
    memcpy(entry->data, bytes, length);
    return UsbDescCache_Store(cache, entry);
}

// A string descriptor's bLength is one byte: longer texts are cut at a whole UTF-16 code unit
// pair boundary so that the descriptor stays within 254 bytes.
Bool UsbDescCache_AddString(UsbDescCache *cache, uint8 index, uint16 langId, const char *utf8)
{
    char *utf16 = NULL;
    size_t size = 0;
    if (!CodeSet_Utf8ToUtf16le(utf8, strlen(utf8), &utf16, &size)) {
        return FALSE;
    }
    size_t bytes = MIN(size, (size_t)252);
    if (bytes >= 2 && bytes < size) {
        uint16 last = UsbDesc_Word(reinterpret_cast<uint8 *>(utf16) + bytes - 2);
        if (last >= 0xd800 && last <= 0xdbff) {
            bytes -= 2;  // do not split a surrogate pair
        }
    }
    uint8 descriptor[254];
    descriptor[0] = (uint8)(2 + bytes);
    descriptor[1] = USB_DESC_TYPE_STRING;
    memcpy(descriptor + 2, utf16, bytes);
    free(utf16);

    UsbDescEntry *langs = UsbDescCache_Find(cache, USB_DESC_TYPE_STRING, 0, 0);
    if (langs == NULL) {
        const uint8 list[4] = {4, USB_DESC_TYPE_STRING, (uint8)langId, (uint8)(langId >> 8)};
        UsbDescCache_AddRaw(cache, USB_DESC_TYPE_STRING, 0, 0, list, sizeof list);
    } else {
        bool listed = false;
        for (uint32 i = 2; i + 1 < langs->length; i += 2) {
            listed = listed || UsbDesc_Word(langs->data + i) == langId;
        }
        if (!listed && langs->length + 2 <= 255) {
            uint32 length = langs->length & ~1u;
            UsbDescEntry *grown = UsbDescCache_NewEntry(length + 2);
            grown->type = USB_DESC_TYPE_STRING;
            grown->langId = langs->langId;
            memcpy(grown->data, langs->data, length);
            grown->data[0] = (uint8)(length + 2);
            grown->data[length] = (uint8)langId;
            grown->data[length + 1] = (uint8)(langId >> 8);
            UsbDescCache_Store(cache, grown);
        }
    }
    return UsbDescCache_AddRaw(cache, USB_DESC_TYPE_STRING, index, langId, descriptor,
                               descriptor[0]);
}

Bool UsbDescCache_SnoopUrb(UsbDescCache *cache, const UsbDescSnoop *urb)
{
    const uint8 *setup = urb->buffer;
    if (urb->status != 0 || urb->endpoint != 0 || urb->actualLength < USB_SETUP_SIZE ||
        setup[0] != 0x80 || setup[1] != USB_REQ_GET_DESCRIPTOR) {
        return FALSE;
    }
    return UsbDescCache_AddRaw(cache, setup[3], setup[2], UsbDesc_Word(setup + 4),
                               setup + USB_SETUP_SIZE, urb->actualLength - USB_SETUP_SIZE);
}

const uint8 *UsbDescCache_GetDevice(UsbDescCache *cache)
{
    UsbDescEntry *e = UsbDescCache_Find(cache, USB_DESC_TYPE_DEVICE, 0, 0);
    return (e != NULL && e->length >= USB_DEVICE_DESC_SIZE) ? e->data : NULL;
}

UsbDescEntry *UsbDescCache_GetConfigByIndex(UsbDescCache *cache, uint8 index)
{
    UsbDescEntry *e = UsbDescCache_Find(cache, USB_DESC_TYPE_CONFIG, index, 0);
    return (e != NULL && e->length >= USB_CONFIG_DESC_SIZE) ? e : NULL;
}

UsbDescEntry *UsbDescCache_FindConfig(UsbDescCache *cache, uint8 configValue)
{
    UsbDescEntry *found = NULL;
    FOR_EACH_ENTRY (cache, e) {
        if (e->type == USB_DESC_TYPE_CONFIG && e->length >= USB_CONFIG_DESC_SIZE &&
            e->data[5] == configValue && e->length >= UsbDesc_Word(e->data + 2)) {
            found = e;
        }
    }
    return found;
}

int UsbDescCache_Count(const UsbDescCache *cache)
{
    int count = 0;
    for (const DblLnkLst_Links *l = cache->entries.next; l != &cache->entries; l = l->next) {
        count++;
    }
    return count;
}

void UsbDesc_EndpointIterInit(const UsbDescEntry *config, int altSetting, int interfaceNum,
                              UsbDescEndpointIter *iter)
{
    memset(iter, 0, sizeof *iter);
    iter->pos = config->data;
    iter->end = ConfigEnd(config);
    iter->altSetting = altSetting;
    iter->interfaceNum = interfaceNum;
}

Bool UsbDesc_EndpointIterNext(UsbDescEndpointIter *iter)
{
    const uint8 *d;
    while ((d = NextDescriptor(&iter->pos, iter->end)) != NULL) {
        if (d[1] == USB_DESC_TYPE_INTERFACE) {
            bool wanted = d[0] >= USB_INTERFACE_DESC_SIZE &&
                          (iter->altSetting < 0 || d[3] == iter->altSetting) &&
                          (iter->interfaceNum < 0 || d[2] == iter->interfaceNum);
            iter->interface = wanted ? d : NULL;
        } else if (d[1] == USB_DESC_TYPE_ENDPOINT && d[0] >= USB_ENDPOINT_DESC_SIZE &&
                   iter->interface != NULL) {
            iter->endpoint = d;
            return TRUE;
        }
    }
    return FALSE;
}

void UsbDesc_InterfaceIterInit(const UsbDescEntry *config, UsbDescInterfaceIter *iter)
{
    memset(iter, 0, sizeof *iter);
    iter->pos = config->data;
    iter->end = ConfigEnd(config);
}

Bool UsbDesc_InterfaceIterNext(UsbDescInterfaceIter *iter)
{
    const uint8 *d;
    while ((d = NextDescriptor(&iter->pos, iter->end)) != NULL) {
        if (d[1] == USB_DESC_TYPE_INTERFACE && d[0] >= USB_INTERFACE_DESC_SIZE && d[3] == 0) {
            iter->interface = d;
            return TRUE;
        }
    }
    return FALSE;
}

uint32 UsbDesc_EndpointInterval(uint32 speed, const uint8 *endpoint)
{
    const uint8 type = endpoint[3] & 3;
    const uint8 bInterval = endpoint[6];
    bool highSpeed = (speed & USB_SPEED_HIGH) != 0;
    if (type == USB_XFER_ISOCHRONOUS || (type == USB_XFER_INTERRUPT && highSpeed)) {
        if (bInterval >= 1 && bInterval <= 16) {
            uint32 interval = 1u << (bInterval - 1);
            return highSpeed ? interval : interval * 8;
        }
        if (type == USB_XFER_ISOCHRONOUS) {
            Warning("USB: Invalid bInterval (%d) for Isochronous pipe.", bInterval);
        } else {
            Warning("USB: Invalid bInterval (%d) for high-speed Interrupt pipe. May have detected "
                    "device speed incorrectly.",
                    bInterval);
            highSpeed = false;
        }
    }
    return highSpeed ? bInterval : bInterval * 8u;
}
