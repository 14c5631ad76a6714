// A bundle the mounter is asked to open, as it walks it: the input lays out the bundle's files
// (configurations, folders, links, other files), and the mounter reads each configuration it
// finds and asks its helper for every disk the configuration names. The helper is a stand-in
// that answers each request as the real one could, so no disk is mounted. Nothing may stop the
// program, no request may leave the walk's links followed, and every disk that failed is listed
// with a reason.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appKitTableView.h"
#include "dmDiskMounter.h"
#include "foundationObject.h"
#include "fuzzSupport.h"

namespace {

namespace fs = std::filesystem;

// Answers "mounted" for a disk whose path ends in "m", a failure for every other request.
const char kStandInHelper[] =
    "#!/bin/sh\n"
    "printf 'ready\\troot\\n'\n"
    "while IFS= read -r line; do\n"
    "  case \"$line\" in\n"
    "    *m) printf 'mounted\\t%s/volume\\n' \"${0%/*}\" ;;\n"
    "    *) printf 'failed\\t%%s\\tnot a disk\\n' ;;\n"
    "  esac\n"
    "done\n";

DiskMounter *Mounter()
{
    static DiskMounter *mounter = [] {
        std::string helper = fuzz::ScratchFolder() + "/helper";
        std::ofstream(helper) << kStandInHelper;
        chmod(helper.c_str(), 0700);
        mkdir((fuzz::ScratchFolder() + "/volume").c_str(), 0700);
        return (new DiskMounter)->initWithHelper(helper);
    }();
    return mounter;
}

// A relative name inside the bundle: no empty, "." or ".." component, at most four levels.
std::string InsideName(const std::string &name)
{
    std::string out;
    int levels = 0;
    for (const fs::path &part : fs::path(name)) {
        std::string p = part.string();
        if (p.empty() || p == "/" || p == "." || p == ".." || ++levels > 4) {
            return "";
        }
        out += (out.empty() ? "" : "/") + p;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    DiskMounter *mounter = Mounter();
    if (mounter == nullptr) {
        abort();
    }
    NSAutoreleasePool pool;
    const std::string bundle = fuzz::ScratchFolder() + "/Input.ombrixvm";
    std::error_code ec;
    fs::remove_all(bundle, ec);
    fs::create_directory(bundle, ec);
    // Entries: a kind byte, a name piece and a content piece. 'r' a configuration file named
    // <name>.rux, 'd' a folder, 'l' a link to the content, anything else a plain file.
    fuzz::Input in(data, size);
    for (int entries = 0; in.Left() > 0 && entries < 16; entries++) {
        uint8_t kind = in.Byte();
        std::string name = InsideName(in.Piece());
        std::string content = in.Piece();
        if (name.empty()) {
            continue;
        }
        fs::path path = fs::path(bundle) / (kind == 'r' ? name + ".rux" : name);
        fs::create_directories(path.parent_path(), ec);
        if (kind == 'd') {
            fs::create_directories(path, ec);
        } else if (kind == 'l') {
            fs::create_symlink(content, path, ec);
        } else {
            std::ofstream(path, std::ios::binary) << content;
        }
    }
    // The failures stay listed for the process (the window that shows them is never closed
    // here): a few hundred bytes an entry. That growth would have libFuzzer look for leaks
    // after every input, so its leak check is off for this target (bundleFiles.options). The
    // new rows are read as the error window's table reads them.
    static NSTableColumn *image = (new NSTableColumn)->initWithIdentifier("image");
    static NSTableColumn *reason = (new NSTableColumn)->initWithIdentifier("reason");
    long before = mounter->numberOfRowsInTableView(nullptr);
    mounter->mountFile(bundle);
    for (long row = before; row < mounter->numberOfRowsInTableView(nullptr); row++) {
        auto *file = dynamic_cast<NSString *>(mounter->tableViewObjectValue(nullptr, image, row));
        auto *why = dynamic_cast<NSString *>(mounter->tableViewObjectValue(nullptr, reason, row));
        if (file == nullptr || why == nullptr || why->UTF8String().empty()) {
            abort();
        }
    }
    return 0;
}
