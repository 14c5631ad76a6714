// Opens an XML store through the encrypted-file layer with a fixed key. The first byte picks
// what the rest is: even, the file's bytes as found on disk; odd, the plain text, which is
// encrypted under the key first so that the decrypted text reaches the parser.
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "castrelFile.h"
#include "encFile.h"
#include "fuzzSupport.h"

namespace {

bool WriteEncrypted(const std::string &path, const std::string &text)
{
    EncFile *file = NULL;
    if (EncFile_Open(&file, path.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY,
                     fuzz::FixedKey()) != FILEIO_SUCCESS) {
        return false;
    }
    size_t written = 0;
    bool ok = EncFile_Write(file, text.data(), text.size(), &written) == FILEIO_SUCCESS;
    return EncFile_Close(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const std::string path = fuzz::ScratchFolder() + "/store.xml";
    fuzz::Input input(data, size);
    bool plainText = (input.Byte() & 1) != 0;
    std::string rest = input.Rest();
    unlink(path.c_str());
    bool written = plainText
                       ? WriteEncrypted(path, rest)
                       : fuzz::WriteFile(path.c_str(), (const uint8_t *)rest.data(), rest.size());
    CastrelFile *store = NULL;
    int type = 0;
    if (written && CastrelFile_OpenEx(path.c_str(), &store, &type, fuzz::FixedKey()) == QUIB_OK) {
        CastrelFile_GetNumValues(store, NULL, type == 3 ? "VM" : "VMTeam");
        CastrelFile_Release(store);
    }
    return 0;
}
