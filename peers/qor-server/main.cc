// Stand-in for a managed-object server: HTTP or HTTPS on 127.0.0.1, endpoints "/sdk" and
// "/converter", for the session tests. It speaks the managed-object stand-in's request format
// (libgmorelWire.h): a login, then calls on the same connection until either end closes it.
//
//   qor-server [options]      listens on 127.0.0.1, port 0; prints the port on line one
//
//   --tls CERT KEY      HTTPS with this certificate and key
//   --fixture FILE      read before every request: "key=value" lines sent with every successful
//   login (about.name,
//                       about.version, about.build, about.osType, about.productLineId,
//                       about.apiType, the "content" object); a line "[CALL]" starts the
//                       lines answering every call of that name, "[CALL ID]" those on the
//                       object ID, "[CALL ID TEXT]" those with that text argument (an empty
//                       section: success without a result; a call without one gets a fault).
//                       An "update" answer holds what changed on the watched object since.
//   --control FILE      read before every request; each line changes the next answers:
//                         status N              answer HTTP status N
//                         responseMessage TEXT  with this text (an error status only)
//                         fault KIND [TEXT]     a fault (canceled, invalidResponse, method)
//                         errorCode N, responseCode N   the invalid response's codes
//                         garbage | cut         bytes that are no HTTP | half a status line
//                         delay MS              wait before answering
//                         slow                  answer one piece at a time, 20 ms apart
//                         end                   close the session after answering
//                       a line "on CALL LINE" applies LINE to calls of that name only, and
//                       lines without it then apply to the login only
//   --login FILE        read before every login: lines "user=NAME" and "password=TEXT"; a
//                       login that does not carry both (a clone or hijack: the password) is
//                       refused with an invalidLogin fault. Without it every login is let in.
//                       A call on a connection whose login was not let in gets a
//                       notAuthenticated fault.
//   --record FILE       append "METHOD PATH" for every request, and " CALL" for a call (never
//                       what it carries)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libgmorelWire.h"

namespace {

struct Options {
    std::string cert, key, fixture, control, login, record;
};

// The login's lines and each call's answer.
struct Fixture {
    std::string login;
    std::map<std::string, std::string> calls;
};

Fixture ReadFixture(const std::string &text)
{
    Fixture fixture;
    std::string *section = &fixture.login;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = &fixture.calls[line.substr(1, line.size() - 2)];
        } else {
            *section += line + "\n";
        }
    }
    return fixture;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a "key=value" line of a request body, or "".
std::string Field(const std::map<std::string, std::string> &fields, const std::string &key)
{
    auto found = fields.find(key);
    return found != fields.end() ? found->second : "";
}

void Wipe(std::string *text)
{
    OPENSSL_cleanse(text->data(), text->size());
    text->clear();
}

