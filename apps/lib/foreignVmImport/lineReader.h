// Reads lines from a descriptor whose writer is outside the system: a line ends at LF,
// CR LF or a lone CR, and a line longer than the limit keeps only its first bytes.
#pragma once

#include <stddef.h>

#include <string>

class FdLineReader {
public:
    FdLineReader(int fd, size_t maxLine) : fd_(fd), maxLine_(maxLine) {}
    // The next line without its end; false at the end of the input or on a read error.
    bool Next(std::string &line);

private:
    bool Fill();

    int fd_;
    size_t maxLine_;
    char buffer_[4096];
    size_t start_ = 0;
    size_t end_ = 0;
    bool skipLineFeed_ = false;  // the last line ended with CR; a following LF belongs to it
    bool done_ = false;
};
