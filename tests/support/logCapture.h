// Collects the lines given to Log and Warning for the scope of a test (from any thread).
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include "log.h"
#include "testSupport.h"

namespace ombrix::test {

class LogCapture {
public:
    LogCapture()
    {
        clear();
        Log_RegisterBasicFunctions(Collect, Collect);
    }
    ~LogCapture() { LogToStderr(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Text();
    }
    bool contains(const std::string &line) const { return text().find(line) != std::string::npos; }
    // How often line occurs in the collected text.
    size_t count(const std::string &line) const
    {
        std::string all = text();
        size_t n = 0;
        for (size_t pos = all.find(line); pos != std::string::npos; pos = all.find(line, pos + 1)) {
            n++;
        }
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Text().clear();
    }

private:
    static std::string &Text()
    {
        static std::string text;
        return text;
    }
    static std::mutex &Lock()
    {
        static std::mutex lock;
        return lock;
    }
    // Lines of any length are kept whole.
    static void Collect(const char *fmt, va_list args)
    {
        va_list again;
        va_copy(again, args);
        int size = vsnprintf(nullptr, 0, fmt, args);
        std::string line(size > 0 ? size : 0, '\0');
        if (size > 0) {
            vsnprintf(line.data(), line.size() + 1, fmt, again);
        }
        va_end(again);
        std::lock_guard<std::mutex> guard(Lock());
        Text() += line;
    }
};

}  // namespace ombrix::test
