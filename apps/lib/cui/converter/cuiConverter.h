// The client side of a converter service, which copies a running physical PC into a new VM:
// what the PC runs, the Mac's address on the way to it, the conversion and its cancellation.
#pragma once

#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

#include <sigc++/sigc++.h>

typedef struct AsyncSocket AsyncSocket;

namespace cui {

class Converter : public sigc::trackable {
public:
    struct MachineInfo {
        utf::string guestOS;   // guest-OS configuration identifier; "other" when none is named
        uint64 spaceUsed = 0;  // bytes used on all volumes
    };

    using QueryDoneSlot = sigc::slot<void, const MachineInfo &>;
    // (code, text, secondsRemaining): code 0 or more is the percentage done, -1 a phase with
    // its text, -2 the estimated seconds left.
    using ProgressSlot = sigc::slot<void, int32, const utf::string &, uint32>;

    virtual ~Converter() = default;

    virtual void QueryPhysicalMachine(const utf::string &address, const utf::string &user,
                                      const utf::string &password, const AbortSlot &abort,
                                      const QueryDoneSlot &done) = 0;
    virtual void ConvertPhysicalMachine(const utf::string &address, const utf::string &user,
                                        const utf::string &password,
                                        const utf::string &targetDirectory,
                                        const utf::string &vmName, const utf::string &networkUser,
                                        const utf::string &networkPassword,
                                        const utf::string &productVersion, const AbortSlot &abort,
                                        const DoneSlot &done, const ProgressSlot &progress) = 0;
    virtual void CancelConversion(const AbortSlot &abort, const DoneSlot &done) = 0;
    // The Mac's end of a connection to the server, dotted IPv4; empty before the first query.
    virtual utf::string GetClientAddress() = 0;
};

// The host memory a new VM is sized against, in MB, from the host's physical memory in
// 4096-byte pages (null when it cannot be read): floor(pages / 256) + 1, brought to a
// multiple of 4 (up when the remainder is 3, else down); 2048 when unknown.
uint32 ConverterHostMemoryMB(const unsigned int *pages);

// The dotted IPv4 address of the socket's own end (caller frees), or NULL with *error (when
// given) set to the system error number.
char *ConverterLocalAddress(AsyncSocket *asock, int *error);

}  // namespace cui
