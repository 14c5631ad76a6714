// Converter agent stand-in: listens on an ephemeral port of 127.0.0.1 (printed as "port N"),
// reads one challenge line per connection (echoed as "challenge LINE") and answers as the
// options script it:
//   --code N          the agent's passcode (default 1234)
//   --status TEXT     the reply's status (default "200")
//   --digest KIND     right (default), wrong, short or none
//   --trail TEXT      sent after the digest, before the newline
//   --after TEXT      sent after the newline
//   --pieces          the reply one byte at a time
//   --flood           128 bytes without a newline instead of a reply
//   --silent          no reply; the connection stays open until the client closes it
//   --close           no reply; the connection is closed at once
//   --hangup          the connection is closed right after the reply
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

struct Script {
    std::string code = "1234";
    std::string status = "200";
    std::string digest = "right";
    std::string trail;
    std::string after;
    bool pieces = false;
    bool flood = false;
    bool silent = false;
    bool close = false;
    bool hangup = false;
};

std::string Field(const std::string &line, const std::string &name)
{
    size_t start = line.find(" " + name + "=");
    if (start == std::string::npos) {
        return "";
    }
    start += name.size() + 2;
    size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Digest(const std::string &line, const std::string &code)
{
    std::string text = Field(line, "server") + Field(line, "client") + Field(line, "nonce") +
                       std::to_string(atoi(code.c_str()));
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), hash);
    unsigned char encoded[64];
    int n = EVP_EncodeBlock(encoded, hash, sizeof hash);
    return std::string(reinterpret_cast<char *>(encoded), size_t(n));
}

void SendAll(int fd, const std::string &data, bool pieces)
{
    for (size_t i = 0; i < data.size();) {
        size_t chunk = pieces ? 1 : data.size() - i;
        ssize_t n = send(fd, data.data() + i, chunk, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        i += size_t(n);
        if (pieces && i < data.size()) {
            struct timespec pause = {0, 2 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

bool ReadLine(int fd, std::string *line)
{
    char c;
    while (recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') {
            return true;
        }
        line->push_back(c);
    }
    return false;
}

void DrainUntilClosed(int fd)
{
    char buf[256];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

void Answer(int fd, const Script &script)
{
    std::string line;
    if (!ReadLine(fd, &line)) {
        return;
    }
    printf("challenge %s\n", line.c_str());
    fflush(stdout);
    if (script.close) {
        return;
    }
    if (script.silent) {
        DrainUntilClosed(fd);
        return;
    }
    if (script.flood) {
        SendAll(fd, std::string(128, 'x'), script.pieces);
        DrainUntilClosed(fd);
        return;
    }
    std::string digest = Digest(line, script.code);
    if (script.digest == "wrong") {
        digest[0] = digest[0] == 'A' ? 'B' : 'A';
    } else if (script.digest == "short") {
        digest.resize(digest.size() - 1);
    } else if (script.digest == "none") {
        digest.clear();
    }
    std::string reply = script.status + " " + digest + script.trail + "\n" + script.after;
    SendAll(fd, reply, script.pieces);
    if (!script.hangup) {
        DrainUntilClosed(fd);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Script script;
    std::map<std::string, std::string *> texts = {{"--code", &script.code},
                                                  {"--status", &script.status},
                                                  {"--digest", &script.digest},
                                                  {"--trail", &script.trail},
                                                  {"--after", &script.after}};
    std::map<std::string, bool *> flags = {{"--pieces", &script.pieces},
                                           {"--flood", &script.flood},
                                           {"--silent", &script.silent},
                                           {"--close", &script.close},
                                           {"--hangup", &script.hangup}};
    for (int i = 1; i < argc; i++) {
        if (texts.count(argv[i]) != 0 && i + 1 < argc) {
            *texts[argv[i]] = argv[i + 1];
            i++;
        } else if (flags.count(argv[i]) != 0) {
            *flags[argv[i]] = true;
        } else {
            fprintf(stderr, "converter-agent: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        perror("converter-agent");
        return 1;
    }
    printf("port %d\n", ntohs(addr.sin_port));
    fflush(stdout);
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        Answer(fd, script);
        close(fd);
    }
}
