// Changed-key lists and store dictionaries as the network interface list reads them. Each
// line of the input is a key that changed, or a store value: "KEY|name=text|name=#number"
// sets one (a "-KEY" line removes it). The list is rebuilt from the values first, then
// told of the keys; any input leaves a list of known states.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vmNetworkInterfaceController.h"

namespace {

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    SCDynamicStore_SetTestInterfaceRoot("/nonexistent-interface-root");
    std::vector<std::string> keys;
    for (const std::string &line : Split(std::string((const char *)data, size), '\n')) {
        if (!line.empty() && line[0] == '-') {
            SCDynamicStore_SetTestValue(line.c_str() + 1, nullptr);
            continue;
        }
        std::vector<std::string> fields = Split(line, '|');
        if (fields.size() == 1) {
            keys.push_back(line);
            continue;
        }
        SCDictionaryRef dict = SCDictionary_Create();
        for (size_t i = 1; i < fields.size(); i++) {
            const size_t eq = fields[i].find('=');
            const std::string name = fields[i].substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : fields[i].substr(eq + 1);
            if (!value.empty() && value[0] == '#') {
                SCDictionary_SetNumber(dict, name.c_str(), strtoll(value.c_str() + 1, nullptr, 10));
            } else {
                SCDictionary_SetString(dict, name.c_str(), value.c_str());
            }
        }
        SCDynamicStore_SetTestValue(fields[0].c_str(), dict);
        SCDictionary_Release(dict);
    }
    auto controller = NSAdopt((new VMNetworkInterfaceController)->init());
    controller->refreshInterfaces();
    controller->onKeysChanged(keys);
    const int best = controller->mostActiveState();
    for (VMNetworkInterface *interface : controller->arrangedObjects()) {
        if (interface->state() != VMNetworkInterfaceActive &&
            interface->state() != VMNetworkInterfaceInactive) {
            __builtin_trap();
        }
    }
    if (best != VMNetworkInterfaceActive && best != VMNetworkInterfaceInactive &&
        !(best == VMNetworkInterfaceUnknown && controller->arrangedObjects().empty())) {
        __builtin_trap();
    }
    controller.reset();
    SCDynamicStore_ClearTestValues();
    SCDynamicStore_SetTestInterfaceRoot(nullptr);
    return 0;
}
