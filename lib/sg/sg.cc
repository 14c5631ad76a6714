// The portable half: error texts and the simple commands built on Sg_SendCommand.
#include <string.h>

#include "log.h"
#include "sg.h"
#include "vm_basic_types.h"

namespace {

const char *const kMessages[] = {
    "@&!*@*@(msg.sg.SUCCESS)The operation completed successfully.",
    "@&!*@*@(msg.sg.ERROR_SYSTEM)System error.",
    "@&!*@*@(msg.sg.ERROR_MOUNTED)The media is still mounted.",
    "@&!*@*@(msg.sg.ERROR_BUSY)The device is in use by another application.",
    "@&!*@*@(msg.sg.ERROR_OTHER)The operation failed unexpectedly.",
    "@&!*@*@(msg.sg.ERROR_DEVICE_NOT_FOUND)The device does not exist.",
};

const size_t kSenseSize = 1024;

// Runs a command with a data-in buffer (or none) and checks its task status.
SgError RunSimple(SgHandle *handle, const uint8 *cdb, size_t cdbLength, uint8 *buffer,
                  size_t length, int direction, uint8 *status)
{
    uint8 sense[kSenseSize];
    SgIOVec iov = {buffer, length};
    return Sg_SendCommand(handle, cdb, cdbLength, buffer != NULL ? &iov : NULL,
                          buffer != NULL ? 1 : 0, direction, sense, sizeof sense, NULL, status);
}

void LogFailure(uint8 opcode, SgError err)
{
    const char *text = Sg_ErrorString(err);
    if (opcode == 0x12) {
        Log("SG:  Failed to issue an INQUIRY command: %s (%lld)\n", text, (long long)err);
    } else if (opcode == 0x1B) {
        Log("SG:  Failed to issue a START_UNIT command: %s (%lld).\n", text, (long long)err);
    } else {
        Log("SG:  Failed to issue an MEDIUM_REMOVAL command: %s (%lld).\n", text, (long long)err);
    }
}

// A 6-byte command with its failure and task status logged.
SgError SimpleCommand(SgHandle *handle, const uint8 *cdb, uint8 *buffer, size_t length)
{
    uint8 status = 0;
    SgError err = RunSimple(handle, cdb, 6, buffer, length,
                            buffer != NULL ? SG_DIRECTION_READ : SG_DIRECTION_NONE, &status);
    if (err != SG_SUCCESS) {
        LogFailure(cdb[0], err);
        return err;
    }
    if (status != 0) {
        Log("SG:  bad task status : %#x\n", status);
        return SG_ERROR_OTHER;
    }
    return SG_SUCCESS;
}

}  // namespace

const char *Sg_ErrorMessage(SgError err)
{
    uint8 code = SG_ERROR_CODE(err);
    return kMessages[code < ARRAYSIZE(kMessages) ? code : (uint8)SG_ERROR_OTHER];
}

const char *Sg_ErrorString(SgError err)
{
    const char *msg = Sg_ErrorMessage(err);
    return strchr(msg, ')') + 1;
}

SgError Sg_Inquiry(SgHandle *handle, uint8 *buffer, size_t length)
{
    uint8 cdb[6] = {0x12, 0, 0, 0, (uint8)MIN(length, 255), 0};
    return SimpleCommand(handle, cdb, buffer, MIN(length, 255));
}

SgError Sg_ModeSense(SgHandle *handle, uint8 page, uint8 *buffer, uint16 length)
{
    uint8 cdb[10] = {0x5A,          0, (uint8)(page & 0x3F), 0, 0, 0, 0, (uint8)(length >> 8),
                     (uint8)length, 0};
    uint8 status = 0;
    SgError err = RunSimple(handle, cdb, sizeof cdb, buffer, length, SG_DIRECTION_READ, &status);
    if (err != SG_SUCCESS) {
        Log("SG:  Failed to issue a MODE SENSE (%#x) command: %s (%lld).\n", page,
            Sg_ErrorString(err), (long long)err);
        return err;
    }
    if (status != 0) {
        Log("SG:  bad task status (%#x) : %#x\n", page, status);
        return SG_ERROR_OTHER;
    }
    return SG_SUCCESS;
}

SgError Sg_IsMediumLocked(SgHandle *handle, Bool *locked)
{
    uint8 reply[28] = {0};
    SgError err = Sg_ModeSense(handle, 0x2A, reply, sizeof reply);
    if (err == SG_SUCCESS) {
        *locked = (reply[14] & 0x02) != 0;
    }
    return err;
}

SgError Sg_StartStopUnit(SgHandle *handle, Bool load)
{
    uint8 cdb[6] = {0x1B, 0, 0, 0, (uint8)(load ? 3 : 2), 0};
    return SimpleCommand(handle, cdb, NULL, 0);
}

SgError Sg_PreventMediumRemoval(SgHandle *handle, Bool prevent)
{
    uint8 cdb[6] = {0x1E, 0, 0, 0, (uint8)(prevent ? 1 : 0), 0};
    return SimpleCommand(handle, cdb, NULL, 0);
}
