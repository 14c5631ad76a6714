/*
 * Converts between strings and bytes through one of two forms: UTF-8 text for UTF-8 and ASCII,
 * UTF-16 units for the other encodings. Reading picks a decoder by encoding and returns NULL for
 * bytes it rejects; writing collects the bytes in a std::string and makes a data object of them at
 * the end. Mac Roman uses an ICU converter opened anew for each conversion, so the error callbacks
 * set on it do not carry over to the next one.
 */
#include "cfStringEncodings.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <string>
#include <vector>

#include "cfRuntime.h"

namespace {

const char kMacRomanConverter[] = "macintosh";

struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenMacRoman()
{
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(kMacRomanConverter, &status));
    return U_SUCCESS(status) ? std::move(c) : Converter();
}

bool HostIsLittleEndian()
{
    // The first byte of a 16-bit 1 is 1 on a little-endian host and 0 on a big-endian one.
    const uint16 probe = 1;
    return *reinterpret_cast<const uint8 *>(&probe) == 1;
}

CFStringRef FromUTF16(const uint8 *bytes, CFIndex numBytes, bool littleEndian)
{
    if (numBytes % 2 != 0) {
        return NULL;
    }
    std::vector<UniChar> units(numBytes / 2);
    for (size_t i = 0; i < units.size(); i++) {
        // Built byte by byte, so the input needs no alignment: 41 30 gives 0x3041 in little-endian
        // order and 0x4130 in big-endian order.
        uint8 a = bytes[2 * i], b = bytes[2 * i + 1];
        units[i] = littleEndian ? UniChar(a | b << 8) : UniChar(a << 8 | b);
    }
    return CFStringCreateWithCharacters(NULL, units.data(), (CFIndex)units.size());
}

CFStringRef FromMacRoman(const uint8 *bytes, CFIndex numBytes)
{
    Converter c = OpenMacRoman();
    if (!c) {
        return NULL;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Makes a byte without a mapping an error; ICU's default would put a substitute character in
    // the string. ICU calls do nothing once status holds a failure, so the check below covers this
    // call too.
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, &status);
    // Two units per byte plus one for the terminating NUL, which n does not count.
    std::vector<UChar> units(numBytes * 2 + 1);
    int32_t n = ucnv_toUChars(c.get(), units.data(), (int32_t)units.size(),
                              reinterpret_cast<const char *>(bytes), (int32_t)numBytes, &status);
    if (U_FAILURE(status)) {
        return NULL;
    }
    return CFStringCreateWithCharacters(NULL, reinterpret_cast<const UniChar *>(units.data()), n);
}

// Leaves every unmappable character an error: ICU's own stop callback lets default-ignorable
// ones (a soft hyphen) drop silently, which is a loss.
void StopOnEveryUnmappable(const void *, UConverterFromUnicodeArgs *, const UChar *, int32_t,
                           UChar32, UConverterCallbackReason, UErrorCode *)
{
}

bool ToMacRoman(const std::u16string &units, uint8 lossByte, std::string *out)
{
    Converter c = OpenMacRoman();
    if (!c) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (lossByte != 0) {
        const char subst = (char)lossByte;
        ucnv_setSubstChars(c.get(), &subst, 1, &status);
        ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, NULL, NULL, NULL, &status);
    } else {
        ucnv_setFromUCallBack(c.get(), StopOnEveryUnmappable, NULL, NULL, NULL, &status);
    }
    out->resize(units.size() * 2 + 1);
    int32_t n = ucnv_fromUChars(c.get(), out->data(), (int32_t)out->size(),
                                reinterpret_cast<const UChar *>(units.data()),
                                (int32_t)units.size(), &status);
    if (U_FAILURE(status)) {
        return false;
    }
    // Cuts the scratch space to the bytes written: 3 units get a buffer of 7, and if each maps to
    // one byte, 3 remain.
    out->resize(n);
    return true;
}

void AppendUTF16(const std::u16string &units, bool littleEndian, std::string *out)
{
    for (char16_t u : units) {
        // U+20AC is written as AC 20 in little-endian order and 20 AC in big-endian order. A
        // surrogate pair is two units, each ordered on its own.
        uint8 lo = u & 0xFF, hi = u >> 8;
        *out += (char)(littleEndian ? lo : hi);
        *out += (char)(littleEndian ? hi : lo);
    }
}

