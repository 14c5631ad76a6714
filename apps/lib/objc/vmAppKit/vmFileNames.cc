#include "vmFileNames.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileIO.h"

namespace {

constexpr int kMaxAttempts = 10000;

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string Name(const std::string &base, int attempt, size_t j, const std::string &ext)
{
    std::string name = base;
    if (attempt > 1) {
        name += " " + std::to_string(attempt);
    }
    if (j >= 1) {
        name += "(" + std::to_string(j) + ")";
    }
    if (!ext.empty()) {
        name += "." + ext;
    }
    return name;
}

}  // namespace

std::vector<std::string> VMUniqueFileNames(const std::string &folder, const std::string &base,
                                           const std::string &extension, size_t count)
{
    if (count == 0) {
        return {};
    }
    std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (int attempt = 1; attempt <= kMaxAttempts; attempt++) {
        std::vector<std::string> names;
        for (size_t j = 0; j < count; j++) {
            std::string name = Name(base, attempt, j, extension);
            if (Exists(dir + name)) {
                break;
            }
            names.push_back(name);
        }
        if (names.size() == count) {
            return names;
        }
    }
    return {};
}

std::string VMFileNameComponent(const std::string &text)
{
    std::string name = text;
    for (char &c : name) {
        if (c == '/' || c == '\0') {
            c = '-';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        name += "-";
    }
    return name;
}

bool VMWriteNewFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    if (FileIO_Create(&fd, path.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_SAFE, 0644) !=
        FILEIO_SUCCESS) {
        return false;
    }
    size_t written = 0;
    bool ok =
        bytes.empty() || FileIO_Write(&fd, bytes.data(), bytes.size(), &written) == FILEIO_SUCCESS;
    ok = !FileIO_Close(&fd) && ok && written == bytes.size();
    if (!ok) {
        unlink(path.c_str());
    }
    return ok;
}
