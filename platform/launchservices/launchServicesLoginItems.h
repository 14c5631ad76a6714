// The user's session login items: the applications started when the user logs in. The list
// is one file per user ("Library/Preferences/loginItems.list" below the home folder), one
// absolute path a line, in launch order; a missing file is an empty list. Every change is
// written through the file module's durable replace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vm_basic_types.h"

// Resolve flags: never ask the user, never mount a volume to reach the item.
#define kLSSharedFileListNoUserInteraction 0x1
#define kLSSharedFileListDoNotMountVolumes 0x2

// The path of the list file (below the home folder).
std::string LSSessionLoginItemsPath(void);

class LSSharedFileList {
public:
    // The session login items, or nullptr when the list cannot be opened (its file exists
    // but is no readable regular file, or the home folder is unknown).
    static std::unique_ptr<LSSharedFileList> openSessionLoginItems();

    // The items now listed, in order; FALSE when the file cannot be read.
    bool copySnapshot(std::vector<std::string> *items) const;
    // The path an item leads to: the item itself when something exists there. An item that
    // is no absolute path, or whose target is missing (an unmounted volume), does not
    // resolve; nothing is mounted to check.
    static bool resolveItem(const std::string &item, uint32 flags, std::string *path);
    // Appends the path as the last item; FALSE when it is no absolute path, holds a line
    // break, or the list cannot be written.
    bool insertItemLast(const std::string &path);
    // Removes every entry equal to the item; FALSE when the list cannot be written.
    bool removeItem(const std::string &item);

private:
    explicit LSSharedFileList(std::string path) : path_(std::move(path)) {}
    bool write(const std::vector<std::string> &items) const;

    std::string path_;
};
