// The command emulation: entry, medium checks, dispatch and the fixed answers.
#include "cdromLib.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "aioMgr.h"
#include "base64.h"
#include "log.h"
#include "msg.h"
#include "sg.h"
#include "util.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

// A copy of what CdromLib_Init was given, shared by all devices and read by the back ends through
// CdromLib_Config.
CdromLibConfig config;
// Advanced before it is used, so the first device gets 'B'. After 'Z' the next device gets 'A'.
char lastId = 'A';
// Cached result of the host drive query; 0 stands for "not known yet" and makes HostCapabilityByte
// ask again.
uint8 hostCapabilityByte;
// One flag per opcode, shared by all devices, so a guest that repeats an unsupported command
// causes one message.
bool reported[256];

// One emulated command in flight. CdromLib_Command allocates it, it travels as ctx through the
// back end's callbacks, and Finish deletes it. The sense, buffer and length pointers belong to the
// caller and must stay valid until the completion runs.
struct Cmd {
    CdromDevice *dev;
    // A private copy, zero-filled past cdbLength because the structure is value-initialised.
    uint8 cdb[16];
    size_t cdbLength;
    CdromSense *sense;
    uint8 *buf;
    // Room in buf. Some handlers lower it: MODE SENSE to the allocation length, Read10 to whole
    // sectors.
    uint32 avail;
    uint32 *lengthOut;
    int dir;
    uint8 *raw;
    CdromCompletion done;
    void *ctx;
    // The mapped result of the medium check: CDROM_STATUS_OK or CDROM_STATUS_CHECK_CONDITION. It
    // is also OK for opcodes that skip the check, so it proves a usable back end just for those in
    // NeedsMedium.
    uint32 medium;
};

uint32 BE16(const uint8 *p)
{
    return ((uint32)p[0] << 8) | p[1];
}

uint32 BE32(const uint8 *p)
{
    return (BE16(p) << 16) | BE16(p + 2);
}

// The single way out of an emulated command. It publishes the byte count, frees the command and
// then calls the completion, so a handler must not touch c after calling this or anything that
// leads here.
void Finish(Cmd *c, uint32 status)
{
    if (status != CDROM_STATUS_OK) {
        // A failed status reports no data, whatever a handler had counted.
        c->sense->transferred = 0;
    }
    *c->lengthOut = c->sense->transferred;
    CdromCompletion done = c->done;
    void *ctx = c->ctx;
    delete c;
    done(status, ctx);
}

// For back-end operations that fill in the sense data themselves. Operations that deliver a raw
// medium status need FinishMapped instead, as mapping a status twice runs into NOT_REACHED.
void FinishStatus(uint32 status, void *ctx)
{
    Finish((Cmd *)ctx, status);
}

// A back-end completion that reports a medium status.
void FinishMapped(uint32 status, void *ctx)
{
    Cmd *c = (Cmd *)ctx;
    Finish(c, CdromLib_StatusToSense(status, c->sense));
}

// The caller picks the status separately from the sense. With CDROM_STATUS_OK the command
// completes normally and the error shows in the sense data alone; CDROM_STATUS_CHECK_CONDITION
// also fails the command.
void Fail(Cmd *c, uint8 key, uint8 asc, uint32 status)
{
    CdromLib_SetSense(c->sense, key, asc);
    Finish(c, status);
}

// Copies n bytes of the answer (never more than the buffer holds).
void Answer(Cmd *c, const uint8 *data, uint32 n)
{
    n = std::min(n, c->avail);
    // The buffer may be NULL when avail is 0.
    if (n > 0) {
        memcpy(c->buf, data, n);
    }
    c->sense->transferred = n;
}

void Inquiry(Cmd *c)
{
    // The fifth byte, 0x1F, counts what follows it: 5 + 31 = 36 bytes, which is where the revision
    // text ends. The rest of the array stays zero.
    uint8 reply[96] = {0x05, 0x80, 0x00, 0x21, 0x1F};
    // The text fields have fixed widths of 8, 16 and 4 bytes and no terminator, so a changed
    // string must keep its exact length.
    memcpy(reply + 8, "NECOMBri", 8);
    memcpy(reply + 16, "Ombrix IDE CDR00", 16);
    memcpy(reply + 32, "1.00", 4);
    CdromLib_SetSense(c->sense, 0, 0);
    // An allocation length of 36 returns the 36 described bytes, while 255 is cut to the 96 of the
    // array.
    Answer(c, reply, std::min<uint32>(c->cdb[4], sizeof reply));
    Finish(c, CDROM_STATUS_OK);
}

// Works out the capability byte for mode page 0x2A once and caches it. It stays 0 when querying
// the host is switched off.
uint8 HostCapabilityByte()
{
    if (config.queryHostCapabilities && hostCapabilityByte == 0) {
        SgDriveInfo *list = SgMacos_ListCDROMs();
        uint8 value = 0x37;
        for (SgDriveInfo *d = list; d != NULL; d = d->next) {
            uint32 readCaps, writeCaps;
            if (Sg_GetCapabilities(d, &readCaps, &writeCaps) != SG_SUCCESS) {
                // A drive that can't be queried ends the loop; the bits gathered so far are kept.
                break;
            }
            // Keeps just the bits that the queried drives have in common: 0x37 with drives
            // reporting 0x3F and 0x07 leaves 0x07. With no drives it stays 0x37.
            value &= (uint8)readCaps;
        }
        SgMacos_FreeCDROMList(list);
        hostCapabilityByte = value;
    }
    return hostCapabilityByte;
}

