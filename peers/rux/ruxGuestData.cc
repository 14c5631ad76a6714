// The model guest's data: file information and directory listings of the guest root, the
// VM's and the guest's variables, and the guest's network settings.
//
// Test switches: ombrix.test.listingPageSize (entries per listing page, default 16);
// ombrix.test.listingFault=endlessMore (every page announces more and holds no entry).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "castrelPropertyListCommon.h"
#include "rux.h"
#include "ruxGuestTools.h"

namespace rux {

namespace {

enum {
    OP_LIST_DIRECTORY = 79,
    OP_READ_VARIABLE = 88,
    OP_WRITE_VARIABLE = 89,
    OP_GET_FILE_INFO = 94,
    OP_GET_NETWORK_CONFIG = 116,
    OP_SET_NETWORK_CONFIG = 117,
};

// Variables of these kinds and above live in the guest.
const uint32 kGuestKinds = 3;

// "FileFlags" bits of an entry.
const int kFlagDirectory = 0x1;
const int kFlagSymlink = 0x2;

// Replaces the markup characters of a guest name so that it stays one value.
std::string Escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        out += (c == '<' || c == '>') ? '_' : c;
    }
    return out;
}

std::string FileElement(const std::string &name, const struct stat &st)
{
    int flags =
        (S_ISDIR(st.st_mode) ? kFlagDirectory : 0) | (S_ISLNK(st.st_mode) ? kFlagSymlink : 0);
    return "<FileInfo><Name>" + Escaped(name) + "</Name><FileSize>" +
           std::to_string((unsigned long long)st.st_size) + "</FileSize><ModTime>" +
           std::to_string((long long)st.st_mtime) + "</ModTime><FileFlags>" +
           std::to_string(flags) + "</FileFlags></FileInfo>";
}

void ReplyText(GuestRequest &request, const std::string &text)
{
    request.Reply(QUIB_OK, text.c_str(), (uint32)text.size() + 1);
}

