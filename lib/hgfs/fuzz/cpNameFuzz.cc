// Names from the guest: escaping round trips, conversion to local paths and the UTF-8
// forms never read or write outside their buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cpName.h"
#include "cpNameUtil.h"
#include "hgfsEscape.h"

// A CP name (with an optional terminating NUL) has no empty component.
static bool IsCPName(const char *name, size_t len)
{
    if (len > 0 && name[len - 1] == '\0') {
        len--;
    }
    std::string s(name, len);
    // The length test comes first because front() and back() need a non-empty string.
    return len == 0 || (s.front() != '\0' && s.back() != '\0' &&
                        s.find(std::string(2, '\0')) == std::string::npos);
}

static void CheckEscapeRoundTrip(const char *name, size_t len)
{
    // At worst each byte becomes two and one NUL follows, so a negative result below cannot be
    // blamed on lack of room.
    std::vector<char> escaped(2 * len + 2);
    int escapedLen = HgfsNameEscape(name, len, escaped.size(), escaped.data());
    if (escapedLen < 0) {
        abort();
    }
    int unescapedLen = HgfsNameUnescape(escaped.data(), escapedLen);
    size_t expected = len > 0 && name[len - 1] == '\0' ? len - 1 : len;
    // Names with empty components need not come back whole: "a\0\0" returns as "a", 1 byte against
    // the expected 2. For them only a negative length aborts.
    if (unescapedLen < 0 ||
        (IsCPName(name, len) &&
         ((size_t)unescapedLen != expected || memcmp(escaped.data(), name, expected) != 0))) {
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *name = (const char *)data;
    CheckEscapeRoundTrip(name, size);

    std::vector<char> out(size * 2 + 8);
    const char *in = name;
    size_t inSize = size;
    char *outPos = out.data();
    size_t room = out.size();
    // The result is ignored, since refusing a malformed name is a valid outcome.
    CPNameToPosixPath(&in, &inSize, &room, &outPos);

    // The copy supplies the terminator that the path functions read up to; they see the input only
    // as far as its first NUL.
    std::string path(name, size);
    CPNameFromPosixPath(path.c_str(), out.size(), out.data());
    CPNameUtil_WindowsPathToRootName(path.c_str(), out.size(), out.data());
    CPName_FormatForLog(name, size);

    char *converted;
    size_t convertedLen;
    // The buffer is set for the caller on TRUE. It is NULL for inputs of 0 or 1 byte, which free
    // accepts.
    if (CPNameUtil_ConvertToFormC(name, size, &converted, &convertedLen)) {
        free(converted);
    }
    if (CPNameUtil_ConvertToFormD(name, size, &converted, &convertedLen)) {
        free(converted);
    }
    return 0;
}
