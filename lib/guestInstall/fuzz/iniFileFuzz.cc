// INI files from outside: a choice byte, section, key and value pieces, then the file. Reading
// and editing never crash, and an edit that fails leaves the file as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "iniutil.h"

static std::string ReadBack(const char *path)
{
    std::string text;
    FILE *file = fopen(path, "rb");
    if (file != NULL) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
            text.append(chunk, n);
        }
        fclose(file);
    }
    return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input in(data, size);
    uint8_t choice = in.Byte();
    std::string section = in.Piece();
    std::string key = in.Piece();
    std::string value = in.Piece();
    std::string contents = in.Rest();
    const char *path = "fuzz-ini.sif";
    if (!fuzz::WriteFile(path, (const uint8_t *)contents.data(), contents.size())) {
        return 0;
    }
    char buffer[300];
    IniUtil_ReadIniFileString(path, section.c_str(), key.c_str(), buffer,
                              1 + choice % (int)sizeof buffer);
    if (!IniUtil_WriteIniFileString(path, section.c_str(), key.c_str(), value.c_str(),
                                    (choice & 0x80) != 0) &&
        ReadBack(path) != contents) {
        abort();
    }
    return 0;
}
