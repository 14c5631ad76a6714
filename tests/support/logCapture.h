// Collects the lines given to Log and Warning for the scope of a test.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "log.h"
#include "testSupport.h"

namespace ombrix::test {

class LogCapture {
public:
    LogCapture()
    {
        Text().clear();
        Log_RegisterBasicFunctions(Collect, Collect);
    }
    ~LogCapture() { LogToStderr(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::string &text() const { return Text(); }
    bool contains(const std::string &line) const { return Text().find(line) != std::string::npos; }
    void clear() { Text().clear(); }

private:
    static std::string &Text()
    {
        static std::string text;
        return text;
    }

    static void Collect(const char *fmt, va_list args)
    {
        char buf[4096];
        vsnprintf(buf, sizeof buf, fmt, args);
        Text() += buf;
    }
};

}  // namespace ombrix::test
