// The host-drive back end: every command passes through to a host optical drive.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "cdromLib.h"
#include "log.h"
#include "msg.h"
#include "sg.h"
#include "workerLib.h"

namespace {

bool firstConnectDone;
// Shared by all drives: after ten overrun messages the rest are clamped silently.
int overrunLogs;

// State of one command in flight. Execute allocates it and PassThroughDone deletes it. The sense
// buffer sits here because the drive's answer arrives after Execute's own frame may be gone.
struct PassThrough {
    CdromDevice *dev;
    CdromSense *sense;
    uint32 expected;
    uint32 *length;
    int direction;
    uint8 *rawSense;
    uint8 senseBuf[255];
    uint8 opcode;
    CdromCompletion done;
    void *ctx;
};

void CloseDrive(CdromDevice *dev, int)
{
    Sg_Close(dev->sgHandle);
    dev->sgHandle = NULL;
}

// Turns the drive's answer into the guest's sense data, transfer count and status, then completes
// the command.
void PassThroughDone(void *data, uint8, uint64 transferred, SgError err)
{
    PassThrough *p = (PassThrough *)data;
    uint8 key = p->senseBuf[2] & 0x0F;
    uint8 asc = p->senseBuf[12], ascq = p->senseBuf[13];
    // The command failed but left no sense key, so the guest would see success. Key 2, "not ready"
    // in SCSI, stands in.
    if (err != SG_SUCCESS && key == 0) {
        key = 2;
        asc = 0;
        ascq = 0;
    }
    p->sense->key = key;
    p->sense->asc = asc;
    p->sense->ascq = ascq;
    uint32 status = CDROM_STATUS_OK;
    if (key != 0) {
        transferred = 0;
        status = CDROM_STATUS_CHECK_CONDITION;
    } else if (transferred > p->expected) {
        // With 2048 bytes expected and 4096 reported, the guest is told 2048, so the count never
        // exceeds its buffer.
        if (overrunLogs < 10) {
            overrunLogs++;
            Log("CDROM-SG:  Command %02X returned %lld bytes of data while only %d were expected\n",
                p->opcode, (long long)transferred, (int)p->expected);
        }
        transferred = p->expected;
    }
    p->sense->transferred = (uint32)transferred;
    *p->length = (uint32)transferred;
    if (p->rawSense != NULL) {
        // Copies all 255 bytes, so a caller passing rawSense must provide at least that much room.
        memcpy(p->rawSense, p->senseBuf, sizeof p->senseBuf);
    }
    // Callback and context are copied out first because the record is freed before the callback
    // runs.
    CdromCompletion done = p->done;
    void *ctx = p->ctx;
    delete p;
    done(status, ctx);
}

// On entry *length is the buffer's size; on completion it holds the bytes transferred. The return
// value is constant, and the outcome arrives through done.
int Execute(CdromDevice *dev, const uint8 *cdb, size_t cdbLength, CdromSense *sense, uint8 *buffer,
            uint32 *length, int direction, uint8 *rawSense, CdromCompletion done, void *ctx)
{
    PassThrough *p = new PassThrough();
    *p = {dev, sense, *length, length, direction, rawSense, {0}, cdb[0], done, ctx};
    SgIOVec iov = {buffer, *length};
    // A zero length overrides the caller's direction, and no buffer is then passed.
    int sgDirection = *length == 0                   ? SG_DIRECTION_NONE
                      : direction == CDROM_DIR_WRITE ? SG_DIRECTION_WRITE
                                                     : SG_DIRECTION_READ;
    Sg_SendCommandAsync(dev->sgHandle, cdb, cdbLength, &iov, *length == 0 ? 0 : 1, sgDirection,
                        p->senseBuf, sizeof p->senseBuf, PassThroughDone, p);
    return 1;
}

void PreventAllowDrive(CdromDevice *dev, Bool lock, CdromCompletion done, void *ctx)
{
    SgError err = Sg_PreventMediumRemoval(dev->sgHandle, lock);
    if (err != SG_SUCCESS) {
        Log("CDROM-SG:  Failed to unlock door: %s (%lld)\n", Sg_ErrorString(err), (long long)err);
    }
    // Remembered so that CdromGeneric_Connect can apply the same lock after reopening. A refusal
    // by the drive is only logged, and the command still completes with OK.
    dev->locked = lock;
    done(CDROM_STATUS_OK, ctx);
}

// The entries are positional, so their order must match CdromBackendOps.
const CdromBackendOps kGenericOps = {
    NULL, CloseDrive, NULL, Execute,           NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    NULL, NULL,       NULL, PreventAllowDrive, NULL, NULL,
};

// The drive's name for the path ("auto detect": the first drive), or "" when none.
std::string ChooseDrive(const char *path)
{
    SgDriveInfo *list = SgMacos_ListCDROMs();
    if (list == NULL) {
        Msg_Append("@&!*@*@(msg.cdromGeneric.noCdrom)Unable to find a CD-ROM drive.");
        return "";
    }
    std::string name = path;
    if (strcmp(path, "auto detect") == 0) {
        Log("CDROM-SG:  Using '%s - '%s' '%s' auth=%d\n", list->name, list->vendor, list->product,
            list->authoring);
        name = list->name;
    } else {
        // This loop only logs. A path missing from the list is still returned, and Sg_Open decides
        // whether it works.
        for (SgDriveInfo *d = list; d != NULL; d = d->next) {
            if (strcmp(d->name, path) == 0) {
                Log("CDROM-SG:  Opening device '%s' '%s' (auth=%d)\n", d->vendor, d->product,
                    d->authoring);
            }
        }
    }
    SgMacos_FreeCDROMList(list);
    return name;
}

}  // namespace

// Picks a drive, opens it, restores the door lock and installs the operations. Without passThrough
// it warns and carries on the same way.
Bool CdromGeneric_Connect(CdromDevice *dev, Bool passThrough)
{
    if (!firstConnectDone) {
        // The worker threads of the pass-through library start with the first drive.
        WorkerLib_Init();
        Sg_SetTimeouts(CdromLib_Config()->hostTimeout, CdromLib_Config()->hostCloseTrackTimeout);
        firstConnectDone = true;
    }
    if (!passThrough) {
        Warning("CDROM-SG:  legacy mode not supported.\n");
    }
    std::string name = ChooseDrive(dev->path);
    if (name.empty()) {
        return FALSE;
    }
    free(dev->path);
    // Stores the chosen name, so "auto detect" becomes a fixed drive for later connects.
    dev->path = strdup(name.c_str());
    SgError err = Sg_Open(dev->path, &dev->sgHandle);
    if (err != SG_SUCCESS) {
        char *text = Msg_GetString(Sg_ErrorMessage(err));
        Msg_Append(
            "@&!*@*@(msg.cdromGeneric.openFailed)Failed to connect to device '%s': "
            "%s\nPlease make sure that your configuration is correct.\n",
            dev->path, text);
        free(text);
        Log("CDROM-SG:  Failed to connect '%s' : %s (%lld)\n", dev->path, Sg_ErrorString(err),
            (long long)err);
        return FALSE;
    }
    // Failure here is reported to the user but does not fail the connection.
    if (Sg_PreventMediumRemoval(dev->sgHandle, dev->locked) != SG_SUCCESS) {
        Msg_Post(MSG_ERROR,
                 "@&!*@*@(msg.cdromGenericConnect.lockfail)Failed to reacquire the lock on the "
                 "CD-ROM. The guest operating system may become confused about the state of the "
                 "drive.\n");
    }
    // Set last, so a failed connect leaves the device's previous operations in place.
    dev->ops = &kGenericOps;
    return TRUE;
}
