// A DUDO publisher standing in for the processes the VM client talks to: the server daemon,
// a VM process, a remote console process, a VM's console service and a remote-device peer.
// It serves one connection, on an inherited socket or on a Unix socket path, and exits when
// the peer hangs up.
//
//   dudo-peer --role ROLE (--fd N | --unix PATH) [options]
//   dudo-peer -@ "dudoPipeHandle=N; vm=ID; gui=true" [-H FD] [-R] [-I] [-M] [-P MASK]
//             [-# STATE] [options]          the remote console (role remotemks)
//
// Roles:
//   server      "/db/info/cmdEnabled" 1 and a command-query module when one is built in,
//               "/host2/#1" and "/vm/#1".."/vm/#N" (VM 1 powered on); with --no-hosts
//               the host array stays empty and the VMs name no host
//   rux         one VM process: "/vm/#ID/" with cfgPath and its rux subtree
//   remotemks   one console: "/vm/#ID/mks/"; each socket passed on the control socket (-H)
//               counts in "mks/sockets", its greeting line goes to "mks/peer" when it
//               arrives, and the peer gets the line "remotemks ID"
//   mks         a VM's console service: writes "MKS <cfg>" and reads until the end
//   remotedev   a remote-device peer: logs each message header ("HELLO name", "MSG t v len")
//               and, with --send-close, answers the hello with a close message; with
//               --cdrom-read LBA it answers the hello with a CD-ROM read of that 2048-byte
//               sector, logs "CDROM status S length N", writes the data to --data-out FILE
//               and then sends a close message; with --hang-up-after-read it leaves once
//               the read is sent, without its reply; with --log-pid it logs "PID n" first (also for
//               mks)
// Options:
//   --vm ID  --cfg PATH  --vms N  --hostname NAME  --no-hosts
//   --log FILE        events, one per line (appended)
//   --argv-log FILE   the whole argument vector, one argument per line (also taken from
//                     the environment variable DUDO_PEER_ARGV_LOG)
//   --send-close      see remotedev
//   --cdrom-read LBA  --data-out FILE  --hang-up-after-read  --log-pid   see remotedev
//   --exit-on-console-end  remotemks: leave when the current console socket reaches its end;
//                     without it the end sets "mks/remote/connected" false (a new socket
//                     sets it true; "mks/remote/canReconnect" is true)
// Unknown arguments of the console form are ignored (its caller may add its own).

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dudoCnx.h"
#include "fdPass.h"
#include "onPoll.h"
#include "dudoCmdMod.h"
#include "peerServe.h"
#include "peerTrees.h"
#include "pollDefault.h"
#include "productState.h"

namespace {

struct Options {
    std::string role;
    int fd = -1;
    std::string unixPath;
    int controlFd = -1;
    bool sslRequired = true;
    bool optionM = false;
    bool sendClose = false;
    bool hangUpAfterRead = false;
    bool logPid = false;
    long cdromRead = -1;
    std::string dataOut;
    bool exitOnConsoleEnd = false;
    std::string logFile;
    std::string argvLog;
    PeerTreeParams tree;
};

Options opts;

void LogEvent(const std::string &text)
{
    if (opts.logFile.empty()) {
        return;
    }
    int fd = open(opts.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd == -1) {
        return;
    }
    std::string line = text + "\n";
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

// A key of "/vm/#" must stay one path component.
bool IsValidVMId(const std::string &id)
{
    return !id.empty() && id.find_first_of("/#;") == std::string::npos;
}

bool ParseInt(const std::string &text, int *out)
{
    char *end;
    errno = 0;
    long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 1000000) {
        return false;
    }
    *out = (int)value;
    return true;
}

// "dudoPipeHandle=N; vm=ID; gui=true"
bool ParsePipeArgument(const std::string &text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        std::string item = text.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        item.erase(0, item.find_first_not_of(' '));
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key == "dudoPipeHandle" && !ParseInt(value, &opts.fd)) {
            return false;
        }
        if (key == "vm") {
            opts.tree.vmId = value;
        }
    }
    return opts.fd >= 0;
}

