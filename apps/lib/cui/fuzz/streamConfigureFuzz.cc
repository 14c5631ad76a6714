// A configuration as a web server would serve it, read as an opened stream reads it and
// rewritten for streaming: afterwards no present device or shared folder may reach into the
// host (a host file, pipe or device, a raw disk, a local disk file), and the folder name made
// from it is one path component.
//
// Input: the stream URL up to the first newline, then the configuration text.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cuiStreamMgr.h"
#include "dudovmcfg.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const size_t kMaxInput = 4096;
const char kCfgVal[] = "/vm/#f/rux/cfgState/val/";

void Require(bool holds)
{
    if (!holds) {
        abort();
    }
}

bool ReadInto(ombrix::test::CuiTestDb &db, const std::string &text)
{
    char path[] = "/tmp/streamConfigureFuzzXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return false;
    }
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    uint32 cfgVersion = 0;
    uint32 hwVersion = 0;
    char *error = NULL;
    DudoRet ret = written ? DudoVmCfg_ReadConfigFile(db.root.GetDudoCtx(), path, NULL, NULL,
                                                     kCfgVal, NULL, &cfgVersion, &hwVersion, &error)
                          : -1;
    free(error);
    unlink(path);
    db.root->SetCurrentPath("/");
    return ret >= 0;
}

// What the backing of a present device may still name.
void CheckDevice(const dudo::Ctx &ctx, const utf::string &device)
{
    utf::string cls = ctx[device + "class/"];
    utf::string node = device + "class/" + cls + "/";
    if (cls == "serial" || cls == "parallel") {
        utf::string hostif = ctx[node + "hostif/"];
        Require(hostif != "file" && hostif != "pipe" && hostif != "device");
    } else if (cls == "floppy") {
        utf::string hostif = ctx[node + "hostif/"];
        Require(hostif != "image" && hostif != "device");
    } else if (cls == "ideDev" || cls == "scsiDev") {
        utf::string subclass = ctx[node + "subclass/"];
        utf::string sub = node + "subclass/" + subclass + "/";
        Require(subclass != "passthru");
        if (subclass == "cdrom") {
            utf::string hostif = ctx[sub + "hostif/"];
            Require(hostif != "image" && hostif != "device");
        } else if (subclass == "disk") {
            Require(ctx[sub + "hostif/"] == "file");
            Require(utf::string(ctx[sub + "file/"]).empty());
            Require(utf::string(ctx[sub + "rcFileName/"]).empty());
            Require(utf::string(ctx[sub + "wcFileName/"]).empty());
            Require(utf::string(ctx[sub + "bcFileName/"]).empty());
        }
    }
}

void Check(const dudo::Ctx &ctx)
{
    for (dudo::ChildIterator it = ctx[utf::string(kCfgVal) + "dev/#/"].Iterate(); it.IsValid();
         ++it) {
        if (ctx[*it + "present/"]) {
            CheckDevice(ctx, *it);
        }
    }
    for (dudo::ChildIterator it = ctx[utf::string(kCfgVal) + "sharedFolder/#/"].Iterate();
         it.IsValid(); ++it) {
        Require(!ctx[*it + "present/"] && utf::string(ctx[*it + "hostPath/"]).empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    if (size > kMaxInput) {
        return 0;
    }
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t newline = input.find('\n');
    std::string url = input.substr(0, newline);
    std::string text = newline == std::string::npos ? "" : input.substr(newline + 1);
    if (url.find('\0') != std::string::npos) {
        return 0;
    }
    utf::string mapped = cui::StreamMgr::MapStreamUrl(url.c_str());
    if (mapped.empty()) {
        return 0;
    }
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {"/vm/#f/"});
    if (!ReadInto(db, text)) {
        return 0;
    }
    try {
        utf::string name = cui::StreamMgr::MakeDisplayName(db.root, kCfgVal, mapped);
        std::string n = name.c_str();
        Require(!n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos);
        cui::StreamMgr::ConfigureStreamedVM(db.root, kCfgVal, mapped);
        Check(db.root);
    } catch (const dudo::Error &) {
    }
    return 0;
}
