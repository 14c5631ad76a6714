// Stand-in for the authentication daemon and for the server daemon's descriptor socket, for
// the connection library's tests.
//
//   ombrix-authd [options] [-n] -p        one session on standard input and output
//   ombrix-authd [options] --listen       TCP on 127.0.0.1, port printed on the first line
//   ombrix-authd [options] --unix PATH    server-daemon socket taking passed descriptors
//
// Daemon options:
//   --version V          version in the greeting (1.10)
//   --ssl --cert F --key F   offer SSL and start TLS after the greeting
//   --ruxargs --soap --mks "IPC VNC"   capability words
//   --greeting-fault overlong|lf|mismatch|silence|close|ssl-close (offers SSL, then hangs up)
//   --long-login         a login reply of 600 lines
//   --user NAME:PASSWORD (repeatable)  --no-password (USER alone logs in)
//   --scramble-key K     key of the XPAS form
//   --reply WORD=TEXT    raw reply to a command word (\r, \n, \\ escapes; CR LF appended
//                        unless TEXT ends with a line feed)
//   --ticket T,HOST,PORT answer VM connects with a ticket unless logged in as T
//   --log FILE           every received line and event, one per line
//   --dudo-peer PATH     hand the services "rux-dudo", "server-dudo", "mks" and
//                        "remoteDevice" to PATH (the DUDO peer) in the roles rux, server, mks
//                        and remotedev, with the VM's configuration path as --cfg; other
//                        services are echoed. Over SSL the daemon keeps the service's TLS
//                        session and relays the plain stream to the peer.
//   --peer-arg ARG       one more argument for the peer (repeatable)
//   --rux PATH           hand "rux-dudo" to a VM process PATH started for each connect (in a
//                        session of its own, with the connect's arguments, a ready pipe and a
//                        socket in a private folder); the daemon relays the session to that
//                        socket once the process is ready
//   --relay SERVICE=PATH relay a connected SERVICE to the Unix socket PATH (repeatable)
//   --pass-fd SERVICE=PATH hand a connected SERVICE's socket itself to the descriptor socket
//                        PATH of a VM process (its process id, the descriptor, the
//                        acknowledgement, the connection data); the client then talks to
//                        that process (repeatable)
// Server-daemon options: --no-pid, --ack-byte N.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fdPass.h"

namespace {

struct Options {
    std::string version = "1.10";
    bool ssl = false;
    std::string cert, key;
    bool ruxargs = false;
    bool soap = false;
    std::string mks;
    std::string greetingFault;
    std::map<std::string, std::string> users;
    bool noPassword = false;
    bool longLogin = false;
    std::string scrambleKey = "q7Lm2Rx9";
    std::map<std::string, std::string> replies;
    std::string ticket;
    std::string logFile;
    std::string dudoPeer;
    std::string rux;
    std::vector<std::string> peerArgs;
    std::map<std::string, std::string> relays;  // service -> Unix socket path
    std::map<std::string, std::string> passFds;  // service -> descriptor socket path
    bool localNoLogin = false;  // -n: the caller's own identity
    bool local = false;
    bool listen = false;
    std::string unixPath;
    bool noPid = false;
    int ackByte = 0x2a;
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

std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One client connection, plain or TLS.
class Session {
public:
    explicit Session(int inFd, int outFd) : in_(inFd), out_(outFd) {}
    ~Session()
    {
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
        }
    }

    bool StartTLS()
    {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr ||
            SSL_CTX_use_certificate_file(ctx, opts.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, opts.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            LogEvent("TLS setup failed");
            return false;
        }
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
        }
        ssl_ = SSL_new(ctx);
        SSL_CTX_free(ctx);
        SSL_set_rfd(ssl_, in_);
        SSL_set_wfd(ssl_, out_);
        // A client that hangs up without a byte is told apart from one that sends no TLS.
        char first;
        if (recv(in_, &first, 1, MSG_PEEK) == 0) {
            LogEvent("TLS peer closed unused");
            return false;
        }
        if (SSL_accept(ssl_) != 1) {
            LogEvent("TLS accept failed");
            return false;
        }
        LogEvent("TLS");
        return true;
    }

    // Leaves TLS without a closing alert, as the client drops its session before handover.
    void DropTLS()
    {
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        buffered_.clear();
    }

