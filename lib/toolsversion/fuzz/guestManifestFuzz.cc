// A tools manifest reported by a guest: it goes into the XML companion, which must stay
// well formed, and is read back from there.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include <libxml/parser.h>

#include "fuzzSupport.h"
#include "msg.h"
#include "toolsversion.h"

namespace {

const char kConfig[] = "fuzz-vm.rux";
const char kCompanion[] = "fuzz-vm.ruxx";
const char kConfigText[] = "guestOS = \"other\"\nextendedConfigFile = \"fuzz-vm.ruxx\"\n";
const char kCompanionText[] = "<?xml version=\"1.0\"?>\n<Machine><VM/></Machine>\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool ready =
        fuzz::WriteFile(kConfig, (const uint8_t *)kConfigText, sizeof kConfigText - 1);
    if (!ready ||
        !fuzz::WriteFile(kCompanion, (const uint8_t *)kCompanionText, sizeof kCompanionText - 1)) {
        return 0;
    }
    std::string manifest((const char *)data, size);
    manifest = manifest.c_str();  // up to the first NUL, as a guest's text arrives
    if (ToolsVersion_UpdateManifestFromBuffer(kConfig, manifest.c_str())) {
        xmlDoc *doc = xmlReadFile(kCompanion, NULL,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (doc == NULL) {
            abort();  // the companion was left broken
        }
        xmlFreeDoc(doc);
    }
    ToolsVersion_GetToolsStatus(kConfig, NULL);
    // The messages the configuration reader appended are dropped, else every input keeps
    // them and costs a leak scan.
    Msg_Reset(FALSE);
    return 0;
}