bool ParseOptions(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool console = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= args.size()) {
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        if (a == "-@") {
            console = true;
            opts.role = "remotemks";
            ok = value(&v) && ParsePipeArgument(v);
        } else if (a == "-H") {
            ok = value(&v) && ParseInt(v, &opts.controlFd);
        } else if (a == "-R") {
        } else if (a == "-I") {
            opts.sslRequired = false;
        } else if (a == "-M") {
            opts.optionM = true;
        } else if (a == "-P") {
            ok = value(&v) && ParseInt(v, &opts.tree.displayProtocols);
        } else if (a == "-#") {
            ok = value(&v);
            ProductState_Deserialize(v.c_str());
        } else if (a == "--role") {
            ok = value(&opts.role);
        } else if (a == "--fd") {
            ok = value(&v) && ParseInt(v, &opts.fd);
        } else if (a == "--unix") {
            ok = value(&opts.unixPath);
        } else if (a == "--vm") {
            ok = value(&opts.tree.vmId);
        } else if (a == "--cfg") {
            ok = value(&opts.tree.cfgPath);
        } else if (a == "--vms") {
            ok = value(&v) && ParseInt(v, &opts.tree.vmCount);
        } else if (a == "--hostname") {
            ok = value(&opts.tree.hostName);
        } else if (a == "--no-hosts") {
            opts.tree.withHost = false;
        } else if (a == "--log") {
            ok = value(&opts.logFile);
        } else if (a == "--argv-log") {
            ok = value(&opts.argvLog);
        } else if (a == "--send-close") {
            opts.sendClose = true;
        } else if (a == "--log-pid") {
            opts.logPid = true;
        } else if (a == "--hang-up-after-read") {
            opts.hangUpAfterRead = true;
        } else if (a == "--cdrom-read") {
            std::string v;
            ok = value(&v);
            opts.cdromRead = ok ? strtol(v.c_str(), NULL, 0) : -1;
        } else if (a == "--data-out") {
            ok = value(&opts.dataOut);
        } else if (a == "--exit-on-console-end") {
            opts.exitOnConsoleEnd = true;
        } else if (!console) {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "dudo-peer: bad option %s\n", a.c_str());
            return false;
        }
    }
    if (!IsValidVMId(opts.tree.vmId)) {
        fprintf(stderr, "dudo-peer: bad VM id\n");
        return false;
    }
    if (opts.fd < 0 && opts.unixPath.empty()) {
        fprintf(stderr, "dudo-peer: give --fd or --unix\n");
        return false;
    }
    return true;
}

// The one client of a Unix socket path.
int AcceptOne(const std::string &path)
{
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (listener == -1 || path.size() >= sizeof addr.sun_path) {
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 1) != 0) {
        close(listener);
        return -1;
    }
    printf("ready\n");
    fflush(stdout);
    int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    close(listener);
    unlink(path.c_str());
    return fd;
}

/*
 * Plain stream roles.
 */

bool ReadFully(int fd, void *buf, size_t len)
{
    char *p = (char *)buf;
    while (len > 0) {
        ssize_t n = read(fd, p, len);
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= n;
    }
    return true;
}

uint32 Le32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24;
}

void PutLe32(unsigned char *p, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (unsigned char)(v >> (8 * i));
    }
}

// A data message with a READ(10) of one sector: version 1, direction 1 (to the guest).
bool SendCdromRead(int fd, uint32 lba)
{
    unsigned char msg[20 + 304] = {0x0d, 0xf0, 0xed, 0xfe, 1, 0, 0, 0, 3};
    PutLe32(msg + 16, 304);
    unsigned char *r = msg + 20;
    PutLe32(r, 1);
    const unsigned char cdb[10] = {0x28,
                                   0,
                                   (unsigned char)(lba >> 24),
                                   (unsigned char)(lba >> 16),
                                   (unsigned char)(lba >> 8),
                                   (unsigned char)lba,
                                   0,
                                   0,
                                   1,
                                   0};
    memcpy(r + 8, cdb, sizeof cdb);
    PutLe32(r + 28, 1);
    PutLe32(r + 300, 2048);
    return write(fd, msg, sizeof msg) == (ssize_t)sizeof msg;
}

