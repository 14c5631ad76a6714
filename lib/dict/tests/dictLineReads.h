// A stream's lines as either line reader gives them, for the test and the fuzz target that
// compare the two.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dictll.h"

// Each line's status, with " name=value" for an entry, as DictLL_ReadLine or
// DictLL_ReadLineInPlace gives them, to the first status that is not 2.
inline std::vector<std::string> DictLLReadAll(FILE *f, bool inPlace)
{
    std::vector<std::string> seen;
    DictLLLine kept;
    DictLL_InitLine(&kept);
    for (;;) {
        char *line = NULL, *name = NULL, *value = NULL;
        int status =
            inPlace ? DictLL_ReadLineInPlace(f, &kept) : DictLL_ReadLine(f, &line, &name, &value);
        const char *n = inPlace ? kept.name : name;
        const char *v = inPlace ? kept.value : value;
        seen.push_back(std::to_string(status) + (n != NULL ? std::string(" ") + n + "=" + v : ""));
        free(line);
        free(name);
        free(value);
        if (status != 2) {
            break;
        }
    }
    DictLL_FreeLine(&kept);
    return seen;
}
