// Host network settings as a template's tree may hold them: any text for the NAT subnet, the
// media type, the adapter substring and the negation, one line each. The load either refuses
// the subnet with an error or keeps a subnet address without mask, and a media type of the
// table; nothing may stop the program.
#include <arpa/inet.h>
#include <stdint.h>

#include <string>

#include "cuiPolicySet.h"
#include "cuiVM.h"
#include "cuiZIRizSettings.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kHost = kVM + "mvmt/policy/hostPolicyState/policySet/";
const char *const kNodes[] = {"desiredNATSubnet", "ziriz0/mediaType", "ziriz0/adapterSubstring",
                              "ziriz0/negateMatch"};

void Check(const cui::policy::ZIRizSettings &network, const std::string &storedMediaType)
{
    const std::string subnet = network.GetDesiredNATSubnet().c_str();
    if (subnet.find('/') != std::string::npos || (ntohl(inet_addr(subnet.c_str())) & 0xff) != 0) {
        __builtin_trap();
    }
    const int type = network.GetMediaType();
    if (type < cui::MEDIA_TYPE_DEFAULT || type > cui::MEDIA_TYPE_PREFER_WIRELESS) {
        __builtin_trap();
    }
    // A word of the table reads as itself; anything else as the default.
    const std::string word = cui::MediaTypeToString(network.GetMediaType()).c_str();
    if (word != storedMediaType && type != cui::MEDIA_TYPE_DEFAULT) {
        __builtin_trap();
    }
    if (network.UsesDefaultAdapter() !=
        (type == cui::MEDIA_TYPE_DEFAULT && network.GetAdapterSubstring().empty())) {
        __builtin_trap();
    }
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
    std::string mediaType;
    size_t pos = 0;
    for (size_t line = 0; line < std::size(kNodes) && pos <= input.size(); line++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        const std::string value = input.substr(pos, end - pos);
        db.Set(kHost + kNodes[line], value);
        if (line == 1) {
            mediaType = db.Get(kHost + kNodes[line]);
        }
        pos = end + 1;
    }
    cui::VM vm(kVM.c_str());
    cui::policy::MVMTPolicySet set(&vm);
    for (int attempt = 0; attempt < 2; attempt++) {
        try {
            // A refusal leaves no policy behind: the second attempt builds it again.
            Check(*set.GetZIRizSettings(), mediaType);
            set.HasHostPolicies();
        } catch (const cui::Error &) {
        }
    }
    return 0;
}
