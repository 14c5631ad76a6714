// Block addresses and counts of the READ and WRITE commands.
#include "sgInt.h"

namespace {

// Reads a big-endian number of up to 8 bytes, as CDBs store them.
uint64 GetBE(const uint8 *p, int bytes)
{
    uint64 v = 0;
    for (int i = 0; i < bytes; i++) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Stores only the low bytes of v and drops any higher bits silently, so SgRewriteCDB checks the
// ranges before it calls this.
void PutBE(uint8 *p, uint64 v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--) {
        p[i] = (uint8)v;
        v >>= 8;
    }
}

// Where a command keeps its address and count: bytes and offsets; length 0 when it is no
// READ or WRITE.
struct CdbLayout {
    size_t length;
    int addrAt, addrBytes, countAt, countBytes;
};

// The opcode alone picks the layout. For 0x28 the address is in bytes 2 to 5 and the count in
// bytes 7 and 8.
CdbLayout LayoutOf(uint8 opcode)
{
    switch (opcode) {
        case 0x08:
        case 0x0A:
            return {6, 1, 3, 4, 1};
        case 0x28:
        case 0x2A:
            return {10, 2, 4, 7, 2};
        case 0xA8:
        case 0xAA:
            return {12, 2, 4, 6, 4};
        case 0x88:
        case 0x8A:
            return {16, 2, 8, 10, 4};
        default:
            return {0, 0, 0, 0, 0};
    }
}

}  // namespace

Bool SgParseCDB(const uint8 *cdb, size_t cdbLength, uint64 *lba, uint32 *count)
{
    CdbLayout l = LayoutOf(cdb[0]);
    if (l.length == 0 || cdbLength < l.length) {
        return FALSE;
    }
    *lba = GetBE(cdb + l.addrAt, l.addrBytes);
    *count = (uint32)GetBE(cdb + l.countAt, l.countBytes);
    // The 6-byte form has a 21-bit address that shares byte 1 with other bits, and a count byte of
    // 0 means 256 blocks.
    if (l.length == 6) {
        *lba &= 0x1FFFFF;
        *count = *count == 0 ? 256 : *count;
    }
    return TRUE;
}

// The CDB is left untouched when the result is FALSE.
Bool SgRewriteCDB(uint8 *cdb, size_t cdbLength, uint64 lba, uint32 count)
{
    CdbLayout l = LayoutOf(cdb[0]);
    if (l.length == 0 || cdbLength < l.length) {
        return FALSE;
    }
    if (l.length == 6) {
        if (lba > 0x1FFFFF || count > 256) {
            return FALSE;
        }
        // The top three bits of byte 1 are not address bits and are kept.
        cdb[1] = (uint8)((cdb[1] & 0xE0) | (lba >> 16));
        cdb[2] = (uint8)(lba >> 8);
        cdb[3] = (uint8)lba;
        cdb[4] = (uint8)(count == 256 ? 0 : count);
        return TRUE;
    }
    // An 8-byte address or a 4-byte count holds any value of its parameter, so only the narrower
    // fields need a check.
    if ((l.addrBytes == 4 && lba > 0xFFFFFFFFull) || (l.countBytes == 2 && count > 0xFFFF)) {
        return FALSE;
    }
    PutBE(cdb + l.addrAt, lba, l.addrBytes);
    PutBE(cdb + l.countAt, count, l.countBytes);
    return TRUE;
}
