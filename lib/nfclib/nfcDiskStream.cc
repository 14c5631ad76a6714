#include "nfcDiskStream.h"

#include <string.h>

#include "nfcInt.h"

namespace {

const size_t kSector = 512;
const size_t kEntryHeader = 12;
const size_t kRunHeader = 8;

bool IsZeroSector(const uint8 *sector)
{
    for (size_t i = 0; i < kSector; i++) {
        if (sector[i] != 0) {
            return false;
        }
    }
    return true;
}

// A zero-terminated string of exactly len bytes (its zero included) at p.
bool IsExactString(const uint8 *p, uint32 len)
{
    return len >= 1 && p[len - 1] == '\0' && memchr(p, '\0', len - 1) == NULL;
}

bool DecodeMetadata(const uint8 *p, size_t len, const NfcDiskStreamSink *sink)
{
    size_t pos = 0;
    for (;;) {
        if (len - pos < kEntryHeader) {
            return false;
        }
        uint32 keyLen = NfcGetLE32(p + pos + 4);
        uint32 valueLen = NfcGetLE32(p + pos + 8);
        if (keyLen == 0) {
            return true;
        }
        pos += kEntryHeader;
        if (keyLen > len - pos || valueLen > len - pos - keyLen ||
            !IsExactString(p + pos, keyLen) || !IsExactString(p + pos + keyLen, valueLen)) {
            return false;
        }
        if (!sink->entry(sink->data, (const char *)p + pos, (const char *)p + pos + keyLen)) {
            return false;
        }
        pos += keyLen + valueLen;
    }
}

bool DecodeRuns(const uint8 *p, size_t len, const NfcDiskStreamSink *sink)
{
    size_t pos = 0;
    while (pos < len) {
        if (len - pos < kRunHeader) {
            return false;
        }
        uint32 count = NfcGetLE32(p + pos + 4) & 0xFFFF;
        pos += kRunHeader;
        Bool isData = (count & NFC_DISK_RUN_DATA) != 0;
        uint32 sectors = count & 0x7FFF;
        size_t bytes = isData ? sectors * kSector : 0;
        if (bytes > len - pos) {
            return false;
        }
        if (sectors > 0 && !sink->run(sink->data, isData, sectors, p + pos)) {
            return false;
        }
        pos += bytes;
    }
    return true;
}

}  // namespace

void NfcDiskStream_PutBlockHeader(uint8 *block, Bool metadata)
{
    memset(block, 0, NFC_DISK_BLOCK_HEADER);
    NfcPutLE32(block, NFC_DISK_BLOCK_MAGIC);
    block[4] = metadata ? 1 : 0;
}

size_t NfcDiskStream_EncodeMetadata(const NfcDiskEntry *entries, size_t count, uint8 *out,
                                    size_t room)
{
    if (room < kEntryHeader) {
        return 0;
    }
    size_t used = 0;
    size_t limit = room - kEntryHeader;
    for (size_t i = 0; i < count; i++) {
        size_t keyLen = strlen(entries[i].key) + 1;
        size_t valueLen = strlen(entries[i].value) + 1;
        size_t need = kEntryHeader + keyLen + valueLen;
        if (need > limit - used) {
            continue;
        }
        uint8 *p = out + used;
        NfcPutLE32(p, NFC_DISK_ENTRY_MAGIC);
        NfcPutLE32(p + 4, (uint32)keyLen);
        NfcPutLE32(p + 8, (uint32)valueLen);
        memcpy(p + kEntryHeader, entries[i].key, keyLen);
        memcpy(p + kEntryHeader + keyLen, entries[i].value, valueLen);
        NfcLogDebug(
            "%d) id = '%s' val = '%s', entry = %p, spaceRequired = %zd, "
            "bytesUsed = %zd\n",
            (int)i, entries[i].key, entries[i].value, (void *)p, need, used);
        used += need;
    }
    memset(out + used, 0, kEntryHeader);
    NfcPutLE32(out + used, NFC_DISK_ENTRY_MAGIC);
    return used + kEntryHeader;
}

size_t NfcDiskStream_SectorsThatFit(size_t room)
{
    size_t adjusted = room - kRunHeader * (room / kSector);
    return adjusted / kSector;
}

size_t NfcDiskStream_EncodeSectors(const uint8 *sectors, uint32 count, uint8 *out)
{
    size_t used = 0;
    uint8 *runHeader = NULL;
    bool runIsData = false;
    uint32 runLength = 0;
    for (uint32 i = 0; i < count; i++) {
        const uint8 *sector = sectors + i * kSector;
        bool isData = !IsZeroSector(sector);
        if (runHeader == NULL || isData != runIsData) {
            runHeader = out + used;
            runIsData = isData;
            runLength = 0;
            NfcPutLE32(runHeader, NFC_DISK_RUN_MAGIC);
            used += kRunHeader;
        }
        runLength++;
        NfcPutLE32(runHeader + 4, runLength | (runIsData ? NFC_DISK_RUN_DATA : 0));
        if (isData) {
            memcpy(out + used, sector, kSector);
            used += kSector;
        }
    }
    return used;
}

bool NfcDiskStream_Decode(const uint8 *block, size_t length, const NfcDiskStreamSink *sink)
{
    if (length < NFC_DISK_BLOCK_HEADER) {
        return false;
    }
    const uint8 *payload = block + NFC_DISK_BLOCK_HEADER;
    size_t len = length - NFC_DISK_BLOCK_HEADER;
    if (block[4] != 0) {
        NfcLogDebug("WriteMetaData: starting: first idLen = %d\n",
                    len >= kEntryHeader ? (int)NfcGetLE32(payload + 4) : 0);
        return DecodeMetadata(payload, len, sink);
    }
    return DecodeRuns(payload, len, sink);
}
