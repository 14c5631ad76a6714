// The image back-end of the floppy library: transfers at the drive's position, the
// controller's result bytes, geometry detection and blank images.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "config.h"
#include "fileIO.h"
#include "floppyLibInt.h"
#include "log.h"
#include "msg.h"
#include "panic.h"

#define LIB "FLOPPYLIB-LIB  : "
#define IMG "FLOPPYLIB-IMAGE: "

namespace {

// Host drives in configurations name "/dev/fd/N", which on this host are the process's own
// descriptors: such paths are never opened.
bool IsDescriptorPath(const char *path)
{
    return strncmp(path, "/dev/fd/", 8) == 0;
}

int MapResult(FloppyDrive *drive, const char *op, AIOMgrResult r, uint64 bytes)
{
    switch (AIOMGR_KIND(r)) {
        case AIOMGR_KIND_SUCCESS:
            return (int)bytes;
        case AIOMGR_KIND_ASYNC:
            return FLOPPY_RESULT_PENDING;
        case AIOMGR_KIND_SYSTEM:
            drive->errorDetail = (int)((r >> 8) & 0xFFFF);
            Log(LIB "%s: syserror %s.\n", op, strerror(drive->errorDetail));
            return FLOPPY_RESULT_ERROR;
        case AIOMGR_KIND_FILEIO: {
            uint32 code = r >> 4;
            if (code == 1) {
                Log(LIB "%s: FileIO cancelled error.\n", op);
                return FLOPPY_RESULT_CANCELLED;
            }
            if (code == 5) {
                Log(LIB "%s: FileIO EOF error.\n", op);
                return FLOPPY_RESULT_EOF;
            }
            drive->errorDetail = (int)code;
            Log(LIB "%s: FileIO error %d.\n", op, (int)code);
            return FLOPPY_RESULT_ERROR;
        }
        case AIOMGR_KIND_INVALID:
            Log(LIB "%s: unknown AIO Mgr. (%d)\n", op, (int)r);
            return FLOPPY_RESULT_ERROR;
        case AIOMGR_KIND_SECTORCHECK:
            Log(LIB "%s: Failed to retrieve the sector size. (%d) \n", op, (int)r);
            return FLOPPY_RESULT_ERROR;
        case AIOMGR_KIND_EOF:
            Log(LIB "%s: EOF Error\n", op);
            return FLOPPY_RESULT_EOF;
        default:
            Log(LIB "%s: unknown aioMgrError %d, type %d.\n", op, (int)r, (int)AIOMGR_KIND(r));
            return FLOPPY_RESULT_ERROR;
    }
}

struct Done {
    AIOMgrResult result;
    uint64 bytes;
    bool called;
};

void OnDone(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    Done *d = (Done *)data;
    d->result = result;
    d->bytes = bytes;
    d->called = true;
}

uint8 *AlignedZeroed(size_t size)
{
    void *p = NULL;
    if (posix_memalign(&p, 4096, size) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    memset(p, 0, size);
    return (uint8 *)p;
}

bool IsFile(const FloppyDrive *drive)
{
    return drive->fileType != NULL && strcmp(drive->fileType, "file") == 0;
}

// Reads or writes size bytes at the drive's offset; the requested size on success.
int Transfer(FloppyDrive *drive, uint8 *buffer, uint32 size, bool write)
{
    const char *op = write ? "write" : "read";
    if (drive->cancelled) {
        Log(LIB "drive %s: %s cancelled.\n", drive->path, op);
        return FLOPPY_RESULT_CANCELLED;
    }
    uint64 length = size;
    if (!write && IsFile(drive)) {
        length = drive->offset >= drive->imageSize
                     ? 0
                     : std::min<uint64>(size, drive->imageSize - drive->offset);
    }
    uint64 rounded = (length + FLOPPY_SECTOR_SIZE - 1) / FLOPPY_SECTOR_SIZE * FLOPPY_SECTOR_SIZE;
    uint8 *bounce = rounded != length ? AlignedZeroed(rounded) : NULL;
    uint8 *io = bounce != NULL ? bounce : buffer;
    if (write && bounce != NULL) {
        memcpy(bounce, buffer, length);
    }
    if (write && IsFile(drive) && drive->offset + length > drive->imageSize) {
        uint64 grown = drive->offset + length;
        Log(LIB "Growing floppy '%s' by %u bytes to %u bytes.\n", drive->path,
            (unsigned)(grown - drive->imageSize), (unsigned)grown);
        drive->imageSize = grown;
    }
    Done done = {0, 0, false};
    if (rounded > 0) {
        struct iovec entry = {io, (size_t)rounded};
        AIOMgrResult r = AIOMgr_Queue(drive->aio, &entry, 1, write, drive->offset, rounded, NULL,
                                      OnDone, &done);
        if (!done.called) {
            done.result = r;
        }
    }
    int result = MapResult(drive, op, done.result, size);
    if (result == FLOPPY_RESULT_ERROR && IsFile(drive)) {
        result = FLOPPY_RESULT_IMAGE_ERROR;
    }
    if (result == FLOPPY_RESULT_EOF) {
        result = 0;
    }
    if (!write && result >= 0) {
        if (bounce != NULL) {
            memcpy(buffer, bounce, length);
        }
        // Nothing in the file: zeros, and the built-in boot image below its end.
        memset(buffer + length, 0, size - length);
        if (length == 0 && drive->offset < FLOPPY_BOOT_IMAGE_SIZE) {
            uint64 n = std::min<uint64>(FLOPPY_BOOT_IMAGE_SIZE - drive->offset, size);
            memcpy(buffer, FloppyImage_BootImage() + drive->offset, n);
        }
    }
    free(bounce);
    if (result >= 0) {
        drive->offset += size / FLOPPY_SECTOR_SIZE * FLOPPY_SECTOR_SIZE;
        result = (int)size;
    }
    return result;
}

uint8 DriveHead(const FloppyController *c)
{
    return c->command[1];
}

enum Failure { NO_DATA = 4, NOT_WRITABLE = 2, NO_ADDRESS_MARK = 1 };

void FailResult(FloppyController *c, Failure kind)
{
    uint8 *r = c->result;
    r[0] = (uint8)((DriveHead(c) & 7) | 0x40);
    r[1] = (uint8)kind;
    r[2] = kind == NO_ADDRESS_MARK ? 1 : 0;
    r[3] = c->command[2];
    r[4] = c->command[3];
    r[5] = c->command[4];
    r[6] = 2;
    r[7] = 27;
    r[8] = 255;
}

void SuccessResult(FloppyController *c)
{
    uint8 *r = c->result;
    uint32 cyl = c->command[2], head = c->command[3], sector = c->command[4];
    uint32 eot = c->command[6];
    uint32 n = c->dataPhase.count / FLOPPY_SECTOR_SIZE;
    uint32 next = (sector + n) % eot;
    r[5] = (uint8)(next == 0 ? eot : next);
    if (sector + n > eot) {
        if (c->command[0] & 0x80) {
            if (head == 1 || sector + n > 2 * eot) {
                cyl++;
                head = 0;
            } else {
                head = 1;
            }
        } else {
            cyl++;
        }
    }
    r[0] = (uint8)(DriveHead(c) & 7);
    r[1] = 0;
    r[2] = 0;
    r[3] = (uint8)cyl;
    r[4] = (uint8)head;
    r[6] = 2;
    r[7] = 27;
    r[8] = 255;
}

bool RateOk(const FloppyDrive *drive)
{
    const FloppyController *c = drive->controller;
    uint32 spt = drive->sectorsPerTrack;
    if (!c->rateProgrammed || spt > 48) {
        return true;
    }
    switch (c->rateCode) {
        case 0:
            return spt >= 15 && spt <= 29;
        case 3:
            return spt >= 30;
        default:
            return spt < 15;
    }
}

uint64 GeometryBytes(const FloppyDrive *drive)
{
    return (uint64)drive->cylinders * drive->heads * drive->sectorsPerTrack * FLOPPY_SECTOR_SIZE;
}

// The guest's C, H, R, EOT and byte count must address sectors of the medium.
bool SetPosition(FloppyDrive *drive)
{
    const FloppyController *c = drive->controller;
    uint32 cyl = c->command[2], head = c->command[3], sector = c->command[4];
    uint32 eot = c->command[6];
    if (cyl >= drive->cylinders || head >= drive->heads || sector == 0 || sector > eot ||
        eot > drive->sectorsPerTrack || c->dataPhase.count > FLOPPY_DATA_BUFFER_SIZE) {
        return false;
    }
    drive->cylinder = cyl;
    drive->head = head;
    drive->sector = sector;
    drive->offset =
        (((uint64)cyl * drive->heads + head) * drive->sectorsPerTrack + sector - 1) *
        FLOPPY_SECTOR_SIZE;
    return drive->offset + c->dataPhase.count <= GeometryBytes(drive);
}

int Refused(FloppyDrive *drive, uint32 status)
{
    FailResult(drive->controller, NO_ADDRESS_MARK);
    drive->controller->status = status;
    return FLOPPY_RESULT_ERROR;
}

int ImageRead(FloppyDrive *drive)
{
    FloppyController *c = drive->controller;
    if (drive->aio == NULL || !RateOk(drive) || !SetPosition(drive)) {
        return Refused(drive, FLOPPY_STATUS_DONE);
    }
    drive->busy = TRUE;
    bool intoBuffer = c->dataPhase.direction == FLOPPY_DATA_READ;
    uint8 *target = intoBuffer ? c->dataBuffer : AlignedZeroed(c->dataPhase.count + 1);
    int result = Transfer(drive, target, c->dataPhase.count, false);
    if (!intoBuffer) {
        free(target);
    }
    drive->busy = FALSE;
    if (result < 0) {
        return Refused(drive, result == FLOPPY_RESULT_IMAGE_ERROR ? FLOPPY_STATUS_IMAGE_FAILED
                                                                  : FLOPPY_STATUS_READ_OTHER);
    }
    SuccessResult(c);
    c->status = intoBuffer ? FLOPPY_STATUS_DATA : FLOPPY_STATUS_READ_OTHER;
    return result;
}

int ImageWrite(FloppyDrive *drive)
{
    FloppyController *c = drive->controller;
    if (drive->aio == NULL) {
        Warning(IMG "Attempt to write w/floppy disabled (drive=%d).\n", drive->drive);
        return Refused(drive, FLOPPY_STATUS_DONE);
    }
    if (!RateOk(drive) || !SetPosition(drive) || c->dataPhase.direction != FLOPPY_DATA_WRITE) {
        return Refused(drive, FLOPPY_STATUS_DONE);
    }
    if (drive->readOnly) {
        FailResult(c, NOT_WRITABLE);
        c->status = FLOPPY_STATUS_DONE;
        return FLOPPY_RESULT_ERROR;
    }
    drive->busy = TRUE;
    int result = Transfer(drive, c->dataBuffer, c->dataPhase.count, true);
    drive->busy = FALSE;
    if (result < 0) {
        Warning(IMG "Write %d bytes returned error %d.\n", (int)c->dataPhase.count, result);
        return Refused(drive, result == FLOPPY_RESULT_IMAGE_ERROR ? FLOPPY_STATUS_IMAGE_FAILED
                                                                  : FLOPPY_STATUS_READ_OTHER);
    }
    if ((uint32)result != c->dataPhase.count) {
        Warning(IMG "Short write (expected %d got %d)\n", (int)c->dataPhase.count, result);
        return Refused(drive, FLOPPY_STATUS_READ_OTHER);
    }
    SuccessResult(c);
    c->status = FLOPPY_STATUS_DATA;
    return result;
}

int ImageSenseDriveStatus(FloppyDrive *drive)
{
    FloppyController *c = drive->controller;
    c->result[0] = (uint8)((DriveHead(c) & 7) | 0x28 | (drive->readOnly ? 0x40 : 0));
    c->status = FLOPPY_STATUS_DONE;
    return 0;
}

int ImageFormat(FloppyDrive *drive)
{
    FloppyController *c = drive->controller;
    if (drive->aio == NULL) {
        Warning(IMG "Attempt to format w/floppy disabled (drive=%d).\n", drive->drive);
        return Refused(drive, FLOPPY_STATUS_DONE);
    }
    uint32 cyl = c->dataBuffer[0], head = c->dataBuffer[1];
    if (!RateOk(drive) || cyl >= drive->cylinders || head >= drive->heads || drive->readOnly) {
        return Refused(drive, FLOPPY_STATUS_DONE);
    }
    uint8 *sector = AlignedZeroed(FLOPPY_SECTOR_SIZE);
    memset(sector, c->command[5], FLOPPY_SECTOR_SIZE);
    drive->offset = ((uint64)head + (uint64)cyl * drive->heads) * drive->sectorsPerTrack *
                    FLOPPY_SECTOR_SIZE;
    int result = 0;
    drive->busy = TRUE;
    for (uint32 i = 0; i < drive->sectorsPerTrack && result >= 0; i++) {
        uint64 at = drive->offset;
        result = Transfer(drive, sector, FLOPPY_SECTOR_SIZE, true);
        if (result >= 0 && result != FLOPPY_SECTOR_SIZE) {
            Log(IMG "Format Short write at offset %d (expected %d got %d)\n", (int)at,
                FLOPPY_SECTOR_SIZE, result);
            result = FLOPPY_RESULT_ERROR;
            c->status = FLOPPY_STATUS_DONE;
            free(sector);
            drive->busy = FALSE;
            FailResult(c, NO_ADDRESS_MARK);
            return result;
        }
    }
    free(sector);
    drive->busy = FALSE;
    if (result < 0) {
        Log(IMG "Format Write %s: %s\n", result == FLOPPY_RESULT_ERROR ? "failed" : "cancelled",
            strerror(drive->errorDetail > 0 ? drive->errorDetail : EIO));
        return Refused(drive, result == FLOPPY_RESULT_IMAGE_ERROR ? FLOPPY_STATUS_FORMAT_FAILED
                                                                  : FLOPPY_STATUS_DONE);
    }
    c->result[0] = (uint8)(DriveHead(c) & 7);
    c->result[1] = 0;
    c->result[2] = 0;
    c->status = FLOPPY_STATUS_DONE;
    return 0;
}

int ImagePassThrough(FloppyDrive *drive)
{
    FloppyController *c = drive->controller;
    switch (c->command[0]) {
        case 0x4A:
            if (!RateOk(drive)) {
                return Refused(drive, FLOPPY_STATUS_DONE);
            }
            c->result[0] = (uint8)((DriveHead(c) & 3) | 4);
            c->result[1] = 0;
            c->result[2] = 0;
            c->result[3] = 0;
            c->result[4] = 1;
            c->result[5] = 6;
            c->result[6] = 2;
            break;
        case 0x42:
            ImageRead(drive);
            break;
        default:
            Warning(IMG "PassThrough function not implemented 0x%X\n", c->command[0]);
            break;
    }
    c->status = FLOPPY_STATUS_DONE;
    return 0;
}

int ImageDisconnect(FloppyDrive *drive)
{
    if (drive->aio != NULL) {
        AIOMgr_Close(drive->aio);
        drive->aio = NULL;
    }
    drive->mediaState = FLOPPY_MEDIA_NONE;
    return 0;
}

int ImageClearMediaChange(FloppyDrive *drive)
{
    drive->mediaState = FLOPPY_MEDIA_PRESENT;
    return 0;
}

const FloppyOps imageOps = {ImageRead,         ImageWrite,      ImageSenseDriveStatus,
                            ImageFormat,       ImagePassThrough, ImageDisconnect,
                            ImageClearMediaChange};

uint16 Le16(const uint8 *p) { return (uint16)(p[0] | p[1] << 8); }
uint32 Le32(const uint8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24; }

bool GeometryFromBootSector(FloppyDrive *drive, uint64 sectors)
{
    uint8 *boot = AlignedZeroed(FLOPPY_SECTOR_SIZE);
    Done done = {0, 0, false};
    struct iovec entry = {boot, FLOPPY_SECTOR_SIZE};
    bool whole = drive->imageSize >= FLOPPY_SECTOR_SIZE;
    if (whole) {
        AIOMgrResult r =
            AIOMgr_Queue(drive->aio, &entry, 1, FALSE, 0, FLOPPY_SECTOR_SIZE, NULL, OnDone, &done);
        whole = done.called ? AIOMGR_IS_SUCCESS(done.result) && done.bytes == FLOPPY_SECTOR_SIZE
                            : AIOMGR_IS_SUCCESS(r);
    }
    uint32 total = Le16(boot + 19) != 0 ? Le16(boot + 19) : Le32(boot + 32);
    bool match = whole && Le16(boot + 510) == 0xAA55 && Le16(boot + 11) == 512 && total == sectors;
    uint32 heads = Le16(boot + 26), spt = Le16(boot + 24);
    uint16 signature = Le16(boot + 510), sectorSize = Le16(boot + 11);
    free(boot);
    if (!match) {
        Log(IMG "Invalid boot sector: signature %02x, sector size %u, sectors %u\n", signature,
            sectorSize, total);
        Log(IMG "Expected: signature %02x, sector size %u, sectors %u\n", 0xAA55, 512,
            (unsigned)sectors);
        return false;
    }
    if (heads < 1 || heads > 2) {
        Log(IMG "Invalid number of heads (%u) specified in boot sector\n", heads);
        return false;
    }
    if (spt < 1 || spt > 255) {
        Log(IMG "Invalid number of sectors per track (%u) (%u-%u allowed)\n", spt, 1, 255);
        return false;
    }
    uint64 cylinders = sectors / heads / spt;
    if (cylinders > 255) {
        Log(IMG "Invalid number of cylinders (%u while only %u allowed)\n", (unsigned)cylinders,
            255);
        return false;
    }
    if (heads * spt * cylinders != sectors) {
        Log(IMG "Floppy image truncated (expected size %u, image size %u)\n",
            (unsigned)(heads * spt * cylinders), (unsigned)sectors);
        return false;
    }
    drive->cylinders = (uint32)cylinders;
    drive->heads = heads;
    drive->sectorsPerTrack = spt;
    Log(IMG "Floppy geometry %u/%u/%u detected from boot sector.\n", drive->cylinders, heads, spt);
    return true;
}

bool GeometryFromSize(FloppyDrive *drive, uint64 sectors)
{
    static const uint32 table[][4] = {
        {720, 40, 2, 9},    {820, 41, 2, 10},   {840, 42, 2, 10},
        {1640, 82, 2, 10},  {1660, 83, 2, 10},  {2952, 82, 2, 18},
        {2988, 83, 2, 18},  {3444, 82, 2, 21},  {3486, 83, 2, 21},
    };
    if (sectors % 160 == 0 && sectors / 160 >= 9 && sectors / 160 <= 36) {
        drive->cylinders = 80;
        drive->heads = 2;
        drive->sectorsPerTrack = (uint32)(sectors / 160);
    } else {
        const uint32 *row = NULL;
        for (const auto &r : table) {
            if (r[0] == sectors) {
                row = r;
            }
        }
        if (row == NULL) {
            return false;
        }
        drive->cylinders = row[1];
        drive->heads = row[2];
        drive->sectorsPerTrack = row[3];
    }
    Log(IMG "Floppy geometry %u/%u/%u detected from image size.\n", drive->cylinders,
        drive->heads, drive->sectorsPerTrack);
    return true;
}

void DefaultGeometry(FloppyDrive *drive)
{
    drive->cylinders = 80;
    drive->heads = 2;
    drive->sectorsPerTrack = 18;
}

int NotUsable(FloppyDrive *drive)
{
    drive->mediaState = FLOPPY_MEDIA_NONE;
    drive->controller->status = FLOPPY_STATUS_NOT_IMAGE;
    return FLOPPY_RESULT_ERROR;
}

AIOMgrResult Open(FloppyDrive *drive, int access, int action)
{
    if (IsDescriptorPath(drive->path)) {
        Log(IMG "Refusing to open '%s': not a floppy image on this host.\n", drive->path);
        return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, ENODEV);
    }
    drive->offset = 0;
    drive->sector = 1;
    AIOMgrResult r = AIOMgr_Open(&drive->aio, drive->path, access, action, FloppyLibImageAioMgr());
    if (!AIOMGR_IS_SUCCESS(r)) {
        drive->aio = NULL;
        Log(LIB "%s %s%s for %s failed: %s\n", action == FILEIO_OPEN ? "Open" : "Create",
            (access & FILEIO_OPEN_ACCESS_READ) ? "r" : "",
            (access & FILEIO_OPEN_ACCESS_WRITE) ? "w" : "", drive->path, AIOMgr_Err2String(r));
    }
    return r;
}

}  // namespace

