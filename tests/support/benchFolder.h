// A benchmark program's own scratch folder: made below $TMPDIR (or /tmp) on first use and
// removed with everything in it when the program exits.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace benchfolder {

class Folder {
public:
    explicit Folder(const char *prefix)
    {
        const char *tmp = getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix +
                "-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            perror(path_.c_str());
            abort();
        }
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (ec) {
            fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), ec.message().c_str());
        }
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The program's one folder, named after prefix at its first call; later calls return it.
inline const Folder &Scratch(const char *prefix)
{
    static Folder folder(prefix);
    return folder;
}

}  // namespace benchfolder
