// A stream's lines as each line reader gives them, for the test and the fuzz target that
// compare them.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dictll.h"

// The line readers a stream's lines are compared through.
enum class DictLLReader { BY_COPY, IN_PLACE, KEPT, KEPT_LEXED };
constexpr DictLLReader kDictLLReaders[] = {DictLLReader::BY_COPY, DictLLReader::IN_PLACE,
                                           DictLLReader::KEPT, DictLLReader::KEPT_LEXED};

// Each line's status, with " name=value" for an entry, as DictLL_ReadLine,
// DictLL_ReadLineInPlace, DictLL_ReadKeptLine and DictLL_LexLine, or DictLL_ReadKeptEntry give
// them, to the first status that is not 2. The kept lines, made whole again, must be still as
// they were read once the last is read, and a kept line's high bytes told as it holds them:
// any other aborts. sizeHint is the kept lines' hint of the stream's size.
inline std::vector<std::string> DictLLReadAll(FILE *f, DictLLReader reader, size_t sizeHint = 0)
{
    std::vector<std::string> seen;
    DictLLLine kept;
    DictLL_InitLine(&kept);
    DictLLKeptLines keptLines;
    DictLL_InitKeptLines(&keptLines, sizeHint);
    std::vector<std::pair<const char *, std::string>> keptTexts;
    for (;;) {
        char *line = NULL, *name = NULL, *value = NULL;
        const char *n = NULL, *v = NULL;
        size_t length;
        int status = 0;
        switch (reader) {
            case DictLLReader::BY_COPY:
                status = DictLL_ReadLine(f, &line, &name, &value);
                n = name;
                v = value;
                break;
            case DictLLReader::IN_PLACE:
                status = DictLL_ReadLineInPlace(f, &kept);
                n = kept.name;
                v = kept.value;
                break;
            case DictLLReader::KEPT:
            case DictLLReader::KEPT_LEXED: {
                Bool high;
                DictLLEntry entry;
                if (reader == DictLLReader::KEPT) {
                    status = DictLL_ReadKeptLine(f, &keptLines, &line, &length, &high);
                    if (status == 2) {
                        DictLL_LexLine(line, length, &entry);
                    }
                } else {
                    status = DictLL_ReadKeptEntry(f, &keptLines, &line, &length, &high, &entry);
                    if (status != 2 && entry.name != NULL) {
                        abort();
                    }
                }
                if (status == 2) {
                    // The line before its cuts: the bytes at the name's and value's ends put
                    // back, but for the terminator.
                    std::string text(line, length);
                    auto mend = [&](const char *at, char was) {
                        if ((size_t)(at - line) < length) {
                            text[(size_t)(at - line)] = was;
                        }
                    };
                    if (entry.name != NULL) {
                        mend(entry.name + entry.nameLen, entry.nameEnd);
                        if (entry.unescaped == NULL) {
                            mend(entry.value + entry.valueLen, entry.valueEnd);
                        }
                    }
                    bool hasHigh = false;
                    for (char c : text) {
                        hasHigh |= (c & 0x80) != 0;
                    }
                    if (high != hasHigh) {
                        abort();
                    }
                    keptTexts.emplace_back(line, text);
                    if (entry.name != NULL) {
                        seen.push_back("2 " + std::string(entry.name) + "=" + entry.value);
                        DictLL_MendLine(&entry);
                        if (std::string(line, length) != keptTexts.back().second) {
                            abort();
                        }
                        continue;
                    }
                }
                line = NULL;  // kept, not the caller's
                break;
            }
        }
        seen.push_back(std::to_string(status) + (n != NULL ? std::string(" ") + n + "=" + v : ""));
        free(line);
        free(name);
        free(value);
        if (status != 2) {
            break;
        }
    }
    for (const auto &[text, was] : keptTexts) {
        if (std::string(text, was.size()) != was || text[was.size()] != '\0') {
            abort();
        }
    }
    DictLL_FreeBlocks(DictLL_TakeKeptLines(&keptLines));
    DictLL_FreeLine(&kept);
    return seen;
}