// Body: uint32 0, uint32 path length, the path.
void ServeFileInfo(GuestRequest &request)
{
    uint32 length = 0;
    std::string path;
    if (!request.Word(4, &length) || !request.Text(8, length, &path)) {
        request.Reply(QUIB_E_INVALID_ARG);
        return;
    }
    int fd = GuestTools_Open(path, O_PATH | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        request.Reply(GuestTools_ErrnoError(errno));
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    close(fd);
    size_t slash = path.find_last_of('/');
    ReplyText(request, FileElement(slash == std::string::npos ? path : path.substr(slash + 1), st));
}

// The entries of an open folder by name, without "." and "..".
std::vector<std::string> SortedNames(int dirFd)
{
    std::vector<std::string> names;
    DIR *dir = fdopendir(dup(dirFd));
    if (dir == NULL) {
        return names;
    }
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Body: uint32 1, uint32 path length, uint64 entries to skip, the path.
void ServeListDirectory(GuestRequest &request)
{
    uint32 length = 0;
    uint64 skip = 0;
    std::string path;
    if (!request.Word(4, &length) || !request.Word64(8, &skip) ||
        !request.Text(16, length, &path)) {
        request.Reply(QUIB_E_INVALID_ARG);
        return;
    }
    if (Setting("ombrix.test.listingFault") == "endlessMore") {
        ReplyText(request, "1 <more/>");
        return;
    }
    int dirFd = GuestTools_Open(path, O_RDONLY | O_DIRECTORY);
    if (dirFd < 0) {
        request.Reply(GuestTools_ErrnoError(errno));
        return;
    }
    std::vector<std::string> names = SortedNames(dirFd);
    uint64 pageSize = std::max(1, atoi(Setting("ombrix.test.listingPageSize", "16").c_str()));
    uint64 end = std::min<uint64>(names.size(), skip + pageSize);
    std::string text = end < names.size() ? "1 " : "0 ";
    for (uint64 i = skip; i < end; i++) {
        struct stat st;
        if (fstatat(dirFd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            text += FileElement(names[i], st);
        }
    }
    close(dirFd);
    ReplyText(request, text);
}

// Kinds 1 and 2 are the VM process's, 3 the programs' environment, 4 the guest's own.
std::map<std::string, std::string> *VariableTable(uint32 kind)
{
    static std::map<std::string, std::string> vmTable, guestTable;
    switch (kind) {
        case 1:
        case 2:
            return &vmTable;
        case 3:
            return &GuestTools_Environment();
        case 4:
            return &guestTable;
        default:
            return NULL;
    }
}

// Body: uint32 kind, uint32 0, uint32 name length, the name. Reply: uint32 2 (text),
// uint32 0, uint32 value length with its NUL, the value; an unset variable is empty.
void ServeReadVariable(GuestRequest &request)
{
    uint32 kind = 0, length = 0;
    std::string name;
    std::map<std::string, std::string> *table = NULL;
    if (!request.Word(0, &kind) || !request.Word(8, &length) || !request.Text(12, length, &name) ||
        (table = VariableTable(kind)) == NULL) {
        request.Reply(QUIB_E_INVALID_ARG);
        return;
    }
    if (kind >= kGuestKinds && !request.NeedsGuest()) {
        return;
    }
    auto found = table->find(name);
    std::string value = found != table->end() ? found->second : "";
    std::string body;
    for (uint32 word : {2u, 0u, (uint32)value.size() + 1}) {
        body.append((const char *)&word, sizeof word);
    }
    body.append(value.c_str(), value.size() + 1);
    request.Reply(QUIB_OK, body);
}

// Body: uint32 kind, uint32 options, uint32 name length, uint32 value length, name, value.
void ServeWriteVariable(GuestRequest &request)
{
    uint32 kind = 0, nameLength = 0, valueLength = 0;
    std::string name, value;
    std::map<std::string, std::string> *table = NULL;
    if (!request.Word(0, &kind) || !request.Word(8, &nameLength) ||
        !request.Word(12, &valueLength) || !request.Text(16, nameLength, &name) ||
        !request.Text(17 + (uint64)nameLength, valueLength, &value) ||
        (table = VariableTable(kind)) == NULL || name.empty()) {
        request.Reply(QUIB_E_INVALID_ARG);
        return;
    }
    if (kind >= kGuestKinds && !request.NeedsGuest()) {
        return;
    }
    (*table)[name] = value;
    request.Reply(QUIB_OK);
}

QuibPropertyList &NetworkConfig()
{
    static QuibPropertyList config = [] {
        QuibPropertyList list;
        QuibPropertyList_Initialize(&list);
        QuibPropertyList_SetBool(&list, 4513, TRUE);
        QuibPropertyList_SetBool(&list, 4517, TRUE);
        return list;
    }();
    return config;
}

// Reply: the whole body is the serialised settings.
void ServeGetNetworkConfig(GuestRequest &request)
{
    size_t size = 0;
    char *bytes = NULL;
    if (QuibPropertyList_Serialize(&NetworkConfig(), FALSE, &size, &bytes) != QUIB_OK) {
        request.Reply(QUIB_E_FAIL);
        return;
    }
    request.Reply(QUIB_OK, bytes, (uint32)size);
    free(bytes);
}

// Body: uint32 options, uint32 length N, N bytes of serialised settings, which replace the
// stored ones.
void ServeSetNetworkConfig(GuestRequest &request)
{
    uint32 length = 0;
    if (!request.Word(4, &length) || 8 + (uint64)length > request.BodyLength()) {
        request.Reply(QUIB_E_INVALID_ARG);
        return;
    }
    const char *bytes = request.message.data() + request.header.commonHeader.headerLength + 8;
    QuibPropertyList update;
    QuibPropertyList_Initialize(&update);
    if (QuibPropertyList_DeserializeUpdate(&update, bytes, length) != QUIB_OK) {
        request.Reply(QUIB_E_INVALID_ARG);
        return;
    }
    QuibPropertyList_Clear(&NetworkConfig());
    NetworkConfig() = update;
    LogLine("guest: network settings set (%u bytes)\n", length);
    request.Reply(QUIB_OK);
}

const GuestOpRegistrar kFileInfo(OP_GET_FILE_INFO, ServeFileInfo);
const GuestOpRegistrar kListDirectory(OP_LIST_DIRECTORY, ServeListDirectory);
// Kinds 1 and 2 are the VM process's own, which need neither the tools nor a guest user;
// kinds 3 and 4 check both per request.
const GuestOpRegistrar kReadVariable(OP_READ_VARIABLE, ServeReadVariable, false, false);
const GuestOpRegistrar kWriteVariable(OP_WRITE_VARIABLE, ServeWriteVariable, false, false);
// The host sends the network settings without waiting for the tools.
const GuestOpRegistrar kGetNetworkConfig(OP_GET_NETWORK_CONFIG, ServeGetNetworkConfig, true, false);
const GuestOpRegistrar kSetNetworkConfig(OP_SET_NETWORK_CONFIG, ServeSetNetworkConfig, true, false);

}  // namespace

}  // namespace rux
