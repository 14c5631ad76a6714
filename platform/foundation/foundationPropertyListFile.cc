#include "foundationPropertyListFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file.h"
#include "log.h"

namespace {

// A property-list file larger than this is not read (sane ones are far smaller).
const size_t kMaxFileSize = 16 << 20;

// The file's bytes; FALSE with errno ENOENT when it is missing, EFBIG when too large.
bool ReadSmallFile(const char *path, std::string *out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    char buffer[8192];
    while (err == 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            err = errno == EINTR ? 0 : errno;
        } else if (out->size() + n > kMaxFileSize) {
            err = EFBIG;
        } else {
            out->append(buffer, n);
        }
    }
    close(fd);
    errno = err;
    return err == 0;
}

// The file's top-level value if it is of the type (what names it in the log), or NULL with
// errno set: ENOENT when the file is missing (not logged), EINVAL otherwise.
CFPropertyListRef CopyOfType(const char *path, CFTypeID type, const char *what,
                             CFPropertyListFormat *format)
{
    std::string bytes;
    if (!ReadSmallFile(path, &bytes)) {
        if (errno != ENOENT) {
            Warning("PropertyListFile: cannot read %s: %s\n", path, strerror(errno));
        }
        return NULL;
    }
    CFDataRef data = CFDataCreateWithBytesNoCopy(NULL, (const uint8 *)bytes.data(),
                                                 (CFIndex)bytes.size(), kCFAllocatorNull);
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, data, 0, format, NULL);
    CFRelease(data);
    if (plist != NULL && CFGetTypeID(plist) != type) {
        CFRelease(plist);
        plist = NULL;
    }
    if (plist == NULL) {
        Warning("PropertyListFile: %s is not a readable %s\n", path, what);
    }
    errno = plist != NULL ? 0 : EINVAL;
    return plist;
}

}  // namespace

CFMutableDictionaryRef PropertyListFile_CopyDictionary(const char *path,
                                                       CFPropertyListFormat *format)
{
    CFPropertyListRef plist = CopyOfType(path, CFDictionaryGetTypeID(), "dictionary", format);
    if (plist == NULL) {
        return NULL;
    }
    CFMutableDictionaryRef result = CFDictionaryCreateMutableCopy(NULL, 0, (CFDictionaryRef)plist);
    CFRelease(plist);
    return result;
}

CFArrayRef PropertyListFile_CopyArray(const char *path)
{
    return (CFArrayRef)CopyOfType(path, CFArrayGetTypeID(), "array", NULL);
}

bool PropertyListFile_Write(const char *path, CFPropertyListRef plist, CFPropertyListFormat format)
{
    CFDataRef data = plist != NULL ? CFPropertyListCreateData(NULL, plist, format, 0, NULL) : NULL;
    bool ok = data != NULL &&
              File_ReplaceContents(path, CFDataGetBytePtr(data), (size_t)CFDataGetLength(data));
    if (!ok) {
        Warning("PropertyListFile: writing %s failed\n", path);
    }
    if (data != NULL) {
        CFRelease(data);
    }
    return ok;
}
