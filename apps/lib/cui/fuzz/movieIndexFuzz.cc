// Recording indexes as the VM process answers "beginRecording": a text the movie accepts, put
// after "recordings/", names a direct element of "recordings/" and nothing else.
#include <stdint.h>
#include <string.h>

#include <string>

#include "cuiMovie.h"
#include "dudolib.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    // A DUDO text ends at its first NUL.
    const std::string text(std::string(reinterpret_cast<const char *>(data), size).c_str());
    if (!cui::Movie::IsRecordingIndex(utf::string(text.c_str()))) {
        return 0;
    }
    static const char kRecordings[] = "/vm/#a/mks/recordings/";
    char joined[DUDO_PATH_BUF_SIZE];
    char parent[DUDO_PATH_BUF_SIZE];
    if (text.size() + sizeof kRecordings >= DUDO_PATH_BUF_SIZE ||
        Dudo_JoinPath(kRecordings, text.c_str(), joined) < 0) {
        return 0;
    }
    if (Dudo_GetParentPath(joined, parent) < 0 || strcmp(parent, kRecordings) != 0) {
        __builtin_trap();
    }
    return 0;
}
