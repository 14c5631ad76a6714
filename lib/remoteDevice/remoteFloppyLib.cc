// The floppy kind's library table over lib/floppylib: each wire operation loads the
// library's controller from the wire's words, runs the library's operation on the local
// drive or image and stores the controller and drive back (the mapping is in remoteFloppy.h).
#include <stdlib.h>
#include <string.h>

#include "floppyLib.h"
#include "panic.h"
#include "remoteFloppy.h"
#include "str.h"

namespace {

enum { DONE_STATUS = 2 };  // the library's "operation finished" controller status

// The two halves point at each other, so the struct stays at one heap address from NewDrive to
// Close and must not be copied.
struct LibraryDrive {
    FloppyController controller;
    FloppyDrive drive;
};

LibraryDrive *DriveOf(RemoteFloppyState *state)
{
    return static_cast<LibraryDrive *>(state->libraryState);
}

// Packs little-endian, clearing each word at its first byte: bytes 01 02 03 04 give 0x04030201.
// Words beyond the last byte are not touched.
void PackBytes(uint32 *words, const uint8 *bytes, int count)
{
    for (int i = 0; i < count; i++) {
        if (i % 4 == 0) {
            words[i / 4] = 0;
        }
        words[i / 4] |= (uint32)bytes[i] << (8 * (i % 4));
    }
}

// The inverse of PackBytes: 0x04030201 gives back 01 02 03 04.
void UnpackBytes(uint8 *bytes, const uint32 *words, int count)
{
    for (int i = 0; i < count; i++) {
        bytes[i] = (uint8)(words[i / 4] >> (8 * (i % 4)));
    }
}

// Overwrites the library's controller with the wire's words, so an operation starts from what the
// message says and not from what the last one left. The ninth result byte travels in format[3], as
// controller[6..7] have room for eight.
void ToLibrary(RemoteFloppyState *state)
{
    FloppyController *c = &DriveOf(state)->controller;
    c->status = state->controller[0];
    UnpackBytes(c->command, &state->controller[1], sizeof c->command);
    c->dataPhase.direction = (int32)state->controller[5];
    UnpackBytes(c->result, &state->controller[6], 8);
    c->dataPhase.count = state->controller[8];
    c->result[8] = state->format[3];
    c->rateCode = state->format[1];
    c->rateProgrammed = state->format[2] != 0;
    // Data goes in just for a write; for a read it comes out in FromLibrary.
    if (c->dataPhase.direction == FLOPPY_DATA_WRITE) {
        memcpy(c->dataBuffer, state->ioBuffer, c->dataPhase.count);
    }
}

// Stores controller and drive back after an operation or a connect. Status and result also go to
// status1 and status2, which BuildReply sends even when the request carried no controller state.
void FromLibrary(RemoteFloppyState *state, int result)
{
    const FloppyController *c = &DriveOf(state)->controller;
    const FloppyDrive *d = &DriveOf(state)->drive;
    state->controller[0] = c->status;
    PackBytes(&state->controller[1], c->command, sizeof c->command);
    state->controller[5] = (uint32)c->dataPhase.direction;
    PackBytes(&state->controller[6], c->result, 8);
    state->controller[8] = c->dataPhase.count;
    state->format[1] = c->rateCode;
    state->format[2] = c->rateProgrammed ? 1 : 0;
    state->format[3] = c->result[8];
    if (c->dataPhase.direction == FLOPPY_DATA_READ) {
        memcpy(state->ioBuffer, c->dataBuffer, c->dataPhase.count);
    }
    const uint32 driveBytes[] = {d->cylinder, d->head,      d->sector,    (uint32)d->mediaState,
                                 d->readOnly, d->cylinders, d->heads,     d->sectorsPerTrack};
    for (size_t i = 0; i < sizeof driveBytes / sizeof driveBytes[0]; i++) {
        // Each value is cut to its low byte: cylinder 79 fits, while 300 would go out as 44.
        state->drive[i] = (uint8)driveBytes[i];
    }
    state->status1 = c->status;
    state->status2 = (uint32)result;
    state->statusByte = (uint8)d->mediaState;
}

typedef int (*Operation)(FloppyDrive *drive);

// The op call is an argument, so it finishes before FromLibrary's body starts: load, run, store.
// With no library drive the state stays as the request set it.
void Run(RemoteFloppyState *state, Operation op)
{
    LibraryDrive *ld = DriveOf(state);
    if (ld == NULL) {
        return;
    }
    ToLibrary(state);
    FromLibrary(state, op(&ld->drive));
}

// These wrappers bring the library calls to the one-argument form that Run takes.
int Read(FloppyDrive *drive) { return FloppyLib_Read(drive, NULL, NULL); }
int Write(FloppyDrive *drive) { return FloppyLib_Write(drive, NULL, NULL); }
int PassThrough(FloppyDrive *drive) { return FloppyLib_PassThrough(drive, NULL, NULL); }
int Format(FloppyDrive *drive) { return FloppyLib_Format(drive, NULL, NULL); }

// The library moves the head by itself; recalibrating only parks it at cylinder 0.
int Recalibrate(FloppyDrive *drive)
{
    drive->cylinder = 0;
    // No library operation runs here, so the status is set by hand; FromLibrary passes it on.
    drive->controller->status = DONE_STATUS;
    return 0;
}

LibraryDrive *NewDrive(RemoteFloppyState *state)
{
    LibraryDrive *ld = static_cast<LibraryDrive *>(calloc(1, sizeof(LibraryDrive)));
    if (ld == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    ld->drive.controller = &ld->controller;
    ld->controller.drive = &ld->drive;
    ld->drive.drive = state->driveIndex;
    ld->drive.cylinders = state->cylinders;
    ld->drive.heads = state->heads;
    ld->drive.sectorsPerTrack = state->sectors;
    Str_Strcpy(ld->drive.path, state->path, sizeof ld->drive.path);
    // Attached before the connect is tried, so that Close can still free the drive of a failed
    // connect.
    state->libraryState = ld;
    return ld;
}

// Takes over the geometry the drive has after the connect, and the controller status that
// RemoteFloppy_Open tests for failure.
void Connected(RemoteFloppyState *state, LibraryDrive *ld, int result)
{
    state->controller[0] = ld->controller.status;
    state->cylinders = ld->drive.cylinders;
    state->heads = ld->drive.heads;
    state->sectors = ld->drive.sectorsPerTrack;
    FromLibrary(state, result);
}

void Init(void)
{
    FloppyLib_Init(TRUE);
}

void HostConnect(RemoteFloppyState *state)
{
    LibraryDrive *ld = NewDrive(state);
    Connected(state, ld, FloppyHost_Connect(&ld->drive));
}

void ImageConnect(RemoteFloppyState *state, uint32)
{
    LibraryDrive *ld = NewDrive(state);
    Connected(state, ld, FloppyImage_Connect(&ld->drive, FALSE));
}

void Close(RemoteFloppyState *state)
{
    LibraryDrive *ld = DriveOf(state);
    if (ld == NULL) {
        return;
    }
    if (ld->drive.ops != NULL) {
        FloppyLib_Disconnect(&ld->drive);
    }
    free(ld);
    // Makes a second Close return early.
    state->libraryState = NULL;
}

// The library keeps no table of media formats: every code gets its default.
const void *FindFormat(uint8)
{
    return NULL;
}

// The operations are indexed by the wire's number, so their order must follow the REMOTEFLOPPY_OP_
// values: 0 reads, 5 senses.
const RemoteFloppyLibOps kFloppyLibrary = {
    Init,
    HostConnect,
    ImageConnect,
    Close,
    {
        [](RemoteFloppyState *s) { Run(s, Read); },
        [](RemoteFloppyState *s) { Run(s, Write); },
        [](RemoteFloppyState *s) { Run(s, PassThrough); },
        [](RemoteFloppyState *s) { Run(s, Format); },
        [](RemoteFloppyState *s) { Run(s, Recalibrate); },
        [](RemoteFloppyState *s) { Run(s, FloppyLib_SenseDriveStatus); },
    },
    FindFormat,
};

}  // namespace

const RemoteFloppyLibOps *RemoteFloppy_FloppyLibrary(void)
{
    return &kFloppyLibrary;
}
