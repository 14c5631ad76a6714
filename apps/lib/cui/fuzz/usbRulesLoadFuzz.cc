// Stored USB rule arrays as a damaged or hostile tree may hold them (texts for numbers,
// families no table knows, repeated elements, huge arrays), then the load, the summary and
// the editing operations over them: a value that does not convert leaves as dudo::Error, the
// load writes nothing, and nothing may stop the program.
#include <stdint.h>

#include <map>
#include <string>

#include "cuiTestDb.h"
#include "cuiTestRulesetTree.h"
#include "cuiUSBDevicePolicy.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "log.h"
#include "unicode.h"

namespace {

using cui::policy::USBDevicePolicy;

const std::string kArray = "/test/usb/";
const char *const kFields[] = {"vendorID", "productID", "family", "name", "allow"};
const unsigned kFieldCount = std::size(kFields);
const unsigned kMaxElements = 300;

using Stored = std::map<std::string, std::string>;

// A line's first byte chooses the element and field, the rest is the value; selector 255 adds
// as many default elements as the value says.
void SetLine(ombrix::test::CuiTestDb &db, const std::string &line, Stored &stored)
{
    const unsigned selector = static_cast<unsigned char>(line[0]);
    const std::string value = line.substr(1);
    if (selector == 255) {
        const unsigned count =
            static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10)) % kMaxElements;
        for (unsigned i = 0; i < count; i++) {
            const std::string node = kArray + "#" + std::to_string(1000 + i) + "/family";
            db.Set(node, "-1");
            stored[node] = "-1";
        }
        return;
    }
    const std::string node = kArray + "#" + std::to_string(selector / kFieldCount) + "/" +
                             kFields[selector % kFieldCount];
    db.Set(node, value);
    stored[node] = db.Get(node);
}

// An index past the end changes nothing; a rule just set is found and removed once.
void Use(USBDevicePolicy &usb)
{
    usb.GetSummary();
    usb.SetDeviceRule({0x46d, 0xc52b, "r", false});
    usb.SetFamilyRule({0x400, true});
    const size_t devices = usb.GetDeviceRules().size();
    usb.RemoveDeviceRuleAt(static_cast<unsigned>(devices));
    usb.RemoveFamilyRuleAt(static_cast<unsigned>(usb.GetFamilyRules().size()));
    if (usb.GetDeviceRules().size() != devices) {
        __builtin_trap();
    }
    usb.RemoveFamilyRule({0x8, false});
    usb.RemoveDeviceRule({0x46d, 0xc52b, "", true});
    if (usb.GetDeviceRules().size() != devices - 1) {
        __builtin_trap();
    }
    usb.RemoveFamilyRuleAt(0);
    usb.GetSummary();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), Log_SetQuietWarning(TRUE), true);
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
        USBDevicePolicy usb(nullptr, kArray.c_str());
        Use(usb);
        usb.Load();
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