// Assembles the reply as a header of 4 or 8 bytes, the page code, the page length and the page
// body. checkStatus is the raw medium status and affects just the medium type in the header.
void ModeSenseBuild(Cmd *c, uint32 checkStatus)
{
    bool ten = c->cdb[0] == 0x5A;
    uint8 pageControl = c->cdb[2] >> 6;
    uint8 page = c->cdb[2] & 0x3F;
    std::vector<uint8> body;
    switch (page) {
        case 0x01:
            body = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
            break;
        case 0x0E:
            body = {0x04, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x01,
                    0xFF, 0x02, 0xFF, 0x04, 0x00, 0x08, 0x00};
            break;
        case 0x2A:
            body = {0x00,
                    HostCapabilityByte(),
                    0x71,
                    0x43,
                    (uint8)(c->dev->locked ? 0x2B : 0x29),
                    0x00,
                    0x00,
                    0xB0,
                    0x00,
                    0x02,
                    0x00,
                    0x20,
                    0x00,
                    0xB0,
                    0x00,
                    0x00,
                    0x00,
                    0x00};
            break;
        default:
            Log("CDROM: Mode Sense for Unsupported Page 0x%X\n", page);
            // An unknown page sets the sense but still completes with CDROM_STATUS_OK.
            Fail(c, 5, 0x24, CDROM_STATUS_OK);
            return;
    }
    // Page control 1 asks which fields can be changed; zeros say that none can.
    if (pageControl == 1) {
        std::fill(body.begin(), body.end(), 0);
    }
    CdromDevice *dev = c->dev;
    // Reported when there is no back end or no settled medium; otherwise the back end supplies the
    // type.
    uint8 mediumType = 0x70;
    if (dev->ops != NULL && checkStatus != CDROM_STATUS_NO_MEDIUM &&
        checkStatus != CDROM_STATUS_MEDIUM_CHANGED && dev->ops->mediumPresent(dev)) {
        mediumType = dev->ops->mediumType(dev);
    }
    std::vector<uint8> reply(ten ? 8 : 4, 0);
    reply.push_back(page);
    reply.push_back((uint8)body.size());
    reply.insert(reply.end(), body.begin(), body.end());
    // The length field leaves itself out. Page 0x0E has a 14-byte body, so the long form totals 24
    // bytes and says 22, and the short form totals 20 and says 19.
    if (ten) {
        reply[0] = (uint8)((reply.size() - 2) >> 8);
        reply[1] = (uint8)(reply.size() - 2);
        reply[2] = mediumType;
    } else {
        reply[0] = (uint8)(reply.size() - 1);
        reply[1] = mediumType;
    }
    uint32 alloc = ten ? BE16(c->cdb + 7) : c->cdb[4];
    Answer(c, reply.data(), std::min<uint32>(alloc, (uint32)reply.size()));
    Finish(c, CDROM_STATUS_OK);
}

// Passes the status on unmapped, because ModeSenseBuild compares it with the raw no-medium and
// medium-changed values.
void ModeSenseChecked(uint32 status, void *ctx)
{
    ModeSenseBuild((Cmd *)ctx, status);
}

void ModeSense(Cmd *c)
{
    // Page control 3 asks for saved values, which this drive doesn't keep.
    if ((c->cdb[2] >> 6) == 3) {
        Log("CDROM: Mode Sense Saved Parameters not Supported\n");
        Fail(c, 5, 0x39, CDROM_STATUS_OK);
    } else if (c->dev->ops != NULL) {
        // The check is made here and not through NeedsMedium, since an empty drive must still
        // answer this command.
        c->dev->ops->checkMedium(c->dev, ModeSenseChecked, c);
    } else {
        ModeSenseBuild(c, CDROM_STATUS_NO_MEDIUM);
    }
}

void ReadCapacity(Cmd *c)
{
    uint32 blockSize, blocks;
    // MediumChecked has already stored the sense, so finishing is enough. Several handlers below
    // rely on the same thing.
    if (c->medium != CDROM_STATUS_OK) {
        Finish(c, CDROM_STATUS_OK);
        return;
    }
    if (!c->dev->ops->capacity(c->dev, &blockSize, &blocks)) {
        Fail(c, 2, 0x06, CDROM_STATUS_OK);
        return;
    }
    c->sense->transferred = 8;
    if (c->avail > 7) {
        // The reply carries the address of the last block, not the count: 333000 blocks give
        // 332999, or 0x000514C7.
        uint32 last = blocks - 1;
        uint8 reply[8] = {(uint8)(last >> 24),      (uint8)(last >> 16),
                          (uint8)(last >> 8),       (uint8)last,
                          (uint8)(blockSize >> 24), (uint8)(blockSize >> 16),
                          (uint8)(blockSize >> 8),  (uint8)blockSize};
        memcpy(c->buf, reply, 8);
    }
    Finish(c, CDROM_STATUS_OK);
}

// Read10 has already cut avail to the bytes it requested, so on success that is the transferred
// count.
void Read10Done(uint32 status, void *ctx)
{
    Cmd *c = (Cmd *)ctx;
    status = CdromLib_StatusToSense(status, c->sense);
    if (status == CDROM_STATUS_OK) {
        c->sense->transferred = c->avail;
    }
    Finish(c, status);
}

