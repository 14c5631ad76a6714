#include "lineReader.h"

#include <errno.h>
#include <unistd.h>

bool FdLineReader::Fill()
{
    if (done_) {
        return false;
    }
    for (;;) {
        ssize_t n = read(fd_, buffer_, sizeof buffer_);
        if (n > 0) {
            start_ = 0;
            end_ = (size_t)n;
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        done_ = true;
        return false;
    }
}

bool FdLineReader::Next(std::string &line)
{
    line.clear();
    bool any = false;
    for (;;) {
        if (start_ == end_ && !Fill()) {
            return any;
        }
        if (skipLineFeed_) {
            skipLineFeed_ = false;
            if (buffer_[start_] == '\n') {
                start_++;
                continue;
            }
        }
        any = true;
        while (start_ < end_) {
            char c = buffer_[start_++];
            if (c == '\n' || c == '\r') {
                skipLineFeed_ = c == '\r';
                return true;
            }
            if (line.size() < maxLine_) {
                line.push_back(c);
            }
        }
    }
}
