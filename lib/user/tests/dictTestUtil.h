// Helpers of the dictionary tests: loading from and writing to text, and the messages that
// the dictionary appended or posted, read back from the log.
#pragma once

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "log.h"
#include "msg.h"
#include "unicode.h"

namespace dicttest {

inline std::string &Logged()
{
    static std::string logged;
    return logged;
}

inline void CaptureLog(const char *fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int len = vsnprintf(NULL, 0, fmt, copy);
    va_end(copy);
    std::string line(len > 0 ? len : 0, '\0');
    vsnprintf(line.data(), line.size() + 1, fmt, args);
    Logged() += line;
}

// The message ids found in the log ("[id] text" lines) since it was last cleared.
inline std::vector<std::string> LoggedIds()
{
    std::vector<std::string> ids;
    const std::string &log = Logged();
    for (size_t pos = 0; (pos = log.find("\n[msg.", pos)) != std::string::npos;) {
        size_t end = log.find(']', pos);
        ids.push_back(log.substr(pos + 2, end - pos - 2));
        pos = end;
    }
    return ids;
}

class DictTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        Logged().clear();
        Log_RegisterBasicFunctions(CaptureLog, CaptureLog);
        dict = Dictionary_Create();
    }
    void TearDown() override
    {
        Dictionary_Free(dict);
        Msg_Reset(FALSE);
        Log_RegisterBasicFunctions(NULL, NULL);
    }

    Bool Load(const std::string &text, int level = 0, Bool append = FALSE)
    {
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        return Dictionary_LoadFromBuffer(dict, buf.data(), level, append);
    }

    std::string Write()
    {
        char *buf;
        size_t size;
        EXPECT_TRUE(Dictionary_WriteToBuffer(dict, TRUE, &buf, &size));
        if (buf == NULL) {
            return "<failed>";
        }
        EXPECT_EQ(buf[size - 1], '\0');
        std::string text(buf, size - 1);
        free(buf);
        return text;
    }

    // The ids of the pending messages, which are then gone; the log is cleared first.
    std::vector<std::string> TakePending()
    {
        Logged() = "\n";
        Msg_Reset(TRUE);
        std::vector<std::string> ids = LoggedIds();
        Logged().clear();
        return ids;
    }

    // The ids of the messages posted since the log was last cleared.
    std::vector<std::string> TakePosted()
    {
        std::vector<std::string> ids = LoggedIds();
        Logged().clear();
        return ids;
    }

    Dictionary *dict;
};

}  // namespace dicttest