bool SameSecret(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Whether the login's lines carry the credentials of the login file (none: every login does).
bool LetIn(const std::string &loginFile, const std::map<std::string, std::string> &login)
{
    if (loginFile.empty()) {
        return true;
    }
    std::string text = ReadAll(loginFile);
    auto expected = gmorel_wire::ReadFields(text.data(), text.size());
    Wipe(&text);
    std::string kind = Field(login, gmorel_wire::kLoginKey);
    bool named = kind == "connect";
    bool in =
        (named || kind == "clone" || kind == "hijack") &&
        (!named || Field(login, gmorel_wire::kUserKey) == Field(expected, gmorel_wire::kUserKey)) &&
        login.count(gmorel_wire::kPasswordKey) != 0 &&
        expected.count(gmorel_wire::kPasswordKey) != 0 &&
        SameSecret(login.at(gmorel_wire::kPasswordKey), expected[gmorel_wire::kPasswordKey]);
    Wipe(&expected[gmorel_wire::kPasswordKey]);
    return in;
}

// What the control file asks of the next answers.
struct Control {
    int status = 200;
    std::string responseMessage, fault, message, errorCode, responseCode;
    bool garbage = false, cut = false, slow = false, end = false;
    int delayMs = 0;
};

// The control lines for a request: the login's (call empty) or a call's.
Control ReadControl(const std::string &path, const std::string &call)
{
    Control c;
    std::istringstream lines(path.empty() ? "" : ReadAll(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("on ", 0) == 0) {
            size_t nameEnd = line.find(' ', 3);
            if (nameEnd == std::string::npos || line.substr(3, nameEnd - 3) != call) {
                continue;
            }
            line = line.substr(nameEnd + 1);
        } else if (!call.empty()) {
            continue;
        }
        std::string word = line.substr(0, line.find(' '));
        std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
        if (word == "status") {
            c.status = atoi(rest.c_str());
        } else if (word == "responseMessage") {
            c.responseMessage = rest;
        } else if (word == "fault") {
            c.fault = rest.substr(0, rest.find(' '));
            c.message = rest.size() > c.fault.size() ? rest.substr(c.fault.size() + 1) : "";
        } else if (word == "errorCode") {
            c.errorCode = rest;
        } else if (word == "responseCode") {
            c.responseCode = rest;
        } else if (word == "delay") {
            c.delayMs = atoi(rest.c_str());
        } else {
            c.garbage |= word == "garbage";
            c.cut |= word == "cut";
            c.slow |= word == "slow";
            c.end |= word == "end";
        }
    }
    return c;
}

// One client connection, plain or TLS.
class Connection {
public:
    Connection(int fd, SSL_CTX *tls) : fd_(fd)
    {
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd);
        }
    }
    ~Connection()
    {
        if (ssl_ != nullptr) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        close(fd_);
    }
    bool Handshake() { return ssl_ == nullptr || SSL_accept(ssl_) == 1; }
    int Read(char *buf, int len)
    {
        return ssl_ ? SSL_read(ssl_, buf, len) : (int)read(fd_, buf, len);
    }
    bool Write(const std::string &data)
    {
        return data.empty() || (ssl_ ? SSL_write(ssl_, data.data(), (int)data.size())
                                     : (int)write(fd_, data.data(), data.size())) > 0;
    }
    // The next request's head and body; false when the client closed first.
    bool ReadRequest(std::string *head, std::string *body)
    {
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (buffer_.size() > 65536 || !Fill()) {
                return false;
            }
        }
        *head = buffer_.substr(0, end + 2);
        size_t at = head->find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : strtoul(head->c_str() + at + 16, nullptr, 10);
        if (length > 65536) {
            return false;
        }
        while (buffer_.size() < end + 4 + length) {
            if (!Fill()) {
                return false;
            }
        }
        *body = buffer_.substr(end + 4, length);
        // A login's password goes no further than the caller's copy.
        OPENSSL_cleanse(buffer_.data(), end + 4 + length);
        buffer_.erase(0, end + 4 + length);
        return true;
    }

private:
    bool Fill()
    {
        char buf[4096];
        int n = Read(buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        buffer_.append(buf, n);
        OPENSSL_cleanse(buf, n);
        return true;
    }

    int fd_;
    SSL *ssl_ = nullptr;
    std::string buffer_;
};

// The fixture's answer to a request: the login's lines, or the call's section.
// The most particular section first: with the argument, on the target, then the call's.
std::string AnswerBody(const Fixture &fixture, const std::string &call, const std::string &target,
                       const std::string &argument)
{
    if (call.empty()) {
        return fixture.login;
    }
    auto found = fixture.calls.end();
    if (!argument.empty()) {
        found = fixture.calls.find(call + " " + target + " " + argument);
    }
    if (found == fixture.calls.end()) {
        found = fixture.calls.find(call + " " + target);
    }
    if (found == fixture.calls.end()) {
        found = fixture.calls.find(call);
    }
    if (found == fixture.calls.end()) {
        return "fault=method\nmessage=The server does not know the call " + call + ".\n";
    }
    return found->second;
}