// Unlike ReadCapacity, a failed medium check here fails the command and is reported as no medium
// whatever the check found.
void Read10(Cmd *c)
{
    if (c->medium != CDROM_STATUS_OK) {
        Fail(c, 2, 0x3A, CDROM_STATUS_CHECK_CONDITION);
        return;
    }
    uint32 blocks = BE16(c->cdb + 7);
    // A short buffer shortens the read: 8 blocks into 10000 bytes become 4 blocks, and avail
    // becomes 8192.
    if (c->avail < (uint64)blocks * 2048) {
        blocks = c->avail / 2048;
    }
    // Only whole sectors are read and reported.
    c->avail = blocks * 2048;
    CdromIOVec iov = {c->buf, blocks * 2048, BE32(c->cdb + 2)};
    c->dev->ops->readSectors(c->dev, &iov, Read10Done, c);
}

void ToMSF(uint32 v, uint8 *msf)
{
    // Addresses are held to 24 bits before the split into minutes, seconds and frames.
    v &= 0xFFFFFF;
    msf[0] = (uint8)(v / 4500);
    msf[1] = (uint8)((v % 4500) / 75);
    msf[2] = (uint8)(v % 75);
}

// Undoes the 150-frame offset, so 00:02:00 is block 0 and 00:02:16 is block 16.
uint32 FromMSF(const uint8 *msf)
{
    return (uint32)msf[0] * 4500 + (uint32)msf[1] * 75 + msf[2] - 150;
}

void PlayAudio10(Cmd *c)
{
    uint32 lba = BE32(c->cdb + 2);
    uint32 length = BE16(c->cdb + 7);
    // Playing nothing is not an error, and it leaves the audio state as it is.
    if (c->medium != CDROM_STATUS_OK || length == 0) {
        Finish(c, CDROM_STATUS_OK);
    } else if (lba == 0xFFFFFFFF) {
        // This address means "from the current position", which the emulation doesn't track.
        CdromLib_ReportUnsupported(c->cdb, 10, c->sense, 0);
        Finish(c, CDROM_STATUS_OK);
    } else {
        uint8 start[3], end[3];
        ToMSF(lba + 150, start);
        // The end is exclusive: block 0 with length 75 plays from 00:02:00 to 00:03:00.
        ToMSF(lba + 150 + length, end);
        c->dev->ops->playAudio(c->dev, start, end, c->sense, FinishMapped, c);
    }
}

// The MSF form of PlayAudio10: equal start and end play nothing, and FF:FF:FF as start stands for
// the current position.
void PlayAudioMSF(Cmd *c)
{
    const uint8 *start = c->cdb + 3, *end = c->cdb + 6;
    if (c->medium != CDROM_STATUS_OK || memcmp(start, end, 3) == 0) {
        Finish(c, CDROM_STATUS_OK);
    } else if (start[0] == 0xFF && start[1] == 0xFF && start[2] == 0xFF) {
        CdromLib_ReportUnsupported(c->cdb, 10, c->sense, 0);
        Finish(c, CDROM_STATUS_OK);
    } else {
        c->dev->ops->playAudio(c->dev, start, end, c->sense, FinishMapped, c);
    }
}

void GetConfiguration(Cmd *c)
{
    // Whether a back end is attached decides the current profile in the header and the current
    // flag in the profile list; the medium itself isn't checked.
    bool dev = c->dev->ops != NULL;
    uint8 reply[40] = {0x00,
                       0x00,
                       0x00,
                       0x24,
                       0x00,
                       0x00,
                       0x00,
                       (uint8)(dev ? 0x10 : 0x00),
                       0x00,
                       0x00,
                       0x03,
                       0x04,
                       0x00,
                       0x10,
                       (uint8)(dev ? 0x01 : 0x00),
                       0x00,
                       0x00,
                       0x01,
                       0x03,
                       0x04,
                       0x00,
                       0x00,
                       0x00,
                       0x02,
                       0x00,
                       0x02,
                       0x03,
                       0x04,
                       0x00,
                       0x00,
                       0x00,
                       0x00,
                       0x00,
                       0x03,
                       0x03,
                       0x04,
                       0x29,
                       0x00,
                       0x00,
                       0x00};
    // The requested type and starting feature are logged but don't filter the reply: the full 40
    // bytes, cut to the allocation length, go back. The 0x24 in the reply is 40 minus its 4-byte
    // length field.
    Log("CDROM: Emulate GET CONFIGURATION RT %d start feature %d\n", c->cdb[1] & 3,
        (int)BE16(c->cdb + 2));
    Answer(c, reply, std::min<uint32>(BE16(c->cdb + 7), sizeof reply));
    Finish(c, CDROM_STATUS_OK);
}

void ReadDiscInformation(Cmd *c)
{
    // An attached back end is enough here, since the reply is fixed and reads nothing from the
    // medium.
    if (c->dev->ops == NULL) {
        Fail(c, 2, 0x3A, CDROM_STATUS_OK);
        return;
    }
    // The length 0x20 leaves out its own two bytes of the 34.
    uint8 reply[34] = {0x00, 0x20, 0x0E, 0x01, 0x01, 0x01, 0x01};
    // The text starts with a zero byte, so the explicit count of 8 is what copies it whole.
    memcpy(reply + 16, "\x00\xFF\xFF\xFF\x00\xFF\xFF\xFF", 8);
    Answer(c, reply, std::min<uint32>(BE16(c->cdb + 7), sizeof reply));
    Finish(c, CDROM_STATUS_OK);
}

void PutBE32(uint8 *p, uint32 v)
{
    p[0] = (uint8)(v >> 24);
    p[1] = (uint8)(v >> 16);
    p[2] = (uint8)(v >> 8);
    p[3] = (uint8)v;
}

