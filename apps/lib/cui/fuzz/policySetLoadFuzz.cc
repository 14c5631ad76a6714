// Policy values as a template's or an instance's tree may hold them (texts for numbers, words
// no type knows, long access lists), then the sets' loads and reads over them: a value that
// does not convert leaves as a cui::Error, nothing may stop the program, and an accessor that
// failed answers again with a whole policy or the same error.
#include <stdint.h>

#include <string>
#include <vector>

#include "cuiAuthentication.h"
#include "cuiPolicySet.h"
#include "cuiVM.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kRoot = kVM + "mvmt/policy/";
const std::string kAuth = "policyState/val/policySet/authentication/";

// The node a line sets, chosen by its first byte; "#N" becomes the line's element.
const char *const kNodes[] = {
    "policyState/val/policySet/authentication/auth",
    "policyState/val/policySet/authentication/auth/password/passwordPolicy/minLength",
    "policyState/val/policySet/authentication/auth/password/passwordPolicy/complexity",
    "policyState/val/policySet/authentication/auth/password/lockout/threshold",
    "policyState/val/policySet/authentication/auth/password/lockout/duration",
    "policyState/val/policySet/authentication/recovery/useRecovery",
    "policyState/val/policySet/authentication/recovery/recoveryKey",
    "policyState/val/policySet/authentication/authenticateOnHostSuspend",
    "policyState/val/policySet/authentication/auth/script/windows/timeout",
    "policyState/val/policySet/authentication/auth/script/linux/path",
    "serverPolicyState/accessList/#N/type",
    "serverPolicyState/accessList/#N/name",
    "hostPolicyState/policySet/allowVMs",
    "hostPolicyState/policySet/requiredCreatorID",
    "policyState/val/header/support/version",
};
// A line of this selector adds as many access-list elements as its number says.
const unsigned kManyEntries = std::size(kNodes);
const unsigned kMaxEntries = 100;

void SetLine(ombrix::test::CuiTestDb &db, const std::string &line, size_t number)
{
    unsigned selector = static_cast<unsigned char>(line[0]) % (kManyEntries + 1);
    std::string value = line.substr(1);
    if (selector == kManyEntries) {
        unsigned count = static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10)) % kMaxEntries;
        for (unsigned i = 0; i < count; i++) {
            db.Set(kRoot + "serverPolicyState/accessList/#" + std::to_string(1000 + i) + "/name",
                   "u" + std::to_string(i));
        }
        return;
    }
    std::string node = kNodes[selector];
    size_t hash = node.find("#N");
    if (hash != std::string::npos) {
        node.replace(hash, 2, "#" + std::to_string(number + 1));
    }
    db.Set(kRoot + node, value);
}

void Read(cui::policy::Authentication *auth)
{
    auth->GetSummary();
    auth->GetEntries(7);
    auth->GetWindowsSettings()->GetCommandLine();
    auth->GetLinuxSettings()->GetCommandLine();
}

// Besides DUDO errors, the printer policy of a VM without devices passes a null pointer on.
template <class F>
void Try(F f)
{
    try {
        f();
    } catch (const cui::Error &) {
    }
}

void LoadAll(cui::policy::PolicySetImpl &set)
{
    Try([&] { set.Load(); });
    // After a failure the accessor builds the policy again, whole, or fails the same way.
    Try([&] { Read(set.GetAuthentication()); });
    Try([&] { Read(set.GetAuthentication()); });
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
    for (size_t pos = 0; pos < input.size() && number < 64; number++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        if (end > pos) {
            SetLine(db, input.substr(pos, end - pos), number);
        }
        pos = end + 1;
    }
    cui::VM vm(kVM.c_str());
    try {
        cui::policy::MVMTPolicySet mvmt(&vm);
        LoadAll(mvmt);
        Try([&] { mvmt.HasHostPolicies(); });
        Try([&] { mvmt.GetPolicySetVersion(); });
        cui::policy::InstancePolicySet instance(kRoot.c_str());
        LoadAll(instance);
    } catch (const dudo::Error &) {
    }
    return 0;
}
