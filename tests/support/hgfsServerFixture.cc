// The layouts here are written out independently of the copy's own builders and parsers, so
// that a shifted field shows up as a failed copy.
#include "hgfsServerFixture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace ombrix::test {

namespace {

const uint32_t kId = 0x80000000u;
const uint64_t kNtOffset = 11644473600ull;

uint32_t Get32(const char *p)
{
    const uint8_t *u = reinterpret_cast<const uint8_t *>(p);
    return (uint32_t)u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}
uint64_t Get64(const char *p) { return Get32(p) | (uint64_t)Get32(p + 4) << 32; }

void Add32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        s += (char)(v >> (8 * i));
    }
}
void Add64(std::string &s, uint64_t v)
{
    Add32(s, (uint32_t)v);
    Add32(s, (uint32_t)(v >> 32));
}

std::string Header(uint32_t status)
{
    std::string s;
    Add32(s, kId);
    Add32(s, status);
    return s;
}

uint64_t Nt(const struct timespec &ts)
{
    return ((uint64_t)ts.tv_sec + kNtOffset) * 10000000ull + (uint64_t)ts.tv_nsec / 100;
}

struct timespec Posix(uint64_t nt)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(nt / 10000000ull - kNtOffset);
    ts.tv_nsec = (long)(nt % 10000000ull) * 100;
    return ts;
}

uint32_t TypeOf(mode_t mode) { return S_ISDIR(mode) ? 1 : S_ISLNK(mode) ? 2 : 0; }

std::string RecordV2(const struct stat &st)
{
    std::string r;
    Add64(r, 0x3FF);
    Add32(r, TypeOf(st.st_mode));
    Add64(r, (uint64_t)st.st_size);
    Add64(r, Nt(st.st_ctim));
    Add64(r, Nt(st.st_atim));
    Add64(r, Nt(st.st_mtim));
    Add64(r, Nt(st.st_ctim));
    r += (char)((st.st_mode >> 9) & 7);
    r += (char)((st.st_mode >> 6) & 7);
    r += (char)((st.st_mode >> 3) & 7);
    r += (char)(st.st_mode & 7);
    r += std::string(48, '\0');
    return r;
}

std::string RecordV1(const struct stat &st)
{
    std::string r;
    Add32(r, TypeOf(st.st_mode));
    Add64(r, (uint64_t)st.st_size);
    Add64(r, Nt(st.st_ctim));
    Add64(r, Nt(st.st_atim));
    Add64(r, Nt(st.st_mtim));
    Add64(r, Nt(st.st_ctim));
    r += (char)((st.st_mode >> 6) & 7);
    return r;
}

uint32_t StatusOf(int err) { return err == EEXIST ? 4 : err == ENOENT ? 1 : 2; }

bool Newer(uint32_t op) { return op == 15 || op == 16 || op == 17 || op == 25 || op == 26; }

}  // namespace

HgfsTestServer::~HgfsTestServer()
{
    for (auto &[handle, fd] : files_) {
        close(fd);
    }
}

std::string HgfsTestServer::PathOf(const char *name, size_t len) const
{
    std::string path = root_;
    size_t at = 0;
    bool first = true;
    while (at < len) {
        size_t end = at;
        while (end < len && name[end] != '\0') {
            end++;
        }
        std::string comp(name + at, end - at);
        if (!(first && comp == "root")) {
            path += "/" + comp;
        }
        first = false;
        at = end + 1;
    }
    return path;
}

void HgfsTestServer::Send(const char *request, size_t length, void *sendData, ReplyFn handler,
                          void *context, uint32_t timeout)
{
    HgfsTestServer *server = static_cast<HgfsTestServer *>(sendData);
    server->timeouts.push_back(timeout);
    std::string reply = server->Answer(request, length);
    if (server->async) {
        server->queue_.push_back({handler, context, reply});
        return;
    }
    handler(!server->sw.transportFailure, context, reply.data(), reply.size());
}

