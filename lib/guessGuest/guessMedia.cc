// Access to the three kinds of medium: host directories, ISO 9660 images and UDF images.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "file.h"
#include "guessInt.h"
#include "iso9660.h"
#include "udf.h"

namespace {

std::string Upper(std::string s)
{
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return toupper(c); });
    return s;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return tolower(c); });
    return s;
}

// Reads a host file of at most the marker bound.
bool ReadHostFile(const std::string &path, std::string *content)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // Only regular files of up to 1048576 bytes pass. The loop checks the bound again, since the
    // file may grow after its size was taken.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              (size_t)st.st_size <= kGuessMaxMarkerSize;
    std::string data;
    char buf[4096];
    ssize_t n = 0;
    while (ok && (n = read(fd, buf, sizeof buf)) > 0) {
        data.append(buf, (size_t)n);
        ok = data.size() <= kGuessMaxMarkerSize;
    }
    // A read that ends with 0 reached the end of the file, while -1 is an error. The caller's
    // string is replaced only on full success.
    ok = ok && n == 0;
    close(fd);
    if (ok) {
        *content = std::move(data);
    }
    return ok;
}

// Reads chunk by chunk until the library reports something other than OK. Only the end code counts
// as success, so a read error halfway discards the data and leaves *content as it was.
bool ReadIsoFile(Iso9660Handle *iso, const Iso9660DirEntry &entry, std::string *content)
{
    if (entry.size > kGuessMaxMarkerSize) {
        return false;
    }
    Iso9660File *file;
    if (Iso9660_OpenFile(iso, &entry, &file) != ISO9660_OK) {
        return false;
    }
    std::string data;
    char chunk[2047];
    int err;
    for (;;) {
        // The length goes in as the room in the buffer and comes back as the bytes read, so it
        // must be set anew on each pass.
        uint32 len = sizeof chunk;
        err = Iso9660_ReadFile(iso, file, chunk, &len);
        if (err != ISO9660_OK) {
            break;
        }
        data.append(chunk, len);
    }
    // Closed before the result is judged, so that both outcomes release the file.
    Iso9660_CloseFile(iso, file);
    if (err != ISO9660_END) {
        return false;
    }
    *content = std::move(data);
    return true;
}

}  // namespace

GuessMediaDir::~GuessMediaDir()
{
    Close();
}

// Returns the object to its unopened state and may be called repeatedly. The ISO directory is
// closed through media_, so the medium and its handle must outlive this object.
void GuessMediaDir::Close()
{
    if (isoDir_ != NULL) {
        Iso9660_CloseDir(media_->iso, isoDir_);
        isoDir_ = NULL;
    }
    Udf_CloseDir(udfDir_);
    udfDir_ = NULL;
    names_.clear();
    index_ = 0;
}

bool GuessMediaDir::OpenExact(const std::string &path)
{
    switch (media_->kind) {
    case GUESS_MEDIA_DIRECTORY: {
        std::string full = media_->root + "/" + path;
        char **ids = NULL;
        int count = File_ListDirectory(full.c_str(), &ids);
        if (count < 0) {
            return false;
        }
        // Copies the whole listing at once and then frees the names and their array. NextName
        // later walks this copy and needs no open host directory.
        for (int i = 0; i < count; i++) {
            names_.push_back(ids[i]);
            free(ids[i]);
        }
        free(ids);
        path_ = full;
        return true;
    }
    case GUESS_MEDIA_ISO9660:
        path_ = path;
        return Iso9660_OpenDir(media_->iso, path.c_str(), &isoDir_) == ISO9660_OK;
    default:
        path_ = path;
        udfDir_ = Udf_OpenDir(media_->udf, NULL, path.c_str());
        return udfDir_ != NULL;
    }
}

bool GuessMediaDir::Open(GuessMedia *media, const std::string &path)
{
    // Must run before media_ changes, because an open ISO directory belongs to the previous
    // medium.
    Close();
    media_ = media;
    // The case of the whole path changes at once: "Boot/Loader" is followed by "BOOT/LOADER" and
    // "boot/loader", but "Boot/loader" is not tried.
    for (const std::string &p : {path, Upper(path), Lower(path)}) {
        if (OpenExact(p)) {
            return true;
        }
    }
    return false;
}

bool GuessMediaDir::NextName(std::string *name)
{
    if (media_ == NULL) {
        return false;
    }
    switch (media_->kind) {
    case GUESS_MEDIA_DIRECTORY:
        if (index_ >= names_.size()) {
            return false;
        }
        *name = names_[index_++];
        return true;
    case GUESS_MEDIA_ISO9660: {
        Iso9660DirEntry entry;
        if (isoDir_ == NULL || Iso9660_ReadDir(media_->iso, isoDir_, &entry) != ISO9660_OK) {
            return false;
        }
        *name = entry.name;
        return true;
    }
    default: {
        UdfEntry *e = Udf_ReadDir(udfDir_);
        if (e == NULL) {
            return false;
        }
        *name = e->name;
        // The entry is closed after its name has been copied to the caller's string, so each step
        // releases what it obtained.
        Udf_CloseFile(e);
        return true;
    }
    }
}

