// Dictionary files loaded from arbitrary text and, the same bytes, from a file by its path and
// through an open descriptor (with the line ends a stream knows and a byte-order mark), which
// give the same entries, as do the bytes followed by a comment line that makes the file larger
// than a load's stream buffer. A dictionary written out and loaded again must write out the same
// text (unless it holds a CR: a lone CR at the end of the text is kept in the line, and the LF
// written after it makes a CR LF of it). Its entries set one by one into a new dictionary read
// back as they were, and each value read as a boolean and as an integer of each size has a text
// form that reads back as the value read.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "fileIO.h"
#include "fuzzSupport.h"
#include "msg.h"
#include "unicode.h"

namespace {

void CountEntry(const char *, const char *, int, void *clientData)
{
    ++*(int *)clientData;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

void CollectEntry(const char *name, const char *value, int, void *clientData)
{
    ((Pairs *)clientData)->emplace_back(name, value != NULL ? value : "");
}

// The entries set one by one into a new dictionary, each value replaced by a longer one and a
// shorter one and then set back, read back unchanged.
void CheckSetsKeepValues(Dictionary *dict)
{
    Pairs loaded;
    Dictionary_Iterate(dict, CollectEntry, &loaded, FALSE);
    Dictionary *copy = Dictionary_Create();
    for (const auto &[name, value] : loaded) {
        Dict_SetString(copy, value.c_str(), "%s", name.c_str());
        Dict_SetString(copy, (value + std::string(name.size() + 7, 'x')).c_str(), "%s",
                       name.c_str());
        Dict_SetString(copy, value.substr(0, value.size() / 2).c_str(), "%s", name.c_str());
        const char *text = value.c_str();
        Dictionary_Set(copy, &text, DICT_STRING, name.c_str());
    }
    Pairs set;
    Dictionary_Iterate(copy, CollectEntry, &set, FALSE);
    if (set != loaded) {
        abort();
    }
    Dictionary_Free(copy);
}

// Each value read as a boolean and as an integer of each size, under its own name and under
// names that leave its entry's room none or all of the room after them.
void CheckTypedReads(Dictionary *dict)
{
    Pairs loaded;
    Dictionary_Iterate(dict, CollectEntry, &loaded, FALSE);
    Dictionary *typed = Dictionary_Create();
    for (const auto &[name, value] : loaded) {
        for (const std::string &key : {name, std::string(55, 'k'), std::string(60, 'l')}) {
            Bool b = FALSE;
            int32 l = 0;
            int64 q = 0;
            Dict_SetAny(typed, value.c_str(), "%s", key.c_str());
            b = *(Bool *)Dictionary_Get(typed, &b, DICT_BOOL, key.c_str());
            if (strcmp(Dictionary_GetAsString(typed, key.c_str()), b ? "true" : "false") != 0) {
                abort();
            }
            Dictionary_Unset(typed, key.c_str());
            Dict_SetAny(typed, value.c_str(), "%s", key.c_str());
            l = *(int32 *)Dictionary_Get(typed, &l, DICT_LONG, key.c_str());
            if (strtol(Dictionary_GetAsString(typed, key.c_str()), NULL, 10) != l) {
                abort();
            }
            Dictionary_Unset(typed, key.c_str());
            Dict_SetAny(typed, value.c_str(), "%s", key.c_str());
            q = *(int64 *)Dictionary_Get(typed, &q, DICT_INT64, key.c_str());
            if (strtoll(Dictionary_GetAsString(typed, key.c_str()), NULL, 10) != q) {
                abort();
            }
            Dictionary_Unset(typed, key.c_str());
        }
    }
    Dictionary_Free(typed);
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

// The entries of the file at path, loaded by its path.
Pairs EntriesByPath(const char *path)
{
    Dictionary *dict = Dictionary_Create();
    Dictionary_Load(dict, path, 0);
    Pairs entries;
    Dictionary_Iterate(dict, CollectEntry, &entries, TRUE);
    Dictionary_Free(dict);
    return entries;
}

// The bytes loaded from a file by its path and through an open descriptor: the same entries.
// A comment line after them, which takes the file past the stream buffer of a load by path
// (so that its lines are read straight into their blocks), changes none.
void LoadAsFile(const uint8_t *data, size_t size)
{
    static const char kPath[] = "fuzz.rux";
    static const char kLongPath[] = "fuzz-long.rux";
    if (!fuzz::WriteFile(kPath, data, size)) {
        return;
    }
    std::string longer = std::string((const char *)data, size) + "\n#" + std::string(5000, 'p');
    if (fuzz::WriteFile(kLongPath, (const uint8_t *)longer.data(), longer.size()) &&
        EntriesByPath(kLongPath) != EntriesByPath(kPath)) {
        abort();
    }
    Dictionary *dict = Dictionary_Create();
    Bool byPath = Dictionary_Load(dict, kPath, 0);
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    if (FileIO_Open(&fd, kPath, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) == FILEIO_SUCCESS) {
        Dictionary *other = Dictionary_Create();
        Pairs pathEntries;
        Pairs fileEntries;
        if (Dictionary_LoadFile(other, &fd, 0) != byPath) {
            abort();
        }
        Dictionary_Iterate(dict, CollectEntry, &pathEntries, TRUE);
        Dictionary_Iterate(other, CollectEntry, &fileEntries, TRUE);
        if (pathEntries != fileEntries) {
            abort();
        }
        Dictionary_Free(other);
        FileIO_Close(&fd);
    }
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
    CheckSetsKeepValues(dict);
    CheckTypedReads(dict);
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
