#include "launchServicesLoginItems.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "file.h"
#include "locations.h"

namespace {

const char kLoginItemsFile[] = "Library/Preferences/loginItems.list";

}  // namespace

std::string LSSessionLoginItemsPath(void)
{
    char *path = Location_UserPath(kLoginItemsFile);
    std::string result = path != NULL ? path : "";
    free(path);
    return result;
}

std::unique_ptr<LSSharedFileList> LSSharedFileList::openSessionLoginItems()
{
    std::string path = LSSessionLoginItemsPath();
    if (path.empty()) {
        return nullptr;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    std::unique_ptr<LSSharedFileList> list(new LSSharedFileList(path));
    std::vector<std::string> items;
    if (!list->copySnapshot(&items)) {
        return nullptr;
    }
    return list;
}

bool LSSharedFileList::copySnapshot(std::vector<std::string> *items) const
{
    items->clear();
    struct stat st;
    if (lstat(path_.c_str(), &st) != 0) {
        return true;  // nothing listed yet
    }
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            items->push_back(line);
        }
    }
    return !in.bad();
}

bool LSSharedFileList::resolveItem(const std::string &item, uint32 /*flags*/, std::string *path)
{
    // Reaching the path never mounts anything here, whatever the flags.
    struct stat st;
    if (item.empty() || item[0] != '/' || item.find('\0') != std::string::npos ||
        stat(item.c_str(), &st) != 0) {
        return false;
    }
    *path = item;
    return true;
}

bool LSSharedFileList::write(const std::vector<std::string> &items) const
{
    std::string text;
    for (const std::string &item : items) {
        text += item + "\n";
    }
    std::string folder = path_.substr(0, path_.find_last_of('/'));
    return File_CreateDirectoryHierarchy(folder.c_str()) &&
           File_ReplaceContents(path_.c_str(), text.data(), text.size());
}

bool LSSharedFileList::insertItemLast(const std::string &path)
{
    std::vector<std::string> items;
    if (path.empty() || path[0] != '/' ||
        path.find_first_of(std::string("\n\0", 2)) != std::string::npos || !copySnapshot(&items)) {
        return false;
    }
    items.push_back(path);
    return write(items);
}

bool LSSharedFileList::removeItem(const std::string &item)
{
    std::vector<std::string> items, kept;
    if (!copySnapshot(&items)) {
        return false;
    }
    for (const std::string &entry : items) {
        if (entry != item) {
            kept.push_back(entry);
        }
    }
    return kept.size() == items.size() || write(kept);
}