    bool Send(const std::string &data)
    {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ssl_ != nullptr
                            ? SSL_write(ssl_, data.data() + done, (int)(data.size() - done))
                            : write(out_, data.data() + done, data.size() - done);
            if (n <= 0) {
                return false;
            }
            done += n;
        }
        return true;
    }

    int in() const { return in_; }
    int out() const { return out_; }
    bool HasTLS() const { return ssl_ != nullptr; }
    // Decrypted bytes waiting inside the TLS session.
    bool Pending() const
    {
        return (ssl_ != nullptr && SSL_pending(ssl_) > 0) || !buffered_.empty();
    }
    // Bytes read past the last line, which belong to whoever takes the stream over.
    std::string TakeBuffered()
    {
        std::string rest;
        rest.swap(buffered_);
        return rest;
    }

    ssize_t Receive(char *buf, size_t size)
    {
        return ssl_ != nullptr ? SSL_read(ssl_, buf, (int)size) : read(in_, buf, size);
    }

    // One line without its CR LF; false at the end of the stream.
    bool ReadLine(std::string *line)
    {
        for (;;) {
            size_t end = buffered_.find("\r\n");
            if (end != std::string::npos) {
                *line = buffered_.substr(0, end);
                buffered_.erase(0, end + 2);
                return true;
            }
            char buf[4096];
            ssize_t n = Receive(buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            buffered_.append(buf, n);
        }
    }

    void Echo()
    {
        char buf[4096];
        ssize_t n;
        while ((n = Receive(buf, sizeof buf)) > 0) {
            if (!Send(std::string(buf, n))) {
                return;
            }
        }
    }

private:
    int in_, out_;
    SSL *ssl_ = nullptr;
    std::string buffered_;
};

std::string Greeting()
{
    const std::string &fault = opts.greetingFault;
    std::string head = "220 Ombrix Authentication Daemon Version " + opts.version;
    if (fault == "overlong") {
        return head + " " + std::string(1100, 'x') + "\r\n";
    }
    if (fault == "lf") {
        return head + "\n";
    }
    if (fault == "mismatch") {
        return "220-" + head.substr(4) + "\r\n221 ready\r\n";
    }
    std::string caps;
    if (opts.soap) {
        caps += " ServerDaemonProtocol:SOAP ,";
    }
    if (!opts.mks.empty()) {
        caps += " MKSDisplayProtocol:" + opts.mks + " ,";
    }
    if (opts.ruxargs) {
        caps += " RUXARGS supported,";
    }
    if (opts.ssl || fault == "ssl-close") {
        caps += " SSL Required";
    }
    return head + ":" + caps + "\r\n";
}

// "230 ..." of a successful login, 600 lines long with --long-login.
std::string LoginReply()
{
    if (!opts.longLogin) {
        return "230 User logged in.";
    }
    std::string text = "230-Welcome\r\n";
    for (int i = 0; i < 600; i++) {
        text += "    line " + std::to_string(i) + " of a long notice\r\n";
    }
    return text + "230 User logged in.";
}

// The password of the XPAS form, or "" when the text is not one.
std::string Descramble(const std::string &text)
{
    if (text.size() % 4 != 0 || opts.scrambleKey.empty()) {
        return "";
    }
    std::vector<unsigned char> data(text.size());
    int len = EVP_DecodeBlock(data.data(), (const unsigned char *)text.data(), (int)text.size());
    if (len < 0) {
        return "";
    }
    std::string password;
    for (int i = 0; i < len; i++) {
        char c = (char)(data[i] ^ opts.scrambleKey[i % opts.scrambleKey.size()] ^ 0x80);
        if (c == '\0') {
            break;
        }
        password += c;
    }
    return password;
}

std::string TicketUser()
{
    return opts.ticket.substr(0, opts.ticket.find(','));
}

std::string Word(const std::string &line)
{
    return line.substr(0, line.find(' '));
}

std::string Rest(const std::string &line)
{
    size_t space = line.find(' ');
    return space == std::string::npos ? "" : line.substr(space + 1);
}

// The reply to a command: an override, or the default text; an empty text sends nothing.
std::string Reply(const std::string &word, const std::string &text)
{
    auto it = opts.replies.find(word);
    if (it == opts.replies.end()) {
        return text + "\r\n";
    }
    std::string raw = Unescape(it->second);
    if (raw.empty() || raw.back() != '\n') {
        raw += "\r\n";
    }
    return raw;
}

