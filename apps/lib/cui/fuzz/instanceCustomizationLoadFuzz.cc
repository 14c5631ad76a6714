// Customisation values as a template's tree may hold them (texts for flags, long command lists,
// placeholders anywhere), then the policy's load and the command line built from them: a value
// that does not convert leaves as dudo::Error; nothing may stop the program.
#include <stdint.h>

#include <string>

#include "cuiInstanceCustomization.h"
#include "cuiPolicySet.h"
#include "cuiVM.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kPkg = kVM + "mvmt/policy/policyState/val/pkgSettings/";
const std::string kConfig = kVM + "mvmt/mvmtConfig/mvmtConfigState/val/pkgSettings/instanceCust/";

// The node a line sets, chosen by its first byte; "#N" becomes the line's element.
const struct {
    const std::string *base;
    const char *node;
} kNodes[] = {
    {&kConfig, "enabled"},
    {&kConfig, "remoteJoinEnabled"},
    {&kConfig, "remoteJoinCommand"},
    {&kConfig, "remoteJoinPassword"},
    {&kPkg, "imgCustSettings/options/changeSID"},
    {&kPkg, "imgCustSettings/domainJoinData/joinDomain"},
    {&kPkg, "imgCustSettings/domainJoinData/domainAdminPassword"},
    {&kPkg, "imgCustSettings/userData/computerName"},
    {&kPkg, "imgCustSettings/gosLoginData/gosUsername"},
    {&kPkg, "imgCustSettings/miniSetupCmds/#N/cmdLine"},
};

void SetLine(ombrix::test::CuiTestDb &db, const std::string &line, size_t number)
{
    const auto &pick = kNodes[static_cast<unsigned char>(line[0]) % std::size(kNodes)];
    std::string node = pick.node;
    size_t hash = node.find("#N");
    if (hash != std::string::npos) {
        node.replace(hash, 2, "#" + std::to_string(number + 1));
    }
    db.Set(*pick.base + node, line.substr(1));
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
    size_t number = 0;
    std::string password;
    for (size_t pos = 0; pos < input.size() && number < 64; number++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        if (end > pos) {
            SetLine(db, input.substr(pos, end - pos), number);
            password = input.substr(pos + 1, end - pos - 1);
        }
        pos = end + 1;
    }
    cui::VM vm(kVM.c_str());
    cui::policy::MVMTPolicySet set(&vm);
    try {
        cui::policy::InstanceCustomization cust(&set, kPkg.c_str());
        cust.GetSummary();
        cust.RemoteJoinUsesPassword();
        cust.GetRemoteJoinCommandLine(password.c_str());
        cust.GetRemoteJoinCommandLine("");
        cust.GetMiniSetupCmds();
    } catch (const dudo::Error &) {
    }
    return 0;
}
