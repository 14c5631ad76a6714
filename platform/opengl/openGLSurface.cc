/*
 * Keeps pixel buffers that several processes can map, and contexts that tie a buffer to a window.
 * A buffer is a memfd with a header followed by 32-bit pixels. Its creator claims an id by writing
 * a record file with its pid and descriptor; an opener reads the record, reaches the memfd through
 * /proc and checks the header before use. Contexts sit in one process-wide list behind
 * gContextsLock, which the window queries walk. A context owns its surface, so resizing or
 * destroying it closes the buffer and removes its record.
 */
#include "openGLSurface.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cfMessagePort.h"
#include "log.h"

namespace {

const uint32 kMagic = 0x4f535246;  // "OSRF"
// Offset of the first pixel in the buffer. Creator and openers must agree on it, and Header must
// fit below it.
const size_t kHeaderSize = 64;

struct Header {
    uint32 magic;
    uint32 width;
    uint32 height;
    int32 id;
};

// Empty when there is no folder; callers must check for that before building a path.
std::string RegistryFolder()
{
    char *folder = CFMessagePort_Folder();
    std::string path = folder != NULL ? folder : "";
    free(folder);
    return path;
}

std::string RecordPath(const std::string &folder, CGSSurfaceID id)
{
    return folder + "/surface." + std::to_string(id);
}

// The record names the creator's pid and descriptor; a dead creator's record is stale.
bool ReadRecord(const std::string &path, long *pid, int *fd)
{
    int rfd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (rfd < 0) {
        return false;
    }
    char text[64] = {0};
    // Reading one byte less than the array keeps a terminating zero for sscanf.
    ssize_t n = read(rfd, text, sizeof text - 1);
    close(rfd);
    return n > 0 && sscanf(text, "%ld %d", pid, fd) == 2 && *pid > 0 && *fd >= 0;
}

bool RecordIsStale(const std::string &path)
{
    long pid = 0;
    int fd = 0;
    // Signal 0 only probes the process. Failure with EPERM means it exists, so only ESRCH marks
    // the creator as dead; a record that cannot be parsed counts as stale too.
    return !ReadRecord(path, &pid, &fd) || (kill(pid_t(pid), 0) != 0 && errno == ESRCH);
}

// A new id whose record holds "pid fd"; 0 when none could be written.
CGSSurfaceID Register(int memfd)
{
    static std::atomic<uint32> next{1};
    const std::string folder = RegistryFolder();
    if (folder.empty()) {
        Warning("OpenGLSurface: no run folder for the surface registry\n");
        return 0;
    }
    const std::string record = std::to_string(getpid()) + " " + std::to_string(memfd) + "\n";
    for (int attempt = 0; attempt < 4096; attempt++) {
        // The result lies between 1 and 0x7ffffffe, so it is never 0 or negative, even after the
        // counter wraps. The first id tried is 1 + 1 = 2.
        const CGSSurfaceID id = CGSSurfaceID((next++ % 0x7ffffffe) + 1);
        const std::string path = RecordPath(folder, id);
        // O_EXCL makes creating the file the claim itself: of several processes trying one id, a
        // single one succeeds.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && RecordIsStale(path)) {
            // Another process may take the id between the unlink and this second open; the open
            // then fails and the loop moves on to the next id.
            unlink(path.c_str());
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (fd < 0) {
            continue;
        }
        bool written = write(fd, record.data(), record.size()) == ssize_t(record.size());
        close(fd);
        if (written) {
            return id;
        }
        unlink(path.c_str());
    }
    Warning("OpenGLSurface: no free surface id\n");
    return 0;
}

}  // namespace

// The creator's fd must stay open as long as the surface, because openers reach the buffer through
// that descriptor number. Only the owner removes the record on closing.
struct OpenGLSurface {
    Header *header = nullptr;
    size_t mappedSize = 0;
    int fd = -1;
    bool owner = false;
};

// Widening width first keeps the product from overflowing 32 bits. A 2 x 3 surface takes 64 + 2 *
// 3 * 4 = 88 bytes.
static size_t BufferSize(uint32 width, uint32 height)
{
    return kHeaderSize + size_t(width) * height * sizeof(uint32);
}

OpenGLSurface *OpenGLSurface_Create(uint32 width, uint32 height)
{
    if (width == 0 || height == 0 || width > kOpenGLSurfaceMaxSide ||
        height > kOpenGLSurfaceMaxSide) {
        Warning("OpenGLSurface: no surface of %u x %u pixels\n", width, height);
        return NULL;
    }
    const size_t size = BufferSize(width, height);
    int fd = memfd_create("ombrix-surface", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
        Warning("OpenGLSurface: cannot make a frame buffer: %s\n", strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return NULL;
    }
    void *map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        Warning("OpenGLSurface: cannot map a frame buffer: %s\n", strerror(errno));
        close(fd);
        return NULL;
    }
    auto *surface = new OpenGLSurface;
    surface->header = static_cast<Header *>(map);
    surface->mappedSize = size;
    surface->fd = fd;
    surface->owner = true;
    surface->header->magic = kMagic;
    surface->header->width = width;
    surface->header->height = height;
    // Magic and size are in place before the record appears. Until the id is stored here the
    // header holds 0, which Map rejects as a mismatch.
    surface->header->id = Register(fd);
    if (surface->header->id == 0) {
        // With id 0 the close skips the record and just releases the mapping and descriptor.
        OpenGLSurface_Close(surface);
        return NULL;
    }
    OpenGLSurface_Fill(surface, 0xff000000);
    return surface;
}

