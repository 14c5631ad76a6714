// Paths as a VM's configuration or a remote host gives them, in both syntaxes: every
// operation either answers or throws cui::Error, and what it answers comes from the text.
#include "cuiError.h"
#include "cuiFilePath.h"
#include "fuzzSupport.h"
#include "unicode.h"

#include <stdint.h>
#include <string.h>

#include <string>

namespace {

// The last component is a piece of the path: nothing outside its bytes was read.
void CheckLastComponent(const cui::FilePath &fp, const std::string &path)
{
    try {
        utf::string last = fp.GetLastComponent(path.c_str());
        if (strstr(path.c_str(), last.c_str()) == NULL) {
            __builtin_trap();
        }
    } catch (const cui::Error &) {
    }
}

template <typename Fn>
void Try(Fn fn)
{
    try {
        (void)fn();
    } catch (const cui::Error &) {
    }
}

void Exercise(const cui::FilePath &fp, const std::string &base, const std::string &path)
{
    utf::string b(base.c_str());
    utf::string p(path.c_str());
    (void)fp.GetPathType(p);
    (void)fp.IsRoot(p);
    Try([&] { return fp.Join(b, p); });
    Try([&] { return fp.Normalize(p); });
    Try([&] { return fp.GetParent(p); });
    Try([&] { return fp.Resolve(b, p); });
    Try([&] { return fp.MakeRelative(b, p); });
    Try([&] { return fp.GetRoot(p); });
    CheckLastComponent(fp, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static const cui::FilePathPosix posix;
    static const cui::FilePathWin32 win32;
    fuzz::Input input(data, size);
    std::string base = input.Piece();
    std::string path = input.Piece();
    Exercise(posix, base, path);
    Exercise(win32, base, path);
    (void)win32.IsUNC(path.c_str());
    return 0;
}
