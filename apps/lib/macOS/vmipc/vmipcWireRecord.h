// The wire record of one VMIPC message: a binary property list
// {"message": the message dictionary, "psnKey": the sender's serial number,
//  "messageID": the sender's sequence number, "synchronous": whether the sender waits}.
// A received record is believed only when its "psnKey" is the serial number of the process
// the kernel names as its sender.
#pragma once

#include <sys/types.h>

#include <map>

#include "cfCollections.h"
#include "cfPropertyList.h"

#define VMIPC_WIRE_MESSAGE_KEY "message"
#define VMIPC_WIRE_PSN_KEY "psnKey"
#define VMIPC_WIRE_MESSAGE_ID_KEY "messageID"
#define VMIPC_WIRE_SYNCHRONOUS_KEY "synchronous"

struct VMIPCWireRecord {
    CFDictionaryRef message;  // retained; release with VMIPCWire_Clear
    uint64 psn;
    int32 messageID;
    bool synchronous;
};

// The serial number of the running process with the pid (GetProcessForPID), remembered per
// thread for as long as that process runs; FALSE when none has it. Any thread.
bool VMIPCWire_SerialNumberOfPID(pid_t pid, uint64 *psn);
// The record's bytes, or NULL (logged) when the message has no binary form.
CFDataRef VMIPCWire_Encode(CFDictionaryRef message, uint64 psn, int32 messageID, bool synchronous);
// Decodes a record sent by senderPID. FALSE, with a log line, for bytes that are not a record
// and for a record whose "psnKey" is not the sender's serial number.
bool VMIPCWire_Decode(CFDataRef data, pid_t senderPID, VMIPCWireRecord *record);
void VMIPCWire_Clear(VMIPCWireRecord *record);

// The last message id accepted from each sender ("lastMessageIDs"). Ids of one sender must
// grow; the first is 1, so an id of 0 or below is never accepted. A sender whose process
// has ended is forgotten, so that a new process that gets its pid starts afresh.
class VMIPCLastMessageIDs {
public:
    // TRUE (and remembered) when id is newer than the last one taken from psn.
    bool accept(uint64 psn, int32 messageID);
    void forget(uint64 psn);
    size_t count() const { return last_.size(); }

private:
    void forgetEnded();
    std::map<uint64, int32> last_;
};
