// The controller-facing entry points, the command table and the AIO manager choice.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config.h"
#include "floppyLib.h"
#include "floppyLibInt.h"
#include "log.h"

namespace {

// Entry 0 is no real command: FloppyLib_InvalidCommand returns it, and FloppyLib_FindCommand
// starts at entry 1 to skip it, so it must stay first. Codes are compared as whole bytes, which is
// why 0x46 and 0xC6 each need their own entry.
const FloppyCommand kCommands[] = {
    {0xFF, "invalid", 1, 1, TRUE},
    {0x03, "SPECIFY", 3, 0, TRUE},
    {0x04, "SENSE DRIVE STATUS", 2, 1, TRUE},
    {0x07, "RECALIBRATE", 2, 0, TRUE},
    {0x08, "SENSE INTERRUPT STATUS", 1, 2, TRUE},
    {0x0E, "DUMPREG", 1, 10, TRUE},
    {0x0F, "SEEK", 3, 0, TRUE},
    {0x10, "VERSION", 1, 1, TRUE},
    {0x12, "PERPENDICULAR MODE", 2, 0, TRUE},
    {0x13, "CONFIGURE", 4, 0, TRUE},
    {0x14, "UNLOCK", 1, 1, TRUE},
    {0x18, "PART ID", 1, 1, TRUE},
    {0x42, "READ TRACK", 9, 7, FALSE},
    {0x4A, "READ ID", 2, 7, FALSE},
    {0x4D, "FORMAT TRACK", 6, 7, FALSE},
    {0x8F, "RELATIVE SEEK (out)", 3, 0, TRUE},
    {0x94, "LOCK", 1, 1, TRUE},
    {0x45, "WRITE DATA", 9, 7, FALSE},
    {0xC5, "WRITE DATA, multi-track", 9, 7, FALSE},
    {0x46, "READ DATA", 9, 7, FALSE},
    {0xC6, "READ DATA, multi-track", 9, 7, FALSE},
    {0xC9, "WRITE DELETED DATA, multi-track", 9, 7, FALSE},
    {0xCC, "READ DELETED DATA, multi-track", 9, 7, FALSE},
    {0xCF, "RELATIVE SEEK (in)", 3, 0, TRUE},
    {0xD1, "SCAN EQUAL, multi-track", 9, 7, FALSE},
    {0xD6, "VERIFY, multi-track", 9, 7, FALSE},
    {0x66, "READ DATA, skip deleted", 9, 7, FALSE},
    {0xE6, "READ DATA, multi-track, skip deleted", 9, 7, FALSE},
    {0xF1, "SCAN EQUAL, multi-track, skip deleted", 9, 7, FALSE},
    {0xF6, "VERIFY, multi-track, skip deleted", 9, 7, FALSE},
};

Bool initialized;
std::string deviceAioMgr;  // host devices have no back-end here; kept for the configuration
std::string imageAioMgr = "Simple";

// Takes ownership of value: the text is copied before the free, and NULL gives an empty string.
std::string TakeConfig(char *value)
{
    std::string text = value != NULL ? value : "";
    free(value);
    return text;
}

typedef int (*Operation)(FloppyDrive *drive);

// Calls the back-end directly, so done has already run when this returns. lastResult is stored
// first, which lets the callback read it from the drive. A failing result reaches done as well.
int Run(FloppyDrive *drive, Operation op, FloppyCompletion done, void *data)
{
    int result = op(drive);
    drive->lastResult = result;
    if (done != NULL) {
        done(result, data);
    }
    return result;
}

}  // namespace

// The first call decides the manager names; later calls return early, even with another allSimple.
void FloppyLib_Init(Bool allSimple)
{
    if (initialized) {
        return;
    }
    initialized = TRUE;
    AIOMgr_Init();
    if (allSimple) {
        deviceAioMgr = "Simple";
        imageAioMgr = "Simple";
    } else {
        deviceAioMgr = TakeConfig(Config_GetString("Generic", "floppy.aiomgr"));
        imageAioMgr = TakeConfig(Config_GetString("RuxSimple", "floppy.image.aiomgr"));
    }
}

// The pointer belongs to imageAioMgr and may dangle once FloppyLib_Init assigns that string, so
// don't keep one taken before the first init.
const char *FloppyLibImageAioMgr(void)
{
    return imageAioMgr.c_str();
}

// drive->ops is dereferenced unchecked here and in the wrappers below, so a connect must have set
// it.
int FloppyLib_Read(FloppyDrive *drive, FloppyCompletion done, void *data)
{
    return Run(drive, drive->ops->read, done, data);
}

int FloppyLib_Write(FloppyDrive *drive, FloppyCompletion done, void *data)
{
    return Run(drive, drive->ops->write, done, data);
}

int FloppyLib_PassThrough(FloppyDrive *drive, FloppyCompletion done, void *data)
{
    return Run(drive, drive->ops->passThrough, done, data);
}

int FloppyLib_Format(FloppyDrive *drive, FloppyCompletion done, void *data)
{
    return Run(drive, drive->ops->format, done, data);
}

int FloppyLib_ClearMediaChange(FloppyDrive *drive, FloppyCompletion done, void *data)
{
    return Run(drive, drive->ops->clearMediaChange, done, data);
}

int FloppyLib_SenseDriveStatus(FloppyDrive *drive)
{
    return Run(drive, drive->ops->senseDriveStatus, NULL, NULL);
}

// Works on a drive that never got ops, giving 0. The status is cleared after the back-end returns,
// so a failure shows in the return value alone. lastResult is left as it was, since this doesn't
// go through Run.
int FloppyLib_Disconnect(FloppyDrive *drive)
{
    int result = drive->ops != NULL ? drive->ops->disconnect(drive) : 0;
    drive->controller->status = 0;
    return result;
}

const FloppyCommand *FloppyLib_FindCommand(uint8 code)
{
    for (size_t i = 1; i < sizeof kCommands / sizeof kCommands[0]; i++) {
        if (kCommands[i].code == code) {
            return &kCommands[i];
        }
    }
    return NULL;
}

const FloppyCommand *FloppyLib_InvalidCommand(void)
{
    return &kCommands[0];
}

// Numbers outside 0 to 3 fall back to the first name, so -1 and 9 both give "/dev/fd/0".
const char *FloppyLib_GetHostDeviceName(int drive)
{
    static const char *const names[] = {"/dev/fd/0", "/dev/fd/1", "/dev/fd/2", "/dev/fd/3"};
    return drive >= 0 && drive < 4 ? names[drive] : names[0];
}

// Fails on every call and leaves drive->ops untouched; drive->controller must be set, as it
// receives the status.
int FloppyHost_Connect(FloppyDrive *drive)
{
    Warning("XXXMACOS: implement %s\n", "FloppyHost_Connect");
    drive->controller->status = FLOPPY_STATUS_NO_HOST_DEVICE;
    return FLOPPY_RESULT_ERROR;
}
