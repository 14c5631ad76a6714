#include "duiLocalized.h"

#include <glib.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cuiText.h"
#include "localeMacos.h"

namespace {

const char kMarker[] = "@&!*@*@";
const size_t kMarkerLength = sizeof kMarker - 1;
const char kButtonPrefix[] = "(button.";

bool HasMarker(const char *text)
{
    return strncmp(text, kMarker, kMarkerLength) == 0;
}

bool IsButtonId(const char *text)
{
    return HasMarker(text) &&
           strncmp(text + kMarkerLength, kButtonPrefix, sizeof kButtonPrefix - 1) == 0;
}

// One character of a text and the byte where it starts.
struct Character {
    gunichar code;
    size_t offset;
};

// The text as characters; the terminating entry holds the text's length.
std::vector<Character> Decode(const std::string &text)
{
    std::vector<Character> chars;
    const char *start = text.c_str();
    for (const char *p = start; *p != '\0'; p = g_utf8_next_char(p)) {
        chars.push_back({g_utf8_get_char(p), size_t(p - start)});
    }
    chars.push_back({0, text.size()});
    return chars;
}

bool IsSentenceEnd(gunichar c)
{
    static const gunichar ends[] = {'?',    '!',    0x037E, 0x061F, 0x06D4, 0x203C, 0x203D,
                                    0x2047, 0x2048, 0x2049, 0x3002, 0xFF01, 0xFF0E, 0xFF1F};
    for (gunichar end : ends) {
        if (c == end) {
            return true;
        }
    }
    return false;
}

bool IsEnd(gunichar c)
{
    return c == '.' || IsSentenceEnd(c);
}

bool IsStop(gunichar c)
{
    return c == '\n' || IsEnd(c);
}

// Blanks and line ends as the interface trims them.
bool IsWhitespace(gunichar c)
{
    if (c == '\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85) {
        return true;
    }
    GUnicodeType type = g_unichar_type(c);
    return type == G_UNICODE_SPACE_SEPARATOR || type == G_UNICODE_LINE_SEPARATOR ||
           type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// The characters [from, to) trimmed of whitespace at both ends.
NSString *Trimmed(const std::string &text, const std::vector<Character> &chars, size_t from,
                  size_t to)
{
    while (from < to && IsWhitespace(chars[from].code)) {
        from++;
    }
    while (to > from && IsWhitespace(chars[to - 1].code)) {
        to--;
    }
    size_t begin = chars[from].offset;
    return NSString::stringWithUTF8String(text.substr(begin, chars[to].offset - begin).c_str());
}

// The position after the first part: past its stop run and the whitespace after a full stop.
size_t FirstPartEnd(const std::vector<Character> &chars, size_t *firstEnd)
{
    size_t count = chars.size() - 1;
    size_t pos = 0;
    for (;;) {
        while (pos < count && !IsStop(chars[pos].code)) {
            pos++;
        }
        size_t run = pos;
        while (pos < count && IsEnd(chars[pos].code)) {
            pos++;
        }
        *firstEnd = pos;
        size_t runLength = pos - run;
        if (pos == count) {
            return pos;
        }
        if (runLength > 1) {
            continue;
        }
        if (runLength == 0 || chars[run].code != '.') {
            return pos;
        }
        if (IsWhitespace(chars[pos].code)) {
            while (pos < count && IsWhitespace(chars[pos].code)) {
                pos++;
            }
            return pos;
        }
    }
}

NSString *Localized(const char *message)
{
    return NSString::stringWithUTF8String(cui::GetLocalString(message).c_str());
}

}  // namespace

NSString *DUILocalizedFormat(const char *format, ...)
{
    if (format == NULL) {
        return NSString::stringWithUTF8String("");
    }
    if (!HasMarker(format)) {
        return NSString::stringWithUTF8String(format);
    }
    utf::string local =
        IsButtonId(format) ? cui::GetPlainButtonText(format) : cui::GetLocalString(format);
    va_list args;
    va_start(args, format);
    utf::string text = cui::FormatV(local.c_str(), args);
    va_end(args);
    return NSString::stringWithUTF8String(text.c_str());
}

NSString *DUILocalizedString(const char *messageId)
{
    return Localized(messageId);
}

void DUISplitMessageText(NSString *text, NSString **first, NSString **rest)
{
    static const std::string empty;
    const std::string &utf8 = text != nil ? text->UTF8String() : empty;
    std::vector<Character> chars = Decode(utf8);
    size_t firstEnd = 0;
    size_t restStart = FirstPartEnd(chars, &firstEnd);
    if (first != NULL) {
        *first = Trimmed(utf8, chars, 0, firstEnd);
    }
    if (rest != NULL) {
        *rest = Trimmed(utf8, chars, restStart, chars.size() - 1);
    }
}

NSString *DUICurrentLanguage()
{
    char *language = Locale_GetUserLanguage();
    if (language == NULL) {
        return nullptr;
    }
    NSString *result = NSString::stringWithUTF8String(language);
    free(language);
    return result;
}
