// A string table of the application's resources: refused, or entries that a table written
// back from them reads as the same entries.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundationStringsTable.h"
#include "fuzzSupport.h"

namespace {

std::string Quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    auto table = NSStringsTableParse(bytes);
    if (!table) {
        return 0;
    }
    std::string written;
    for (const auto &[key, value] : *table) {
        written += Quoted(key) + " = " + Quoted(value) + ";\n";
    }
    auto again = NSStringsTableParse(written);
    if (!again || *again != *table) {
        abort();
    }
    return 0;
}
