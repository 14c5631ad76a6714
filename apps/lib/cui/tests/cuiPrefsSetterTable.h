// One table row per setter: the call, the file lines it leaves, the signals that fire once,
// and whether the same call again sends another request.
#pragma once

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "cuiPrefsFixture.h"
#include "dictionary.h"

// A value as the dictionary reader takes it from the file; "(unset)" when it is absent.
inline std::string PrefsFileValue(const std::string &file, const char *name)
{
    Dictionary *dict = Dictionary_Create();
    Dictionary_Load(dict, file.c_str(), 0);
    char *value = Dict_GetStringPlain(dict, "(unset)", "%s", name);
    std::string result = value != nullptr ? value : "(null)";
    free(value);
    Dictionary_Free(dict);
    return result;
}

struct PrefsSetterCase {
    const char *name;
    std::function<void(cui::Prefs &)> set;
    std::vector<std::string> fileLines;
    std::vector<sigc::signal<void> cui::Prefs::*> signals;
    bool sendsAgain = false;
};

#define PREFS_CALL(fn, ...) #fn, [](cui::Prefs & p) { p.fn(__VA_ARGS__); }

class CuiPrefsSetterTest : public CuiPrefsTest {
protected:
    void Check(const PrefsSetterCase &c)
    {
        std::vector<int> counts(c.signals.size(), 0);
        std::vector<sigc::connection> connections;
        for (size_t i = 0; i < c.signals.size(); i++) {
            connections.push_back(((*prefs).*c.signals[i]).connect([&counts, i] { counts[i]++; }));
        }
        c.set(*prefs);
        EXPECT_FALSE(Idle()) << c.name;
        ASSERT_TRUE(SettleRequests()) << c.name;
        for (const std::string &line : c.fileLines) {
            EXPECT_TRUE(FileHas(line)) << c.name << ": " << line;
        }
        for (size_t i = 0; i < counts.size(); i++) {
            EXPECT_EQ(1, counts[i]) << c.name << " signal " << i;
        }
        c.set(*prefs);
        EXPECT_EQ(!c.sendsAgain, Idle()) << c.name;
        ASSERT_TRUE(SettleRequests()) << c.name;
        for (sigc::connection &conn : connections) {
            conn.disconnect();
        }
    }
};
