// Dictionary files written for tests: entries set in the clear and, with a ring, locked for it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keySafe.h"

namespace ombrix::test {

inline void WriteDictionary(const std::string &path,
                            const std::map<std::string, std::string> &entries,
                            KeySafeUserRing *ring)
{
    Dictionary *dict = Dictionary_Create();
    for (const auto &[name, value] : entries) {
        Dict_SetString(dict, value.c_str(), "%s", name.c_str());
    }
    if (ring != NULL) {
        ASSERT_TRUE(Dictionary_Rekey(dict, ring));
    }
    ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
    Dictionary_Free(dict);
}

}  // namespace ombrix::test
