// Stored device connection settings as a damaged or hostile tree may hold them (texts for
// numbers and flags, odd keys, repeated keys, huge arrays), then the load of a set without a
// device manager, the summary and the changes over them: a value that does not convert
// leaves as dudo::Error, every entry keeps the node it was read from, the load writes
// nothing, and nothing may stop the program.
#include <stdint.h>

#include <map>
#include <string>

#include "cuiDeviceConnection.h"
#include "cuiTestDb.h"
#include "cuiTestRulesetTree.h"
#include "dudoError.h"
#include "dudolib.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

using cui::policy::DeviceConnection;

const std::string kPolicy = "/test/dev/";
const char *const kFields[] = {"allow", "name", "key", "devIndex", "present", "type"};
const unsigned kFieldCount = std::size(kFields);
const unsigned kMaxElements = 300;

using Stored = std::map<std::string, std::string>;

// A line's first byte chooses the node ("#_" and a few device keys, or numbered elements)
// and field, the rest is the value; selector 255 adds as many elements as the value says.
void SetLine(ombrix::test::CuiTestDb &db, const std::string &line, Stored &stored)
{
    static const char *const kNodes[] = {"#_ide1:0", "#_serial0", "#_floppy0", "#1", "#2"};
    const unsigned selector = static_cast<unsigned char>(line[0]);
    const std::string value = line.substr(1);
    if (selector == 255) {
        const unsigned count =
            static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10)) % kMaxElements;
        // One transaction: a commit per element would cost more than the load that reads them.
        Dudo_BeginTransaction(db.peer);
        for (unsigned i = 0; i < count; i++) {
            const std::string node = kPolicy + "#_d" + std::to_string(i) + "/key";
            db.Set(node, "d" + std::to_string(i % 7));
            stored[node] = db.Get(node);
        }
        Dudo_EndTransaction(db.peer, TRUE);
        return;
    }
    const unsigned element = selector / kFieldCount % std::size(kNodes);
    const std::string node = kPolicy + kNodes[element] + "/" + kFields[selector % kFieldCount];
    db.Set(node, value);
    stored[node] = db.Get(node);
}

void Use(DeviceConnection &dc)
{
    for (const auto &entry : dc.GetEntries()) {
        if (entry.nodePath.empty() || !entry.description.empty()) {
            __builtin_trap();
        }
    }
    dc.GetSummary();
    if (!dc.GetEntries().empty()) {
        const utf::string key = dc.GetEntries().back().key;
        if (!dc.SetAllowed(key, false) || dc.FindEntry(key) == nullptr ||
            dc.FindEntry(key)->allow) {
            __builtin_trap();
        }
    }
    dc.SetAllowed("no such key", true);
    dc.GetSummary();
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
    Stored stored;
    for (size_t pos = 0, lines = 0; pos < input.size() && lines < 300; lines++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        if (end > pos) {
            SetLine(db, input.substr(pos, end - pos), stored);
        }
        pos = end + 1;
    }
    try {
        DeviceConnection dc(nullptr, kPolicy.c_str());
        Use(dc);
        dc.Load();
    } catch (const dudo::Error &) {
    }
    // Reading changes nothing stored.
    for (const auto &[node, value] : stored) {
        if (db.Get(node) != value) {
            __builtin_trap();
        }
    }
    return 0;
}