// Describes the image as a DVD, deriving the layer layout from its size. The checks run in order:
// malformed fields first, then the medium, then unsupported formats, so a bad request gets an
// invalid-field sense even with an empty drive.
void ReadDiscStructure(Cmd *c)
{
    const uint8 *cdb = c->cdb;
    if (cdb[11] != 0 || cdb[7] == 0xFF || (cdb[1] & 0x0F) != 0) {
        Fail(c, 5, 0x24, CDROM_STATUS_CHECK_CONDITION);
        return;
    }
    if (c->medium != CDROM_STATUS_OK) {
        Fail(c, 2, 0x3A, CDROM_STATUS_CHECK_CONDITION);
        return;
    }
    // Format 0, the physical layout, at address 0 is the single one answered.
    if (cdb[7] != 0 || BE32(cdb + 2) != 0) {
        Fail(c, 5, 0x24, CDROM_STATUS_CHECK_CONDITION);
        return;
    }
    uint32 blockSize, n;
    if (!c->dev->ops->capacity(c->dev, &blockSize, &n)) {
        Fail(c, 2, 0x3A, CDROM_STATUS_CHECK_CONDITION);
        return;
    }
    // Images under 400000 blocks, about 819 MB, are not presented as DVDs, and neither are those
    // above 0x1EFFFFF blocks.
    if (n <= 399999 || n > 0x1EFFFFF) {
        Fail(c, 5, 0x24, CDROM_STATUS_CHECK_CONDITION);
        return;
    }
    // A 4-byte header and 2048 bytes of layout data. The length 0x0802 is 2050, the size without
    // its own two bytes.
    std::vector<uint8> reply(2052, 0);
    reply[0] = 0x08;
    reply[1] = 0x02;
    // User data starts at physical sector 0x30000, so the last sector of n is 0x30000 + n - 1,
    // written below as n + 0x2FFFF.
    PutBE32(&reply[8], 0x00030000);
    if (n < 2350000) {
        PutBE32(&reply[4], 0x250F0200);
        PutBE32(&reply[12], n + 0x2FFFF);
    } else {
        PutBE32(&reply[4], n < 4300000 ? 0xE10F3210 : 0x610F3264);
        PutBE32(&reply[12], 0x00FAFFFF);
        // With two layers the size is rounded up to a multiple of 32 so that both halves are whole
        // 16-sector units. For n = 4000001 that is 4000032, half is 2000016, and the first layer
        // ends at 2000016 + 196607 = 2196623.
        PutBE32(&reply[16], ((n + 31) & ~31u) / 2 + 0x2FFFF);
    }
    Answer(c, reply.data(), std::min<uint32>(BE16(cdb + 8), (uint32)reply.size()));
    Finish(c, CDROM_STATUS_OK);
}

void ReadCDMSF(Cmd *c)
{
    if (c->medium != CDROM_STATUS_OK) {
        Finish(c, CDROM_STATUS_OK);
        return;
    }
    uint32 first = FromMSF(c->cdb + 3), end = FromMSF(c->cdb + 6);
    // The end address is exclusive. Equal addresses pass as a count of 0, which the image back end
    // completes without a read.
    if (end < first) {
        Fail(c, 5, 0x24, CDROM_STATUS_CHECK_CONDITION);
        return;
    }
    // Passes the block address and count along with the original CDB, which the back end needs for
    // the sector type and flags.
    c->dev->ops->readCD(c->dev, c->cdb, first, end - first, c->sense, c->buf, c->avail,
                        FinishStatus, c);
}

void ReadCD(Cmd *c)
{
    if (c->medium != CDROM_STATUS_OK) {
        Finish(c, CDROM_STATUS_OK);
        return;
    }
    // The count is a 3-byte field at bytes 6 to 8. Reading four bytes from byte 5 and masking
    // drops the extra one.
    uint32 count = (BE32(c->cdb + 5) & 0xFFFFFF);
    c->dev->ops->readCD(c->dev, c->cdb, BE32(c->cdb + 2), count, c->sense, c->buf, c->avail,
                        FinishStatus, c);
}

void NotImplemented(Cmd *c)
{
    Warning("CDROM: Command 0x%X not implemented.\n", c->cdb[0]);
    CdromLib_ReportUnsupported(c->cdb, c->cdbLength, c->sense, 0);
    Finish(c, CDROM_STATUS_OK);
}

