// A guest's clipboard reply (first byte: the format, mostly 1; the rest: the bytes) handed to
// the VM face: plain UTF-8 text replaces the host clipboard, with the same text in every
// flavor; anything else leaves it as it was. Never a crash.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cfStringEncodings.h"
#include "duiVM.h"
#include "fuzzSupport.h"
#include "uniformTypes.h"

namespace {

const PasteboardItemID kItem = reinterpret_cast<PasteboardItemID>(1);

std::string Flavor(PasteboardRef pb, CFStringRef type)
{
    CFDataRef data = nullptr;
    if (PasteboardCopyItemFlavorData(pb, kItem, type, &data) != noErr) {
        return "(none)";
    }
    std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                      CFDataGetLength(data));
    CFRelease(data);
    return bytes;
}

// The UTF-8 form of a flavor decoded in the encoding.
std::string AsUTF8(const std::string &bytes, CFStringEncoding encoding)
{
    CFStringRef str =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8 *>(bytes.data()),
                                CFIndex(bytes.size()), encoding, true);
    if (str == nullptr) {
        abort();
    }
    CFDataRef utf8 = CFStringCreateExternalRepresentation(nullptr, str, kCFStringEncodingUTF8, 0);
    std::string out(reinterpret_cast<const char *>(CFDataGetBytePtr(utf8)), CFDataGetLength(utf8));
    CFRelease(utf8);
    CFRelease(str);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size < 1) {
        return 0;
    }
    static const int32 kFormats[] = {1, 1, 1, 0, 2, 3, -1, 0x10001};
    const int32 format = kFormats[data[0] % 8];
    const std::vector<uint8> bytes(data + 1, data + size);

    PasteboardRef pb = nullptr;
    if (PasteboardCreate(nullptr, &pb) != noErr) {
        abort();
    }
    CFStringRef before = CFSTR("host text");
    DUIVM::setPasteboardText(pb, before);

    const bool replaced = DUIVM::putGuestClipboardText(pb, format, bytes);
    const std::string utf8 = Flavor(pb, kUTTypeUTF8PlainText);
    if (!replaced) {
        if (utf8 != "host text") {
            abort();
        }
    } else {
        const std::string sent(bytes.begin(), bytes.end());
        if (format != 1 || bytes.empty() || utf8 != sent ||
            AsUTF8(Flavor(pb, kUTTypeUTF16ExternalPlainText), kCFStringEncodingUnicode) != sent) {
            abort();
        }
        std::string roman = Flavor(pb, kUTTypeTraditionalMacPlainText);
        if (roman != "(none)" && AsUTF8(roman, kCFStringEncodingMacRoman) != sent) {
            abort();
        }
    }
    CFRelease(pb);
    return 0;
}
