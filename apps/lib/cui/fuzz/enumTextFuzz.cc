// Enumeration words as DUDO nodes and configuration files hold them: every word reads as a
// listed value, whose word reads back as the same value.
#include <stdint.h>

#include <string>

#include "cuiEnumText.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

// E is deduced from both function pointers, so a pair of converters for two different enumerations
// does not compile.
template <typename E>
void Check(utf::string (*toText)(E), E (*fromText)(const utf::string &), const utf::string &word)
{
    E value = fromText(word);
    // Values are compared, not texts: a word that is not the value's own spelling may come back as
    // another word, as long as that one reads as the same value.
    if (fromText(toText(value)) != value) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    // The comma expression drops the call's result and the static runs it once per process, ahead
    // of the first utf::string below.
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    fuzz::Input input(data, size);
    // The modulus must equal the number of branches below: a byte of 10 gives 1, the view mode,
    // and 8 or 17 gives 8, which lands in default.
    uint8_t which = input.Byte() % 9;
    std::string rest = input.Rest();
    // Built from a C string, so the word ends at the first NUL and later bytes are ignored.
    utf::string word(rest.c_str());
    switch (which) {
        case 0:
            Check(cui::BuildTypeToString, cui::StringToBuildType, word);
            break;
        case 1:
            Check(cui::ViewModeToString, cui::StringToViewMode, word);
            break;
        case 2:
            Check(cui::MouseModeToString, cui::StringToMouseMode, word);
            break;
        case 3:
            Check(cui::ScreenCaptureFormatToString, cui::StringToScreenCaptureFormat, word);
            break;
        case 4:
            Check(cui::ResourceSigningModeToString, cui::StringToResourceSigningMode, word);
            break;
        case 5:
            Check(cui::SortOrderToString, cui::StringToSortOrder, word);
            break;
        case 6:
            Check(cui::HostBufferModeToString, cui::StringToHostBufferMode, word);
            break;
        case 7:
            Check(cui::PageAlignmentToString, cui::StringToPageAlignment, word);
            break;
        default:
            Check(cui::ToolsUpgradePolicyToString, cui::StringToToolsUpgradePolicy, word);
            break;
    }
    return 0;
}
