// Every Log and Warning line, formatted, while it lives (header only).
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"
#include "testSupport.h"

namespace ombrix::test {

class LogLineCapture {
public:
    LogLineCapture()
    {
        clear();  // another thread may be logging into the last capture
        Log_RegisterBasicFunctions(Capture, Capture);
    }
    ~LogLineCapture() { LogToStderr(); }
    LogLineCapture(const LogLineCapture &) = delete;
    LogLineCapture &operator=(const LogLineCapture &) = delete;

    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }
    static void clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        lines().clear();
    }
    static bool Has(const std::string &line)
    {
        std::lock_guard<std::mutex> guard(Lock());
        return std::find(lines().begin(), lines().end(), line) != lines().end();
    }
    // Whether a captured line contains text.
    static bool Contains(const std::string &text)
    {
        std::lock_guard<std::mutex> guard(Lock());
        return std::any_of(lines().begin(), lines().end(), [&](const std::string &line) {
            return line.find(text) != std::string::npos;
        });
    }
    // How many captured lines contain text.
    static size_t Count(const std::string &text)
    {
        std::lock_guard<std::mutex> guard(Lock());
        return (size_t)std::count_if(lines().begin(), lines().end(), [&](const std::string &line) {
            return line.find(text) != std::string::npos;
        });
    }

    // The last n captured lines, oldest first.
    static std::vector<std::string> Tail(size_t n)
    {
        std::lock_guard<std::mutex> guard(Lock());
        size_t from = lines().size() > n ? lines().size() - n : 0;
        return std::vector<std::string>(lines().begin() + (long)from, lines().end());
    }

private:
    // Other threads log too: Has and clear take the lock; lines() is for readers that look once
    // those threads are done.
    static std::mutex &Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static void Capture(const char *fmt, va_list args)
    {
        char buf[4096];
        vsnprintf(buf, sizeof buf, fmt, args);
        std::lock_guard<std::mutex> guard(Lock());
        lines().push_back(buf);
    }
};

}  // namespace ombrix::test
