// Numbered snapshot names: any pattern and any display name (bytes as the back-end may hand
// them) scan without fault, and a number the pattern was filled with reads back unless the
// pattern's text after the number starts with a digit, which then joins the number.
#include <stdint.h>

#include <string>

#include "cuiSnapshotName.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    std::string pattern = input.Piece();
    std::string name = input.Rest();
    auto parts = cui::SnapshotName_ParsePattern(utf::string(pattern.c_str()));
    if (!parts) {
        return 0;
    }
    cui::SnapshotName_ScanNumber(*parts, utf::string(name.c_str()));
    uint32_t bits = 0;
    for (size_t i = 0; i < 4 && i < name.size(); i++) {
        bits = bits * 256 + (uint8_t)name[i];
    }
    int number = (int)bits;
    bool digitAfter = !parts->suffix.empty() && parts->suffix[0] >= '0' && parts->suffix[0] <= '9';
    auto back = cui::SnapshotName_ScanNumber(*parts, cui::SnapshotName_Format(*parts, number));
    if (!digitAfter && back != number) {
        __builtin_trap();
    }
    return 0;
}