// The creator's frame buffer registered under id, opened for reading and writing; -1 when
// there is none or it is not this user's.
static int OpenRegistered(CGSSurfaceID id, struct stat *st)
{
    const std::string folder = RegistryFolder();
    long pid = 0;
    int creatorFd = -1;
    if (id <= 0 || folder.empty() || !ReadRecord(RecordPath(folder, id), &pid, &creatorFd)) {
        return -1;
    }
    const std::string fdPath = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(creatorFd);
    int fd = open(fdPath.c_str(), O_RDWR | O_CLOEXEC);
    // The file must at least hold a header, since Map reads one before it knows the dimensions.
    if (fd < 0 || fstat(fd, st) != 0 || st->st_uid != getuid() ||
        size_t(st->st_size) < kHeaderSize) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Maps the buffer OpenRegistered gave; takes fd.
static OpenGLSurface *Map(CGSSurfaceID id, int fd, const struct stat &st)
{
    void *map = mmap(NULL, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    auto *surface = new OpenGLSurface;
    surface->header = static_cast<Header *>(map);
    surface->mappedSize = size_t(st.st_size);
    surface->fd = fd;
    // Checks run on a local copy because other processes can write to the shared header.
    const Header h = *surface->header;
    // The descriptor number may by now belong to another file, hence the magic and id checks. The
    // size check keeps the pixels the header promises inside the mapping.
    if (h.magic != kMagic || h.id != id || h.width == 0 || h.height == 0 ||
        h.width > kOpenGLSurfaceMaxSide || h.height > kOpenGLSurfaceMaxSide ||
        BufferSize(h.width, h.height) > surface->mappedSize) {
        OpenGLSurface_Close(surface);
        return NULL;
    }
    return surface;
}

OpenGLSurface *OpenGLSurface_Open(CGSSurfaceID id)
{
    struct stat st;
    const int fd = OpenRegistered(id, &st);
    return fd < 0 ? NULL : Map(id, fd, st);
}

// Takes over surface: it is either returned unchanged or closed, so the caller must go on with the
// returned pointer only. If nothing can be opened under id, the old surface is closed and the
// result is NULL.
OpenGLSurface *OpenGLSurface_Reopen(OpenGLSurface *surface, CGSSurfaceID id)
{
    struct stat st;
    const int fd = OpenRegistered(id, &st);
    struct stat mapped;
    // An id can be registered again for a new buffer, so device and inode must match as well.
    // Testing fd first matters because st is filled in only when the open succeeded.
    if (surface != NULL && fd >= 0 && surface->header->id == id &&
        fstat(surface->fd, &mapped) == 0 && mapped.st_dev == st.st_dev &&
        mapped.st_ino == st.st_ino && size_t(st.st_size) == surface->mappedSize) {
        close(fd);
        return surface;
    }
    OpenGLSurface_Close(surface);
    return fd < 0 ? NULL : Map(id, fd, st);
}

void OpenGLSurface_Close(OpenGLSurface *surface)
{
    if (surface == NULL) {
        return;
    }
    // The record goes first, as its id is read from the header that munmap takes away.
    if (surface->owner && surface->header->id != 0) {
        const std::string folder = RegistryFolder();
        if (!folder.empty()) {
            unlink(RecordPath(folder, surface->header->id).c_str());
        }
    }
    munmap(surface->header, surface->mappedSize);
    close(surface->fd);
    delete surface;
}

CGSSurfaceID OpenGLSurface_GetID(const OpenGLSurface *surface)
{
    return surface->header->id;
}

uint32 OpenGLSurface_GetWidth(const OpenGLSurface *surface)
{
    return surface->header->width;
}

uint32 OpenGLSurface_GetHeight(const OpenGLSurface *surface)
{
    return surface->header->height;
}

// Rows follow one another without padding, so pixel (x, y) is at index y * width + x.
uint32 *OpenGLSurface_GetPixels(OpenGLSurface *surface)
{
    return reinterpret_cast<uint32 *>(reinterpret_cast<char *>(surface->header) + kHeaderSize);
}

void OpenGLSurface_Fill(OpenGLSurface *surface, uint32 pixel)
{
    uint32 *p = OpenGLSurface_GetPixels(surface);
    const size_t n = size_t(surface->header->width) * surface->header->height;
    for (size_t i = 0; i < n; i++) {
        p[i] = pixel;
    }
}

// surface stays null until CGLContext_SetDrawable gets a size that is not zero and the buffer can
// be made.
struct CGLContextObject {
    CGSWindowID window = 0;
    OpenGLSurface *surface = nullptr;
};

namespace {

// Every live context, in the order made.
std::mutex gContextsLock;
std::vector<CGLContextObject *> &Contexts()
{
    // Never freed, so the list stays usable while static objects are destroyed at exit.
    static std::vector<CGLContextObject *> *contexts = new std::vector<CGLContextObject *>;
    return *contexts;
}

// The ids of the window's surfaces; the guard proves gContextsLock is held.
std::vector<CGSSurfaceID> SurfacesOfWindow(const std::lock_guard<std::mutex> &, CGSWindowID wid)
{
    std::vector<CGSSurfaceID> ids;
    for (const CGLContextObject *ctx : Contexts()) {
        if (ctx->window == wid && ctx->surface != nullptr) {
            ids.push_back(OpenGLSurface_GetID(ctx->surface));
        }
    }
    return ids;
}

}  // namespace

CGLContextObj CGLContext_Create(void)
{
    auto *ctx = new CGLContextObject;
    std::lock_guard<std::mutex> guard(gContextsLock);
    Contexts().push_back(ctx);
    return ctx;
}

void CGLContext_Destroy(CGLContextObj ctx)
{
    if (ctx != NULL) {
        {
            // The context leaves the list under the lock before it is freed, so a window query
            // cannot come upon a deleted one.
            std::lock_guard<std::mutex> guard(gContextsLock);
            std::vector<CGLContextObject *> &contexts = Contexts();
            contexts.erase(std::remove(contexts.begin(), contexts.end(), ctx), contexts.end());
        }
        OpenGLSurface_Close(ctx->surface);
        delete ctx;
    }
}

int CGSGetSurfaceCount(CGSConnectionID, CGSWindowID wid, int *count)
{
    if (wid <= 0 || count == nullptr) {
        return kCGSSurfaceIllegalArgument;
    }
    std::lock_guard<std::mutex> guard(gContextsLock);
    *count = int(SurfacesOfWindow(guard, wid).size());
    return 0;
}

// Gives at most count ids, in the order the contexts were made, and the number written in *listed:
// with three surfaces and a count of 2, the first two. A null ids is accepted when count is 0. The
// lock is released between calls, so an earlier CGSGetSurfaceCount may be out of date.
int CGSGetSurfaceList(CGSConnectionID, CGSWindowID wid, int count, CGSSurfaceID *ids, int *listed)
{
    if (wid <= 0 || count < 0 || (count > 0 && ids == nullptr) || listed == nullptr) {
        return kCGSSurfaceIllegalArgument;
    }
    std::lock_guard<std::mutex> guard(gContextsLock);
    const std::vector<CGSSurfaceID> all = SurfacesOfWindow(guard, wid);
    const size_t n = std::min(all.size(), size_t(count));
    std::copy_n(all.begin(), n, ids);
    *listed = int(n);
    return 0;
}

void CGLContext_SetDrawable(CGLContextObj ctx, CGSWindowID window, uint32 width, uint32 height)
{
    // Held through the swap, so queries do not see a closed surface. The surface calls below do
    // not take this lock themselves.
    std::lock_guard<std::mutex> guard(gContextsLock);
    ctx->window = window;
    // With an unchanged size the buffer and its id survive, even when the window changes;
    // otherwise the surface gets a new id.
    if (ctx->surface != nullptr && OpenGLSurface_GetWidth(ctx->surface) == width &&
        OpenGLSurface_GetHeight(ctx->surface) == height) {
        return;
    }
    OpenGLSurface_Close(ctx->surface);
    ctx->surface = width > 0 && height > 0 ? OpenGLSurface_Create(width, height) : nullptr;
}

OpenGLSurface *CGLContext_GetSurfaceObject(CGLContextObj ctx)
{
    return ctx->surface;
}

// *wid is an input here and must name the context's window. *cid and *sid are zeroed first, so
// they are 0 on failure, and *cid stays 0 on success.
CGLError CGLGetSurface(CGLContextObj ctx, CGSConnectionID *cid, CGSWindowID *wid, CGSSurfaceID *sid)
{
    *cid = 0;
    *sid = 0;
    if (ctx == NULL || ctx->surface == nullptr || *wid != ctx->window) {
        return kCGLBadDrawable;
    }
    *sid = OpenGLSurface_GetID(ctx->surface);
    return kCGLNoError;
}

void CGLContext_Clear(CGLContextObj ctx, uint32 pixel)
{
    if (ctx->surface != nullptr) {
        OpenGLSurface_Fill(ctx->surface, pixel);
    }
}
