// Guest operations the model guest carries out: built-in programs and scripts (pretend
// processes; nothing runs on the host), file and directory tests and changes below the guest
// root, temporary files, the process list and kill, and a registry of typed values.
//
// Programs: "/bin/true", "/bin/false", "/bin/exit N", "/bin/sleep N" (with run option 0x1 the
// process keeps running until killed), "/bin/cp A B", "/bin/echo TEXT OUT", "/bin/env OUT"
// (the guest environment, one "NAME=value" a line) and "/usr/bin/sha1sum IN OUT" (the digest
// line "HEX  IN"). A script is one such command a line; the first failing line ends it.
//
// A Windows guest's customisation programs, once copied into the guest: "...\\imgCustFinalization.exe
// -writeRegVal PATH VALUE" writes a string value; "...\\deployPkg.exe -deploy BUNDLE" (the bundle in
// the guest) seals the guest, which then shuts down. Registry values the guest starts with:
// ombrix.test.guestRegistry1, 2, ... "PATH=s:TEXT" or "PATH=i:NUMBER".
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cryptoHash.h"
#include "cryptoRandom.h"
#include "rux.h"
#include "ruxGuestTools.h"

namespace rux {

namespace {

#define OP_RUN_PROGRAM 4
#define OP_READ_REGISTRY 8
#define OP_WRITE_REGISTRY 10
#define OP_DELETE_GUEST_FILE 18
#define OP_GUEST_FILE_EXISTS 19
#define OP_REGISTRY_KEY_EXISTS 22
#define OP_RUN_SCRIPT 46
#define OP_DIRECTORY_EXISTS 70
#define OP_DELETE_REGISTRY_KEY 71
#define OP_DELETE_GUEST_DIRECTORY 72
#define OP_CREATE_TEMPORARY_FILE 74
#define OP_LIST_PROCESSES 75
#define OP_MOVE_GUEST_FILE 76
#define OP_CREATE_DIRECTORY 77
#define OP_KILL_PROCESS 85

const uint32 kRunReturnImmediately = 0x1;
const uint32 kHasProcessId = 0x02;

struct RegistryValue {
    uint32 type;
    std::string data;
};
std::map<std::string, RegistryValue> &Registry()
{
    static std::map<std::string, RegistryValue> values;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        for (const std::string &entry : Numbered("ombrix.test.guestRegistry")) {
            size_t eq = entry.find('=');
            if (eq == std::string::npos || entry.size() < eq + 3 || entry[eq + 2] != ':') {
                continue;
            }
            std::string data = entry.substr(eq + 3);
            if (entry[eq + 1] == 'i') {
                int32 number = atoi(data.c_str());
                values[entry.substr(0, eq)] = RegistryValue{1, std::string((char *)&number, 4)};
            } else {
                values[entry.substr(0, eq)] = RegistryValue{2, data + std::string(1, '\0')};
            }
        }
    }
    return values;
}

struct Outcome {
    QuibError error;
    int exitCode;
    int elapsed;
};

std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

QuibError ReadGuestFile(const std::string &path, std::string *data)
{
    int fd = GuestTools_Open(path, O_RDONLY);
    if (fd == -1) {
        return GuestTools_ErrnoError(errno);
    }
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        data->append(buffer, got);
    }
    close(fd);
    return got < 0 ? QUIB_E_FILE_ERROR : QUIB_OK;
}

QuibError WriteGuestFile(const std::string &path, const std::string &data)
{
    int fd = GuestTools_Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd == -1) {
        return GuestTools_ErrnoError(errno);
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote <= 0) {
            close(fd);
            return QUIB_E_FILE_ERROR;
        }
        done += (size_t)wrote;
    }
    return close(fd) == 0 ? QUIB_OK : QUIB_E_FILE_ERROR;
}