// Decodes one %XX-escaped argument.
std::string Unescaped(const std::string &arg)
{
    std::string out;
    for (size_t i = 0; i < arg.size(); i++) {
        if (arg[i] == '%' && i + 2 < arg.size() && isxdigit(arg[i + 1]) && isxdigit(arg[i + 2])) {
            out += (char)strtol(arg.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            out += arg[i];
        }
    }
    return out;
}

std::string DecodeArgv(const std::string &rest)
{
    std::string out;
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t space = rest.find(' ', pos);
        if (space == std::string::npos) {
            space = rest.size();
        }
        if (!out.empty()) {
            out += '|';
        }
        out += Unescaped(rest.substr(pos, space - pos));
        pos = space + 1;
    }
    return out;
}

// The connected service and the VM's configuration path of a connect command.
void ServiceOf(const std::string &word, const std::string &rest, std::string *service,
               std::string *cfg, std::vector<std::string> *vmArgs = nullptr)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t space = rest.find(' ', pos);
        if (space == std::string::npos) {
            space = rest.size();
        }
        if (space > pos) {
            tokens.push_back(Unescaped(rest.substr(pos, space - pos)));
        }
        pos = space + 1;
    }
    if (word == "GLOBAL" || word == "PROXY" || word == "CONNECT_ZORVA") {
        *service = rest;
    } else if (word == "CONNECT" || word == "CONNECT_NOSTART") {
        *cfg = tokens.size() > 0 ? tokens[0] : "";
        *service = tokens.size() > 1 ? tokens[1].substr(0, tokens[1].find(',')) : "";
    } else if (word == "CONNECT_ARGV" || word == "CONNECT_DEBUG_ARGV") {
        *service = tokens.size() > 0 ? tokens.back() : "";
        *cfg = tokens.size() > 1 ? tokens[tokens.size() - 2] : "";
        if (vmArgs != nullptr && tokens.size() > 2) {
            vmArgs->assign(tokens.begin(), tokens.end() - 2);
        }
    }
}

const char *PeerRole(const std::string &service)
{
    static const std::map<std::string, const char *> roles = {{"rux-dudo", "rux"},
                                                              {"server-dudo", "server"},
                                                              {"mks", "mks"},
                                                              {"remoteDevice", "remotedev"}};
    auto it = roles.find(service);
    return it == roles.end() ? nullptr : it->second;
}

// Runs args (an argument vector, no shell) with fd left open for it, optionally in a session
// of its own; returns its pid or -1.
pid_t SpawnWithFd(std::vector<std::string> args, int fd, bool ownSession)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (ownSession) {
            setsid();
        }
        if (fd > STDERR_FILENO) {  // the daemon's own standard streams stay with it
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        fcntl(fd, F_SETFD, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Starts the peer on fd; returns its pid or -1.
pid_t SpawnPeer(const char *role, const std::string &cfg, int fd)
{
    std::vector<std::string> args = {opts.dudoPeer, "--role", role, "--fd", std::to_string(fd)};
    if (!cfg.empty()) {
        args.insert(args.end(), {"--cfg", cfg});
    }
    args.insert(args.end(), opts.peerArgs.begin(), opts.peerArgs.end());
    return SpawnWithFd(args, fd, false);
}

// Copies between the session and fd until either side ends.
void Relay(Session &session, int fd)
{
    for (;;) {
        char buf[16384];
        if (!session.Pending()) {
            struct pollfd pfds[2] = {{session.in(), POLLIN, 0}, {fd, POLLIN, 0}};
            if (poll(pfds, 2, -1) <= 0) {
                return;
            }
            if (pfds[1].revents != 0) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0 || !session.Send(std::string(buf, n))) {
                    return;
                }
            }
            if (pfds[0].revents == 0) {
                continue;
            }
        }
        ssize_t n = session.Receive(buf, sizeof buf);
        if (n <= 0 || write(fd, buf, n) != n) {
            return;
        }
    }
}

bool SameFile(int a, int b)
{
    struct stat sa, sb;
    return a == b || (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
                      sa.st_ino == sb.st_ino);
}

