// Dictionary files, plain and encrypted, loaded from arbitrary text. An encrypted one is
// unlocked with the fixed key its seeds were made for. A plain dictionary written out and
// loaded again must write out the same text (unless it holds a CR: a lone CR at the end of
// the text is kept in the line, and the LF written after it makes a CR LF of it). The same
// bytes are also read as a file, with the lines a stream gives and the encodings it has, and
// searched for the cipher of an encrypted file's passphrase lockers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "fuzzSupport.h"
#include "keyLocator.h"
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
    static const char kPath[] = "fuzz.rux";  // in the run's private folder
    FILE *file = fopen(kPath, "wb");
    if (file == NULL) {
        return;
    }
    bool written = fwrite(data, 1, size, file) == size;
    if (fclose(file) != 0 || !written) {
        return;
    }
    Dictionary *dict = Dictionary_Create();
    Dictionary_Load(dict, kPath, 0);
    Dictionary_Free(dict);
    char *cipher = NULL;
    KeyLocator_ExtractCipherFromConfigFile(kPath, &cipher);
    free(cipher);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;

    Dictionary *dict = Load(std::string((const char *)data, size));
    int entries = 0;
    Dictionary_Iterate(dict, CountEntry, &entries, TRUE);

    bool encrypted = Dictionary_IsEncrypted(dict);
    if (encrypted) {
        Dictionary_Unlock(dict, NULL, fuzz::FixedRing(), 0);
        Dictionary_Iterate(dict, CountEntry, &entries, TRUE);
    }
    std::string written = Write(dict);
    if (!encrypted && !written.empty() && memchr(data, '\r', size) == NULL) {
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
