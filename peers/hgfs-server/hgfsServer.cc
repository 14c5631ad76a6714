// The layouts here are written out independently of the copy's own builders and parsers, so
// that a shifted field shows up as a failed copy.
#include "hgfsServer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace ombrix::test {

namespace {

// Requests must begin with this value, and Header puts it at the start of each reply.
const uint32_t kId = 0x80000000u;
const uint64_t kNtOffset = 11644473600ull;

// Reads little-endian bytes at any alignment. Going through uint8_t keeps a byte of 0x80 or more
// from being sign-extended: 01 02 00 00 gives 513.
uint32_t Get32(const char *p)
{
    const uint8_t *u = reinterpret_cast<const uint8_t *>(p);
    return (uint32_t)u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}
uint64_t Get64(const char *p)
{
    return Get32(p) | (uint64_t)Get32(p + 4) << 32;
}

// The inverse of Get32: lowest byte first, whatever the host's byte order.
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

// The 8 bytes that open a reply. A failure consists of them alone; a success may append its data.
std::string Header(uint32_t status)
{
    std::string s;
    Add32(s, kId);
    Add32(s, status);
    return s;
}

// Counts 100 ns units from a start kNtOffset seconds before the POSIX epoch. {1 s, 500 ns} becomes
// 11644473601 * 10000000 + 5 = 116444736010000005.
uint64_t Nt(const struct timespec &ts)
{
    return ((uint64_t)ts.tv_sec + kNtOffset) * 10000000ull + (uint64_t)ts.tv_nsec / 100;
}

// Undoes Nt down to 100 ns: 599 ns went out as 5 units and comes back as 500. The remainder is at
// most 9999999, so tv_nsec stays below one second.
struct timespec Posix(uint64_t nt)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(nt / 10000000ull - kNtOffset);
    ts.tv_nsec = (long)(nt % 10000000ull) * 100;
    return ts;
}

// Whatever is neither a directory nor a link, devices and sockets included, counts as 0.
uint32_t TypeOf(mode_t mode)
{
    return S_ISDIR(mode) ? 1 : S_ISLNK(mode) ? 2 : 0;
}

// 104 bytes: mask 8, type 4, size 8, four times 32, permissions 4 and 48 zeros. The set attributes
// case reads the same offsets, so a field moved here must move there too. The change time fills
// both the first and the last time slot.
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
    // One byte for each octal digit of the mode: 04755 gives 4, 7, 5, 5.
    r += (char)((st.st_mode >> 9) & 7);
    r += (char)((st.st_mode >> 6) & 7);
    r += (char)((st.st_mode >> 3) & 7);
    r += (char)(st.st_mode & 7);
    r += std::string(48, '\0');
    return r;
}

// The 45-byte older form, with no mask in front and just the owner's permission digit at the end.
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

// Errors other than these two share status 2, including the EINVAL that OpenParent sets.
uint32_t StatusOf(int err)
{
    return err == EEXIST ? 4 : err == ENOENT ? 1 : 2;
}

// Replies to reads carry at most this much, whatever the request asks.
const uint32_t kMaxRead = 1u << 20;

// The operations refused while sw.version1Only is set, so that a client has to fall back to the
// older ones.
bool Newer(uint32_t op)
{
    return op == 15 || op == 16 || op == 17 || op == 25 || op == 26;
}

}  // namespace