std::string Sha1Hex(const std::string &data)
{
    const CryptoHash *hash = NULL;
    uint8 digest[20];
    if (CryptoHash_FromString("SHA-1", &hash) != CRYPTO_ERROR_SUCCESS ||
        CryptoHash_Compute(hash, (const uint8 *)data.data(), data.size(), digest, sizeof digest) !=
            CRYPTO_ERROR_SUCCESS) {
        return std::string();
    }
    return HexOf(std::string(reinterpret_cast<const char *>(digest), sizeof digest));
}

QuibError FileProgram(const std::string &program, const std::vector<std::string> &args,
                      int *exitCode)
{
    std::string data;
    QuibError err = QUIB_OK;
    if (program == "/bin/cp" && args.size() == 2) {
        err = ReadGuestFile(args[0], &data);
        err = err != QUIB_OK ? err : WriteGuestFile(args[1], data);
    } else if (program == "/bin/echo" && args.size() == 2) {
        err = WriteGuestFile(args[1], args[0] + "\n");
    } else if (program == "/bin/env" && args.size() == 1) {
        for (const auto &[name, value] : GuestTools_Environment()) {
            data += name + "=" + value + "\n";
        }
        err = WriteGuestFile(args[0], data);
    } else if (program == "/usr/bin/sha1sum" && args.size() == 2) {
        err = ReadGuestFile(args[0], &data);
        err = err != QUIB_OK ? err : WriteGuestFile(args[1], Sha1Hex(data) + "  " + args[0] + "\n");
    } else {
        return QUIB_E_FILE_NOT_FOUND;
    }
    // A program that cannot do its work still ran: it fails with exit code 1.
    *exitCode = err == QUIB_OK ? 0 : 1;
    return QUIB_OK;
}

// Runs one built-in command line as a pretend process of user.
Outcome Run(const std::string &commandLine, const std::string &user, uint32 options, uint64 *pid)
{
    std::vector<std::string> words = Words(commandLine);
    Outcome outcome{QUIB_OK, 0, 0};
    if (words.empty()) {
        outcome.error = QUIB_E_FILE_NOT_FOUND;
        return outcome;
    }
    std::string program = words[0];
    std::vector<std::string> args(words.begin() + 1, words.end());
    bool keepsRunning = false;
    if (program == "/bin/true" && args.empty()) {
        outcome.exitCode = 0;
    } else if (program == "/bin/false" && args.empty()) {
        outcome.exitCode = 1;
    } else if (program == "/bin/exit" && args.size() == 1) {
        outcome.exitCode = atoi(args[0].c_str());
    } else if (program == "/bin/sleep" && args.size() == 1) {
        outcome.elapsed = atoi(args[0].c_str());
        keepsRunning = (options & kRunReturnImmediately) != 0;
    } else {
        outcome.error = FileProgram(program, args, &outcome.exitCode);
    }
    if (outcome.error == QUIB_OK) {
        std::string name = program.substr(program.rfind('/') + 1);
        *pid = GuestTools_AddProcess(name, user, commandLine, keepsRunning);
        LogLine("guest: ran \"%s\" as %llu: exit %d\n", commandLine.c_str(),
                (unsigned long long)*pid, outcome.exitCode);
    } else {
        LogLine("guest: no program \"%s\"\n", program.c_str());
    }
    return outcome;
}

// {exit code, elapsed, 4 unused, process id, 8 unused} with the process-id flag.
void ReplyRun(GuestRequest &request, const Outcome &outcome, uint64 pid)
{
    if (outcome.error != QUIB_OK) {
        request.Reply(outcome.error);
        return;
    }
    uint8 body[28] = {0};
    memcpy(body, &outcome.exitCode, 4);
    memcpy(body + 4, &outcome.elapsed, 4);
    memcpy(body + 12, &pid, 8);
    request.Reply(QUIB_OK, body, sizeof body, kHasProcessId);
}

bool GuestFileExists(const std::string &path)
{
    int fd = GuestTools_Open(path, O_RDONLY);
    if (fd != -1) {
        close(fd);
    }
    return fd != -1;
}

