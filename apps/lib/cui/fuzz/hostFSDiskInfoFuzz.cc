// Outputs of a disk description as a host could write them, one "node=value" per line below a
// disk command that never runs, then the reader: one record or one abort, or a dudo::Error for
// a value that does not convert. The chain never holds more than the count.
#include <stdint.h>

#include <algorithm>
#include <string>

#include "cuiHostFSDUDO.h"
#include "dudoError.h"
#include "dudoSchema.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

void DeclareHost(ombrix::test::CuiTestDb &db)
{
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, db.db);
    DudoSchema_DeclareHost(&decl);
}

// The new element's path comes back in key without its leading slash, so one is put in front.
// Setting op selects the getDiskInfo branch, and the returned prefix is where the input's outputs
// go.
std::string NewDiskCommand(ombrix::test::CuiTestDb &db)
{
    char key[256] = "";
    Dudo_NewArrayIndex(db.peer, "/host2/#h/util/disk/cmd/##", key);
    std::string element = "/" + std::string(key);
    db.Set(element + "op", "getDiskInfo");
    return element + "op/getDiskInfo/out/";
}

void Check(const cui::DiskInfo *info)
{
    // The static_cast below checks nothing at run time, so only kind 0, the file-backed record,
    // may reach it.
    if (info->kind != 0) {
        return;
    }
    const auto *file = static_cast<const cui::FileDiskInfo *>(info);
    // A negative numLinks counts as 0: with -3 the chain must be empty, with 2 it may hold up to
    // two files.
    if (int64(file->filesInChain.size()) > std::max(file->numLinks, 0)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb(true, DeclareHost);
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {"/host2/#h/"});
    const std::string out = NewDiskCommand(db);
    std::string input(reinterpret_cast<const char *>(data), size);
    // Blank and malformed lines count towards the 256 too.
    for (size_t pos = 0, lines = 0; pos < input.size() && lines < 256; lines++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        std::string line = input.substr(pos, end - pos);
        size_t eq = line.find('=');
        // The first "=" splits the line, so "a=b=c" sets node a to "b=c"; a line with no "=" or no
        // node name is skipped.
        if (eq != std::string::npos && eq > 0) {
            db.Set(out + line.substr(0, eq), line.substr(eq + 1));
        }
        // After a last line without a newline this passes the input's size, which ends the loop.
        pos = end + 1;
    }
    int outcomes = 0;
    try {
        // The reader's lookup passes bare node names to db.root, so its current path must be the
        // out node first.
        db.root->SetCurrentPath(utf::string(out.c_str()));
        cui::HostFSDUDO::ReadDiskInfo([&](const utf::string &name) { return db.root[name]; },
                                      "/vms/a/d.vmdk",
                                      [&](bool, const cui::Error &) { outcomes++; },
                                      [&](const cui::DiskInfo *info) {
                                          outcomes++;
                                          Check(info);
                                      });
    } catch (const dudo::Error &) {
        // Counted like a callback, so a throw after a record or an abort makes two and traps, as
        // does a silent return with none.
        outcomes++;
    }
    if (outcomes != 1) {
        __builtin_trap();
    }
    return 0;
}
