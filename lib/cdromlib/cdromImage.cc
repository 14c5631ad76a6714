// The image back end: ISO and disk-image files read through the AIO manager.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "aioMgr.h"
#include "cdromLib.h"
#include "dmg.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"

namespace {

const int kImageOpenFlags = 0x2001;

// The handle doubles as the medium-present flag. CloseImage sets it to NULL, so an ejected image
// reports CDROM_STATUS_NO_MEDIUM until CheckMedium opens the path again.
uint32 HandleStatus(CdromDevice *dev)
{
    return dev->aioHandle != NULL ? CDROM_STATUS_OK : CDROM_STATUS_NO_MEDIUM;
}

// Opens the image on demand, so connecting a device does not open the file. The completion runs
// before this returns, and it may free ctx. A failed open is not a separate status: aioHandle
// stays NULL, which reads as no medium, and opened stays FALSE, so the next check tries again.
void CheckMedium(CdromDevice *dev, CdromCompletion done, void *ctx)
{
    if (dev->locked) {
        if (dev->opened) {
            done(HandleStatus(dev), ctx);
            return;
        }
        // A lock without an open image is just logged; the open below still goes ahead.
        Warning("CDROM-IMG: Opening CDROM when already locked.\n");
    }
    if (!dev->opened) {
        AIOMgrHandle *h = NULL;
        AIOMgrResult r =
            AIOMgr_Open(&h, dev->path, kImageOpenFlags, 0, CdromLib_Config()->imageAioMgrType);
        if (!AIOMGR_IS_SUCCESS(r)) {
            Log("CDROM-IMG:  image open for '%s' failed: %s (%d).\n", dev->path,
                AIOMgr_Err2String(r), (int)r);
        } else {
            dev->opened = TRUE;
            dev->aioHandle = h;
            // The DMG layer sits on top of the raw handle. If either step yields NULL, dmgDisk
            // stays NULL, which ReadSectors and Capacity take as the sign to use the plain AIO
            // handle.
            dev->dmgIO = DMGAioMgr_Open(h);
            if (dev->dmgIO != NULL) {
                dev->dmgDisk = DMG_Open(dev->dmgIO);
            }
        }
    }
    done(HandleStatus(dev), ctx);
}

// Tears down in the reverse order of CheckMedium, because the DMG disk uses dmgIO and dmgIO was
// opened on aioHandle. Clearing opened lets a later CheckMedium reopen the path and makes a second
// close return at once.
void CloseImage(CdromDevice *dev, int)
{
    if (!dev->opened) {
        return;
    }
    if (dev->dmgDisk != NULL) {
        DMG_Close(dev->dmgDisk);
        dev->dmgDisk = NULL;
    }
    if (dev->dmgIO != NULL) {
        dev->dmgIO->ops->close(dev->dmgIO);
        dev->dmgIO = NULL;
    }
    AIOMgr_Close(dev->aioHandle);
    dev->aioHandle = NULL;
    dev->opened = FALSE;
}

// FailureQuestion takes the button texts by index, so Continue has to stay first and Disconnect
// second. The NULL entry ends the list.
const Msg_String kFailureButtons[] = {
    {"@&!*@*@(button.cdromImage.continue)Continue"},
    {"@&!*@*@(button.cdromImage.disconnect)Disconnect"},
    {NULL},
};

// Asks whether to go on after a failed read; the status to report.
uint32 FailureQuestion(CdromDevice *dev)
{
    // Both texts are heap strings owned here; they are freed after the question has been formatted
    // with them.
    char *cont = Msg_GetPlainButtonText(kFailureButtons[0].idFmt);
    char *disc = Msg_GetPlainButtonText(kFailureButtons[1].idFmt);
    int answer = Msg_Question(
        kFailureButtons, 0,
        "@&!*@*@(msg.cdromImage.disconnect)Operation on CD-ROM image file %s has failed. "
        "Subsequent operations on this file are also likely to fail unless you take corrective "
        "action. Try disconnecting the image file, then reconnecting it to the virtual machine's "
        "CD-ROM drive. Select %s to continue forwarding the error to the guest operating system. "
        "Select %s to disconnect the image file.\n",
        dev->path, cont, disc);
    free(cont);
    free(disc);
    // A negative answer is treated like Continue, so the error goes on to the guest.
    if (answer >= 0 && Msg_CompareAnswer(kFailureButtons, answer, "Disconnect") == 0) {
        // The device is still busy completing a read, so this only leaves a request that
        // CdromLib_TakeDisconnectRequest hands out later.
        dev->disconnectRequested = TRUE;
        return CDROM_STATUS_NO_MEDIUM;
    }
    return CDROM_STATUS_INCOMPATIBLE;
}

// Carries one read from ReadSectors to its completion. ReadSectors allocates it, and whichever of
// DmgReadDone or AioReadDone runs deletes it.
struct ReadCtx {
    CdromDevice *dev;
    CdromCompletion done;
    void *ctx;
};

// A read past the end of the disk becomes a medium error without bothering the user; other
// failures go through FailureQuestion, whose answer picks the status.
void DmgReadDone(void *context, int result)
{
    ReadCtx *r = (ReadCtx *)context;
    uint32 status = CDROM_STATUS_OK;
    if (result == DMG_READ_OUT_OF_RANGE) {
        status = CDROM_STATUS_MEDIUM_ERROR;
    } else if (result != DMG_READ_OK) {
        Warning("CDROM-IMG:  readv for '%s' failed.\n", r->dev->path);
        status = FailureQuestion(r->dev);
    }
    // The context is copied and freed first, so nothing of this read is left when the caller's
    // completion runs and perhaps starts another command.
    ReadCtx copy = *r;
    delete r;
    copy.done(status, copy.ctx);
}

// The counterpart of DmgReadDone for plain images: end of file plays the part of the out-of-range
// result, and other errors are put to the user.
void AioReadDone(void *data, void *, uint64, int, AIOMgrResult result)
{
    ReadCtx *r = (ReadCtx *)data;
    uint32 status = CDROM_STATUS_OK;
    if (AIOMGR_KIND(result) == AIOMGR_KIND_EOF) {
        status = CDROM_STATUS_MEDIUM_ERROR;
    } else if (!AIOMGR_IS_SUCCESS(result)) {
        Warning("CDROM-IMG:  readv for '%s' failed: %s (%d).\n", r->dev->path,
                AIOMgr_Err2String(result), (int)result);
        status = FailureQuestion(r->dev);
    }
    ReadCtx copy = *r;
    delete r;
    copy.done(status, copy.ctx);
}

// Starts one contiguous read. The return value says nothing about the outcome, which arrives
// through done. The callers keep iov on their stack, but the buffer it points to must stay valid
// until the completion.
uint32 ReadSectors(CdromDevice *dev, const CdromIOVec *iov, CdromCompletion done, void *ctx)
{
    // Blocks are 2048 bytes, so block 16 starts at byte 32768.
    uint64 offset = iov->firstBlock * 2048;
    struct iovec v = {iov->buffer, iov->length};
    ReadCtx *r = new ReadCtx{dev, done, ctx};
    if (dev->dmgDisk != NULL) {
        DMG_Read(dev->dmgDisk, &v, 1, offset, DmgReadDone, r);
    } else {
        AIOMgr_Queue(dev->aioHandle, &v, 1, FALSE, offset, iov->length, NULL, AioReadDone, r);
    }
    return CDROM_STATUS_OK;
}

// Lets ReadCDDone fill in the sense data itself, since the core's completion for this operation
// expects a status that is already mapped.
struct ReadCDCtx {
    CdromDevice *dev;
    CdromSense *sense;
    CdromCompletion done;
    void *ctx;
};

// Runs as the done of a ReadCtx, so the chain is AIO or DMG completion, then this, then the
// caller's completion.
void ReadCDDone(uint32 status, void *context)
{
    ReadCDCtx *r = (ReadCDCtx *)context;
    if (status != CDROM_STATUS_OK) {
        Log("CDROM-IMG:  readv for '%s' failed: %d.\n", r->dev->path, (int)status);
    }
    status = CdromLib_StatusToSense(status, r->sense);
    if (status == CDROM_STATUS_OK) {
        // Matches the single 2048-byte sector that ReadCD requests.
        r->sense->transferred = 2048;
    }
    ReadCDCtx copy = *r;
    delete r;
    copy.done(status, copy.ctx);
}

void ReadCD(CdromDevice *dev, const uint8 *cdb, uint32 first, uint32 count, CdromSense *sense,
            uint8 *buffer, uint32 size, CdromCompletion done, void *ctx)
{
    // A zero count is a valid request for nothing: it completes without a read and leaves the
    // sense as it was.
    if (count == 0) {
        done(CDROM_STATUS_OK, ctx);
        return;
    }
    uint8 type = (cdb[1] >> 2) & 7;
    // An image holds just the 2048 user bytes of a sector. So the sector type must be 0 (any) or 2
    // (mode 1), byte 9 must select user data alone, and no C2 or subchannel data may be asked for.
    // For example, byte 9 of 0x10 passes, while 0xF8, which adds sync, headers and EDC, is
    // refused.
    bool served = (type == 0 || type == 2) && (cdb[9] & 0xF8) == 0x10 && (cdb[9] & 0x06) == 0 &&
                  (cdb[10] & 7) == 0;
    if (!served) {
        Warning("CDROM-IMG:  Received %s Type: %d Sector: %u Length: %u Flags %u-%02X-%u\n",
                cdb[0] == 0xB9 ? "READ_CD_MSF" : "READ_CD", type, first, count, cdb[10] & 7,
                cdb[9] >> 3, (cdb[9] >> 1) & 3);
    }
    // A buffer too small for one sector is refused in the same way as an unsupported layout,
    // before anything is queued.
    if (!served || size < 2048) {
        CdromLib_SetSense(sense, 5, 0x24);
        done(CDROM_STATUS_CHECK_CONDITION, ctx);
        return;
    }
    CdromIOVec iov = {buffer, 2048, first};
    ReadSectors(dev, &iov, ReadCDDone, new ReadCDCtx{dev, sense, done, ctx});
}

// Returns FALSE with both outputs zero when no image is open or its size can't be read; size keeps
// its -1 in both cases.
Bool Capacity(CdromDevice *dev, uint32 *blockSize, uint32 *blocks)
{
    int64 size = -1;
    if (dev->dmgDisk != NULL) {
        size = (int64)DMG_GetSize(dev->dmgDisk);
    } else if (dev->aioHandle != NULL) {
        uint64 s = 0;
        AIOMgrResult r = AIOMgr_GetSize(dev->aioHandle, &s);
        if (AIOMGR_IS_SUCCESS(r)) {
            size = (int64)s;
        } else {
            Warning("CDROM-IMG:  Unable to retrieve the .iso image size: %s (%d).\n",
                    AIOMgr_Err2String(r), (int)r);
        }
    }
    if (size < 0) {
        *blockSize = *blocks = 0;
        return FALSE;
    }
    // Rounds up so that a partial last sector still counts: 5000 bytes give 7047 / 2048 = 3
    // blocks.
    uint64 count = ((uint64)size + 2047) / 2048;
    if (count > 0xFFFFFFFFull) {
        Warning("CDROM-IMG:  CD capacity num. of blocks value (%lld) > 32 bit\n", (long long)count);
    }
    *blockSize = 2048;
    *blocks = (uint32)count;
    return TRUE;
}

// An MSF address (with its leading zero) or a block address, big-endian.
void PutAddress(uint8 *p, uint32 block, bool msf)
{
    if (msf) {
        // MSF time starts 150 frames before block 0, with 75 frames a second and 4500 a minute.
        // Block 10000 becomes frame 10150, which is 02:15:25.
        uint32 v = block + 150;
        p[0] = 0;
        p[1] = (uint8)(v / 4500);
        p[2] = (uint8)((v % 4500) / 75);
        p[3] = (uint8)(v % 75);
    } else {
        p[0] = (uint8)(block >> 24);
        p[1] = (uint8)(block >> 16);
        p[2] = (uint8)(block >> 8);
        p[3] = (uint8)block;
    }
}

// Builds the table of contents of a disc with a single data track. It has no completion: errors
// are left in the sense data with transferred untouched, and the dispatcher finishes the command
// afterwards.
void ReadTOC(CdromDevice *dev, const uint8 *cdb, CdromSense *sense, uint8 *buffer, uint32 length)
{
    uint8 format = cdb[2] & 7;
    // When the low bits of byte 2 are zero, the format may instead sit in the top two bits of byte
    // 9, so 0x80 there selects format 2.
    if (format == 0) {
        format = cdb[9] >> 6;
    }
    bool msf = (cdb[1] & 2) != 0;
    uint8 toc[48] = {0};
    uint32 total = 0;
    uint32 blockSize = 0, blocks = 0;
    // Format 1 needs no image size. For an unknown format a failed size query is passed over, so
    // that the switch reports an invalid field instead of a medium problem.
    bool haveCapacity = format == 1 || Capacity(dev, &blockSize, &blocks);
    if (!haveCapacity && (format == 0 || format == 2)) {
        CdromLib_SetSense(sense, 2, 0x30);
        return;
    }
    switch (format) {
        case 0: {
            toc[2] = toc[3] = 1;
            // Track 1 is followed by 0xAA, the lead-out, whose address is the block count, one
            // past the last block.
            uint8 tracks[2][2] = {{1, 0}, {0xAA, 0}};
            for (int i = 0; i < 2; i++) {
                uint8 *d = toc + 4 + 8 * i;
                d[1] = 0x14;
                d[2] = tracks[i][0];
                PutAddress(d + 4, i == 0 ? 0 : blocks, msf);
            }
            // The 4-byte header plus two descriptors of 8 bytes.
            total = 20;
            break;
        }
        case 1:
            toc[2] = toc[3] = 1;
            toc[5] = 0x14;
            toc[6] = 1;
            PutAddress(toc + 8, 0, msf);
            total = 12;
            break;
        // The raw form uses 11-byte descriptors, giving 4 + 4 * 11 = 48 bytes. The lead-out is
        // given as minutes, seconds and frames whatever the MSF bit says: 333000 blocks give frame
        // 333150, or 74:02:00.
        case 2: {
            toc[2] = toc[3] = 1;
            uint32 leadOut = blocks + 150;
            uint8 points[4][4] = {{0xA0, 1, 0, 0},
                                  {0xA1, 1, 0, 0},
                                  {0xA2, (uint8)(leadOut / 4500), (uint8)((leadOut % 4500) / 75),
                                   (uint8)(leadOut % 75)},
                                  {1, 0, 0, 0}};
            for (int i = 0; i < 4; i++) {
                uint8 *d = toc + 4 + 11 * i;
                d[0] = 1;
                d[1] = 0x14;
                d[3] = points[i][0];
                d[8] = points[i][1];
                d[9] = points[i][2];
                d[10] = points[i][3];
            }
            total = 48;
            break;
        }
        default:
            CdromLib_SetSense(sense, 5, 0x24);
            return;
    }
    // The length field leaves out its own two bytes, so a 20-byte reply says 18. It is set before
    // trimming, so a guest with a short buffer still learns the full size.
    toc[0] = (uint8)((total - 2) >> 8);
    toc[1] = (uint8)(total - 2);
    uint32 n = std::min(total, length);
    // The buffer may be NULL when length is 0, so the copy is skipped then.
    if (n > 0) {
        memcpy(buffer, toc, n);
    }
    sense->transferred = n;
}

void ReadSubChannel(CdromDevice *dev, const uint8 *cdb, CdromSense *sense, uint8 *buffer,
                    uint32 length, CdromCompletion done, void *ctx)
{
    if (cdb[3] != 1) {
        Warning("CDROM-IMG:  We don't do subchannel requests of type %#x\n", cdb[3]);
        // The refusal shows in the sense data alone; the command itself completes with
        // CDROM_STATUS_OK.
        CdromLib_ReportUnsupported(cdb, 10, sense, 0);
        done(CDROM_STATUS_OK, ctx);
        return;
    }
    dev->audioStatus = 0;
    uint8 reply[16] = {0};
    uint32 n = 4;
    uint32 alloc = ((uint32)cdb[7] << 8) | cdb[8];
    // Without the 0x40 bit, or with room for exactly 4 bytes, the guest gets just the header;
    // otherwise the 12-byte position block for track 1, index 1 follows it.
    if ((cdb[2] & 0x40) && std::min(length, alloc) != 4) {
        reply[4] = 1;
        reply[5] = 0x16;
        reply[6] = 1;
        reply[7] = 1;
        n = 16;
    }
    n = std::min(n, length);
    if (n > 0) {
        memcpy(buffer, reply, n);
    }
    sense->transferred = n;
    done(CDROM_STATUS_OK, ctx);
}

// Holds what a medium check must hand on, for TestUnitReady and StartStop; the completion that
// receives it deletes it.
struct MediumCheckCtx {
    CdromSense *sense;
    CdromCompletion done;
    void *ctx;
};

void MediumCheckDone(uint32 status, void *context)
{
    MediumCheckCtx copy = *(MediumCheckCtx *)context;
    delete (MediumCheckCtx *)context;
    copy.done(CdromLib_StatusToSense(status, copy.sense), copy.ctx);
}

// The command completes with CDROM_STATUS_OK even when there is no medium; the guest finds the
// answer in the sense data.
void TestUnitReadyChecked(uint32 status, void *context)
{
    MediumCheckCtx *t = (MediumCheckCtx *)context;
    status = CdromLib_StatusToSense(status, t->sense);
    if (!(status == CDROM_STATUS_CHECK_CONDITION && t->sense->key == 2 && t->sense->asc == 0x3A)) {
        t->sense->ascq = 0;
    }
    MediumCheckCtx copy = *t;
    delete t;
    copy.done(CDROM_STATUS_OK, copy.ctx);
}

// The check may open the image, so a guest that polls after an eject brings the medium back.
void TestUnitReady(CdromDevice *dev, CdromSense *sense, CdromCompletion done, void *ctx)
{
    CheckMedium(dev, TestUnitReadyChecked, new MediumCheckCtx{sense, done, ctx});
}

uint8 MediumType(CdromDevice *)
{
    return 1;
}

// There is no audio to stop, but resetting audioStatus keeps CdromLib_Command from coming back
// here before later commands.
void StopPlay(CdromDevice *dev, CdromCompletion done, void *ctx)
{
    Warning("CDROM-IMG:  Unable to issue STOP command.\n");
    dev->audioStatus = CDROM_AUDIO_NONE;
    done(CDROM_STATUS_OK, ctx);
}

void PauseResume(CdromDevice *dev, Bool resume, CdromSense *, CdromCompletion done, void *ctx)
{
    Warning("CDROM-IMG:  Unable to issue PAUSE/RESUME command.\n");
    dev->audioStatus = resume ? CDROM_AUDIO_PLAYING : CDROM_AUDIO_PAUSED;
    done(CDROM_STATUS_OK, ctx);
}

// Plays nothing, yet records the playing state, so the next command that interrupts audio passes
// through StopPlay first.
void PlayAudio(CdromDevice *dev, const uint8 *, const uint8 *, CdromSense *, CdromCompletion done,
               void *ctx)
{
    Warning("CDROM-IMG:  Unable to issue PLAYMSF command.\n");
    dev->audioStatus = CDROM_AUDIO_PLAYING;
    done(CDROM_STATUS_OK, ctx);
}

// Bit 1 of loejStart asks for load or eject and bit 0 for start: 0 and 1 are reduced to a medium
// check, 2 ejects, and 3 just completes, leaving the open to the next CheckMedium.
void StartStop(CdromDevice *dev, uint8 loejStart, CdromSense *sense, CdromCompletion done,
               void *ctx)
{
    if ((loejStart & 2) == 0) {
        Log("CDROM-IMG:  Ignoring a Unit Start or Stop\n");
        CheckMedium(dev, MediumCheckDone, new MediumCheckCtx{sense, done, ctx});
        return;
    }
    if (loejStart == 2) {
        if (dev->locked) {
            Warning("CDROM-IMG:  Eject requested while drive locked!\n");
            // The locked drive refuses the eject through sense 5/0x53, while the status stays
            // CDROM_STATUS_OK.
            CdromLib_SetSense(sense, 5, 0x53);
        } else {
            CloseImage(dev, 0);
        }
    }
    done(CDROM_STATUS_OK, ctx);
}

void PreventAllow(CdromDevice *dev, Bool lock, CdromCompletion done, void *ctx)
{
    dev->locked = lock;
    done(CDROM_STATUS_OK, ctx);
}

Bool MediumPresent(CdromDevice *)
{
    return TRUE;
}

// Constant, so the dispatcher goes on to TestUnitReady, where CheckMedium finds the real state.
Bool NoMedium(CdromDevice *)
{
    return FALSE;
}

// The entries are positional and must follow the member order of CdromBackendOps. The NULL is the
// execute slot, which makes CdromLib_Command emulate commands for images instead of passing them
// on.
const CdromBackendOps kImageOps = {
    CheckMedium,    CloseImage,    ReadSectors,  NULL,          ReadCD,   ReadTOC,
    ReadSubChannel, TestUnitReady, MediumType,   Capacity,      StopPlay, PauseResume,
    PlayAudio,      StartStop,     PreventAllow, MediumPresent, NoMedium,
};

}  // namespace

