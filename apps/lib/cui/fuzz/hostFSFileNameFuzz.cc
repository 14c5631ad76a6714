// File names as a remote host's file system splits them, in both path syntaxes: a split either
// gives an extension without a separator or a ".", a base name without a separator, or throws
// cui::Error.
#include "cuiError.h"
#include "cuiFilePath.h"
#include "cuiHostFSQOR.h"
#include "fuzzSupport.h"
#include "unicode.h"

#include <stdint.h>
#include <string.h>

#include <string>

namespace {

void Split(const cui::FilePath &syntax, const std::string &path, char separator)
{
    utf::string dir, base, extension;
    try {
        cui::HostFSQOR::SplitFileName(syntax, utf::string(path.c_str()), &dir, &base, &extension);
    } catch (const cui::Error &) {
        return;
    }
    if (strchr(extension.c_str(), '.') != nullptr || strchr(extension.c_str(), separator) ||
        strchr(base.c_str(), separator) != nullptr) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string path(reinterpret_cast<const char *>(data), size);
    static cui::FilePathPosix posix;
    static cui::FilePathWin32 win32;
    Split(posix, path, '/');
    Split(win32, path, '\\');
    return 0;
}
