// A stream's lines as each line reader gives them, for the test and the fuzz target that
// compare them.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dictll.h"

// The line readers a stream's lines are compared through.
enum class DictLLReader { BY_COPY, IN_PLACE, PAIR };
constexpr DictLLReader kDictLLReaders[] = {DictLLReader::BY_COPY, DictLLReader::IN_PLACE,
                                           DictLLReader::PAIR};

// Each line's status, with " name=value" for an entry, as DictLL_ReadLine,
// DictLL_ReadLineInPlace or DictLL_ReadLinePair gives them, to the first status that is not 2.
inline std::vector<std::string> DictLLReadAll(FILE *f, DictLLReader reader)
{
    std::vector<std::string> seen;
    DictLLLine kept;
    DictLL_InitLine(&kept);
    DynBuf pair;
    DynBuf_Init(&pair);
    for (;;) {
        char *line = NULL, *name = NULL, *value = NULL;
        const char *n = NULL, *v = NULL;
        size_t length;
        int status;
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
            case DictLLReader::PAIR:
                status = DictLL_ReadLinePair(f, &line, &length, &pair, &n, &v);
                break;
        }
        seen.push_back(std::to_string(status) + (n != NULL ? std::string(" ") + n + "=" + v : ""));
        free(line);
        free(name);
        free(value);
        if (status != 2) {
            break;
        }
    }
    DynBuf_Destroy(&pair);
    DictLL_FreeLine(&kept);
    return seen;
}
