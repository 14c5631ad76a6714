// Tools installation over the automation socket: an install (25) makes the guest's tools run,
// a cancel (26) leaves them not installed; either change raises event 9. Each request is
// logged as
//
//   tools: install options 0xO "ARGUMENTS"
//   tools: install cancelled options 0xO
#include <string.h>

#include <string>

#include "rux.h"
#include "ruxGuestTools.h"

namespace rux {

namespace {

const uint32 kInstallToolsOp = 25;
const uint32 kCancelInstallToolsOp = 26;
const size_t kBodyOffset = sizeof(QuibCommandRequestHeader);
const size_t kArgumentOffset = kBodyOffset + 8;

uint32 U32At(const std::string &message, size_t offset)
{
    uint32 value = 0;
    memcpy(&value, message.data() + offset, sizeof value);
    return value;
}

// The argument string, bounded by the message; FALSE when it does not fit or lacks its NUL.
bool ArgumentOf(const std::string &message, std::string *argument)
{
    if (message.size() < kArgumentOffset + 1) {
        return false;
    }
    uint64 length = U32At(message, kBodyOffset + 4);
    if (length >= message.size() - kArgumentOffset || message[kArgumentOffset + length] != '\0') {
        return false;
    }
    argument->assign(message, kArgumentOffset, length);
    return true;
}

void ServeInstall(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    std::string argument;
    if (!ArgumentOf(message, &argument)) {
        Automation_Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    LogLine("tools: install options 0x%x \"%s\"\n", U32At(message, kBodyOffset), argument.c_str());
    Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
    GuestTools_SetState(GUEST_TOOLS_RUNNING);
}

void ServeCancel(int fd, const QuibCommandRequestHeader &header)
{
    LogLine("tools: install cancelled options 0x%x\n", header.requestFlags);
    Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
    GuestTools_SetState(GUEST_TOOLS_NOT_INSTALLED);
}

}  // namespace

bool Tools_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    if (header.opCode == kInstallToolsOp) {
        ServeInstall(fd, header, message);
        return true;
    }
    if (header.opCode == kCancelInstallToolsOp) {
        ServeCancel(fd, header);
        return true;
    }
    return false;
}

}  // namespace rux
