// The VM process's console service as a Seamwork client meets it: a VNC server that starts
// with the server initialisation, logs each client message it reads and plays a script of
// guest windows. Run on its own (the daemon relays "mks" to its socket):
//
//   ombrix-rux --console SOCKET [--console-script NAME] [--console-log FILE]
//
// Scripts: windows (default: the first update request is answered with windows 7 and 9, the
// keyboard lights 5 and two frame-buffer areas), stack (windows 1-3 with a title, a state, a
// desktop and a z-order, and a window 4 added and removed in the same update),
// none (no window is ever announced), garbage (an unknown message after the initialisation),
// cut (half a message, then the session ends), hangup (the session ends unanswered).
// Log lines: "CONNECT", "SetEncodings N E1 E2 ..." (hex), "SetPixelFormat BPP DEPTH TRUE",
// "UpdateRequest INC X Y W H", "OBX B0 B1 ..." (a key or pointer event, in hex), "UNKNOWN T",
// "CLOSED".
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libvncstream.h"

namespace rux {

namespace {

using vncstream::Bytes;

const int32_t VENDOR_BASE = 0x58424F00;

struct ConsoleOptions {
    std::string socketPath;
    std::string script = "windows";
    std::string logPath;
};

FILE *consoleLog = nullptr;

void LogMessage(const std::string &line)
{
    if (consoleLog != nullptr) {
        fprintf(consoleLog, "%s\n", line.c_str());
        fflush(consoleLog);
    }
}

bool ReadAll(int fd, void *buf, size_t n)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= (size_t)got;
    }
    return true;
}

bool WriteAll(int fd, const Bytes &bytes)
{
    const uint8_t *p = bytes.Data().data();
    size_t n = bytes.Size();
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= (size_t)put;
    }
    return true;
}

uint32_t BE16(const uint8_t *p)
{
    return (uint32_t)p[0] << 8 | p[1];
}

uint32_t BE32(const uint8_t *p)
{
    return BE16(p) << 16 | BE16(p + 2);
}

Bytes WindowAdd(uint32_t id, const std::string &path, const std::string &exec)
{
    Bytes b;
    b.Rect(0, 0, 0, 0, VENDOR_BASE + 0x79).U32(id);
    b.U16((uint32_t)path.size() + 1).U16((uint32_t)exec.size() + 1);
    return b.Str(path).U8(0).Str(exec).U8(0);
}

Bytes WindowsUpdate()
{
    Bytes b;
    b.Update(8);
    b.Append(WindowAdd(7, "/win/7", "/usr/bin/editor"));
    b.Rect(10, 20, 300, 200, VENDOR_BASE + 0x6C).U32(7);
    b.Append(WindowAdd(9, "/win/9", "/usr/bin/viewer"));
    b.Rect(50, 60, 100, 80, VENDOR_BASE + 0x6C).U32(9);
    // The keyboard lights twice alike, and two changed areas of the shared frame buffer.
    b.Rect(0, 0, 0, 0, VENDOR_BASE + 0x68).U32(5);
    b.Rect(0, 0, 0, 0, VENDOR_BASE + 0x68).U32(5);
    b.Rect(1, 2, 3, 4, VENDOR_BASE + 0x01);
    b.Rect(10, 10, 2, 2, VENDOR_BASE + 0x01);
    return b;
}

// One update that announces windows 1, 2 and 3 with their title, state, desktop and stacking,
// and a window 4 that goes again before the update ends.
Bytes StackUpdate()
{
    Bytes b;
    b.Update(12);
    for (uint32_t id = 1; id <= 4; id++) {
        b.Append(WindowAdd(id, "/win/" + std::to_string(id), "/usr/bin/app"));
        uint32_t size = id == 4 ? 0 : 100;
        b.Rect(id == 4 ? 0 : id * 10, 0, size, size, VENDOR_BASE + 0x6C).U32(id);
    }
    const std::string title = "Notes";
    b.Rect(0, 0, 0, 0, VENDOR_BASE + 0x6E).U32(1).U16((uint32_t)title.size() + 1).U16(0);
    b.Str(title).U8(0);
    b.Rect(0, 0, 0, 0, VENDOR_BASE + 0x71).U32(3).U32(5);
    b.Rect(0, 0, 0, 0, VENDOR_BASE + 0x76).U32(2).U32(0xFFFFFFFF);
    b.Rect(0, 0, 0, 0, VENDOR_BASE + 0x6F).U32(3).U32(2).U32(3).U32(1);
    return b;
}