std::string Answer(const Control &c, const std::string &path, const Fixture &fixture,
                   const std::string &call, const std::string &target, const std::string &argument,
                   bool refused)
{
    if (c.garbage) {
        return std::string("\x00\xff\x16 not an answer\r\n\r\n", 19);
    }
    if (c.cut) {
        return "HTTP/1.1 20";
    }
    int status = path == "/sdk" || path == "/converter" ? c.status : 404;
    std::string body;
    if (status != 200) {
        body = c.responseMessage.empty() ? "" : "responseMessage=" + c.responseMessage + "\n";
    } else if (!c.fault.empty()) {
        body = "fault=" + c.fault + "\n";
        for (const auto &[key, value] :
             std::map<std::string, std::string>{{"message", c.message},
                                                {"errorCode", c.errorCode},
                                                {"responseCode", c.responseCode},
                                                {"responseMessage", c.responseMessage}}) {
            if (!value.empty()) {
                body += key + "=" + value + "\n";
            }
        }
    } else if (refused && call.empty()) {
        body =
            "fault=invalidLogin\nmessage=Cannot complete login due to an incorrect user name "
            "or password.\n";
    } else if (refused) {
        body = "fault=notAuthenticated\nmessage=The session is not logged in.\n";
    } else {
        body = AnswerBody(fixture, call, target, argument);
    }
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers one request; false when the connection is to close. Calls are answered only on a
// connection whose login was let in.
bool ServeOne(Connection &conn, const Options &opts, bool *loggedIn)
{
    std::string head, body;
    if (!conn.ReadRequest(&head, &body)) {
        return false;
    }
    std::string requestLine = head.substr(0, head.find("\r\n"));
    std::string method = requestLine.substr(0, requestLine.find(' '));
    size_t pathStart = requestLine.find(' ') + 1;
    std::string path = requestLine.substr(pathStart, requestLine.find(' ', pathStart) - pathStart);
    auto fields = gmorel_wire::ReadFields(body.data(), body.size());
    Wipe(&body);
    std::string call = method == "POST" ? Field(fields, gmorel_wire::kCallKey) : "";
    bool refused = call.empty() ? !LetIn(opts.login, fields) : !*loggedIn;
    Wipe(&fields[gmorel_wire::kPasswordKey]);
    if (!opts.record.empty()) {
        std::ofstream(opts.record, std::ios::app)
            << method << " " << path << (call.empty() ? "" : " " + call) << "\n";
    }
    Control c = ReadControl(opts.control, call);
    if (call.empty()) {
        *loggedIn = !refused && c.status == 200 && c.fault.empty() &&
                    (path == "/sdk" || path == "/converter");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    Fixture fixture = ReadFixture(opts.fixture.empty() ? "" : ReadAll(opts.fixture));
    std::string answer = Answer(c, path, fixture, call, Field(fields, gmorel_wire::kTargetKey),
                                Field(fields, gmorel_wire::kArgumentKey), refused);
    if (c.slow) {
        for (size_t i = 0; i < answer.size(); i += 7) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            conn.Write(answer.substr(i, 7));
        }
    } else {
        conn.Write(answer);
    }
    return !c.end && !c.cut && !c.garbage;
}

bool ParseArgs(int argc, char **argv, Options &opts)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool ok = i + 1 < argc;
        if (ok && arg == "--tls" && i + 2 < argc) {
            opts.cert = argv[++i];
            opts.key = argv[++i];
        } else if (ok && arg == "--fixture") {
            opts.fixture = argv[++i];
        } else if (ok && arg == "--control") {
            opts.control = argv[++i];
        } else if (ok && arg == "--login") {
            opts.login = argv[++i];
        } else if (ok && arg == "--record") {
            opts.record = argv[++i];
        } else {
            fprintf(stderr, "qor-server: bad argument %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

int Listen(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, (struct sockaddr *)&addr, &len) != 0) {
        perror("qor-server: listen");
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    Options opts;
    if (!ParseArgs(argc, argv, opts)) {
        return 2;
    }
    SSL_CTX *tls = nullptr;
    if (!opts.cert.empty()) {
        tls = SSL_CTX_new(TLS_server_method());
        if (tls == nullptr || SSL_CTX_use_certificate_chain_file(tls, opts.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls, opts.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            ERR_print_errors_fp(stderr);
            return 2;
        }
    }
    int port = 0;
    int listener = Listen(&port);
    if (listener < 0) {
        return 2;
    }
    printf("%d\n", port);
    fflush(stdout);
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // A session stays open until either end closes it: each is served on its own thread.
        std::thread([fd, tls, opts] {
            Connection conn(fd, tls);
            bool loggedIn = false;
            if (conn.Handshake()) {
                while (ServeOne(conn, opts, &loggedIn)) {
                }
            }
        }).detach();
    }
}
