// Keyboard-layout mapping files: any contents give entries of five checked fields, and each
// entry converts into two infos of at most two scan codes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "duiKeyMappings.h"
#include "log.h"

namespace {

void Quiet(const char *, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (Log_RegisterBasicFunctions(Quiet, Quiet), true);
    (void)quiet;
    NSAutoreleasePool pool;
    std::string contents(reinterpret_cast<const char *>(data), size);
    auto *tables = (new DUIKeyboardAndMouseLocalizedMappings)->initWithContentsOfFile(nullptr);
    if (tables != nullptr) {
        __builtin_trap();  // no file
    }
    tables = new DUIKeyboardAndMouseLocalizedMappings;
    tables->setMappingInfoList(DUIKeyboardAndMouseLocalizedMappings::parseFileContents(contents));
    NSArray *mappings = tables->convertToDUIMappings();
    for (CFIndex i = 0; i < mappings->count(); i++) {
        duiProtocol::DUIKeyboardAndMouseMapping *m = DUIMappingOf(mappings->objectAtIndex(i));
        if (m == nullptr || m->hostMappingInfo() == nullptr || m->guestMappingInfo() == nullptr ||
            m->hostMappingInfo()->scancodes()->count() > 2 ||
            m->guestMappingInfo()->scancodes()->count() > 2) {
            __builtin_trap();
        }
    }
    tables->release();
    return 0;
}
