// The helper application's command line and its place among the user's session login items:
// "-a" adds the helper's bundle, "-r" removes it, each then ending the process; without
// options the helper adds itself once per user and starts. "HasSetLoginItem" in the helper's
// own defaults remembers that it was added.
#pragma once

#include <memory>
#include <string>

class LSSharedFileList;

extern const char HelperHasSetLoginItemKey[];

// What the options asked for: whether one was given, and the status to end with.
struct HelperOptionsResult {
    bool optionGiven = false;
    int status = 0;
    // "-a" and "-r" together: the usage text is due.
    bool usage = false;
};

// Reads the options ("-a", "-r"; letters of neither are skipped) and performs them in order;
// "-a" with "-r" stops the scan after the first is performed and asks for the usage text.
// The vector is not changed.
HelperOptionsResult HelperRunOptions(int argc, char **argv);
// HelperRunOptions, ending the process with its status (or the usage text) when an option
// was given; otherwise adds the helper once (HelperAddLoginItem) and returns.
void HelperParseOptions(int argc, char **argv);
// 0 when the helper was added or "HasSetLoginItem" is already true; 1 otherwise.
int HelperAddLoginItem(void);
// Removes the helper from the list and clears "HasSetLoginItem"; 0, or 1 when the list
// cannot be opened.
int HelperRemoveLoginItem(void);
// The first item of the list that resolves to the bundle path (plain string comparison), or
// "" when none does.
std::string HelperFindLoginItem(const LSSharedFileList &list, const std::string &bundlePath);
// Logs the usage, prints it on stderr (the log is not open yet) and ends the process with
// status 1.
[[noreturn]] void HelperPrintUsage(void);
// Makes the real user and group the effective ones too (group first); ends the process when
// either change fails.
void HelperDropPrivileges(void);
// What names the helper among the login items: its bundle folder when the program lies in
// one, else the program itself.
std::string HelperBundlePath(void);