HgfsTestServer::HgfsTestServer(std::string root) : root_(std::move(root))
{
    // The descriptor serves as the starting point for OpenBeneath. If the open fails it stays
    // negative, and the destructor skips it.
    rootFd_ = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

HgfsTestServer::~HgfsTestServer()
{
    // Closes the files whose handles the client did not close.
    for (auto &[handle, fd] : files_) {
        close(fd);
    }
    if (rootFd_ >= 0) {
        close(rootFd_);
    }
}

// Turns zero-separated components into a relative path. The 8 bytes "root", 0, "a", 0, "b" give
// "a/b", and "root" alone gives "", the shared folder itself. A later component named "root" is
// kept. Components are not checked here; holding the path under the root is OpenBeneath's task.
std::string HgfsTestServer::PathOf(const char *name, size_t len) const
{
    std::string path;
    size_t at = 0;
    bool first = true;
    while (at < len) {
        size_t end = at;
        while (end < len && name[end] != '\0') {
            end++;
        }
        std::string comp(name + at, end - at);
        if (!(first && comp == "root")) {
            path += (path.empty() ? "" : "/") + comp;
        }
        first = false;
        // Steps over the separator. After a trailing zero this reaches len, so no empty component
        // is added.
        at = end + 1;
    }
    return path;
}

// Opens relative to rootFd_ and lets the kernel refuse a path that leaves the root, be it
// absolute, through ".." or through a link. The result is a descriptor, or -1 with errno set.
int HgfsTestServer::OpenBeneath(const std::string &relative, int flags, mode_t mode) const
{
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (uint64_t)(flags | O_CLOEXEC);
    // openat2 rejects a mode that is not zero when no file is to be created, so it is passed just
    // with O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty path would fail with ENOENT, so the root itself is opened as ".".
    return (int)syscall(SYS_openat2, rootFd_, relative.empty() ? "." : relative.c_str(), &how,
                        sizeof how);
}

// Splits "a/b/c" into the leaf "c" and an open descriptor of "a/b"; "c" alone gives the root.
// Callers then use the *at functions with that single name, so the part before it has been
// resolved by OpenBeneath. The caller closes the descriptor.
int HgfsTestServer::OpenParent(const std::string &relative, std::string *leaf) const
{
    size_t slash = relative.rfind('/');
    *leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (leaf->empty() || *leaf == "." || *leaf == "..") {
        // The callers build their status from errno, so it has to be set on this path too.
        errno = EINVAL;
        return -1;
    }
    return OpenBeneath(slash == std::string::npos ? "" : relative.substr(0, slash),
                       O_RDONLY | O_DIRECTORY);
}

// With O_PATH and O_NOFOLLOW a link is opened itself, so st describes the link and not its target.
bool HgfsTestServer::StatBeneath(const std::string &relative, struct stat *st) const
{
    int fd = OpenBeneath(relative, O_PATH | O_NOFOLLOW);
    bool ok = fd >= 0 && fstat(fd, st) == 0;
    // close may change errno, which belongs to the open or fstat that failed.
    int saved = errno;
    if (fd >= 0) {
        close(fd);
    }
    errno = saved;
    return ok;
}

// Changes the type and permissions alone; size and times stay those of the real file.
void HgfsTestServer::ReportAsLink(const std::string &relative, struct stat *st) const
{
    if (sw.linkTargets.count(relative) != 0) {
        st->st_mode = S_IFLNK | 0777;
    }
}

// The transport callback, with the server passed as sendData. The request is carried out at once
// in both modes; async just delays the handler, with the reply kept in the queue.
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
    // A transport failure is reported after the operation was carried out, so its effect on the
    // files remains.
    handler(!server->sw.transportFailure, context, reply.data(), reply.size());
}

