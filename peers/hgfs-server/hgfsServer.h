// A stand-in for the guest's file-sharing server: it serves a host directory with the request
// and reply layouts of the file copy, and has switches for the misbehaviour tests need. Every
// name resolves below the served directory (no "..", no link out of it, no magic link); a
// request too short for its fields is answered with status 7.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace ombrix::test {

class HgfsTestServer {
public:
    typedef void (*ReplyFn)(bool ok, void *context, const char *reply, size_t length);

    // An entry added to a directory listing after the real ones.
    struct ExtraEntry {
        std::string name;
        uint32_t type = 0;
        uint64_t size = 0;
    };

    struct Switches {
        bool version1Only = false;              // status 7 to ops 15, 16, 17, 25, 26
        std::map<uint32_t, size_t> cutReplies;  // op -> reply length
        bool oversizeReads = false;             // read replies carry up to 8560 bytes more
        uint32_t linkStatus = 0;                // answered to create symbolic link
        bool zeroWrites = false;                // write replies say 0 bytes
        std::string failReadsOf;                // reads of files with this base name fail (5)
        // Added to the listings of a directory, by its path relative to the root ("a/b").
        std::map<std::string, std::vector<ExtraEntry>> extraEntries;
        bool transportFailure = false;  // every reply reports a failed transport
        // Names (relative to the root) reported as links with these targets, whatever they
        // are: a guest whose link leads somewhere the server itself never goes.
        std::map<std::string, std::string> linkTargets;
    };

    explicit HgfsTestServer(std::string root);
    ~HgfsTestServer();
    HgfsTestServer(const HgfsTestServer &) = delete;
    HgfsTestServer &operator=(const HgfsTestServer &) = delete;

    // The send function of the copy; sendData is the server. Answers at once unless async.
    static void Send(const char *request, size_t length, void *sendData, ReplyFn handler,
                     void *context, uint32_t timeout);
    // Hands out the replies kept in async mode until none is left.
    void RunQueued();

    std::string Answer(const char *request, size_t length);

    Switches sw;
    bool async = false;
    std::vector<uint32_t> ops;
    std::vector<uint32_t> timeouts;

private:
    struct Pending {
        ReplyFn handler;
        void *context;
        std::string reply;
    };

    // The name's path relative to the served directory ("" for the directory itself).
    std::string PathOf(const char *name, size_t len) const;
    int OpenBeneath(const std::string &relative, int flags, mode_t mode = 0) const;
    // The parent folder of relative, opened below the root, and its last component.
    int OpenParent(const std::string &relative, std::string *leaf) const;
    bool StatBeneath(const std::string &relative, struct stat *st) const;
    void ReportAsLink(const std::string &relative, struct stat *st) const;
    std::string Answer(const char *request, size_t length, uint32_t op);

    std::string root_;
    int rootFd_ = -1;
    std::map<uint32_t, int> files_;
    std::map<uint32_t, std::string> fileNames_;
    struct Listed {
        std::string name;
        std::string path;
        bool extra = false;
        struct stat st = {};
    };
    std::map<uint32_t, std::vector<Listed>> searches_;
    uint32_t nextHandle_ = 1;
    std::deque<Pending> queue_;
};

}  // namespace ombrix::test
