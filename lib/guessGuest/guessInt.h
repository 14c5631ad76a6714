// The medium during one recognition and the recognisers that read it.
#pragma once

#include <string>
#include <vector>

#include "guessGuest.h"

struct Iso9660Handle;
struct UdfVolume;

struct GuessMedia {
    int kind;
    std::string root;
    Iso9660Handle *iso = NULL;
    UdfVolume *udf = NULL;
};

// Marker files larger than this count as absent.
const size_t kGuessMaxMarkerSize = 1 << 20;

// One open directory of the medium.
class GuessMediaDir {
public:
    GuessMediaDir() = default;
    ~GuessMediaDir();
    GuessMediaDir(const GuessMediaDir &) = delete;
    GuessMediaDir &operator=(const GuessMediaDir &) = delete;

    // The path unchanged, upper-cased, then lower-cased; "" and "/" name the root.
    bool Open(GuessMedia *media, const std::string &path);
    // The next entry's name; false at the end or at the first error.
    bool NextName(std::string *name);
    // The content of the file name in this directory (name compared without regard to case
    // on ISO 9660 images); false when it is missing, unreadable or too large.
    bool ReadFile(const std::string &name, std::string *content);
    // Unchanged, upper-cased, then lower-cased.
    bool ReadFileAnyCase(const std::string &name, std::string *content);
    // True when some entry's name begins with text, without regard to case.
    bool HasPrefix(const std::string &text);

private:
    void Close();
    bool OpenExact(const std::string &path);

    GuessMedia *media_ = NULL;
    std::string path_;
    std::vector<std::string> names_;  // host listing
    size_t index_ = 0;
    struct Iso9660Dir *isoDir_ = NULL;
    struct UdfDirCursor *udfDir_ = NULL;
};

// A file named by a path from the root (split at its last separator).
bool GuessMediaReadPath(GuessMedia *media, const std::string &path, std::string *content);
bool GuessMediaFileExists(GuessMedia *media, const std::string &dir, const std::string &name);
bool GuessMediaDirExists(GuessMedia *media, const std::string &dir);
bool GuessMediaDirHasPrefix(GuessMedia *media, const std::string &dir, const std::string &text);

// Sets the not-boot-disc flag when none of the directories holds "isolinux.cfg".
void GuessBootCheck(GuessMedia *media, std::initializer_list<const char *> dirs,
                    GuessGuestInfo *info);

bool StartsWith(const std::string &text, const std::string &prefix);
bool StartsWithAnyCase(const std::string &text, const std::string &prefix);
bool Contains(const std::string &text, const std::string &part);
void SetVersion(GuessGuestInfo *info, const std::string &version);

// Recognisers, each true when it set the guest key.
bool GuessWindowsTxtsetup(GuessMedia *media, GuessGuestInfo *info);
bool GuessWindows9x(GuessMedia *media, GuessGuestInfo *info);
bool GuessWindowsSetupSources(GuessMedia *media, GuessGuestInfo *info);
bool GuessTarnPackages(GuessMedia *media, GuessGuestInfo *info);
bool GuessTarniReadme(GuessMedia *media, GuessGuestInfo *info);
bool GuessDarwin(GuessMedia *media, GuessGuestInfo *info);

// Parses XML from the medium without network access, DTD loading or entity substitution;
// NULL when it is not well formed. The caller frees it with xmlFreeDoc.
struct _xmlDoc *GuessParseXml(const std::string &text);