void HgfsTestServer::RunQueued()
{
    while (!queue_.empty()) {
        Pending p = queue_.front();
        // The entry is copied and removed before its handler runs. A handler that sends another
        // request appends to the same queue, and this loop goes on to deliver that reply as well.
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
    // Recorded before the version check, so ops also lists operations that are then refused.
    ops.push_back(op);
    if (sw.version1Only && Newer(op)) {
        return Header(7);
    }
    std::string reply = Answer(req, len, op);
    // Shortens the reply to this operation to the length set for it; a shorter reply stays as it
    // is. The refusals above return earlier and are not cut.
    auto cut = sw.cutReplies.find(op);
    if (cut != sw.cutReplies.end() && reply.size() > cut->second) {
        reply.resize(cut->second);
    }
    return reply;
}

// Carries out one operation. Each case checks that its fixed fields lie in the request before
// reading them, then checks the lengths found there. A return of kMalformed leaves at once, while
// break leads to the common return.
std::string HgfsTestServer::Answer(const char *req, size_t len, uint32_t op)
{
    // The n bytes at offset at lie inside the request.
    auto fits = [len](size_t at, size_t n) { return at <= len && n <= len - at; };
    const std::string kMalformed = Header(7);
    std::string reply;
    switch (op) {
        case 0: {  // open
            // The first check must pass before the name length at 17 is read. In fits, n is
            // compared with the space left, so a huge length cannot wrap: a 30-byte request leaves
            // 9 bytes for a name at 21.
            if (!fits(0, 21) || !fits(21, Get32(req + 17))) {
                return kMalformed;
            }
            uint32_t mode = Get32(req + 8) & 3;
            uint32_t flags = Get32(req + 12);
            std::string path = PathOf(req + 21, Get32(req + 17));
            // Mode 0 reads and the others write. Just flags 4 creates or empties the file; with
            // other flags it must exist already.
            int oflags = mode == 0 ? O_RDONLY : O_WRONLY | (flags == 4 ? O_CREAT | O_TRUNC : 0);
            int fd = OpenBeneath(path, oflags | O_NOFOLLOW, 0644);
            if (fd < 0) {
                reply = Header(StatusOf(errno));
                break;
            }
            // Files and searches take their handles from one counter, so a number used for one is
            // not given to the other.
            uint32_t handle = nextHandle_++;
            files_[handle] = fd;
            // Without a slash rfind returns npos, and adding 1 wraps to 0, which takes the whole
            // path.
            fileNames_[handle] = path.substr(path.rfind('/') + 1);
            reply = Header(0);
            Add32(reply, handle);
            break;
        }
        case 1:
        case 25: {  // read
            if (!fits(0, 24)) {
                return kMalformed;
            }
            uint32_t handle = Get32(req + 8);
            uint64_t offset = Get64(req + 12);
            // The limit keeps a request from choosing how much memory is allocated below.
            uint32_t size = std::min(Get32(req + 20), kMaxRead);
            if (!files_.count(handle) || fileNames_[handle] == sw.failReadsOf) {
                reply = Header(5);
                break;
            }
            // With oversizeReads a request for 100 bytes may get up to 8660, if the file has them,
            // which tests a client that relies on the size it asked for.
            std::string data(size + (sw.oversizeReads ? 8560 : 0), '\0');
            ssize_t n = pread(files_[handle], data.data(), data.size(), (off_t)offset);
            // The end of the file and a failed read both give a reply with status 0 and no data.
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
            // The data starts after the fixed fields, which are 8 bytes longer in operation 26;
            // handle, offset and size lie at the same places in both.
            size_t at = op == 26 ? 33 : 25;
            if (!fits(0, at)) {
                return kMalformed;
            }
            uint32_t handle = Get32(req + 8);
            uint64_t offset = Get64(req + 13);
            uint32_t size = Get32(req + 21);
            // A size larger than the data sent is answered with 5, like an unknown handle, not
            // with 7.
            if (!files_.count(handle) || !fits(at, size)) {
                reply = Header(5);
                break;
            }
            ssize_t n = sw.zeroWrites ? 0 : pwrite(files_[handle], req + at, size, (off_t)offset);
            reply = Header(0);
            // A failed write is reported as 0 bytes written under status 0, the same reply that
            // zeroWrites produces.
            Add32(reply, n > 0 ? (uint32_t)n : 0);
            if (op == 26) {
                Add64(reply, 0);
            }
            break;
        }
        case 3: {  // close
            if (!fits(0, 12)) {
                return kMalformed;
            }
            uint32_t handle = Get32(req + 8);
            // Closing an unknown handle, or the same one twice, still gets status 0.
            if (files_.count(handle)) {
                close(files_[handle]);
                files_.erase(handle);
            }
            reply = Header(0);
            break;
        }
        case 4: {  // search open
            if (!fits(0, 12) || !fits(12, Get32(req + 8))) {
                return kMalformed;
            }
            std::string path = PathOf(req + 12, Get32(req + 8));
            int fd = OpenBeneath(path, O_RDONLY | O_DIRECTORY);
            // fdopendir takes over the descriptor, so closedir closes it later. It is closed by
            // hand just when fdopendir fails, after errno has been turned into the status.
            DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
            if (d == nullptr) {
                reply = Header(StatusOf(errno));
                if (fd >= 0) {
                    close(fd);
                }
                break;
            }
            std::vector<std::string> names;
            for (struct dirent *e; (e = readdir(d)) != nullptr;) {
                names.push_back(e->d_name);
            }
            closedir(d);
            // Sorting makes the index of an entry repeatable, since readdir has no fixed order.
            // "." and ".." stay in the list.
            std::sort(names.begin(), names.end());
            uint32_t handle = nextHandle_++;
            for (const std::string &n : names) {
                Listed entry;
                entry.name = n;
                entry.path = path.empty() ? n : path + "/" + n;
                searches_[handle].push_back(entry);
            }
            // Made-up entries follow the real ones. No file stands behind them, so their
            // attributes are filled in here, and extra tells the search read not to look for one.
            for (const ExtraEntry &e : sw.extraEntries[path]) {
                Listed entry;
                entry.name = e.name;
                entry.extra = true;
                entry.st.st_mode = e.type == 1   ? S_IFDIR | 0755
                                   : e.type == 2 ? S_IFLNK | 0777
                                                 : S_IFREG | 0644;
                entry.st.st_size = (off_t)e.size;
                searches_[handle].push_back(entry);
            }
            reply = Header(0);
            Add32(reply, handle);
            break;
        }
        case 5:
        case 17: {  // search read
            if (!fits(0, 16)) {
                return kMalformed;
            }
            uint32_t handle = Get32(req + 8);
            uint32_t index = Get32(req + 12);
            auto &list = searches_[handle];
            struct stat st = {};
            std::string name;
            // An index past the end leaves the name empty and the record zeroed under status 0,
            // which marks the end of the listing. An unknown handle looks the same, because
            // searches_ creates an empty list for it.
            if (index < list.size()) {
                name = list[index].name;
                st = list[index].st;
                if (!list[index].extra) {
                    // Attributes are fetched at each read, so they show the file as it is now and
                    // not as it was when the search was opened.
                    StatBeneath(list[index].path, &st);
                    ReportAsLink(list[index].path, &st);
                }
            }
            reply = Header(0);
            reply += op == 17 ? RecordV2(st) : RecordV1(st);
            Add32(reply, (uint32_t)name.size());
            reply += name;
            // The closing zero is not counted in the length before the name.
            reply += '\0';
            break;
        }
        case 6:  // search close
            if (!fits(0, 12)) {
                return kMalformed;
            }
            searches_.erase(Get32(req + 8));
            reply = Header(0);
            break;
        case 7:
        case 15: {  // get attributes
            // The name length is at 20 in operation 15 and at 8 in operation 7; the name follows 4
            // bytes later in both.
            size_t at = op == 15 ? 20 : 8;
            if (!fits(0, at + 4) || !fits(at + 4, Get32(req + at))) {
                return kMalformed;
            }
            std::string path = PathOf(req + at + 4, Get32(req + at));
            int fd = OpenBeneath(path, O_PATH | O_NOFOLLOW);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0) {
                reply = Header(StatusOf(errno));
                if (fd >= 0) {
                    close(fd);
                }
                break;
            }
            ReportAsLink(path, &st);
            reply = Header(0);
            // The older reply has no link target, so it ends after the record.
            if (op == 7) {
                close(fd);
                reply += RecordV1(st);
                break;
            }
            reply += RecordV2(st);
            std::string target;
            auto shown = sw.linkTargets.find(path);
            if (shown != sw.linkTargets.end()) {
                target = shown->second;
                // Targets travel with zeros between components, so "a/b" is sent as "a", 0, "b",
                // still 3 bytes long.
                std::replace(target.begin(), target.end(), '/', '\0');
            } else if (S_ISLNK(st.st_mode)) {
                char buf[4096];
                // The empty path makes readlinkat read the link that fd itself refers to. The
                // result has no closing zero, so the returned length is used.
                ssize_t n = readlinkat(fd, "", buf, sizeof buf);
                target.assign(buf, n > 0 ? (size_t)n : 0);
                std::replace(target.begin(), target.end(), '/', '\0');
            }
            close(fd);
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
                if (!fits(0, 128) || !fits(128, Get32(req + 124))) {
                    return kMalformed;
                }
                // The record here follows RecordV2: times start at 20, with access at 28 and
                // modification at 36, and permissions are at 52.
                const char *r = req + 16;
                mask = Get64(r);
                atime = Get64(r + 28);
                mtime = Get64(r + 36);
                memcpy(perms, r + 52, 4);
                path = PathOf(req + 128, Get32(req + 124));
            } else {
                if (!fits(0, 58) || !fits(58, Get32(req + 54))) {
                    return kMalformed;
                }
                uint8_t changes = (uint8_t)req[8];
                // Translates the older change bits into the newer mask, so both versions share the
                // code below: 0x40 alone gives 0x8, just the access time. The permission bits are
                // not set, so the older form leaves the mode alone.
                mask = ((changes & 0x44) ? 0x8 : 0) | ((changes & 0x88) ? 0x10 : 0);
                atime = Get64(req + 9 + 20);
                mtime = Get64(req + 9 + 28);
                path = PathOf(req + 58, Get32(req + 54));
            }
            std::string leaf;
            int dir = OpenParent(path, &leaf);
            if (dir < 0) {
                reply = Header(StatusOf(errno));
                break;
            }
            // UTIME_OMIT leaves a time as it is unless the mask asks for it; slot 0 is access and
            // slot 1 modification.
            struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
            if (mask & 0x8) {
                times[0] = Posix(atime);
            }
            if (mask & 0x10) {
                times[1] = Posix(mtime);
            }
            utimensat(dir, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
            struct stat st;
            // The mode is replaced as a whole, so all four permission bits must be in the mask;
            // {0, 6, 4, 4} gives 0644. Links are left out because fchmodat with flags 0 would
            // change their target.
            if ((mask & 0x3C0) == 0x3C0 &&
                fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
                fchmodat(dir, leaf.c_str(),
                         (mode_t)((perms[0] & 7) << 9 | (perms[1] & 7) << 6 | (perms[2] & 7) << 3 |
                                  (perms[3] & 7)),
                         0);
            }
            close(dir);
            reply = Header(0);
            break;
        }
        case 9: {  // create directory
            if (!fits(0, 13) || !fits(13, Get32(req + 9))) {
                return kMalformed;
            }
            std::string leaf;
            int dir = OpenParent(PathOf(req + 13, Get32(req + 9)), &leaf);
            bool made = dir >= 0 && mkdirat(dir, leaf.c_str(), 0755) == 0;
            // The status is taken before close can change errno. It comes from OpenParent or
            // mkdirat, whichever failed; an existing directory gives 4.
            reply = Header(made ? 0 : StatusOf(errno));
            if (dir >= 0) {
                close(dir);
            }
            break;
        }
        case 18: {  // create symbolic link
            if (!fits(0, 12)) {
                return kMalformed;
            }
            uint32_t nameLen = Get32(req + 8);
            // The second length lies behind the name and its zero byte, so the checks must run in
            // this order. A 6-byte name puts the target length at 19 and the target at 23.
            // Widening to size_t keeps a large nameLen from wrapping in the sum.
            if (!fits(12, nameLen) || !fits(13 + (size_t)nameLen, 4) ||
                !fits(17 + (size_t)nameLen, Get32(req + 13 + nameLen))) {
                return kMalformed;
            }
            std::string path = PathOf(req + 12, nameLen);
            uint32_t targetLen = Get32(req + 13 + nameLen);
            std::string target(req + 17 + nameLen, targetLen);
            std::replace(target.begin(), target.end(), '\0', '/');
            // The chosen failure comes after the length checks, so a malformed request still gets
            // 7, and no link is created.
            if (sw.linkStatus != 0) {
                reply = Header(sw.linkStatus);
                break;
            }
            std::string leaf;
            int dir = OpenParent(path, &leaf);
            // The target is stored as text and not resolved, so it may name something that does
            // not exist.
            bool made = dir >= 0 && symlinkat(target.c_str(), dir, leaf.c_str()) == 0;
            reply = Header(made ? 0 : StatusOf(errno));
            if (dir >= 0) {
                close(dir);
            }
            break;
        }
        default:
            // Operations without a case get the same status as malformed requests.
            reply = Header(7);
    }
    return reply;
}

}  // namespace ombrix::test