const uint8 *FloppyImage_BootImage(void)
{
    static uint8 image[FLOPPY_BOOT_IMAGE_SIZE];
    static bool built;
    if (!built) {
        // A boot sector that prints a notice and halts, and room for a longer program.
        static const uint8 code[] = {
            0xEB, 0x3C, 0x90, 'O', 'M', 'B', 'R', 'I', 'X', ' ', ' ', 0x00, 0x02, 0x01, 0x01,
            0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00, 0x02, 0x00};
        memcpy(image, code, sizeof code);
        static const uint8 program[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0xBE, 0x55, 0x7C,
                                        0xAC, 0x08, 0xC0, 0x74, 0x06, 0xB4, 0x0E, 0xCD,
                                        0x10, 0xEB, 0xF5, 0xF4, 0xEB, 0xFD};
        memcpy(image + 0x3E, program, sizeof program);
        const char notice[] = "This floppy is not bootable.\r\n";
        memcpy(image + 0x55, notice, sizeof notice);
        image[510] = 0x55;
        image[511] = 0xAA;
        built = true;
    }
    return image;
}

int FloppyImage_Connect(FloppyDrive *drive, Bool deferred)
{
    FloppyController *c = drive->controller;
    drive->ops = &imageOps;
    drive->kind = 1;
    drive->fileType = "file";
    drive->errorDetail = -1;
    struct stat st;
    if (stat(drive->path, &st) != 0) {
        Msg_Append("@&!*@*@(msg.floppyImage.nofile)Floppy \"%s\" does not exist.\n", drive->path);
        return NotUsable(drive);
    }
    if (access(drive->path, R_OK) != 0) {
        Msg_Append("@&!*@*@(msg.floppyImage.cantRead)Floppy \"%s\" is not readable.\n",
                   drive->path);
        return NotUsable(drive);
    }
    if (!S_ISREG(st.st_mode) || IsDescriptorPath(drive->path)) {
        Msg_Append("@&!*@*@(msg.floppyImage.notImage)File \"%s\" does not appear to be a floppy "
                   "image.\n",
                   drive->path);
        return NotUsable(drive);
    }
    if (!deferred) {
        AIOMgrResult r = AIOMGR_RESULT_ASYNC;
        if (!drive->readOnly) {
            r = Open(drive, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN);
        }
        if (drive->readOnly || !AIOMGR_IS_SUCCESS(r)) {
            r = Open(drive, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
            drive->readOnly = TRUE;
        }
        if (!AIOMGR_IS_SUCCESS(r)) {
            Msg_Post(MSG_WARNING,
                     "@&!*@*@(msg.floppyImage.cantOpen)Cannot open floppy image %s: %s\n",
                     drive->path, AIOMgr_Err2String(r));
            Log(IMG "Connect error: %s will be disconnected.\n", drive->path);
            drive->mediaState = FLOPPY_MEDIA_NONE;
            c->status = FLOPPY_STATUS_NOT_OPENED;
            return FLOPPY_RESULT_ERROR;
        }
        uint64 size = 0;
        bool bad = false;
        if (!AIOMGR_IS_SUCCESS(AIOMgr_GetSize(drive->aio, &size))) {
            Log(IMG "Device %s was wrongly loaded as image file.\n", drive->path);
            bad = true;
        } else if (size >= (1ull << 32)) {
            Log(IMG "Invalid floppy size, cannot deal with 64bit arithmetic.\n");
            bad = true;
        }
        if (bad) {
            Log(IMG "Could not determine geometry of floppy.\n");
            Msg_Append("@&!*@*@(msg.floppyImage.badSize)Floppy \"%s\" has an illegal size.\n",
                       drive->path);
            ImageDisconnect(drive);
            return NotUsable(drive);
        }
        if (size == 0 || size % FLOPPY_SECTOR_SIZE != 0) {
            Log(IMG "Image of size (%u) is not sector aligned. Read and writes will be "
                    "zero-padded.\n",
                (unsigned)size);
        }
        drive->imageSize = size;
        uint64 sectors = (size + FLOPPY_SECTOR_SIZE - 1) / FLOPPY_SECTOR_SIZE;
        if (Config_GetBool(FALSE, "floppy.force144mb")) {
            Log(IMG "Enforcing 1.44MB floppy geometry from config option.\n");
            DefaultGeometry(drive);
        } else if (!GeometryFromBootSector(drive, sectors) && !GeometryFromSize(drive, sectors)) {
            Log(IMG "Could not detect floppy geometry from image file.\n");
            DefaultGeometry(drive);
            Log(IMG "Default %u/%u/%u geometry used.\n", drive->cylinders, drive->heads,
                drive->sectorsPerTrack);
        }
    }
    c->status = FLOPPY_STATUS_CONNECTED;
    drive->mediaState = FLOPPY_MEDIA_CHANGED;
    return 0;
}

Bool FloppyImage_Create(const char *path)
{
    FloppyController controller = {};
    FloppyDrive drive = {};
    drive.controller = &controller;
    drive.fileType = "file";
    snprintf(drive.path, sizeof drive.path, "%s", path);
    bool created = true;
    AIOMgrResult r = Open(&drive, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                          FILEIO_OPEN_CREATE_SAFE);
    if (!AIOMGR_IS_SUCCESS(r)) {
        // Only an existing blank-sized image is blanked again; other files are kept.
        struct stat st;
        created = false;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == FLOPPY_144_BYTES) {
            r = Open(&drive, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN);
        }
        if (!AIOMGR_IS_SUCCESS(r)) {
            Msg_Append("@&!*@*@(msg.floppyimage.badopen)Cannot open image file %s: %s\n", path,
                       AIOMgr_Err2String(r));
            return FALSE;
        }
    }
    uint8 *zeros = AlignedZeroed(FLOPPY_SECTOR_SIZE);
    bool ok = true;
    for (uint32 i = 0; i < FLOPPY_144_BYTES / FLOPPY_SECTOR_SIZE && ok; i++) {
        Done done = {0, 0, false};
        struct iovec entry = {zeros, FLOPPY_SECTOR_SIZE};
        AIOMgrResult w = AIOMgr_Queue(drive.aio, &entry, 1, TRUE, (uint64)i * FLOPPY_SECTOR_SIZE,
                                      FLOPPY_SECTOR_SIZE, NULL, OnDone, &done);
        AIOMgrResult result = done.called ? done.result : w;
        if (!AIOMGR_IS_SUCCESS(result)) {
            Msg_Append("@&!*@*@(msg.floppyimage.badwrite)Error writing to floppy image file %s: "
                       "%s.\n",
                       path, AIOMgr_Err2String(result));
            ok = false;
        } else if (done.called && done.bytes != FLOPPY_SECTOR_SIZE) {
            Msg_Append("@&!*@*@(msg.floppyimage.shortwrite)Cannot complete write to image file "
                       "%s: %s.\n",
                       path, "short write");
            ok = false;
        }
    }
    free(zeros);
    AIOMgr_Close(drive.aio);
    if (!ok && created) {
        unlink(path);
    }
    return ok;
}

int FloppyImageCopyToReadBuffer(FloppyImageState *state, uint32 writeLength)
{
    if (state->readStart < 0) {
        return 0;
    }
    uint64 readStart = (uint64)(uint32)state->readStart;
    uint64 writeStart = state->writeStart;
    uint64 low = std::max(readStart, writeStart);
    uint64 high = std::min(writeStart + writeLength, (uint64)state->readEnd);
    if (high <= low) {
        return 0;
    }
    memcpy(state->readData + (low - readStart), state->writeData + (low - writeStart), high - low);
    return 1;
}
