// Package records as a template's tree may hold them (texts for numbers and flags, huge and
// negative sizes, empty or repeated ids), read by the aspect's walk (which asks ids for the
// records without one) and by the package objects: a value that does not convert leaves as
// dudo::Error; nothing may stop the program.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiPackage.h"
#include "cuiVM.h"
#include "cuiGlobal.h"
#include "cuiVMKoruDUDO.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kRecords = kVM + "mvmt/mvmtConfig/mvmtConfigState/val/pkg/";

const char *const kKeys[] = {
    "pkgid",     "name",    "outputDir", "createTime", "notes",     "cfgPath",       "compress",
    "mediaSize", "pkgSize", "diskLabel", "pkgType",    "mediaType", "pkgComponents", "instCust",
    "reimage",   "eula",    "overrides", "platform",   "disabled",
};

// A line: its first byte picks the key, its second one of eight records; the rest is the value.
void SetLine(ombrix::test::CuiTestDb &db, const std::string &line)
{
    const char *key = kKeys[static_cast<unsigned char>(line[0]) % std::size(kKeys)];
    const int record = line.size() > 1 ? static_cast<unsigned char>(line[1]) % 8 : 0;
    const std::string value = line.size() > 2 ? line.substr(2) : std::string();
    db.Set(kRecords + "#r" + std::to_string(record) + "/" + key, value);
}

void Use(cui::Package &p)
{
    cui::Package::GetTypeText(p.GetPkgType());
    cui::Package::GetMediaText(p.GetMediaType());
    // The indent is the caller's layout, never a record's value.
    cui::Package::GetComponentsText(p.GetPkgComponents(), 1, p.GetName(), 2);
    cui::Package::FromBytes(p.GetPkgSize(), p.GetMediaType());
    cui::Package::ToBytes(double(p.GetMediaSize()), p.GetPkgType());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    db.Set(kVM + "cfgPath", "/vms/a/a.rux");
    std::string input(reinterpret_cast<const char *>(data), size);
    for (size_t pos = 0, lines = 0; pos < input.size() && lines < 64; lines++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        if (end > pos) {
            SetLine(db, input.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    // The id requests go nowhere: nobody serves the tree.
    dudoLayout::rpc::Mgr rpc(cui::NewCtx(), nullptr);
    cui::SetRpcMgr(&rpc);
    cui::VM vm(kVM.c_str());
    cui::VMKoruDUDO koru(&vm, cui::NewCtx(), kVM.c_str());
    try {
        std::vector<cui::Package *> packages = koru.GetPackages();
        for (cui::Package *p : packages) {
            Use(*p);
            delete p;
        }
    } catch (const dudo::Error &) {
    }
    for (int record = 0; record < 8; record++) {
        const std::string path = kRecords + "#r" + std::to_string(record) + "/";
        try {
            cui::ManagedPackage managed(&vm, path.c_str());
            managed.RefreshEnabled(cui::DoneSlot());
            Use(managed);
        } catch (const dudo::Error &) {
        }
    }
    cui::SetRpcMgr(nullptr);
    return 0;
}