// Runs the handler for one command. On each path the command ends in Finish, either directly or
// through a back-end completion, which may happen before this returns.
void Dispatch(Cmd *c)
{
    // The top three bits of an opcode give its group and so its CDB length: 0x28 >> 5 is 1,
    // needing 10 bytes, and 0xBE >> 5 is 5, needing 12. A zero marks a group that is refused.
    static const size_t kGroupLength[8] = {6, 10, 10, 0, 0, 12, 0, 0};
    const uint8 *cdb = c->cdb;
    size_t groupLength = kGroupLength[cdb[0] >> 5];
    // Ensures that handlers see the complete CDB of their group.
    if (groupLength == 0 || c->cdbLength < groupLength) {
        Fail(c, 5, 0x20, CDROM_STATUS_CHECK_CONDITION);
        return;
    }
    CdromDevice *dev = c->dev;
    const CdromBackendOps *ops = dev->ops;
    switch (cdb[0]) {
        case 0x00:
            if (ops == NULL || ops->noMedium(dev)) {
                Fail(c, 2, 0x3A, CDROM_STATUS_OK);
            } else {
                ops->testUnitReady(dev, c->sense, FinishStatus, c);
            }
            return;
        case 0x12:
            return Inquiry(c);
        case 0x15:
        case 0x55:
            return Fail(c, 5, 0x24, CDROM_STATUS_OK);
        case 0x1A:
        case 0x5A:
            // Limits the reply to the allocation length, which is one byte in the short form and
            // two in the long.
            c->avail = std::min<uint32>(c->avail, cdb[0] == 0x1A ? cdb[4] : BE16(cdb + 7));
            return ModeSense(c);
        case 0x1B:
            if (ops != NULL) {
                ops->startStop(dev, cdb[4] & 3, c->sense, FinishStatus, c);
            } else {
                // With no back end, a plain start reports no medium, while stop, eject and load
                // succeed silently.
                if ((cdb[4] & 3) == 1) {
                    CdromLib_SetSense(c->sense, 2, 0x3A);
                }
                Finish(c, CDROM_STATUS_OK);
            }
            return;
        case 0x1E:
            if (ops != NULL) {
                ops->preventAllow(dev, cdb[4] & 1, FinishStatus, c);
            } else {
                Finish(c, CDROM_STATUS_OK);
            }
            return;
        case 0x25:
            return ReadCapacity(c);
        case 0x28:
            return Read10(c);
        case 0x2B:
        case 0x4E:
            return Finish(c, CDROM_STATUS_OK);
        case 0x42:
            if (c->medium != CDROM_STATUS_OK) {
                return Finish(c, CDROM_STATUS_OK);
            }
            // The back end pointer needs no check here: a medium status of OK for this opcode
            // implies that one is attached.
            ops->readSubChannel(dev, cdb, c->sense, c->buf,
                                std::min<uint32>(c->avail, BE16(cdb + 7)), FinishStatus, c);
            return;
        case 0x43:
            if (c->medium == CDROM_STATUS_OK) {
                // readTOC works synchronously and leaves errors in the sense data, so the command
                // is finished here in either case.
                ops->readTOC(dev, cdb, c->sense, c->buf, std::min<uint32>(c->avail, BE16(cdb + 7)));
            }
            return Finish(c, CDROM_STATUS_OK);
        case 0x44:
        case 0x52:
            return Fail(c, 5, 0x20, CDROM_STATUS_CHECK_CONDITION);
        case 0x45:
            return PlayAudio10(c);
        case 0x46:
            return GetConfiguration(c);
        case 0x47:
            return PlayAudioMSF(c);
        case 0x4A:
            return Fail(c, 5, 0x20, CDROM_STATUS_OK);
        case 0x4B:
            if (c->medium != CDROM_STATUS_OK) {
                return Finish(c, CDROM_STATUS_OK);
            }
            // The image back end reports a raw status here, hence FinishMapped.
            ops->pauseResume(dev, cdb[8] & 1, c->sense, FinishMapped, c);
            return;
        case 0x51:
            return ReadDiscInformation(c);
        case 0xA6:
            Warning("CDROM: We are not a CD Changer.\n");
            return Fail(c, 5, 0x24, CDROM_STATUS_OK);
        case 0xAD:
            return ReadDiscStructure(c);
        case 0xB9:
            return ReadCDMSF(c);
        case 0xBA:
        case 0xBC:
            return NotImplemented(c);
        case 0xBB:
            // A non-zero write speed is refused, as the drive can't write; the read speed is
            // accepted without effect.
            if (BE16(cdb + 4) != 0) {
                CdromLib_SetSense(c->sense, 5, 0x24);
            }
            return Finish(c, CDROM_STATUS_OK);
        case 0xBD: {
            // Eight zero bytes are the complete mechanism status.
            static const uint8 zeros[8] = {0};
            Answer(c, zeros, std::min<uint32>(BE16(cdb + 8), 8));
            return Finish(c, CDROM_STATUS_OK);
        }
        case 0xBE:
            return ReadCD(c);
        default:
            Log("CDROM: Unknown command 0x%X.\n", cdb[0]);
            return Fail(c, 5, 0x20, CDROM_STATUS_CHECK_CONDITION);
    }
}

// Lists the opcodes that get a medium check before dispatch. Handlers that use dev->ops after
// testing just c->medium depend on being listed: without an entry, medium stays OK even with no
// back end.
bool NeedsMedium(uint8 opcode)
{
    static const uint8 kOpcodes[] = {0x08, 0x25, 0x28, 0x42, 0x43, 0x45, 0x47,
                                     0x4B, 0x88, 0xA8, 0xAD, 0xB9, 0xBE};
    return std::find(std::begin(kOpcodes), std::end(kOpcodes), opcode) != std::end(kOpcodes);
}

// Maps the raw status once and stores the sense, so handlers that see a failed medium can simply
// finish.
void MediumChecked(uint32 status, void *ctx)
{
    Cmd *c = (Cmd *)ctx;
    c->medium = CdromLib_StatusToSense(status, c->sense);
    Dispatch(c);
}

// Steps after a possible stop of audio play.
void CheckThenDispatch(uint32, void *ctx)
{
    Cmd *c = (Cmd *)ctx;
    // Drops the sense of the previous command. REQUEST SENSE doesn't pass through here, or it
    // would find nothing to report.
    CdromLib_SetSense(c->sense, 0, 0);
    c->medium = CDROM_STATUS_OK;
    if (!NeedsMedium(c->cdb[0])) {
        Dispatch(c);
    } else if (c->dev->ops == NULL) {
        // No back end is handled as an empty drive, so those commands end with the usual no-medium
        // sense.
        MediumChecked(CDROM_STATUS_NO_MEDIUM, c);
    } else {
        c->dev->ops->checkMedium(c->dev, MediumChecked, c);
    }
}