// The reply to SendCdromRead: logged, its data kept, and the connection closed.
bool TakeCdromReply(int fd, const std::string &payload)
{
    if (payload.size() < 304) {
        LogEvent("CDROM short");
        return false;
    }
    const unsigned char *r = (const unsigned char *)payload.data();
    LogEvent("CDROM status " + std::to_string(Le32(r + 288)) + " length " +
             std::to_string(Le32(r + 300)));
    if (!opts.dataOut.empty()) {
        FILE *f = fopen(opts.dataOut.c_str(), "wb");
        if (f != NULL) {
            fwrite(payload.data() + 304, 1, payload.size() - 304, f);
            fclose(f);
        }
    }
    unsigned char close[20] = {0x0d, 0xf0, 0xed, 0xfe, 1, 0, 0, 0, 1};
    return write(fd, close, sizeof close) == sizeof close;
}

int ServeRemoteDevice(int fd)
{
    if (opts.logPid) {
        LogEvent("PID " + std::to_string(getpid()));
    }
    unsigned char header[20];
    while (ReadFully(fd, header, sizeof header)) {
        uint32 type = Le32(header + 8);
        uint32 value = Le32(header + 12);
        uint32 length = Le32(header + 16);
        if (Le32(header) != 0xfeedf00d || length > (1u << 20)) {
            LogEvent("BAD HEADER");
            return 1;
        }
        std::string payload(length, '\0');
        if (!ReadFully(fd, payload.data(), length)) {
            break;
        }
        if (type == 0) {
            LogEvent("HELLO " + std::string(payload.c_str()));
            if (opts.cdromRead >= 0 && !SendCdromRead(fd, (uint32)opts.cdromRead)) {
                return 1;
            }
            if (opts.cdromRead >= 0 && opts.hangUpAfterRead) {
                LogEvent("HANG UP");
                return 0;
            }
            if (opts.sendClose) {
                unsigned char close[20] = {0x0d, 0xf0, 0xed, 0xfe, 1, 0, 0, 0, 1};
                if (write(fd, close, sizeof close) != sizeof close) {
                    return 1;
                }
            }
        } else {
            LogEvent("MSG " + std::to_string(type) + " " + std::to_string(value) + " " +
                     std::to_string(length));
            if (type == 3 && opts.cdromRead >= 0 && !TakeCdromReply(fd, payload)) {
                return 1;
            }
        }
    }
    LogEvent("END");
    return 0;
}

int ServeMks(int fd)
{
    if (opts.logPid) {
        LogEvent("PID " + std::to_string(getpid()));
    }
    std::string greeting = "MKS " + opts.tree.cfgPath + "\n";
    if (write(fd, greeting.data(), greeting.size()) != (ssize_t)greeting.size()) {
        return 1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        LogEvent("MKS DATA " + std::string(buf, n));
    }
    LogEvent("END");
    return 0;
}

/*
 * The DUDO roles.
 */

struct Publisher {
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    IDudoPoll *poll = NULL;
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    int sockets = 0;
    int consoleFd = -1;
    bool consoleWatched = false;
    bool greeted = false;  // the current console socket's first line is published
    std::string greeting;
    bool leaving = false;
};

Publisher pub;

// Collects the console service's first line from data as it arrives (it may come late on a
// loaded machine) and publishes it once complete.
void TakeGreeting(const char *data, size_t length)
{
    for (size_t i = 0; i < length && !pub.greeted; i++) {
        if (data[i] != '\n' && pub.greeting.size() < 200) {
            pub.greeting += data[i];
            continue;
        }
        pub.greeted = true;
        LogEvent("GREETING " + pub.greeting);
        PeerTrees_MksGreeting(pub.ctx, opts.tree, pub.greeting);
    }
}

// A console whose server connection ends has its link down until the next socket, or with
// --exit-on-console-end nothing left to show.
void OnConsoleData(void *)
{
    char buf[4096];
    ssize_t n = read(pub.consoleFd, buf, sizeof buf);
    if (n > 0) {
        TakeGreeting(buf, (size_t)n);
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        LogEvent("CONSOLE END");
        pub.poll->Unregister(pub.poll, DUDO_POLL_READ, OnConsoleData, NULL);
        pub.consoleWatched = false;
        PeerTrees_MksSocketEnd(pub.ctx, opts.tree);
        pub.leaving = opts.exitOnConsoleEnd;
    }
}