void HgfsTestServer::RunQueued()
{
    while (!queue_.empty()) {
        Pending p = queue_.front();
        queue_.pop_front();
        p.handler(!sw.transportFailure, p.context, p.reply.data(), p.reply.size());
    }
}

std::string HgfsTestServer::Answer(const char *req, size_t len)
{
    if (len < 8 || Get32(req) != kId) {
        return Header(7);
    }
    uint32_t op = Get32(req + 4);
    ops.push_back(op);
    std::string reply;
    if (sw.version1Only && Newer(op)) {
        return Header(7);
    }
    switch (op) {
    case 0: {  // open
        uint32_t mode = Get32(req + 8) & 3;
        uint32_t flags = Get32(req + 12);
        std::string path = PathOf(req + 21, Get32(req + 17));
        int oflags = mode == 0 ? O_RDONLY : O_WRONLY | (flags == 4 ? O_CREAT | O_TRUNC : 0);
        int fd = open(path.c_str(), oflags | O_NOFOLLOW, 0644);
        if (fd < 0) {
            reply = Header(StatusOf(errno));
            break;
        }
        uint32_t handle = nextHandle_++;
        files_[handle] = fd;
        fileNames_[handle] = path.substr(path.rfind('/') + 1);
        reply = Header(0);
        Add32(reply, handle);
        break;
    }
    case 1:
    case 25: {  // read
        uint32_t handle = Get32(req + 8);
        uint64_t offset = Get64(req + 12);
        uint32_t size = Get32(req + 20);
        if (!files_.count(handle) || fileNames_[handle] == sw.failReadsOf) {
            reply = Header(5);
            break;
        }
        std::string data(size + (sw.oversizeReads ? 8560 : 0), '\0');
        ssize_t n = pread(files_[handle], data.data(), data.size(), (off_t)offset);
        data.resize(n > 0 ? (size_t)n : 0);
        reply = Header(0);
        Add32(reply, (uint32_t)data.size());
        if (op == 25) {
            Add64(reply, 0);
        }
        reply += data;
        break;
    }
    case 2:
    case 26: {  // write
        uint32_t handle = Get32(req + 8);
        uint64_t offset = Get64(req + 13);
        uint32_t size = Get32(req + 21);
        size_t at = op == 26 ? 33 : 25;
        if (!files_.count(handle) || at + size > len) {
            reply = Header(5);
            break;
        }
        ssize_t n = sw.zeroWrites ? 0 : pwrite(files_[handle], req + at, size, (off_t)offset);
        reply = Header(0);
        Add32(reply, n > 0 ? (uint32_t)n : 0);
        if (op == 26) {
            Add64(reply, 0);
        }
        break;
    }
    case 3: {  // close
        uint32_t handle = Get32(req + 8);
        if (files_.count(handle)) {
            close(files_[handle]);
            files_.erase(handle);
        }
        reply = Header(0);
        break;
    }
    case 4: {  // search open
        std::string path = PathOf(req + 12, Get32(req + 8));
        DIR *d = opendir(path.c_str());
        if (d == nullptr) {
            reply = Header(StatusOf(errno));
            break;
        }
        std::vector<std::string> names;
        for (struct dirent *e; (e = readdir(d)) != nullptr;) {
            names.push_back(e->d_name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        uint32_t handle = nextHandle_++;
        for (const std::string &n : names) {
            Listed entry;
            entry.name = n;
            entry.path = path + "/" + n;
            searches_[handle].push_back(entry);
        }
        std::string rel = path.size() > root_.size() ? path.substr(root_.size() + 1) : "";
        for (const ExtraEntry &e : sw.extraEntries[rel]) {
            Listed entry;
            entry.name = e.name;
            entry.extra = true;
            entry.st.st_mode = e.type == 1 ? S_IFDIR | 0755 : e.type == 2 ? S_IFLNK | 0777 : S_IFREG | 0644;
            entry.st.st_size = (off_t)e.size;
            searches_[handle].push_back(entry);
        }
        reply = Header(0);
        Add32(reply, handle);
        break;
    }
    case 5:
    case 17: {  // search read
        uint32_t handle = Get32(req + 8);
        uint32_t index = Get32(req + 12);
        auto &list = searches_[handle];
        struct stat st = {};
        std::string name;
        if (index < list.size()) {
            name = list[index].name;
            st = list[index].st;
            if (!list[index].extra) {
                lstat(list[index].path.c_str(), &st);
            }
        }
        reply = Header(0);
        reply += op == 17 ? RecordV2(st) : RecordV1(st);
        Add32(reply, (uint32_t)name.size());
        reply += name;
        reply += '\0';
        break;
    }
    case 6:  // search close
        searches_.erase(Get32(req + 8));
        reply = Header(0);
        break;
    case 7:
    case 15: {  // get attributes
        size_t at = op == 15 ? 20 : 8;
        std::string path = PathOf(req + at + 4, Get32(req + at));
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            reply = Header(StatusOf(errno));
            break;
        }
        reply = Header(0);
        if (op == 7) {
            reply += RecordV1(st);
            break;
        }
        reply += RecordV2(st);
        std::string target;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = readlink(path.c_str(), buf, sizeof buf);
            target.assign(buf, n > 0 ? (size_t)n : 0);
            std::replace(target.begin(), target.end(), '/', '\0');
        }
        Add32(reply, (uint32_t)target.size());
        reply += target;
        reply += '\0';
        break;
    }
    case 8:
    case 16: {  // set attributes
        std::string path;
        uint64_t atime, mtime, mask;
        uint8_t perms[4] = {};
        if (op == 16) {
            const char *r = req + 16;
            mask = Get64(r);
            atime = Get64(r + 28);
            mtime = Get64(r + 36);
            memcpy(perms, r + 52, 4);
            path = PathOf(req + 128, Get32(req + 124));
        } else {
            uint8_t changes = (uint8_t)req[8];
            mask = ((changes & 0x44) ? 0x8 : 0) | ((changes & 0x88) ? 0x10 : 0);
            atime = Get64(req + 9 + 20);
            mtime = Get64(req + 9 + 28);
            path = PathOf(req + 58, Get32(req + 54));
        }
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (mask & 0x8) {
            times[0] = Posix(atime);
        }
        if (mask & 0x10) {
            times[1] = Posix(mtime);
        }
        utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        struct stat st;
        if ((mask & 0x3C0) == 0x3C0 && lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            chmod(path.c_str(), (mode_t)((perms[0] & 7) << 9 | (perms[1] & 7) << 6 |
                                         (perms[2] & 7) << 3 | (perms[3] & 7)));
        }
        reply = Header(0);
        break;
    }
    case 9: {  // create directory
        std::string path = PathOf(req + 13, Get32(req + 9));
        reply = Header(mkdir(path.c_str(), 0755) == 0 ? 0 : StatusOf(errno));
        break;
    }
    case 18: {  // create symbolic link
        uint32_t nameLen = Get32(req + 8);
        std::string path = PathOf(req + 12, nameLen);
        uint32_t targetLen = Get32(req + 13 + nameLen);
        std::string target(req + 17 + nameLen, targetLen);
        std::replace(target.begin(), target.end(), '\0', '/');
        if (sw.linkStatus != 0) {
            reply = Header(sw.linkStatus);
            break;
        }
        reply = Header(symlink(target.c_str(), path.c_str()) == 0 ? 0 : StatusOf(errno));
        break;
    }
    default:
        reply = Header(7);
    }
    auto cut = sw.cutReplies.find(op);
    if (cut != sw.cutReplies.end() && reply.size() > cut->second) {
        reply.resize(cut->second);
    }
    return reply;
}

}  // namespace ombrix::test
