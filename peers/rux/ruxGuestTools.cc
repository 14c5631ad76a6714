// The model guest: tools state, guest root, accounts, credential check and the dispatch of
// guest operations to the handlers registered for them. Nothing a guest is asked to do
// runs on the host; every path resolves below the guest root with openat2.
#include "ruxGuestTools.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "base64.h"
#include "cryptoHash.h"
#include "rux.h"

namespace rux {

namespace {

struct OpEntry {
    GuestOpHandler fn;
    bool needsLogin;
    bool needsTools;
};

std::map<uint32, OpEntry> &Handlers()
{
    static std::map<uint32, OpEntry> handlers;
    return handlers;
}

int toolsState = GUEST_TOOLS_UNKNOWN;
bool toolsDue = false;
bool toolsQueried = false;
std::chrono::milliseconds toolsDelay{0};
std::chrono::steady_clock::time_point toolsAt;
bool shutdownDue = false;
std::chrono::steady_clock::time_point shutdownAt;
std::string guestRoot;
int rootFd = -1;
std::map<std::string, std::string> accounts;
std::vector<GuestProcess> processes;
uint64 nextPid = 1000;
std::map<std::string, std::string> environment;

#define OP_CHECK_USER_ACCOUNT 78
#define OP_LOGOUT_IN_GUEST 87
#define OP_WAIT_FOR_TOOLS 38

// Waits for the tools (op 38) answered once they run.
struct Waiter {
    int fd;
    QuibCommandRequestHeader header;
};
std::vector<Waiter> waiters;

void LoadAccounts()
{
    std::stringstream list(Setting("ombrix.test.guestAccounts", "user:secret"));
    std::string entry;
    while (std::getline(list, entry, ',')) {
        size_t colon = entry.find(':');
        if (colon != std::string::npos) {
            accounts[entry.substr(0, colon)] = entry.substr(colon + 1);
        }
    }
}

uint32 LE32(const uint8 *bytes)
{
    uint32 value;
    memcpy(&value, bytes, 4);
    return value;
}

// The name and password of a credential record {n, p, name, NUL, password, NUL}.
bool ParseRecord(const uint8 *bytes, size_t length, std::string *name, std::string *password)
{
    if (length < 10) {
        return false;
    }
    uint64 n = LE32(bytes), p = LE32(bytes + 4);
    if (n + p + 10 != length || bytes[8 + n] != '\0' || bytes[9 + n + p] != '\0') {
        return false;
    }
    name->assign((const char *)bytes + 8, n);
    password->assign((const char *)bytes + 9 + n, p);
    return true;
}

// Opens the Base64 credential text (sealed with the session key when one was handed out).
bool OpenCredential(const std::string &text, CryptoKey *sessionKey, std::string *name,
                    std::string *password)
{
    uint8 *decoded = NULL;
    size_t decodedLength = 0;
    if (!Base64_EasyDecode(text.c_str(), &decoded, &decodedLength)) {
        return false;
    }
    bool ok = false;
    if (sessionKey == NULL) {
        ok = ParseRecord(decoded, decodedLength, name, password);
    } else {
        const CryptoKeyedHash *mac = NULL;
        uint8 *plain = NULL;
        size_t plainLength = 0;
        if (CryptoKeyedHash_FromString("HMAC-SHA-1", &mac) == CRYPTO_ERROR_SUCCESS &&
            CryptoKey_DecryptWithMAC(sessionKey, mac, decoded, decodedLength, &plain,
                                     &plainLength) == CRYPTO_ERROR_SUCCESS) {
            ok = ParseRecord(plain, plainLength, name, password);
        }
        Crypto_Free(plain, plainLength);
    }
    explicit_bzero(decoded, decodedLength);
    free(decoded);
    return ok;
}

// The account a request runs as: the check of its credential against the account table.
QuibError CheckCredential(const QuibCommandRequestHeader &header, const std::string &message,
                          CryptoKey *sessionKey, std::string *user)
{
    switch (header.credentialType) {
        case 2:
            *user = "anonymous";
            return QUIB_OK;
        case 3:
            *user = "root";
            return QUIB_OK;
        case 5:
            *user = "console";
            return QUIB_OK;
        case 1:
        case 6:
        case 7:
            break;
        default:
            return QUIB_E_GUEST_USER_PERMISSIONS;
    }
    uint64 at = (uint64)header.commonHeader.headerLength + header.commonHeader.bodyLength;
    uint32 length = header.commonHeader.credentialLength;
    if (length == 0 || at + length > message.size() || message[at + length - 1] != '\0') {
        return QUIB_E_CANNOT_AUTHENTICATE_WITH_GUEST;
    }
    std::string text(message.data() + at, length - 1);
    std::string name, password;
    bool opened = OpenCredential(text, sessionKey, &name, &password);
    auto account = accounts.find(name);
    bool holds = opened && account != accounts.end() && account->second == password;
    explicit_bzero(password.data(), password.size());
    explicit_bzero(text.data(), text.size());
    if (!holds) {
        LogLine("guest: login of \"%s\" refused\n", opened ? name.c_str() : "");
        return QUIB_E_CANNOT_AUTHENTICATE_WITH_GUEST;
    }
    *user = name;
    return QUIB_OK;
}

int ResolveBeneath(int dirFd, const std::string &relative, int flags, mode_t mode)
{
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (uint64)(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return (int)syscall(SYS_openat2, dirFd, relative.empty() ? "." : relative.c_str(), &how,
                        sizeof how);
}

// A guest path as a path relative to the guest root.
std::string Relative(const std::string &given)
{
    std::string guestPath = given;
    // A Windows drive path: "C:\\a\\b" is "/drive/C/a/b", where the file-sharing server has it.
    if (guestPath.size() >= 3 && isalpha((unsigned char)guestPath[0]) && guestPath[1] == ':' &&
        guestPath[2] == '\\') {
        guestPath = "/drive/" + guestPath.substr(0, 1) + guestPath.substr(2);
        std::replace(guestPath.begin(), guestPath.end(), '\\', '/');
    }
    size_t start = guestPath.find_first_not_of('/');
    return start == std::string::npos ? std::string() : guestPath.substr(start);
}

}  // namespace

int GuestTools_State()
{
    return toolsState;
}

void GuestTools_SetState(int state, bool announce)
{
    if (state == toolsState) {
        return;
    }
    toolsState = state;
    toolsDue = false;
    LogLine("guest: tools state %d\n", state);
    if (announce) {
        Events_SendToolsState();
    }
    std::vector<Waiter> waiting;
    waiting.swap(waiters);
    std::vector<int> live = Automation_SessionFds();
    for (const Waiter &waiter : waiting) {
        if (std::find(live.begin(), live.end(), waiter.fd) != live.end()) {
            Automation_Reply(waiter.fd, &waiter.header,
                             state == GUEST_TOOLS_RUNNING ? QUIB_OK : QUIB_E_TOOLS_NOT_RUNNING,
                             NULL, 0);
        }
    }
}

bool GuestTools_Start()
{
    LoadAccounts();
    std::string mode = Setting("ombrix.test.toolsState");
    if (mode == "notInstalled") {
        toolsState = GUEST_TOOLS_NOT_INSTALLED;
    } else if (mode == "running") {
        toolsDue = true;
        toolsDelay =
            std::chrono::milliseconds(atoi(Setting("ombrix.test.toolsDelayMs", "0").c_str()));
    }
    guestRoot = Setting("ombrix.test.guestRoot");
    if (mode.empty() && guestRoot.empty()) {
        return true;  // no model guest: the VM's folder stays as the host made it
    }
    if (guestRoot.empty()) {
        guestRoot = opts.cfgPath.substr(0, opts.cfgPath.rfind('/') + 1) + "guest";
    }
    std::error_code ignored;
    std::filesystem::create_directories(guestRoot, ignored);
    rootFd = open(guestRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd == -1) {
        LogLine("guest: no guest root at %s: %s\n", guestRoot.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool GuestTools_Pending()
{
    return toolsDue || shutdownDue;
}

void GuestTools_ShutDownLater()
{
    shutdownDue = true;
    shutdownAt = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(atoi(Setting("ombrix.test.guestShutdownMs", "200").c_str()));
}

void GuestTools_Queried()
{
    // The delay counts from the host's first look at the tools, the end of its handshake.
    if (toolsDue && !toolsQueried) {
        toolsQueried = true;
        toolsAt = std::chrono::steady_clock::now() + toolsDelay;
    }
}

void GuestTools_RunPending()
{
    if (toolsDue && toolsQueried && std::chrono::steady_clock::now() >= toolsAt &&
        Automation_Sessions() > 0) {
        toolsDue = false;
        GuestTools_SetState(GUEST_TOOLS_RUNNING);
    }
    if (shutdownDue && std::chrono::steady_clock::now() >= shutdownAt) {
        shutdownDue = false;
        LogLine("guest: shut down\n");
        Power_Change("poweredOff");
        rux.stopped = true;
    }
}

const std::string &GuestTools_Root()
{
    return guestRoot;
}

int GuestTools_RootFd()
{
    return rootFd;
}

int GuestTools_Open(const std::string &guestPath, int flags, mode_t mode)
{
    if (rootFd == -1) {
        errno = ENOENT;
        return -1;
    }
    return ResolveBeneath(rootFd, Relative(guestPath), flags, mode);
}

int GuestTools_OpenParent(const std::string &guestPath, std::string *name)
{
    std::string relative = Relative(guestPath);
    while (!relative.empty() && relative.back() == '/') {
        relative.pop_back();
    }
    size_t slash = relative.rfind('/');
    *name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (name->empty() || *name == "." || *name == "..") {
        errno = EINVAL;
        return -1;
    }
    std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
    return GuestTools_Open("/" + parent, O_RDONLY | O_DIRECTORY);
}

QuibError GuestTools_ErrnoError(int error)
{
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return QUIB_E_FILE_NOT_FOUND;
        case EEXIST:
        case ENOTEMPTY:
            return QUIB_E_FILE_ALREADY_EXISTS;
        case EACCES:
        case EPERM:
            return QUIB_E_FILE_ACCESS_ERROR;
        case EXDEV:
        case ELOOP:
        case EINVAL:
        case ENAMETOOLONG:
            return QUIB_E_FILE_NAME_INVALID;
        case ENOSPC:
            return QUIB_E_DISK_FULL;
        default:
            return QUIB_E_FILE_ERROR;
    }
}

uint64 GuestRequest::BodyLength() const
{
    uint64 length = header.commonHeader.bodyLength;
    uint64 available = message.size() > sizeof header ? message.size() - sizeof header : 0;
    return length < available ? length : available;
}

bool GuestRequest::Word(uint64 offset, uint32 *value) const
{
    if (offset + 4 > BodyLength()) {
        return false;
    }
    memcpy(value, message.data() + sizeof header + offset, 4);
    return true;
}

bool GuestRequest::Word64(uint64 offset, uint64 *value) const
{
    if (offset + 8 > BodyLength()) {
        return false;
    }
    memcpy(value, message.data() + sizeof header + offset, 8);
    return true;
}

bool GuestRequest::Text(uint64 offset, uint32 length, std::string *text) const
{
    if (offset + length + 1 > BodyLength() || message[sizeof header + offset + length] != '\0') {
        return false;
    }
    text->assign(message.data() + sizeof header + offset, length);
    return text->find('\0') == std::string::npos;
}

void GuestRequest::Reply(QuibError error, const void *body, uint32 bodyLength,
                         uint32 responseFlags) const
{
    Automation_Reply(fd, &header, error, body, bodyLength, responseFlags);
}

void GuestRequest::Reply(QuibError error, const std::string &body) const
{
    Reply(error, body.data(), (uint32)body.size());
}

bool GuestRequest::NeedsGuest()
{
    QuibError err = toolsState != GUEST_TOOLS_RUNNING
                        ? QUIB_E_TOOLS_NOT_RUNNING
                        : CheckCredential(header, message, sessionKey, &user);
    if (err != QUIB_OK) {
        Reply(err);
        return false;
    }
    return true;
}

GuestOpRegistrar::GuestOpRegistrar(uint32 opCode, GuestOpHandler handler, bool needsLogin,
                                   bool needsTools)
{
    // Two services claiming one op is a wiring fault: fail at start, not at the first request.
    if (!Handlers().emplace(opCode, OpEntry{handler, needsLogin, needsTools}).second) {
        fprintf(stderr, "guest op %u registered twice\n", opCode);
        abort();
    }
}

bool GuestTools_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message,
                      CryptoKey *sessionKey)
{
    const uint32 opCode = header.opCode;  // out of the packed header
    if (opCode == OP_WAIT_FOR_TOOLS) {
        if (toolsState == GUEST_TOOLS_UNKNOWN) {
            waiters.push_back(Waiter{fd, header});
        } else {
            Automation_Reply(fd, &header,
                             toolsState == GUEST_TOOLS_RUNNING ? QUIB_OK : QUIB_E_TOOLS_NOT_RUNNING,
                             NULL, 0);
        }
        return true;
    }
    bool login = opCode == OP_CHECK_USER_ACCOUNT || opCode == OP_LOGOUT_IN_GUEST;
    auto handler = Handlers().find(opCode);
    if (!login && handler == Handlers().end()) {
        return false;
    }
    if (toolsState != GUEST_TOOLS_RUNNING && (login || handler->second.needsTools)) {
        // The host holds guest requests until the tools run; one that comes early finds none.
        Automation_Reply(fd, &header, QUIB_E_TOOLS_NOT_RUNNING, NULL, 0);
        return true;
    }
    GuestRequest request{fd, header, message, header.credentialType, "", sessionKey};
    bool needsLogin = login || handler->second.needsLogin;
    QuibError err = needsLogin ? CheckCredential(header, message, sessionKey, &request.user) : 0;
    if (err != QUIB_OK) {
        Automation_Reply(fd, &header, err, NULL, 0);
        return true;
    }
    if (login) {
        LogLine("guest: %s \"%s\" (type %u)\n",
                header.opCode == OP_CHECK_USER_ACCOUNT ? "login" : "logout", request.user.c_str(),
                header.credentialType);
        Automation_Reply(fd, &header, QUIB_OK, NULL, 0);
        return true;
    }
    LogLine("guest: op %u as \"%s\"\n", header.opCode, request.user.c_str());
    handler->second.fn(request);
    return true;
}

uint64 GuestTools_AddProcess(const std::string &name, const std::string &owner,
                             const std::string &commandLine, bool running)
{
    GuestProcess process{nextPid++, name, owner, commandLine, (int64)time(NULL), 0, running};
    processes.push_back(process);
    return process.pid;
}

const std::vector<GuestProcess> &GuestTools_Processes()
{
    return processes;
}

bool GuestTools_KillProcess(uint64 pid)
{
    for (GuestProcess &process : processes) {
        if (process.pid == pid && process.running) {
            process.running = false;
            process.exitCode = -9;
            return true;
        }
    }
    return false;
}

std::map<std::string, std::string> &GuestTools_Environment()
{
    return environment;
}

}  // namespace rux