// Relays the session, with what it has buffered, to the Unix socket at path.
void RelayToUnixSocket(Session &session, const std::string &path)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd != -1 && connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0) {
        std::string early = session.TakeBuffered();
        if (early.empty() || write(fd, early.data(), early.size()) == (ssize_t)early.size()) {
            Relay(session, fd);
        }
    }
    if (fd != -1) {
        close(fd);
    }
}

// Relays the connected service to its Unix socket; false when it has none.
bool RelayToSocket(Session &session, const std::string &service)
{
    auto it = opts.relays.find(service);
    if (it == opts.relays.end()) {
        return false;
    }
    LogEvent("RELAY " + service);
    RelayToUnixSocket(session, it->second);
    return true;
}

// Hands the session to the descriptor socket of its service: its own socket, or over TLS one
// end of a socket pair that the daemon relays to the session; false when the service has none.
bool PassToSocket(Session &session, const std::string &service)
{
    auto it = opts.passFds.find(service);
    if (it == opts.passFds.end()) {
        return false;
    }
    std::string early = session.TakeBuffered();
    int pair[2] = {-1, -1};
    bool relay = session.HasTLS() || !early.empty();
    if (relay && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return true;
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", it->second.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pid = 0;
    char byte = 0, ack = 0;
    const char data[] = "authd\0local\0\0\0\0";
    bool passed = fd != -1 && connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0 &&
                  read(fd, &pid, sizeof pid) == sizeof pid &&
                  FdPass_Send(fd, &byte, 1, relay ? pair[1] : session.in(), MSG_NOSIGNAL) == 1 &&
                  read(fd, &ack, 1) == 1 &&
                  write(fd, data, sizeof data - 1) == (ssize_t)(sizeof data - 1);
    LogEvent((passed ? "PASSED " : "PASS FAILED ") + service);
    if (fd != -1) {
        close(fd);
    }
    if (relay) {
        close(pair[1]);
        if (passed &&
            (early.empty() || write(pair[0], early.data(), early.size()) == (ssize_t)early.size())) {
            Relay(session, pair[0]);
        }
        close(pair[0]);
    }
    return true;
}

// Starts the VM process in a session of its own; returns its pid or -1.
pid_t SpawnRux(const std::string &cfg, const std::vector<std::string> &vmArgs,
               const std::string &socketPath, int readyFd)
{
    std::vector<std::string> args = {opts.rux};
    args.insert(args.end(), vmArgs.begin(), vmArgs.end());
    args.insert(args.end(), {"-@", "pipe=" + socketPath + ";readyEvent=" + std::to_string(readyFd),
                             cfg});
    return SpawnWithFd(args, readyFd, true);
}

// Runs the VM process for a "rux-dudo" connect and relays the session to its socket. A process
// that ends before its ready byte leaves the session without answer.
void HandToRux(Session &session, const std::string &cfg, const std::vector<std::string> &vmArgs)
{
    LogEvent("HANDOVER rux-dudo");
    char dir[] = "/tmp/ombrix-authd-rux-XXXXXX";
    int ready[2];
    if (mkdtemp(dir) == nullptr || pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    std::string socketPath = std::string(dir) + "/rux";
    pid_t pid = SpawnRux(cfg, vmArgs, socketPath, ready[1]);
    close(ready[1]);
    char byte = 0;
    bool isReady = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (isReady) {
        RelayToUnixSocket(session, socketPath);
    }
    if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
    unlink(socketPath.c_str());
    rmdir(dir);
}

// Hands the connected service to the DUDO peer; false when it is not one of its services.
bool HandOver(Session &session, const std::string &service, const std::string &cfg,
              const std::vector<std::string> &vmArgs)
{
    if (RelayToSocket(session, service) || PassToSocket(session, service)) {
        return true;
    }
    if (service == "rux-dudo" && !opts.rux.empty()) {
        HandToRux(session, cfg, vmArgs);
        return true;
    }
    const char *role = PeerRole(service);
    if (opts.dudoPeer.empty() || role == nullptr) {
        return false;
    }
    LogEvent("HANDOVER " + service);
    std::string early = session.TakeBuffered();
    if (!session.HasTLS() && early.empty() && SameFile(session.in(), session.out())) {
        SpawnPeer(role, cfg, session.in());
        return true;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return true;
    }
    pid_t pid = SpawnPeer(role, cfg, fds[1]);
    close(fds[1]);
    if (early.empty() || write(fds[0], early.data(), early.size()) == (ssize_t)early.size()) {
        Relay(session, fds[0]);
    }
    close(fds[0]);
    if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
    return true;
}

void ServeDaemon(Session &session)
{
    if (opts.greetingFault == "silence") {
        char buf[256];
        while (session.Receive(buf, sizeof buf) > 0) {
        }
        return;
    }
    if (opts.greetingFault == "close") {
        return;
    }
    if (!session.Send(Greeting()) || opts.greetingFault == "ssl-close") {
        return;
    }
    if (opts.ssl && !session.StartTLS()) {
        return;
    }
    std::string user;
    bool loggedIn = opts.localNoLogin;
    std::string line;
    while (session.ReadLine(&line)) {
        LogEvent(line);
        std::string word = Word(line);
        std::string rest = Rest(line);
        std::string reply;
        bool connected = false;
        std::string service, cfg;
        std::vector<std::string> vmArgs;
        if (word == "USER") {
            user = rest;
            if (opts.noPassword) {
                loggedIn = true;
                reply = Reply(word, LoginReply());
            } else {
                reply = Reply(word, "331 Password required for " + user + ".");
            }
        } else if (word == "PASS" || word == "XPAS") {
            std::string password = word == "PASS" ? rest : Descramble(rest);
            auto it = opts.users.find(user);
            bool ticketLogin = !opts.ticket.empty() && user == TicketUser() && password == user;
            loggedIn = ticketLogin || (it != opts.users.end() && it->second == password);
            LogEvent(loggedIn ? "LOGIN " + user : "LOGIN FAILED " + user);
            reply = Reply(word, loggedIn ? LoginReply() : "530 Login incorrect.");
        } else if (word == "SESSION") {
            continue;
        } else if (word == "START" || word == "STARTDEBUG") {
            reply = Reply(word,
                          loggedIn ? "200 Start " + rest : "530 Please login with USER and PASS.");
        } else if (word == "PROXY") {
            reply = Reply(word, "200 Connect proxy " + rest);
            connected = reply.compare(0, 4, "200 ") == 0;
            ServiceOf(word, rest, &service, &cfg);
        } else if (word == "GLOBAL" || word == "CONNECT" || word == "CONNECT_NOSTART" ||
                   word == "CONNECT_ARGV" || word == "CONNECT_DEBUG_ARGV" ||
                   word == "CONNECT_ZORVA") {
            if (word == "CONNECT_ARGV" || word == "CONNECT_DEBUG_ARGV") {
                LogEvent("ARGV " + DecodeArgv(rest));
            }
            if (!loggedIn) {
                reply = Reply(word, "530 Please login with USER and PASS.");
            } else if (!opts.ticket.empty() && word != "GLOBAL" && user != TicketUser()) {
                reply = Reply(word, "630 Ticket " + opts.ticket);
            } else {
                reply = Reply(word, "200 Connect " + rest);
                connected = reply.compare(0, 12, "200 Connect ") == 0;
                ServiceOf(word, rest, &service, &cfg, &vmArgs);
            }
        } else {
            reply = Reply(word, "500 Unknown command " + word);
        }
        if (!session.Send(reply)) {
            return;
        }
        if (connected) {
            LogEvent("SPLICE");
            if (opts.ssl) {
                session.DropTLS();
                if (!session.StartTLS()) {
                    return;
                }
            }
            if (!HandOver(session, service, cfg, vmArgs)) {
                session.Echo();
            }
            return;
        }
    }
}

// Serves every client of the listener in a child process of its own; never returns.
[[noreturn]] void AcceptForever(int listener, void (*serve)(int client))
{
    signal(SIGCHLD, SIG_IGN);
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client == -1) {
            continue;
        }
        LogEvent("ACCEPT");
        if (fork() == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(listener);
            serve(client);
            _exit(0);
        }
        close(client);
    }
}

