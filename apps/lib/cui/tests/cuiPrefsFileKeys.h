// The keys and values of the preferences file as the dictionary reads them back.
#pragma once

#include <map>
#include <string>

#include "dictionary.h"

inline std::map<std::string, std::string> LoadFileKeys(const std::string &path)
{
    std::map<std::string, std::string> keys;
    Dictionary *dict = Dictionary_Create();
    if (Dictionary_Load(dict, path.c_str(), 0)) {
        Dictionary_Iterate(
            dict,
            [](const char *name, const char *value, int, void *data) {
                (*(std::map<std::string, std::string> *)data)[name] = value != NULL ? value : "";
            },
            &keys, FALSE);
    }
    Dictionary_Free(dict);
    return keys;
}

// Keys of the file that begin with prefix.
inline size_t CountKeys(const std::map<std::string, std::string> &keys, const std::string &prefix)
{
    size_t n = 0;
    for (const auto &entry : keys) {
        n += entry.first.compare(0, prefix.size(), prefix) == 0;
    }
    return n;
}