// Reads and logs one client message; false when the session ended.
bool ReadClientMessage(int fd, bool *updateRequested)
{
    uint8_t type = 0;
    if (!ReadAll(fd, &type, 1)) {
        return false;
    }
    uint8_t buf[20];
    switch (type) {
        case 0: {  // SetPixelFormat
            if (!ReadAll(fd, buf, 19)) {
                return false;
            }
            LogMessage("SetPixelFormat " + std::to_string(buf[3]) + " " + std::to_string(buf[4]) +
                       " " + std::to_string(buf[6]));
            return true;
        }
        case 2: {  // SetEncodings
            if (!ReadAll(fd, buf, 3)) {
                return false;
            }
            uint32_t count = BE16(buf + 1);
            std::string line = "SetEncodings " + std::to_string(count);
            for (uint32_t i = 0; i < count; i++) {
                if (!ReadAll(fd, buf, 4)) {
                    return false;
                }
                char hex[16];
                snprintf(hex, sizeof hex, " %08x", BE32(buf));
                line += hex;
            }
            LogMessage(line);
            return true;
        }
        case 3: {  // FramebufferUpdateRequest
            if (!ReadAll(fd, buf, 9)) {
                return false;
            }
            LogMessage("UpdateRequest " + std::to_string(buf[0]) + " " +
                       std::to_string(BE16(buf + 1)) + " " + std::to_string(BE16(buf + 3)) + " " +
                       std::to_string(BE16(buf + 5)) + " " + std::to_string(BE16(buf + 7)));
            *updateRequested = true;
            return true;
        }
        case 127: {  // the extension's client messages: key and pointer events
            uint8_t message[64] = {127};
            if (!ReadAll(fd, message + 1, 3)) {
                return false;
            }
            uint32_t length = BE16(message + 2);
            if (length < 4 || length > sizeof message || !ReadAll(fd, message + 4, length - 4)) {
                return false;
            }
            std::string line = "OBX";
            for (uint32_t i = 0; i < length; i++) {
                char hex[4];
                snprintf(hex, sizeof hex, " %02X", message[i]);
                line += hex;
            }
            LogMessage(line);
            return true;
        }
        default:
            LogMessage("UNKNOWN " + std::to_string(type));
            return false;
    }
}

void ServeSession(int fd, const std::string &script)
{
    LogMessage("CONNECT");
    if (script == "hangup") {
        return;
    }
    if (!WriteAll(fd, Bytes().ServerInit(640, 480, "guest"))) {
        return;
    }
    if (script == "garbage") {
        WriteAll(fd, Bytes().U8(0xEE).U32(0xDEADBEEF).U32(0x01020304));
    } else if (script == "cut") {
        Bytes update = WindowsUpdate();
        std::vector<uint8_t> half(update.Data().begin(), update.Data().begin() + update.Size() / 2);
        WriteAll(fd, Bytes().Raw(half.data(), half.size()));
        return;
    }
    bool windowsSent = false;
    bool updateRequested = false;
    while (ReadClientMessage(fd, &updateRequested)) {
        if (updateRequested && !windowsSent && (script == "windows" || script == "stack")) {
            windowsSent = true;
            WriteAll(fd, script == "stack" ? StackUpdate() : WindowsUpdate());
        }
        updateRequested = false;
    }
}

bool ParseConsoleOptions(int argc, char **argv, ConsoleOptions *opts)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--console") {
            opts->socketPath = argv[i + 1];
        } else if (a == "--console-script") {
            opts->script = argv[i + 1];
        } else if (a == "--console-log") {
            opts->logPath = argv[i + 1];
        } else {
            return false;
        }
    }
    return !opts->socketPath.empty();
}

}  // namespace

int ConsoleService_Main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    ConsoleOptions opts;
    if (!ParseConsoleOptions(argc, argv, &opts)) {
        fprintf(stderr,
                "ombrix-rux: usage: ombrix-rux --console SOCKET [--console-script NAME] "
                "[--console-log FILE]\n");
        return 1;
    }
    if (!opts.logPath.empty()) {
        consoleLog = fopen(opts.logPath.c_str(), "a");
    }
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (listener < 0 || opts.socketPath.size() >= sizeof addr.sun_path) {
        return 1;
    }
    memcpy(addr.sun_path, opts.socketPath.c_str(), opts.socketPath.size() + 1);
    unlink(opts.socketPath.c_str());
    if (bind(listener, (sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 4) != 0) {
        perror("ombrix-rux: console socket");
        return 1;
    }
    LogMessage("LISTENING");
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        ServeSession(fd, opts.script);
        close(fd);
        LogMessage("CLOSED");
    }
}

}  // namespace rux
