// Message text as a peer may post it (repaired to valid UTF-8 where it enters the class
// code), split into its first sentence and the rest, and ended as a sentence.
#include "cuiText.h"
#include "fuzzSupport.h"
#include "unicode.h"

#include <glib.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    gchar *valid = g_utf8_make_valid(reinterpret_cast<const gchar *>(data), size);
    utf::string text(valid);
    g_free(valid);
    std::pair<utf::string, utf::string> parts = cui::SplitMessage(text);
    if (parts.first.bytes() + parts.second.bytes() > text.bytes()) {
        __builtin_trap();  // the parts are pieces of the text
    }
    (void)cui::EndSentence(text, true);
    (void)cui::EndSentence(parts.second, false);
    return 0;
}