// Tests access and size without opening the image. On success it installs the operations table; on
// failure ops is untouched, a message explains why, and the caller frees dev.
Bool CdromImage_Connect(CdromDevice *dev)
{
    const char *path = dev->path;
    if (FileIO_Access(path, FILEIO_ACCESS_READ) == FILEIO_SUCCESS) {
        int64 size = File_GetSizeAlternate(path);
        // A size of -1 is still accepted; smaller values count as impossible.
        if (size >= -1) {
            dev->ops = &kImageOps;
            return TRUE;
        }
        Log("CDROM-IMG: Impossible file size for \"%s\": %lld.\n", path, (long long)size);
        Msg_Post(MSG_WARNING,
                 "@&!*@*@(msg.cdromImage.needLargeFS)The file size of \"%s\" could not be "
                 "determined correctly. The file size is probably larger than 2GB and exceeds the "
                 "size limitations of its file system.\nFor more information please consult the "
                 "%s Knowledge Base.\n",
                 path, "Ombrix");
    } else {
        struct stat st;
        // The file can't be read, and stat just picks the message: if it succeeds, the file exists
        // but is unreadable.
        if (stat(path, &st) != 0) {
            // Saved at once, because the message and log calls may change errno.
            int e = errno;
            if (e == EPERM || e == EACCES) {
                Msg_Append(
                    "@&!*@*@(msg.cdromImage.noRights)Cannot connect file \"%s\" as a "
                    "CD-ROM image: insufficient access rights\n",
                    path);
            } else if (e == ENOENT) {
                Msg_Append(
                    "@&!*@*@(msg.cdromImage.noExistance)Cannot connect file \"%s\" as a "
                    "CD-ROM image: file does not exist\n",
                    path);
            } else {
                Msg_Append(
                    "@&!*@*@(msg.cdromImage.genericError)Cannot connect file \"%s\" as a "
                    "CD-ROM image: %s\n",
                    path, Err_Errno2String(e));
                Log("CDROM-IMG: Access failed with errno: %d\n", e);
            }
        } else {
            Msg_Append(
                "@&!*@*@(msg.cdromImage.isUnreadable)Cannot connect file \"%s\" as a "
                "CD-ROM image: file is unreadable\n",
                path);
        }
    }
    Log("CDROM-IMG: Failed to connect '%s'.\n", path);
    return FALSE;
}
