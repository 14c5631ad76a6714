/*
 * Turns host text, rich text and images into clipboard items within the size limits, and unpacks a
 * guest's serialized file list to disk. The text setters meet in SetText, which does the size
 * check. For files, DUIFilesFromFileContents decodes the list, makes a staging folder and takes
 * each item through SafeComponents, OpenParent and CreateEntry, so a name is checked before the
 * file system sees it. A folder must be listed ahead of its contents, because missing parents are
 * not made.
 */
#include "duiClipboardHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dnd.h"
#include "foundationFileManager.h"
#include "vmImageAdditions.h"
#include "timeutil.h"
#include "xdrRecords.h"

namespace {

// The search goes on behind the inserted text, so a replacement is not itself replaced. The sought
// text must not be empty, since an empty string is found at every position.
void ReplaceAll(std::string &text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

bool SetText(CPClipboard *clipboard, int format, std::string text)
{
    // The terminating NUL is stored and counted: a text of 4194290 bytes gives 4194291 and is the
    // longest that fits.
    size_t size = text.size() + 1;
    if (size > DUI_CLIPBOARD_MAX_ITEM_SIZE) {
        return false;
    }
    return CPClipboard_SetItem(clipboard, format, text.c_str(), size);
}

// The components of a guest name (NUL-separated, NUL-terminated); empty when the name is
// missing, would leave the folder it is unpacked into or has a component that is no UTF-8
// (the host has no string for it, so a drag or paste could not carry it).
std::vector<std::string> SafeComponents(const char *name, u_int length)
{
    if (name == nullptr || length == 0) {
        return {};
    }
    std::string path(name, length);
    // Only one NUL is taken as the terminator. A second one leaves an empty last component, and
    // the name is refused.
    if (path.back() == '\0') {
        path.pop_back();
    }
    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
        // The explicit length 2 keeps the NUL in the set of separators. A slash splits too, so
        // "a/b" becomes two components and no component can reach openat as a path; "/a" starts
        // with an empty component and is refused.
        size_t end = path.find_first_of(std::string("/\0", 2), start);
        std::string component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == ".." ||
            NSString::stringWithUTF8String(component.c_str()) == nullptr) {
            return {};
        }
        components.push_back(component);
        if (end == std::string::npos) {
            return components;
        }
        start = end + 1;
    }
}