int ServeTCP()
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener == -1 || bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, (struct sockaddr *)&addr, &len) != 0) {
        perror("listen");
        return 1;
    }
    printf("%d\n", ntohs(addr.sin_port));
    fflush(stdout);
    AcceptForever(listener, [](int client) {
        Session session(client, client);
        ServeDaemon(session);
    });
}

// The server daemon's side of a passed descriptor.
void ServeDescriptor(int client)
{
    if (opts.noPid) {
        char buf[64];
        while (read(client, buf, sizeof buf) > 0) {
        }
        return;
    }
    int pid = getpid();
    if (write(client, &pid, sizeof pid) != sizeof pid) {
        return;
    }
    char byte = 1;
    int fd = -1;
    if (FdPass_Recv(client, &byte, 1, &fd, 0) != 1) {
        LogEvent("NO FD");
        return;
    }
    LogEvent("FD byte=" + std::to_string((int)byte) + (fd >= 0 ? " passed" : " missing"));
    char ack = (char)opts.ackByte;
    if (write(client, &ack, 1) != 1) {
        return;
    }
    std::string data;
    int strings = 0;
    char c;
    while (strings < 5 && read(client, &c, 1) == 1) {
        if (c == '\0') {
            strings++;
            data += strings < 5 ? "|" : "";
        } else {
            data += c;
        }
    }
    LogEvent("DATA " + data + (strings == 5 ? "" : " (short)"));
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        Session session(fd, fd);
        session.Echo();
    }
}

