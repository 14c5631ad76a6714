// What the disk mounter and its privileged mount helper say to each other over the socket the
// mounter made: one request or answer a line, its fields separated by tabs.
//
//   helper, once:  ready <"root" | "user">           whether it can become root
//   mount <disk>   mounted <volume>...                the partitions now mounted
//                  already <volume>...                mounted before this request
//                  failed <reason format> <text>      the reason's format holds %s for text
//   unmount <path> unmounted                          path: a volume or a mounted disk file
//                  failed <reason format> <text>
//   eject <name>   ejected | none | failed ...        the disk whose device /dev/<name> went
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#define DISKMOUNTER_HELPER_NAME "DiskMounterHelper"
// The longest line either side reads.
#define DISKMOUNTER_HELPER_MAX_LINE 16384

// The line of the fields, ending in a line break; false when a field holds a tab or a line
// break (a path that cannot be said).
inline bool DiskMounterHelper_Encode(const std::vector<std::string> &fields, std::string *line)
{
    line->clear();
    for (size_t i = 0; i < fields.size(); i++) {
        if (fields[i].find_first_of("\t\n") != std::string::npos) {
            return false;
        }
        *line += (i == 0 ? "" : "\t") + fields[i];
    }
    *line += '\n';
    return line->size() <= DISKMOUNTER_HELPER_MAX_LINE;
}

// The fields of a line without its line break.
inline std::vector<std::string> DiskMounterHelper_Decode(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Reads one line (without its line break) from fd, a byte at a time so that nothing past it
// is taken; false at the end, on an error or past the longest line.
inline bool DiskMounterHelper_ReadLine(int fd, std::string *line)
{
    line->clear();
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != 1) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        if (line->size() >= DISKMOUNTER_HELPER_MAX_LINE) {
            return false;
        }
        *line += c;
    }
}

// Writes the whole line; false when it cannot.
inline bool DiskMounterHelper_WriteLine(int fd, const std::string &line)
{
    for (size_t done = 0; done < line.size();) {
        ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}