// The parent folder of the last component below the staging folder, each step opened without
// following a link; -1 when one is missing or no folder.
int OpenParent(int stagingFd, const std::vector<std::string> &components)
{
    // A duplicate, so that the loop can close each descriptor it leaves without closing the
    // staging one. For "a", "b", "c" it opens a, then b; for a single component the duplicate
    // itself is returned. The caller closes the result.
    int fd = dup(stagingFd);
    for (size_t i = 0; fd >= 0 && i + 1 < components.size(); i++) {
        int next =
            openat(fd, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

bool WriteAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A result of zero counts as a failure, otherwise the loop could spin without progress.
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= (size_t)written;
    }
    return true;
}

mode_t CurrentUmask()
{
    // The mask can be read only by setting a new one, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

struct timespec ItemTime(const ClipboardFileItem &item, uint64 flag, uint64 ntTime)
{
    struct timespec when;
    // A time that is not marked valid, or is too large for the signed conversion below, becomes
    // the current time.
    if ((item.validFlags & flag) == 0 || ntTime > (uint64)INT64_MAX) {
        clock_gettime(CLOCK_REALTIME, &when);
        return when;
    }
    TimeUtil_NtTimeToUnixTime(&when, (int64)ntTime);
    return when;
}

// The entry of the item, made new below parentFd; its attributes applied through its own fd.
bool CreateEntry(int parentFd, const std::string &name, const ClipboardFileItem &item)
{
    int fd;
    if (ClipboardFileItem_IsDirectory(&item)) {
        // An existing name fails here, as O_EXCL makes it fail for files, so a duplicate item is
        // refused. The entry starts out private to the user and gets its final mode last.
        if (mkdirat(parentFd, name.c_str(), 0700) != 0) {
            return false;
        }
        fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
        fd = openat(parentFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd >= 0 && !WriteAll(fd, item.content.val, item.content.len)) {
            close(fd);
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    // The write time becomes the modification time; a file system without user attributes
    // keeps no creation date.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[1] = ItemTime(item, CLIPBOARD_FILE_VALID_WRITE_TIME, item.writeTime);
    // The mask drops the setuid, setgid and sticky bits: 04755 becomes 0755. Without valid
    // permissions 0777 is used, which a umask of 022 turns into 0755.
    mode_t mode = (item.validFlags & CLIPBOARD_FILE_VALID_PERMISSIONS) != 0
                      ? (mode_t)(item.permissions & 0777)
                      : 0777;
    int created = NSFileManagerSetCreationDate(
        fd, ItemTime(item, CLIPBOARD_FILE_VALID_CREATE_TIME, item.createTime));
    // fchmod does not apply the umask, so it is taken off by hand.
    bool ok = (created == 0 || created == ENOTSUP) && futimens(fd, times) == 0 &&
              fchmod(fd, mode & ~CurrentUmask()) == 0;
    // close stands first so that it runs even when ok is false; its own error also fails the item.
    return close(fd) == 0 && ok;
}

}  // namespace

bool DUIClipboardSetPlainText(CPClipboard *clipboard, NSString *text)
{
    if (text == nullptr) {
        return false;
    }
    std::string converted = text->UTF8String();
    // Pairs go first: replacing single returns first would turn one "\r\n" into two line ends.
    ReplaceAll(converted, "\r\n", "\n");
    ReplaceAll(converted, "\r", "\n");
    return SetText(clipboard, CPFORMAT_TEXT, std::move(converted));
}

bool DUIClipboardSetRTFText(CPClipboard *clipboard, NSString *rtfText)
{
    return rtfText != nullptr && SetText(clipboard, CPFORMAT_RTF, rtfText->UTF8String());
}

bool DUIClipboardSetTextWithRTF(CPClipboard *clipboard, NSString *plainText, NSString *rtfText)
{
    if (plainText == nullptr || plainText->UTF8String().empty() ||
        !DUIClipboardSetPlainText(clipboard, plainText)) {
        return false;
    }
    // The rich text is an extra: once the plain text is stored the answer is yes, even if this one
    // is refused.
    if (rtfText != nullptr) {
        DUIClipboardSetRTFText(clipboard, rtfText);
    }
    return true;
}

NSString *DUIClipboardTextItem(const CPClipboard *clipboard, int format)
{
    void *data = nullptr;
    size_t size = 0;
    if (!CPClipboard_GetItem(clipboard, format, &data, &size) || data == nullptr) {
        return nullptr;
    }
    const char *text = static_cast<const char *>(data);
    // strnlen keeps the read inside the item when it holds no NUL.
    return NSString::stringWithUTF8String(std::string(text, strnlen(text, size)).c_str());
}

bool DUIClipboardSetPNG(CPClipboard *clipboard, NSData *png)
{
    const std::string bytes = NSDataBytes(png);
    return !bytes.empty() && bytes.size() <= DUI_CLIPBOARD_MAX_ITEM_SIZE &&
           CPClipboard_SetItem(clipboard, CPFORMAT_IMG_PNG, bytes.data(), bytes.size());
}

bool DUIClipboardSetRTFDImage(CPClipboard *clipboard, NSData *rtfdData)
{
    auto *text = (new NSAttributedString)->initWithRTFD(rtfdData);
    if (text == nullptr) {
        return false;
    }
    // Autoreleased rather than released, so that the text and the image found in it last while
    // they are used below.
    text->autorelease();
    NSImage *image = NSAttributedStringVMAppKitAdditions::firstImage(text);
    if (image == nullptr) {
        return false;
    }
    NSBitmapImageRep *bitmap = NSImageVMAppKitAdditions::bitmapImageRep(image);
    if (bitmap == nullptr) {
        return false;
    }
    std::vector<unsigned char> png = bitmap->representationUsingType(NSBitmapImageFileTypePNG);
    if (png.empty() || png.size() > DUI_CLIPBOARD_MAX_IMAGE_SIZE) {
        return false;
    }
    CPClipboard_SetItem(clipboard, CPFORMAT_IMG_PNG, png.data(), png.size());
    return true;
}

NSArray *DUIFilesFromFileContents(const void *bytes, size_t length)
{
    // Zeroed because XDR decoding allocates where it finds a null pointer and would write through
    // any other value.
    ClipboardFileList list = {};
    if (bytes == nullptr ||
        !XdrUtil_Deserialize(bytes, length, (xdrproc_t)XdrClipboardFileList, &list)) {
        return nullptr;
    }
    NSMutableArray *result = nullptr;
    char *staging = nullptr;
    int stagingFd = -1;
    // The tests run left to right, so no staging folder is created for an unknown version or an
    // empty list.
    if (list.ver == XDR_RECORD_V1 && list.v1 != nullptr && list.v1->items.len > 0 &&
        (staging = DnD_CreateStagingDirectory()) != nullptr &&
        (stagingFd = open(staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0) {
        result = NSMutableArray::array();
        for (u_int i = 0; i < list.v1->items.len && result != nullptr; i++) {
            const ClipboardFileItem &item = list.v1->items.val[i];
            std::vector<std::string> components = SafeComponents(item.name.val, item.name.len);
            int parentFd = components.empty() ? -1 : OpenParent(stagingFd, components);
            bool created = parentFd >= 0 && CreateEntry(parentFd, components.back(), item);
            if (parentFd >= 0) {
                close(parentFd);
            }
            if (!created) {
                result = nullptr;
            } else if (components.size() == 1) {
                // Only top-level entries are listed: for "a", "a/b" and "a/c" the result holds
                // just the path of a. The name is appended without a separator, so the staging
                // path has to end in one.
                result->addObject(
                    NSString::stringWithUTF8String((staging + components[0]).c_str()));
            }
        }
    }
    if (stagingFd >= 0) {
        close(stagingFd);
    }
    // Still null when the list was turned away above, which free accepts.
    free(staging);
    // Comes after the loop, because the items point into the decoded list.
    xdr_free((xdrproc_t)XdrClipboardFileList, (char *)&list);
    return result;
}