int ServeUnix()
{
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", opts.unixPath.c_str());
    unlink(opts.unixPath.c_str());
    if (listener == -1 || bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(listener, 16) != 0) {
        perror("listen");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    AcceptForever(listener, ServeDescriptor);
}

bool ParseOptions(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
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
        if (a == "-n") {
            opts.localNoLogin = true;
        } else if (a == "-p") {
            opts.local = true;
        } else if (a == "--listen") {
            opts.listen = true;
        } else if (a == "--ssl") {
            opts.ssl = true;
        } else if (a == "--ruxargs") {
            opts.ruxargs = true;
        } else if (a == "--soap") {
            opts.soap = true;
        } else if (a == "--no-password") {
            opts.noPassword = true;
        } else if (a == "--long-login") {
            opts.longLogin = true;
        } else if (a == "--no-pid") {
            opts.noPid = true;
        } else if (a == "--version" && value(&opts.version)) {
        } else if (a == "--cert" && value(&opts.cert)) {
        } else if (a == "--key" && value(&opts.key)) {
        } else if (a == "--mks" && value(&opts.mks)) {
        } else if (a == "--greeting-fault" && value(&opts.greetingFault)) {
        } else if (a == "--scramble-key" && value(&opts.scrambleKey)) {
        } else if (a == "--ticket" && value(&opts.ticket)) {
        } else if (a == "--log" && value(&opts.logFile)) {
        } else if (a == "--unix" && value(&opts.unixPath)) {
        } else if (a == "--dudo-peer" && value(&opts.dudoPeer)) {
        } else if (a == "--rux" && value(&opts.rux)) {
        } else if (a == "--peer-arg" && value(&v)) {
            opts.peerArgs.push_back(v);
        } else if (a == "--relay" && value(&v) && v.find('=') != std::string::npos) {
            opts.relays[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
        } else if (a == "--pass-fd" && value(&v) && v.find('=') != std::string::npos) {
            opts.passFds[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
        } else if (a == "--ack-byte" && value(&v)) {
            opts.ackByte = atoi(v.c_str());
        } else if (a == "--user" && value(&v) && v.find(':') != std::string::npos) {
            opts.users[v.substr(0, v.find(':'))] = v.substr(v.find(':') + 1);
        } else if (a == "--reply" && value(&v) && v.find('=') != std::string::npos) {
            opts.replies[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
        } else {
            fprintf(stderr, "ombrix-authd: bad option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (!ParseOptions(argc, argv)) {
        return 2;
    }
    if (!opts.unixPath.empty()) {
        return ServeUnix();
    }
    if (opts.listen) {
        return ServeTCP();
    }
    if (opts.local) {
        std::string args = "ARGS";
        for (int i = 1; i < argc; i++) {
            if (strcmp(argv[i], "-n") == 0 || strcmp(argv[i], "-p") == 0) {
                args += std::string(" ") + argv[i];
            }
        }
        LogEvent(args);
        Session session(STDIN_FILENO, STDOUT_FILENO);
        ServeDaemon(session);
        return 0;
    }
    fprintf(stderr, "ombrix-authd: give -p, --listen or --unix\n");
    return 2;
}