// Consulted while audio is marked as playing: the listed commands stop it first, and others leave
// it running.
bool StopsAudio(uint8 opcode)
{
    static const uint8 kOpcodes[] = {0x1B, 0x2B, 0x44, 0x45, 0x47, 0xB9, 0xBB, 0xBC, 0xBE};
    return std::find(std::begin(kOpcodes), std::end(kOpcodes), opcode) != std::end(kOpcodes);
}

// Returns the sense left by the previous command and then clears it, so it is reported once. This
// works if the caller passes the same CdromSense for successive commands.
void RequestSense(Cmd *c)
{
    // Fixed-format sense data; the 10 counts the bytes after the first 8 of the 18.
    uint8 reply[18] = {0xF0, 0, c->sense->key, 0, 0, 0, 0, 10};
    reply[12] = c->sense->asc;
    reply[13] = c->sense->ascq;
    Answer(c, reply, std::min<uint32>(c->cdb[4], sizeof reply));
    uint32 transferred = c->sense->transferred;
    CdromLib_SetSense(c->sense, 0, 0);
    c->sense->transferred = transferred;
    Finish(c, CDROM_STATUS_OK);
}

}  // namespace

void CdromLib_Init(const CdromLibConfig *c)
{
    config = *c;
    // Zero is raised to one, so devices copy a non-zero perDevice.
    if (config.perDevice == 0) {
        config.perDevice = 1;
    }
}

const CdromLibConfig *CdromLib_Config(void)
{
    return &config;
}

// Clears the qualifier as well, but leaves transferred alone, so a byte count survives a change of
// sense.
void CdromLib_SetSense(CdromSense *sense, uint8 key, uint8 asc)
{
    sense->key = key;
    sense->asc = asc;
    sense->ascq = 0;
}

// Turns a raw medium status into sense data plus one of two command statuses. Other values,
// including CDROM_STATUS_OK, clear the sense and return OK.
uint32 CdromLib_StatusToSense(uint32 status, CdromSense *sense)
{
    switch (status) {
        case CDROM_STATUS_MEDIUM_ERROR:
            CdromLib_SetSense(sense, 3, 0x11);
            return CDROM_STATUS_CHECK_CONDITION;
        case CDROM_STATUS_NO_MEDIUM:
            CdromLib_SetSense(sense, 2, 0x3A);
            return CDROM_STATUS_CHECK_CONDITION;
        case CDROM_STATUS_MEDIUM_CHANGED:
            CdromLib_SetSense(sense, 6, 0x28);
            return CDROM_STATUS_CHECK_CONDITION;
        case CDROM_STATUS_INCOMPATIBLE:
            CdromLib_SetSense(sense, 2, 0x30);
            return CDROM_STATUS_CHECK_CONDITION;
        // The result of an earlier mapping must not come back in, so a status is to be mapped once
        // on its way to Finish.
        case CDROM_STATUS_CHECK_CONDITION:
            NOT_REACHED();
        default:
            CdromLib_SetSense(sense, 0, 0);
            return CDROM_STATUS_OK;
    }
}

// Returns 2 with *device set, or 0 with *device NULL. The caller owns the device until
// CdromLib_Disconnect frees it.
int CdromLib_Connect(const char *path, Bool image, Bool passThrough, CdromDevice **device)
{
    *device = NULL;
    if (!config.enabled || path == NULL) {
        return 0;
    }
    struct stat st;
    if (image && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        Msg_Post(MSG_WARNING,
                 "@&!*@*@(msg.cdrom.connectDir)Cannot connect CDROM to backend '%s'.  A directory "
                 "cannot be used as a CDROM Image.",
                 path);
        return 0;
    }
    // Zeroed memory gives the starting state that the back ends count on: no handles, not opened,
    // not locked.
    CdromDevice *dev = (CdromDevice *)Util_SafeCalloc(1, sizeof *dev);
    dev->path = Util_SafeStrdup(path);
    dev->audioStatus = CDROM_AUDIO_NONE;
    dev->perDevice = config.perDevice;
    dev->isImage = image;
    dev->isPassThrough = passThrough;
    if (lastId == 'Z') {
        Log("CDROM: Wrapping cdromId back to 'A'.  This may cause collisions.\n");
        lastId = 'A';
    } else {
        lastId++;
    }
    dev->idLetter = lastId;
    if (config.debug) {
        Log("CDROM: CdromID '%c' assigned to '%s', image: %c  generic: %c\n", dev->idLetter, path,
            image ? 'Y' : 'N', passThrough ? 'Y' : 'N');
    }
    if (!(image ? CdromImage_Connect(dev) : CdromGeneric_Connect(dev, passThrough))) {
        // The device was not handed out yet, so it is released here; the id letter it took is not
        // given back.
        free(dev->path);
        free(dev);
        return 0;
    }
    *device = dev;
    return 2;
}

// For an unlock whose result is judged by dev->locked instead of by its status.
static void Ignore(uint32, void *) {}

// Returns 2 when done and 1 when a locked drive refuses. Modes 0 and 1 respect the lock, while 2
// and 3 override it. Mode 0 closes the back end but keeps the device and the caller's pointer; the
// others free both the path and the device.
int CdromLib_Disconnect(CdromDevice **slot, int mode)
{
    VERIFY(mode >= 0 && mode <= 3);
    CdromDevice *dev = *slot;
    if (dev == NULL) {
        return 2;
    }
    if (dev->locked) {
        if (mode <= 1) {
            return 1;
        }
        if (dev->ops != NULL && dev->ops->preventAllow != NULL) {
            dev->ops->preventAllow(dev, FALSE, Ignore, NULL);
        }
        // The unlock may complete later, so pending I/O is drained before the lock is looked at
        // again.
        CdromLib_WaitIdle(dev);
        if (dev->locked) {
            Log("CDROM: Failed to unlock the cdrom drive upon closure.  Failure ignored.\n");
        }
    }
    if (dev->ops != NULL) {
        // Must come before the device is freed, since closing uses its handles.
        dev->ops->close(dev, mode);
    }
    if (mode != 0) {
        free(dev->path);
        free(dev);
        *slot = NULL;
    }
    return 2;
}