// The customisation programs; FALSE for any other program.
bool RunCustomization(GuestRequest &request, const std::string &path, const std::string &args)
{
    std::string name = path.substr(path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\') + 1);
    if (name != "deployPkg.exe" && name != "imgCustFinalization.exe") {
        return false;
    }
    if (!GuestFileExists(path)) {
        LogLine("guest: no program \"%s\"\n", path.c_str());
        request.Reply(QUIB_E_FILE_NOT_FOUND);
        return true;
    }
    std::vector<std::string> words = Words(args);
    Outcome outcome{QUIB_OK, 1, 0};
    if (name == "imgCustFinalization.exe" && words.size() >= 2 && words[0] == "-writeRegVal") {
        // The value is the rest after the path, spaces kept.
        size_t at = args.find(words[1], args.find(words[0]) + words[0].size()) + words[1].size();
        std::string value = at < args.size() ? args.substr(at + 1) : std::string();
        Registry()[words[1]] = RegistryValue{2, value + std::string(1, '\0')};
        outcome.exitCode = 0;
        LogLine("guest: registry value %s written\n", words[1].c_str());
    } else if (name == "deployPkg.exe" && words.size() == 2 && words[0] == "-deploy" &&
               GuestFileExists(words[1])) {
        outcome.exitCode = 0;
        LogLine("guest: deploying %s\n", words[1].c_str());
        GuestTools_ShutDownLater();
    }
    uint64 pid = GuestTools_AddProcess(name, request.user, path, false);
    LogLine("guest: ran \"%s\" as %llu: exit %d\n", path.c_str(), (unsigned long long)pid,
            outcome.exitCode);
    ReplyRun(request, outcome, pid);
    return true;
}

void ServeRunProgram(GuestRequest &request)
{
    uint32 options = 0, pathLength = 0, argsLength = 0;
    std::string path, args;
    if (!request.Word(0, &options) || !request.Word(4, &pathLength) ||
        !request.Word(8, &argsLength) || !request.Text(12, pathLength, &path) ||
        !request.Text(13 + (uint64)pathLength, argsLength, &args)) {
        request.Reply(QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    if (RunCustomization(request, path, args)) {
        return;
    }
    uint64 pid = 0;
    Outcome outcome = Run(args.empty() ? path : path + " " + args, request.user, options, &pid);
    ReplyRun(request, outcome, pid);
}

void ServeRunScript(GuestRequest &request)
{
    uint32 options = 0, interpreterLength = 0, scriptLength = 0;
    std::string interpreter, script;
    if (!request.Word(0, &options) || !request.Word(4, &interpreterLength) ||
        !request.Word(8, &scriptLength) || !request.Text(16, interpreterLength, &interpreter) ||
        !request.Text(18 + (uint64)interpreterLength, scriptLength, &script)) {
        request.Reply(QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    Outcome outcome{QUIB_OK, 0, 0};
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line) && outcome.exitCode == 0;) {
        if (Words(line).empty()) {
            continue;
        }
        uint64 ignored = 0;
        Outcome step = Run(line, request.user, 0, &ignored);
        outcome.elapsed += step.elapsed;
        outcome.exitCode = step.error != QUIB_OK ? 127 : step.exitCode;
    }
    // The script's own process.
    uint64 pid = GuestTools_AddProcess(interpreter.empty() ? "sh" : interpreter, request.user,
                                       script, false);
    ReplyRun(request, outcome, pid);
}

// {options, length, path} of the one-path requests (offset of the path given).
bool PathOf(GuestRequest &request, uint64 pathAt, std::string *path)
{
    uint32 length = 0;
    if (!request.Word(4, &length) || !request.Text(pathAt, length, path) || path->empty()) {
        request.Reply(QUIB_E_INVALID_MESSAGE_BODY);
        return false;
    }
    return true;
}

void ServeExists(GuestRequest &request)
{
    std::string path;
    if (!PathOf(request, 8, &path)) {
        return;
    }
    uint8 exists = 0;
    if (request.header.opCode == OP_REGISTRY_KEY_EXISTS) {
        std::string prefix = path + "\\";
        for (const auto &entry : Registry()) {
            exists |= entry.first.compare(0, prefix.size(), prefix) == 0;
        }
    } else {
        int fd = GuestTools_Open(path, O_PATH);
        struct stat st;
        if (fd != -1 && fstat(fd, &st) == 0) {
            exists = request.header.opCode == OP_DIRECTORY_EXISTS ? S_ISDIR(st.st_mode)
                                                                  : S_ISREG(st.st_mode);
        }
        if (fd != -1) {
            close(fd);
        }
    }
    request.Reply(QUIB_OK, &exists, 1);
}

// Runs change on the parent folder of path (below the guest root) and the last name.
template <typename Change>
QuibError AtParent(const std::string &path, Change change)
{
    std::string name;
    int parent = GuestTools_OpenParent(path, &name);
    if (parent == -1) {
        return GuestTools_ErrnoError(errno);
    }
    int rc = change(parent, name);
    int error = errno;
    close(parent);
    return rc == 0 ? QUIB_OK : GuestTools_ErrnoError(error);
}

void ServeDelete(GuestRequest &request)
{
    std::string path;
    if (!PathOf(request, 8, &path)) {
        return;
    }
    QuibError err = QUIB_OK;
    if (request.header.opCode == OP_DELETE_REGISTRY_KEY) {
        std::string prefix = path + "\\";
        size_t removed = 0;
        for (auto it = Registry().begin(); it != Registry().end();) {
            bool below = it->first.compare(0, prefix.size(), prefix) == 0;
            removed += below;
            it = below ? Registry().erase(it) : std::next(it);
        }
        err = removed > 0 ? QUIB_OK : QUIB_E_NOT_FOUND;
    } else {
        int flags = request.header.opCode == OP_DELETE_GUEST_DIRECTORY ? AT_REMOVEDIR : 0;
        err = AtParent(path, [flags](int dir, const std::string &name) {
            return unlinkat(dir, name.c_str(), flags);
        });
    }
    request.Reply(err);
}

void ServeCreateDirectory(GuestRequest &request)
{
    std::string path;
    if (!PathOf(request, 12, &path)) {
        return;
    }
    request.Reply(AtParent(
        path, [](int dir, const std::string &name) { return mkdirat(dir, name.c_str(), 0755); }));
}

void ServeMove(GuestRequest &request)
{
    uint32 oldLength = 0, newLength = 0;
    std::string from, to;
    if (!request.Word(4, &oldLength) || !request.Word(8, &newLength) ||
        !request.Text(16, oldLength, &from) ||
        !request.Text(17 + (uint64)oldLength, newLength, &to) || from.empty() || to.empty()) {
        request.Reply(QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    std::string toName;
    int toParent = GuestTools_OpenParent(to, &toName);
    if (toParent == -1) {
        request.Reply(GuestTools_ErrnoError(errno));
        return;
    }
    QuibError err = AtParent(from, [&](int dir, const std::string &name) {
        return renameat(dir, name.c_str(), toParent, toName.c_str());
    });
    close(toParent);
    request.Reply(err);
}

void ServeCreateTempFile(GuestRequest &request)
{
    if (mkdirat(GuestTools_RootFd(), "tmp", 01777) != 0 && errno != EEXIST) {
        request.Reply(GuestTools_ErrnoError(errno));
        return;
    }
    for (int attempt = 0; attempt < 16; attempt++) {
        uint32 random = 0;
        CryptoRandom_GetBytes(&random, sizeof random);
        char name[64];
        snprintf(name, sizeof name, "/tmp/ombrix%08x", random);
        int fd = GuestTools_Open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd != -1) {
            close(fd);
            request.Reply(QUIB_OK, name, (uint32)strlen(name) + 1);
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    request.Reply(GuestTools_ErrnoError(errno));
}

// One "proc" element per running process.
void ServeListProcesses(GuestRequest &request)
{
    std::string text;
    for (const GuestProcess &process : GuestTools_Processes()) {
        if (!process.running) {
            continue;
        }
        text += "<proc><name>" + process.commandLine + "</name><pid>" +
                std::to_string(process.pid) + "</pid><debugged>0</debugged><user>" + process.owner +
                "</user><start>" + std::to_string(process.startTime) + "</start></proc>";
    }
    request.Reply(QUIB_OK, text.c_str(), (uint32)text.size() + 1);
}

void ServeKillProcess(GuestRequest &request)
{
    uint64 pid = 0;
    if (!request.Word64(0, &pid)) {
        request.Reply(QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    bool killed = GuestTools_KillProcess(pid);
    LogLine("guest: kill %llu: %s\n", (unsigned long long)pid, killed ? "done" : "no such");
    request.Reply(killed ? QUIB_OK : QUIB_E_NOT_FOUND);
}

// {key length, value type, data length, key text, data bytes}.
void ServeWriteRegistry(GuestRequest &request)
{
    uint32 keyLength = 0, type = 0, dataLength = 0;
    std::string key;
    bool ok = request.Word(0, &keyLength) && request.Word(4, &type) &&
              request.Word(8, &dataLength) && request.Text(12, keyLength, &key) && !key.empty();
    uint64 dataAt = 13 + (uint64)keyLength;
    if (!ok || dataAt + dataLength > request.BodyLength()) {
        request.Reply(QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    std::string data = request.message.substr(sizeof request.header + dataAt, dataLength);
    if (type == 1 && data.size() != 4) {
        request.Reply(QUIB_E_INVALID_ARG);
        return;
    }
    Registry()[key] = RegistryValue{type, data};
    LogLine("guest: registry value %s written\n", key.c_str());
    request.Reply(QUIB_OK);
}

void ServeReadRegistry(GuestRequest &request)
{
    uint32 keyLength = 0, type = 0;
    std::string key;
    if (!request.Word(0, &keyLength) || !request.Word(4, &type) ||
        !request.Text(12, keyLength, &key)) {
        request.Reply(QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    auto it = Registry().find(key);
    if (it == Registry().end()) {
        request.Reply(QUIB_E_NOT_FOUND);
    } else if (it->second.type != type) {
        request.Reply(QUIB_E_TYPE_MISMATCH);
    } else if (type == 2) {
        std::string text = it->second.data;
        request.Reply(QUIB_OK, text.c_str(), (uint32)strnlen(text.c_str(), text.size()) + 1);
    } else {
        request.Reply(QUIB_OK, it->second.data);
    }
}

const GuestOpRegistrar kRegistrars[] = {
    {OP_RUN_PROGRAM, ServeRunProgram},
    {OP_RUN_SCRIPT, ServeRunScript},
    {OP_GUEST_FILE_EXISTS, ServeExists},
    {OP_DIRECTORY_EXISTS, ServeExists},
    {OP_REGISTRY_KEY_EXISTS, ServeExists},
    {OP_DELETE_GUEST_FILE, ServeDelete},
    {OP_DELETE_GUEST_DIRECTORY, ServeDelete},
    {OP_DELETE_REGISTRY_KEY, ServeDelete},
    {OP_CREATE_DIRECTORY, ServeCreateDirectory},
    {OP_MOVE_GUEST_FILE, ServeMove},
    {OP_CREATE_TEMPORARY_FILE, ServeCreateTempFile},
    {OP_LIST_PROCESSES, ServeListProcesses},
    {OP_KILL_PROCESS, ServeKillProcess},
    {OP_WRITE_REGISTRY, ServeWriteRegistry},
    {OP_READ_REGISTRY, ServeReadRegistry},
};

}  // namespace

}  // namespace rux
