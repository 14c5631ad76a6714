// UTF-8 to UTF-16 conversion of 1 MiB and case-insensitive comparison, against the
// converter library called directly and the C library's iconv; the import of a file's path
// (ASCII, as a directory listing's names and a canonical path are) against a plain copy.
#include <benchmark/benchmark.h>

#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "codeset.h"
#include "codesetOld.h"
#include "unicode.h"

namespace {

// Times UTF-8 to UTF-16 conversion, import of a short path and case-insensitive comparison, each
// beside one or more alternatives doing comparable work. The conversion runs share one cached
// text, and the comparison runs build a pair of texts of the requested size. Inputs and output
// buffers are prepared before the timed loop, so a round covers the calls under test and the
// release of what they allocate. Rates are based on UTF-8 input bytes, which makes runs on equal
// texts comparable.
const size_t kMiB = 1 << 20;

// Mixed text: mostly ASCII with two-, three- and four-byte characters.
std::string MixedText(size_t size)
{
    const std::string pieces[] = {"plain words and numbers 12345 ", "caf\u00e9 na\u00efve ",
                                  "\u65e5\u672c\u8a9e ", "\u0394\u03b5\u03bb\u03c4\u03b1 ",
                                  "\U0001F600 "};
    std::string text;
    // One pass over the pieces adds 30 + 13 + 10 + 11 + 5 = 69 bytes. A size of 64 ends exactly
    // after the fourth piece and so contains no four-byte character.
    for (size_t i = 0; text.size() < size; i++) {
        text += pieces[i % 5];
    }
    while (text.size() > size) {
        text.pop_back();
    }
    // Do not end inside a character.
    while ((text.back() & 0xC0) == 0x80 || (unsigned char)text.back() >= 0xC0) {
        // Even a complete multi-byte character at the end is removed, so the text ends in ASCII
        // and can be shorter than asked. For 1 MiB the cut falls after three three-byte
        // characters; all nine bytes go and 1048567 remain. size must not be 0, as back() needs a
        // non-empty string.
        text.pop_back();
    }
    return text;
}

const std::string &Text1MiB()
{
    // Built on the first call and shared afterwards. The benchmarks call this ahead of their
    // loops, which keeps the construction out of the timing.
    static const std::string text = MixedText(kMiB);
    return text;
}

void BM_CodeSetUtf8ToUtf16le(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    const std::string &text = Text1MiB();
    for (auto _ : state) {
        char *out;
        size_t size;
        if (!CodeSet_Utf8ToUtf16le(text.data(), text.size(), &out, &size)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        // The converter allocates a new buffer each round, so allocation and release are part of
        // the measured cost, unlike in the runs that reuse one vector.
        free(out);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_CodeSetUtf8ToUtf16le);

void BM_CodeSetOldUtf8ToUtf16le(benchmark::State &state)
{
    const std::string &text = Text1MiB();
    for (auto _ : state) {
        char *out;
        size_t size;
        if (!CodeSetOld_Utf8ToUtf16le(text.data(), text.size(), &out, &size)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_CodeSetOldUtf8ToUtf16le);

void BM_IcuUcnvConvert(benchmark::State &state)
{
    const std::string &text = Text1MiB();
    // UTF-16 needs at most two bytes per UTF-8 byte, the worst case being ASCII, so this size
    // always suffices.
    std::vector<char> out(2 * text.size() + 4);
    for (auto _ : state) {
        UErrorCode err = U_ZERO_ERROR;
        // The converters are given by name, so each round also pays for opening them, whereas the
        // iconv run opens its descriptor once.
        int32_t size = ucnv_convert("UTF-16LE", "UTF-8", out.data(), (int32_t)out.size(),
                                    text.data(), (int32_t)text.size(), &err);
        if (U_FAILURE(err)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_IcuUcnvConvert);

void BM_GlibcIconv(benchmark::State &state)
{
    const std::string &text = Text1MiB();
    std::vector<char> out(2 * text.size() + 4);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        // iconv advances both pointers and counts down both lengths, so all four are set anew each
        // round; otherwise the second round would find no input left.
        char *in = const_cast<char *>(text.data());
        size_t inLeft = text.size();
        char *target = out.data();
        size_t outLeft = out.size();
        // Returns the descriptor to its initial state, so no round depends on the one before.
        iconv(cd, NULL, NULL, NULL, NULL);
        if (iconv(cd, &in, &inLeft, &target, &outLeft) == (size_t)-1) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(target);
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_GlibcIconv);

const char kPath[] = "/home/user/Virtual Machines/vm20/vm20.rux.lck/M15318.lck";

void BM_UnicodeImportAsciiPath(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    for (auto _ : state) {
        Unicode path = Unicode_AllocWithLength(kPath, -1, STRING_ENCODING_UTF8);
        benchmark::DoNotOptimize(path);
        Unicode_Free(path);
    }
}
BENCHMARK(BM_UnicodeImportAsciiPath);

// The baseline for the import above: one allocation, one copy and one release of the same path.
void BM_StrdupPath(benchmark::State &state)
{
    for (auto _ : state) {
        char *path = strdup(kPath);
        benchmark::DoNotOptimize(path);
        free(path);
    }
}
BENCHMARK(BM_StrdupPath);

// Two texts that differ only in case, compared to the end.
std::pair<std::string, std::string> CasePair(size_t size)
{
    std::string lower = MixedText(size);
    std::string upper = lower;
    for (char &c : upper) {
        // Only ASCII letters change. Bytes of multi-byte characters are 0x80 or above and never
        // match, so both texts stay valid UTF-8 of equal length.
        if (c >= 'a' && c <= 'z') {
            c = (char)(c - 'a' + 'A');
        }
    }
    return {lower, upper};
}

void BM_UnicodeCompareRangeIgnoreCase(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    auto [a, b] = CasePair(state.range(0));
    for (auto _ : state) {
        int result = Unicode_CompareRange(a.c_str(), 0, -1, b.c_str(), 0, -1, TRUE);
        // The texts differ only in case, so anything but 0 means the comparison went wrong and its
        // timing is worthless.
        if (result != 0) {
            state.SkipWithError("texts differ");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    // Counts one of the two texts, as the other comparison runs do, so the rates can be set side
    // by side.
    state.SetBytesProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_UnicodeCompareRangeIgnoreCase)->Arg(64)->Arg(64 << 10);

// The converter library's comparison starts from UTF-16, so the conversion of both texts is
// part of each round, as it is for Unicode_CompareRange.
void BM_IcuStrCaseCompare(benchmark::State &state)
{
    auto [a, b] = CasePair(state.range(0));
    // A UTF-8 text never yields more UTF-16 units than it has bytes; the extra unit leaves room
    // for a terminator.
    std::vector<UChar> ua(a.size() + 1);
    std::vector<UChar> ub(b.size() + 1);
    for (auto _ : state) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t la;
        int32_t lb;
        u_strFromUTF8(ua.data(), (int32_t)ua.size(), &la, a.data(), (int32_t)a.size(), &err);
        u_strFromUTF8(ub.data(), (int32_t)ub.size(), &lb, b.data(), (int32_t)b.size(), &err);
        int result = u_strCaseCompare(ua.data(), la, ub.data(), lb,
                                      U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &err);
        if (U_FAILURE(err) || result != 0) {
            state.SkipWithError("comparison failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_IcuStrCaseCompare)->Arg(64)->Arg(64 << 10);

// Converts both texts once, before the loop, so only the comparison is timed. The gap to the run
// above is the cost of converting in each round.
void BM_IcuStrCaseCompareUtf16Only(benchmark::State &state)
{
    auto [a, b] = CasePair(state.range(0));
    std::vector<UChar> ua(a.size() + 1);
    std::vector<UChar> ub(b.size() + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t la;
    int32_t lb;
    u_strFromUTF8(ua.data(), (int32_t)ua.size(), &la, a.data(), (int32_t)a.size(), &err);
    u_strFromUTF8(ub.data(), (int32_t)ub.size(), &lb, b.data(), (int32_t)b.size(), &err);
    for (auto _ : state) {
        int result = u_strCaseCompare(ua.data(), la, ub.data(), lb,
                                      U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &err);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_IcuStrCaseCompareUtf16Only)->Arg(64)->Arg(64 << 10);

}  // namespace