// Entry point for a guest command. On input *length is the size of the buffer; on completion it is
// the number of bytes transferred. The completion may run before this returns.
int CdromLib_Command(CdromDevice *dev, const uint8 *cdb, size_t cdbLength, CdromSense *sense,
                     uint8 *buffer, uint32 *length, int direction, uint8 *rawSense,
                     CdromCompletion done, void *ctx)
{
    // With no buffer the size is forced to 0, which is what lets the handlers skip their copies.
    if (buffer == NULL) {
        *length = 0;
    }
    sense->transferred = 0;
    if (cdbLength < 6) {
        CdromLib_SetSense(sense, 5, 0x20);
        *length = 0;
        done(CDROM_STATUS_CHECK_CONDITION, ctx);
        return 1;
    }
    // A back end with execute takes the command as it is, and no emulation follows.
    if (dev != NULL && dev->ops != NULL && dev->ops->execute != NULL) {
        if (cdb[0] == 0x1E) {
            // The lock is recorded here because the emulated PREVENT ALLOW handler is bypassed,
            // and CdromLib_Disconnect relies on the flag.
            dev->locked = cdb[4] & 1;
        }
        return dev->ops->execute(dev, cdb, cdbLength, sense, buffer, length, direction, rawSense,
                                 done, ctx);
    }
    VERIFY(dev != NULL);
    Cmd *c = new Cmd();
    c->dev = dev;
    c->cdbLength = std::min<size_t>(cdbLength, sizeof c->cdb);
    memcpy(c->cdb, cdb, c->cdbLength);
    c->sense = sense;
    c->buf = buffer;
    c->avail = *length;
    c->lengthOut = length;
    c->dir = direction;
    c->raw = rawSense;
    c->done = done;
    c->ctx = ctx;
    uint8 opcode = cdb[0];
    // Worked out before the command runs, since c may already be deleted when the calls below
    // return.
    int result = (opcode == 0x00 || opcode == 0x4A || opcode == 0x03) ? 0 : 1;
    if (opcode == 0x03) {
        RequestSense(c);
    } else if (dev->audioStatus == CDROM_AUDIO_PLAYING && StopsAudio(opcode) && dev->ops != NULL) {
        dev->ops->stopPlay(dev, CheckThenDispatch, c);
    } else {
        CheckThenDispatch(CDROM_STATUS_OK, c);
    }
    return result;
}

// Loops until one full pass finds no progress on either handle, because a completion handled in
// one pass can start new I/O.
void CdromLib_WaitIdle(CdromDevice *dev)
{
    bool progress = true;
    while (progress) {
        progress = false;
        if (dev->aioHandle != NULL) {
            progress |= AIOMgr_Wait(dev->aioHandle, FALSE, NULL) != FALSE;
        }
        if (dev->sgHandle != NULL) {
            progress |= Sg_Flush(dev->sgHandle) != FALSE;
        }
    }
}

Bool CdromLib_IsImage(const CdromDevice *dev)
{
    return dev != NULL && dev->isImage;
}

Bool CdromLib_IsPassThrough(const CdromDevice *dev)
{
    return dev != NULL && dev->isPassThrough;
}

// Reads and clears the request that the image back end leaves when the user chooses to disconnect,
// so one request is acted on once.
Bool CdromLib_TakeDisconnectRequest(CdromDevice *dev)
{
    Bool requested = dev->disconnectRequested;
    dev->disconnectRequested = FALSE;
    return requested;
}

// Splits a transfer in two: firstCdb gets the leading maxBytes / 2048 blocks and cdb is rewritten
// to the remainder. With 65536 bytes, 100 blocks at address 1000 become 32 at 1000 and 68 at 1032.
// The first part gets the full block count unconditionally, so this is meant for transfers larger
// than maxBytes.
Bool CdromLib_SplitTransfer(uint32 maxBytes, uint8 *cdb, uint8 *firstCdb, uint32 *bytes)
{
    uint32 blocks = maxBytes / 2048;
    switch (cdb[0]) {
        case 0x08:
        case 0x0A: {
            uint32 lba = ((cdb[1] & 0x1F) << 16) | BE16(cdb + 2);
            // In the 6-byte commands a count of 0 means 256 blocks.
            uint32 count = cdb[4] == 0 ? 256 : cdb[4];
            memcpy(firstCdb, cdb, 6);
            firstCdb[4] = (uint8)blocks;
            lba += blocks;
            count -= std::min(count, blocks);
            // The address has just 21 bits here, and the upper three bits of byte 1 are preserved.
            cdb[1] = (uint8)((cdb[1] & 0xE0) | ((lba >> 16) & 0x1F));
            cdb[2] = (uint8)(lba >> 8);
            cdb[3] = (uint8)lba;
            cdb[4] = (uint8)count;
            break;
        }
        case 0x28:
        case 0x2A: {
            uint32 count = BE16(cdb + 7);
            memcpy(firstCdb, cdb, 10);
            firstCdb[7] = (uint8)(blocks >> 8);
            firstCdb[8] = (uint8)blocks;
            PutBE32(cdb + 2, BE32(cdb + 2) + blocks);
            // The subtraction is capped, so the remainder stops at 0 instead of wrapping.
            count -= std::min(count, blocks);
            cdb[7] = (uint8)(count >> 8);
            cdb[8] = (uint8)count;
            break;
        }
        case 0xA8:
        case 0xAA:
            memcpy(firstCdb, cdb, 12);
            PutBE32(firstCdb + 6, blocks);
            PutBE32(cdb + 2, BE32(cdb + 2) + blocks);
            PutBE32(cdb + 6, BE32(cdb + 6) - std::min(BE32(cdb + 6), blocks));
            break;
        default:
            // Other opcodes can't be split; both CDBs and *bytes are left unchanged.
            return FALSE;
    }
    *bytes = blocks * 2048;
    return TRUE;
}

