// The entries of a ".rux" as the dictionary reader sees them, and what changed between two
// reads: the keys added, removed and changed, so a test can check that an edit wrote exactly
// the keys it means to.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dictionary.h"

namespace ombrix::test {

using RuxEntries = std::map<std::string, std::string>;

inline RuxEntries ReadRux(const std::string &path)
{
    RuxEntries entries;
    Dictionary *dict = Dictionary_Create();
    EXPECT_TRUE(Dictionary_Load(dict, path.c_str(), 0)) << path;
    Dictionary_Iterate(
        dict,
        [](const char *name, const char *value, int, void *data) {
            (*static_cast<RuxEntries *>(data))[name] = value != nullptr ? value : "";
        },
        &entries, FALSE);
    Dictionary_Free(dict);
    return entries;
}

struct RuxDiff {
    RuxEntries added;
    std::set<std::string> removed;
    RuxEntries changed;  // the new values

    // Every key touched, in order.
    std::set<std::string> Keys() const
    {
        std::set<std::string> keys = removed;
        for (const auto &[k, v] : added) {
            keys.insert(k);
        }
        for (const auto &[k, v] : changed) {
            keys.insert(k);
        }
        return keys;
    }
};

inline RuxDiff DiffRux(const RuxEntries &before, const RuxEntries &after)
{
    RuxDiff diff;
    for (const auto &[key, value] : after) {
        auto it = before.find(key);
        if (it == before.end()) {
            diff.added[key] = value;
        } else if (it->second != value) {
            diff.changed[key] = value;
        }
    }
    for (const auto &[key, value] : before) {
        if (after.count(key) == 0) {
            diff.removed.insert(key);
        }
    }
    return diff;
}

}  // namespace ombrix::test
