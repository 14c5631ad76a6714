// Dictionary files loaded from arbitrary text and, the same bytes, from a file (with the
// line ends a stream knows and a byte-order mark). A dictionary written out and loaded again
// must write out the same text (unless it holds a CR: a lone CR at the end of the text is kept
// in the line, and the LF written after it makes a CR LF of it).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "fuzzSupport.h"
#include "msg.h"
#include "unicode.h"

namespace {

void CountEntry(const char *, const char *, int, void *clientData)
{
    ++*(int *)clientData;
}

Dictionary *Load(const std::string &text)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    Dictionary *dict = Dictionary_Create();
    Dictionary_LoadFromBuffer(dict, buf.data(), 0, FALSE);
    return dict;
}

// The written text, or "" when writing failed.
std::string Write(Dictionary *dict)
{
    char *buf = NULL;
    size_t size = 0;
    if (!Dictionary_WriteToBuffer(dict, TRUE, &buf, &size) || buf == NULL) {
        return "";
    }
    std::string text(buf, size);
    free(buf);
    return text;
}

void LoadAsFile(const uint8_t *data, size_t size)
{
    static const char kPath[] = "fuzz.rux";
    if (!fuzz::WriteFile(kPath, data, size)) {
        return;
    }
    Dictionary *dict = Dictionary_Create();
    Dictionary_Load(dict, kPath, 0);
    Dictionary_Free(dict);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;

    Dictionary *dict = Load(std::string((const char *)data, size));
    int entries = 0;
    Dictionary_Iterate(dict, CountEntry, &entries, TRUE);
    std::string written = Write(dict);
    if (!written.empty() && memchr(data, '\r', size) == NULL) {
        Dictionary *again = Load(written.substr(0, strlen(written.c_str())));
        if (Write(again) != written) {
            abort();
        }
        Dictionary_Free(again);
    }
    Dictionary_Free(dict);
    LoadAsFile(data, size);
    Msg_Reset(FALSE);
    return 0;
}