void CdromLib_ReportUnsupported(const uint8 *cdb, size_t cdbLength, CdromSense *sense,
                                int featureRequest)
{
    if (cdbLength > 0 && !reported[cdb[0]]) {
        reported[cdb[0]] = true;
        char text[61];
        // Three bytes are held back so that the dots still fit when the command is too long for
        // the text.
        if (!Util_Data2Buffer(text, sizeof text - 3, cdb, cdbLength)) {
            strcat(text, "...");
        }
        Msg_Append(
            "@&!*@*@(msg.cdrom.notImplemented)Your virtual machine has sent a CD-ROM "
            "command that isn't supported under legacy emulation.\nThe command packet "
            "was: %s\nThis is not a fatal error, but it may cause a failure in the "
            "application trying to access the CD-ROM. Try running this virtual machine "
            "without legacy emulation.",
            text);
        if (featureRequest != 0) {
            Msg_Post(MSG_WARNING,
                     "@&!*@*@(msg.cdrom.notImplementedBug)This is already filed internally as "
                     "feature request %d.\n",
                     featureRequest);
        } else {
            Msg_Post(MSG_WARNING, "@&!*@*@(msg.cdrom.notImplementedEmpty) ");
        }
    }
    // Set on each call, even when the message was already shown, so the guest sees the refusal
    // every time.
    CdromLib_SetSense(sense, 5, 0x24);
}

namespace {

char DirectionLetter(int direction)
{
    return direction == CDROM_DIR_WRITE ? 'w' : direction == CDROM_DIR_READ ? 'r' : '?';
}

// Logs a summary line and then the data, cut to limit. The first 64 bytes are in hex, the rest in
// the shorter base64: 200 bytes with a limit of 128 give four hex lines, then base64 lines of 48
// and 16 bytes.
void Dump(CdromDevice *dev, int direction, const uint8 *data, size_t transferred, uint32 limit)
{
    size_t n = std::min<size_t>(transferred, limit);
    char id = dev != NULL ? dev->idLetter : '?';
    uint32 count = dev != NULL ? dev->commandCount : 0;
    char d = DirectionLetter(direction);
    Log("CDROM: %c%05d: %cin bytes %zd of %d, checksum 0x%08x\n", id, count, d, n, (int)transferred,
        Util_Checksum(data, (int)n));
    for (size_t at = 0; at < std::min<size_t>(n, 64); at += 16) {
        // Three characters for each of 16 bytes, plus the terminator.
        char hex[16 * 3 + 1];
        Util_Data2Buffer(hex, sizeof hex, data + at, std::min<size_t>(16, n - at));
        Log("CDROM: %c%05d: %cdh %s\n", id, count, d, hex);
    }
    for (size_t at = 64; at < n; at += 48) {
        // 48 bytes encode to 64 characters, which fits with the terminator.
        char b64[80];
        Base64_Encode(data + at, std::min<size_t>(48, n - at), b64, sizeof b64, NULL);
        Log("CDROM: %c%05d: %cdb %s\n", id, count, d, b64);
    }
}

}  // namespace

void CdromLib_LogCommand(CdromDevice *dev, const uint8 *cdb, const uint8 *buffer, size_t size,
                         int direction)
{
    if (dev != NULL) {
        // Counted even with debugging off, so the numbers in the log reflect the commands issued.
        dev->commandCount++;
    }
    if (!config.debug) {
        return;
    }
    uint8 c[12] = {0};
    memcpy(c, cdb, 12);
    Log("CDROM: %c%05d: cmd %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x size "
        "%zd %c\n",
        dev != NULL ? dev->idLetter : '?', dev != NULL ? dev->commandCount : 0, c[0], c[1], c[2],
        c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], size, DirectionLetter(direction));
    // Data written by the guest exists before the command runs, so it is dumped here; data read is
    // dumped by CdromLib_LogResult.
    if (direction == CDROM_DIR_WRITE && buffer != NULL) {
        Dump(dev, direction, buffer, size, config.logWriteLimit);
    }
}

// Shares the number of the latest CdromLib_LogCommand call, so call it before the next command is
// logged. A non-zero key logs the sense in place of the data.
void CdromLib_LogResult(CdromDevice *dev, uint8 key, uint8 asc, uint8 ascq, const uint8 *data,
                        size_t length, int direction)
{
    if (!config.debug) {
        return;
    }
    if (key != 0) {
        Log("CDROM: %c%05d: key %02x ASC %02x ASCQ %02x (sense key)\n",
            dev != NULL ? dev->idLetter : '?', dev != NULL ? dev->commandCount : 0, key, asc, ascq);
    } else if (direction == CDROM_DIR_READ && data != NULL && length > 0) {
        Dump(dev, direction, data, length, config.logReadLimit);
    }
}
