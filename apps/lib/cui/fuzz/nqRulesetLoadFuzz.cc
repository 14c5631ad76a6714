// Stored filter rulesets as a damaged or hostile tree may hold them (texts for numbers, words
// no direction knows, bad addresses and ports, many rules), then the load and the service
// queries over them: a load either gives rules numbered in order or fails with an error, and
// nothing may stop the program.
#include <stdint.h>

#include <string>

#include "cuiNQRuleset.h"
#include "cuiTestDb.h"
#include "cuiTestRulesetTree.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

const std::string kRuleset = "/test/rs/";
const char *const kRuleFields[] = {"key",     "allow",      "direction",  "IPaddrs",
                                   "IPproto", "localPorts", "remotePorts"};
const unsigned kFields = std::size(kRuleFields);

// A line's first byte chooses the node: the ruleset's name or default action, or a field of
// one of a few rule elements; the rest is the value.
void SetLine(ombrix::test::CuiTestDb &db, const std::string &line)
{
    const unsigned selector = static_cast<unsigned char>(line[0]);
    const std::string value = line.substr(1);
    if (selector < 2) {
        db.Set(kRuleset + (selector == 0 ? "name" : "defaultAllow"), value);
        return;
    }
    const unsigned element = (selector - 2) / kFields % 40;
    db.Set(kRuleset + "filterRule/#" + std::to_string(element) + "/" +
               kRuleFields[(selector - 2) % kFields],
           value);
}

void Use(cui::policy::NQRuleset &rs)
{
    const auto &rules = rs.GetRules();
    for (size_t i = 0; i < rules.size(); i++) {
        if (rules[i]->GetIndex() != static_cast<int>(i)) {
            __builtin_trap();
        }
    }
    rs.GetName();
    rs.IsRestricted();
    rs.IsDNSAllowed();
    rs.IsDHCPAllowed();
    cui::policy::NQRuleset copy(rs);
    copy.SetICMPAllowed(!copy.IsICMPAllowed());
    copy.SetDNSAllowed(!copy.IsDNSAllowed());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    ombrix::test::CuiTestDb db(false);
    ombrix::test::DeclareTestRulesetTree(db.db);
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (size_t pos = 0, lines = 0; pos < input.size() && lines < 300; lines++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        if (end > pos) {
            SetLine(db, input.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    try {
        cui::policy::NQRuleset rs(kRuleset.c_str());
        Use(rs);
    } catch (const cui::Error &) {
        // dudo::Error and the address and port errors are cui::Errors.
    }
    return 0;
}