bool GuessMediaDir::ReadFile(const std::string &name, std::string *content)
{
    if (media_ == NULL) {
        return false;
    }
    switch (media_->kind) {
    case GUESS_MEDIA_DIRECTORY:
        return ReadHostFile(path_ + "/" + name, content);
    case GUESS_MEDIA_UDF: {
        UdfEntry *e = Udf_OpenFile(media_->udf, udfDir_, name.c_str());
        uint8 *buf = NULL;
        uint32 len = 0;
        // The length is tested before the read, so an oversized file is never loaded.
        bool ok = e != NULL && Udf_GetLength(e) <= kGuessMaxMarkerSize &&
                  Udf_ReadFile(e, &buf, &len);
        if (ok) {
            content->assign((const char *)buf, len);
        }
        free(buf);
        Udf_CloseFile(e);
        return ok;
    }
    default: {
        if (isoDir_ == NULL) {
            return false;
        }
        // The search starts from the first entry whatever was listed before. It moves the same
        // cursor that NextName uses, so a listing can't be continued after a ReadFile on this
        // object.
        Iso9660_RewindDir(media_->iso, isoDir_);
        Iso9660DirEntry entry;
        while (Iso9660_ReadDir(media_->iso, isoDir_, &entry) == ISO9660_OK) {
            if (!entry.isDir && strcasecmp(entry.name, name.c_str()) == 0) {
                return ReadIsoFile(media_->iso, entry, content);
            }
        }
        return false;
    }
    }
}

// Varies only the file name; the directory stays the one that Open found. ".DISCINFO" thus also
// finds ".discinfo", on the third attempt.
bool GuessMediaDir::ReadFileAnyCase(const std::string &name, std::string *content)
{
    for (const std::string &n : {name, Upper(name), Lower(name)}) {
        if (ReadFile(n, content)) {
            return true;
        }
    }
    return false;
}

// Searches from the current position and consumes entries up to the match, so a full search needs
// a freshly opened directory.
bool GuessMediaDir::HasPrefix(const std::string &text)
{
    std::string name;
    while (NextName(&name)) {
        if (StartsWithAnyCase(name, text)) {
            return true;
        }
    }
    return false;
}

namespace {

// Accepts both slashes as separators. "media.1/products" gives "media.1" and "products"; "README"
// and "/README" both give an empty directory, which means the root.
void SplitLast(const std::string &path, std::string *dir, std::string *name)
{
    size_t cut = path.find_last_of("/\\");
    *dir = cut == std::string::npos ? "" : path.substr(0, cut);
    *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool GuessMediaReadPath(GuessMedia *media, const std::string &path, std::string *content)
{
    std::string dirPart, name;
    SplitLast(path, &dirPart, &name);
    GuessMediaDir dir;
    return dir.Open(media, dirPart) && dir.ReadFileAnyCase(name, content);
}

// Tests existence by reading the content, so a file above the size bound counts as absent. The
// name is tried only as given, unlike in GuessMediaReadPath.
bool GuessMediaFileExists(GuessMedia *media, const std::string &dirPath, const std::string &name)
{
    GuessMediaDir dir;
    std::string content;
    return dir.Open(media, dirPath) && dir.ReadFile(name, &content);
}

bool GuessMediaDirExists(GuessMedia *media, const std::string &dirPath)
{
    GuessMediaDir dir;
    return dir.Open(media, dirPath);
}

bool GuessMediaDirHasPrefix(GuessMedia *media, const std::string &dirPath, const std::string &text)
{
    GuessMediaDir dir;
    return dir.Open(media, dirPath) && dir.HasPrefix(text);
}

void GuessBootCheck(GuessMedia *media, std::initializer_list<const char *> dirs,
                    GuessGuestInfo *info)
{
    for (const char *d : dirs) {
        if (GuessMediaFileExists(media, d, "isolinux.cfg")) {
            return;
        }
    }
    // The flag is only ever set here, never cleared, so it relies on the info having been zeroed
    // beforehand.
    info->notBootDisc = 1;
}

bool StartsWith(const std::string &text, const std::string &prefix)
{
    // A text shorter than the prefix compares unequal, so no length test is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithAnyCase(const std::string &text, const std::string &prefix)
{
    return text.size() >= prefix.size() &&
           strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

void SetVersion(GuessGuestInfo *info, const std::string &version)
{
    // Keeps at most 31 bytes, leaving room for the final zero; a longer version is cut. An empty
    // one leaves an empty field, which makes the description fall back to the variant.
    size_t n = std::min(version.size(), sizeof info->version - 1);
    memcpy(info->version, version.data(), n);
    info->version[n] = '\0';
}
