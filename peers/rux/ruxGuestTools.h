// The model guest behind the automation socket: the tools state, the guest root (a folder
// whose paths never resolve outside it), the accounts that logins are checked against, and
// the table of guest-operation handlers that the guest services fill.
//
// Test switches: ombrix.test.toolsState = running (1, then 2 ombrix.test.toolsDelayMs after
// the host first asked for the tools state) | never (stays 1) | notInstalled (4); without it the
// tools state is 1 until an event 9 of ombrix.test.automationEvents. ombrix.test.guestRoot (default
// "guest" beside the configuration file); ombrix.test.guestAccounts "name:password,..."
// (default "user:secret"). A Windows guest: ombrix.test.guestOSVersion (the version text the tools
// report; one naming Windows makes the guest family Windows) and ombrix.test.guestTempDir (its
// TEMP folder, such as "C:\\Temp"); a drive path "C:\\a\\b" resolves as "/drive/C/a/b" below
// the guest root, as the file-sharing server resolves it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "castrelMsg.h"
#include "crypto.h"

namespace rux {

#define GUEST_TOOLS_UNKNOWN 1
#define GUEST_TOOLS_RUNNING 2
#define GUEST_TOOLS_NOT_INSTALLED 4

// The tools state as op 62 reports it.
int GuestTools_State();
// Changes the tools state; with announce a change raises event 9 on every session.
void GuestTools_SetState(int state, bool announce = true);
// Reads the switches and makes the guest root.
bool GuestTools_Start();
// The host asked for the tools state (op 62).
void GuestTools_Queried();
bool GuestTools_Pending();
void GuestTools_RunPending();

// The guest root's path and an open descriptor of it.
const std::string &GuestTools_Root();
int GuestTools_RootFd();
// Opens a guest path below the guest root (absolute guest paths start at the root): no ".."
// out, no link out, no magic links. -1 with errno otherwise.
int GuestTools_Open(const std::string &guestPath, int flags, mode_t mode = 0);
// The parent folder of a guest path, opened below the root, and the last component; -1 with
// errno when the parent does not resolve or the name is empty, "." or "..".
int GuestTools_OpenParent(const std::string &guestPath, std::string *name);
// The automation error that errno of a failed guest file call stands for.
QuibError GuestTools_ErrnoError(int error);

// A request being served: its header and whole message, and the account it runs as.
struct GuestRequest {
    int fd;
    const QuibCommandRequestHeader &header;
    const std::string &message;
    uint32 credentialType;
    std::string user;
    CryptoKey *sessionKey;

    // For an op registered without the guest: TRUE when the tools run and the credential
    // holds (user set); otherwise the request is answered with the refusal.
    bool NeedsGuest();

    // The body (between the header and the credential) and bounded readers of it.
    uint64 BodyLength() const;
    bool Word(uint64 offset, uint32 *value) const;
    bool Word64(uint64 offset, uint64 *value) const;
    // length bytes at offset followed by a NUL, all inside the body.
    bool Text(uint64 offset, uint32 length, std::string *text) const;
    void Reply(QuibError error, const void *body = NULL, uint32 bodyLength = 0,
               uint32 responseFlags = 0) const;
    void Reply(QuibError error, const std::string &body) const;
};

typedef void (*GuestOpHandler)(GuestRequest &request);
// Registers the handler of a guest op (at static initialisation). Without needsLogin the op
// needs no logged-in user; without needsTools the VM process answers it whatever the tools
// state (a handler that reaches the guest for some requests checks with NeedsGuest).
struct GuestOpRegistrar {
    GuestOpRegistrar(uint32 opCode, GuestOpHandler handler, bool needsLogin = true,
                     bool needsTools = true);
};

// Serves a request of the guest family: TRUE when opCode is one (answered then).
// sessionKey is the key op 83 handed to this session, or NULL.
bool GuestTools_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message,
                      CryptoKey *sessionKey);

// Guest processes: pretend processes with ids, names and owners.
struct GuestProcess {
    uint64 pid;
    std::string name;
    std::string owner;
    std::string commandLine;
    int64 startTime;
    int exitCode;
    bool running;
};
uint64 GuestTools_AddProcess(const std::string &name, const std::string &owner,
                             const std::string &commandLine, bool running);
const std::vector<GuestProcess> &GuestTools_Processes();
// FALSE when no running process has the id.
bool GuestTools_KillProcess(uint64 pid);

// The guest powers itself off (its shutdown ends the VM process) ombrix.test.guestShutdownMs
// (default 200) from now.
void GuestTools_ShutDownLater();

// Guest environment of the programs (variables of kind 3).
std::map<std::string, std::string> &GuestTools_Environment();

}  // namespace rux