void OnControlSocket(void *)
{
    char byte;
    int fd = -1;
    ssize_t n = FdPass_Recv(opts.controlFd, &byte, 1, &fd, MSG_CMSG_CLOEXEC);
    if (n <= 0) {
        LogEvent("CONTROL END");
        pub.poll->Unregister(pub.poll, DUDO_POLL_READ, OnControlSocket, NULL);
        return;
    }
    if (fd == -1) {
        LogEvent("CONTROL NO FD");
        return;
    }
    if (pub.consoleFd != -1) {
        if (pub.consoleWatched) {
            pub.poll->Unregister(pub.poll, DUDO_POLL_READ, OnConsoleData, NULL);
        }
        close(pub.consoleFd);
    }
    pub.consoleFd = fd;
    pub.sockets++;
    std::string reply = "remotemks " + opts.tree.vmId + "\n";
    ssize_t written = write(fd, reply.data(), reply.size());
    (void)written;
    pub.greeting.clear();
    pub.greeted = false;
    LogEvent("SOCKET " + std::to_string(pub.sockets));
    PeerTrees_MksSocket(pub.ctx, opts.tree, pub.sockets);
    pub.poll->Register(pub.poll, DUDO_POLL_READ, OnConsoleData, NULL, fd);
    pub.consoleWatched = true;
}

DudoRet DeclareRole()
{
    if (opts.role == "server") {
        DudoRet ret = PeerTrees_Server(pub.ctx, opts.tree);
        if (ret < 0) {
            return ret;
        }
        DudoCmdModule *module = NULL;  // serves until the process ends
        return Dudo_AllocCmdModule(pub.ctx, pub.poll, &module);
    }
    if (opts.role == "rux") {
        return PeerTrees_Rux(pub.ctx, opts.tree);
    }
    return PeerTrees_Mks(pub.ctx, opts.tree);
}

int ServeDudo(int fd)
{
    PeerDb peer;
    if (!PeerServe_OpenDb(&peer)) {
        fprintf(stderr, "dudo-peer: cannot create the database\n");
        return 1;
    }
    pub.db = peer.db;
    pub.ctx = peer.ctx;
    pub.poll = peer.poll;
    DudoRet ret = DeclareRole();
    if (ret < 0) {
        fprintf(stderr, "dudo-peer: cannot declare the trees: %s\n", Dudo_GetErrorText(ret));
        return 1;
    }
    ret = PeerServe_Publish(&peer, fd, pub.cnxPath);
    if (ret < 0) {
        fprintf(stderr, "dudo-peer: cannot add the connection: %s\n", Dudo_GetErrorText(ret));
        return 1;
    }
    if (opts.controlFd >= 0) {
        pub.poll->Register(pub.poll, DUDO_POLL_READ, OnControlSocket, NULL, opts.controlFd);
    }
    LogEvent("SERVING " + opts.role);
    // The publisher's entry goes away when the subscriber hangs up.
    while (Dudo_IsUnset(pub.ctx, pub.cnxPath) == 0 && !pub.leaving) {
        Bool exit = FALSE;
        Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 100000);
    }
    LogEvent("END");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (!ParseOptions(argc, argv)) {
        return 2;
    }
    if (opts.argvLog.empty() && getenv("DUDO_PEER_ARGV_LOG") != NULL) {
        opts.argvLog = getenv("DUDO_PEER_ARGV_LOG");
    }
    if (!opts.argvLog.empty()) {
        PeerServe_WriteArgv(opts.argvLog.c_str(), argc, argv);
    }
    int fd = opts.fd >= 0 ? opts.fd : AcceptOne(opts.unixPath);
    if (fd < 0) {
        perror("dudo-peer: no connection");
        return 1;
    }
    if (opts.role == "remotedev") {
        return ServeRemoteDevice(fd);
    }
    if (opts.role == "mks") {
        return ServeMks(fd);
    }
    if (opts.role == "server" || opts.role == "rux" || opts.role == "remotemks") {
        return ServeDudo(fd);
    }
    fprintf(stderr, "dudo-peer: unknown role '%s'\n", opts.role.c_str());
    return 2;
}