// Valid UTF-8, NULs included: each NUL-free run is checked by the string maker (a NUL
// never sits inside a sequence).
bool IsUTF8(const std::string &text)
{
    // For "a\0b" the runs are "a" and "b"; the second find returns npos, which substr takes as the
    // rest of the text. Allowing start to equal the size lets text that is empty or ends in a NUL
    // finish on an empty run.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\0', start);
        std::string run = text.substr(start, end == std::string::npos ? end : end - start);
        CFStringRef piece = CFStringCreateWithCString(NULL, run.c_str(), kCFStringEncodingUTF8);
        if (piece == NULL) {
            return false;
        }
        CFRelease(piece);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

CFStringEncoding CFStringGetSystemEncoding(void)
{
    return kCFStringEncodingMacRoman;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean)
{
    if (numBytes < 0 || (bytes == NULL && numBytes > 0)) {
        return NULL;
    }
    switch (encoding) {
        case kCFStringEncodingUTF8:
        case kCFStringEncodingASCII: {
            std::string text(reinterpret_cast<const char *>(bytes), numBytes);
            if (encoding == kCFStringEncodingASCII) {
                for (unsigned char ch : text) {
                    if (ch >= 0x80) {
                        return NULL;
                    }
                }
            }
            if (!IsUTF8(text)) {
                return NULL;
            }
            return CFRuntime_CreateString(text);
        }
        case kCFStringEncodingUTF16: {
            bool little = HostIsLittleEndian();
            // FF FE 41 00 drops the mark and reads one unit, 0x0041. A mark alone gives zero
            // units.
            if (numBytes >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
                return FromUTF16(bytes + 2, numBytes - 2, true);
            }
            if (numBytes >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
                return FromUTF16(bytes + 2, numBytes - 2, false);
            }
            return FromUTF16(bytes, numBytes, little);
        }
        // The encoding fixes the order here, so a leading mark is not looked for and stays in the
        // units as U+FEFF.
        case kCFStringEncodingUTF16LE:
            return FromUTF16(bytes, numBytes, true);
        case kCFStringEncodingUTF16BE:
            return FromUTF16(bytes, numBytes, false);
        case kCFStringEncodingMacRoman:
            return FromMacRoman(bytes, numBytes);
        default:
            return NULL;
    }
}

CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef, CFStringRef str,
                                               CFStringEncoding encoding, uint8 lossByte)
{
    // The CFRuntime string getters give empty text for NULL or another type, which would come out
    // as empty data instead of a failure.
    if (str == NULL || CFGetTypeID(str) != CFStringGetTypeID()) {
        return NULL;
    }
    std::string out;
    switch (encoding) {
        case kCFStringEncodingUTF8:
            out = CFRuntime_StringUTF8(str);
            break;
        case kCFStringEncodingASCII:
            for (unsigned char ch : CFRuntime_StringUTF8(str)) {
                // For C3 A9 the lead byte C3 gives the loss byte and the continuation byte A9 is
                // skipped, since A9 & C0 is 80.
                if (ch < 0x80) {
                    out += (char)ch;
                } else if ((ch & 0xC0) != 0x80) {  // one loss byte per character
                    if (lossByte == 0) {
                        return NULL;
                    }
                    out += (char)lossByte;
                }
            }
            break;
        case kCFStringEncodingUTF16: {
            // The mark is a unit like the others, so it comes out in the same order as the text:
            // FF FE on a little-endian host.
            std::u16string units = u"\uFEFF" + CFRuntime_StringUTF16(str);
            AppendUTF16(units, HostIsLittleEndian(), &out);
            break;
        }
        case kCFStringEncodingUTF16LE:
        case kCFStringEncodingUTF16BE:
            AppendUTF16(CFRuntime_StringUTF16(str), encoding == kCFStringEncodingUTF16LE, &out);
            break;
        case kCFStringEncodingMacRoman:
            if (!ToMacRoman(CFRuntime_StringUTF16(str), lossByte, &out)) {
                return NULL;
            }
            break;
        default:
            return NULL;
    }
    // The length comes from size, so NULs inside the text are kept.
    return CFDataCreate(NULL, reinterpret_cast<const uint8 *>(out.data()), (CFIndex)out.size());
}
