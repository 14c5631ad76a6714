// The configuration line lexer on arbitrary bytes, from a buffer and from a stream; every
// entry it finds must survive marshalling and lexing again unchanged, a stream's lines hold
// no line end and do not depend on the stream's buffer, and the lines read in place or kept
// in blocks give the names and values the copying reader gives, also where a block either
// reads ahead ends.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "dictLineReads.h"
#include "dictll.h"
#include "dynbuf.h"

namespace {

void CheckRemarshals(const char *name, const char *value)
{
    DynBuf out;
    DynBuf_Init(&out);
    if (!DictLL_MarshalLine(&out, name, value)) {
        abort();
    }
    char *line = NULL, *name2 = NULL, *value2 = NULL;
    DictLL_UnmarshalLine(out.data, out.size, &line, &name2,
                         &value2);
    if (name2 == NULL || value2 == NULL || strcmp(name, name2) != 0 ||
        strcmp(value, value2) != 0) {
        abort();
    }
    free(line);
    free(name2);
    free(value2);
    DynBuf_Destroy(&out);
}

// Each line of the text after a byte-order mark as the reader gives it.
std::vector<std::string> Entries(const std::string &text, DictLLReader reader)
{
    FILE *stream = fmemopen((void *)text.data(), text.size(), "r");
    if (stream == NULL) {
        abort();
    }
    DictLL_ReadUTF8BOM(stream);
    std::vector<std::string> seen = DictLLReadAll(stream, reader);
    fclose(stream);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *buf = (const char *)data;
    const char *end = buf + size;
    while (buf != NULL && buf < end) {
        char *line = NULL, *name = NULL, *value = NULL;
        buf = DictLL_UnmarshalLine(buf, (size_t)(end - buf), &line, &name, &value);
        if (name != NULL) {
            CheckRemarshals(name, value);
        }
        free(line);
        free(name);
        free(value);
    }

    // The stream is read with its own buffer and with one of a few bytes, which splits lines
    // and line ends across refills: both give the same lines.
    std::vector<std::string> lines[2];
    for (int pass = 0; pass < 2; pass++) {
        FILE *stream = fmemopen((void *)data, size, "r");
        if (stream == NULL) {
            return 0;
        }
        if (pass == 1 && setvbuf(stream, NULL, _IOFBF, 1 + size % 5) != 0) {
            abort();
        }
        DictLL_ReadUTF8BOM(stream);
        for (;;) {
            char *line = NULL, *name = NULL, *value = NULL;
            size_t length = 0;
            int rc = DictLL_ReadLineEx(stream, &line, &length, &name, &value);
            if (rc == 2) {
                if (memchr(line, '\n', length) != NULL || memchr(line, '\r', length) != NULL ||
                    line[length] != '\0') {
                    abort();
                }
                lines[pass].emplace_back(line, length);
            }
            free(line);
            free(name);
            free(value);
            if (rc != 2) {
                break;
            }
        }
        fclose(stream);
    }
    if (lines[0] != lines[1]) {
        abort();
    }

    // The lines read in place and the lines kept, lexed apart or as they are read, give the
    // statuses, names and values the copying reader gives, of the input and of the input after
    // a comment line that puts the end of the first block those readers read, its first 16 KiB,
    // at a place in the input its bytes choose, so that lines and line ends are cut there.
    if (size != 0) {
        std::string input((const char *)data, size);
        size_t into = ((size_t)data[0] << 8 | data[size - 1]) % (std::min<size_t>(size, 16383) + 1);
        std::string shifted = std::string(16383 - into, '#') + "\n" + input;
        for (const std::string *text : {&input, &shifted}) {
            std::vector<std::string> byCopy = Entries(*text, DictLLReader::BY_COPY);
            if (byCopy != Entries(*text, DictLLReader::IN_PLACE) ||
                byCopy != Entries(*text, DictLLReader::KEPT) ||
                byCopy != Entries(*text, DictLLReader::KEPT_LEXED)) {
                abort();
            }
        }
    }
    return 0;
}
