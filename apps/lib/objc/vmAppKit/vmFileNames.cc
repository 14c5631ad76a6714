/*
 * Makes safe file names and writes new files without replacing existing ones.
 */
#include "vmFileNames.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileIO.h"

std::string VMFileNameComponent(const std::string &text)
{
    std::string name = text;
    for (char &c : name) {
        if (c == '/' || c == '\0') {
            c = '-';
        }
    }
    // An empty text becomes "-" and ".." becomes "..-".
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
    // The close stands first so that it runs even after a failed write.
    ok = !FileIO_Close(&fd) && ok && written == bytes.size();
    if (!ok) {
        // Reached only once the create has succeeded, so a file that was already there is not
        // removed.
        unlink(path.c_str());
    }
    return ok;
}
