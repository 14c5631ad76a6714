// Bundle normalisation over folders built from the input: each line "f NAME", "d NAME" or
// "l NAME TARGET" makes a file, a folder or a link below a fresh folder, and the last line
// names the path to normalise. A success names an existing configuration file and a document
// that is that file or its bundle; a failure is one of the four naming errors.
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "duiDocumentController.h"
#include "fuzzSupport.h"

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    chmod(path, 0700);
    return remove(path);
}

// Inside the folder only: no absolute names, no "..".
bool Safe(const std::string &name)
{
    return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
           name.size() < 200;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    char root[] = "/tmp/normalizeURLFuzz.XXXXXX";
    if (mkdtemp(root) == nullptr) {
        return 0;
    }
    NSAutoreleasePool pool;
    std::istringstream lines(std::string(reinterpret_cast<const char *>(data), size));
    std::string line;
    std::string target;
    int made = 0;
    while (std::getline(lines, line) && made < 64) {
        target = line;
        if (line.size() < 3 || line[1] != ' ') {
            continue;
        }
        std::string rest = line.substr(2);
        std::string name = rest.substr(0, rest.find(' '));
        if (!Safe(name)) {
            continue;
        }
        std::string path = std::string(root) + "/" + name;
        made++;
        if (line[0] == 'f') {
            FILE *f = fopen(path.c_str(), "w");
            if (f != nullptr) {
                fclose(f);
            }
        } else if (line[0] == 'd') {
            mkdir(path.c_str(), 0755);
        } else if (line[0] == 'l' && rest.find(' ') != std::string::npos) {
            std::string to = rest.substr(rest.find(' ') + 1);
            if (Safe(to)) {
                symlink((std::string(root) + "/" + to).c_str(), path.c_str());
            }
        }
    }
    std::string url = std::string(root) + "/" + (Safe(target) ? target : std::string("x"));
    NSString *rux = nullptr;
    NSError *error = nullptr;
    NSString *document = DUIDocumentController::normalizeURL(
        NSString::stringWithUTF8String(url.c_str()), &rux, &error);
    if (document != nullptr) {
        struct stat st;
        const std::string &config = rux->UTF8String();
        const std::string &doc = document->UTF8String();
        bool isFile = stat(config.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        bool ext = config.size() > 4 && (config.compare(config.size() - 4, 4, ".rux") == 0 ||
                                         config.compare(config.size() - 4, 4, ".cfg") == 0);
        bool related = doc == config || (config.compare(0, doc.size() + 1, doc + "/") == 0 &&
                                         config.find('/', doc.size() + 1) == std::string::npos);
        if (!isFile || !ext || !related || error != nullptr) {
            __builtin_trap();
        }
    } else if (error == nullptr || error->code() < 1 || error->code() > 4) {
        __builtin_trap();
    }
    nftw(root, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
