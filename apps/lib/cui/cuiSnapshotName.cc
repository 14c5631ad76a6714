/*
 * Splits a name pattern at its number place into two literal texts and uses the pair in both
 * directions. Scanning matches prefix, number and suffix in turn, with helpers that take a
 * position and return the next one or npos; formatting joins the two texts around a number. The
 * "%%" pairs are resolved while parsing, so the later steps see plain text.
 */
#include "cuiSnapshotName.h"

#include <climits>
#include <string_view>

namespace cui {

namespace {

bool IsSpace(char c)
{
    // The fixed set keeps matching independent of the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t SkipSpace(std::string_view text, size_t pos)
{
    while (pos < text.size() && IsSpace(text[pos])) {
        pos++;
    }
    return pos;
}

// Matches literal against text from pos as a scanf directive list without conversions; the
// position after the match, or npos.
size_t MatchLiteral(std::string_view literal, std::string_view text, size_t pos)
{
    for (size_t i = 0; i < literal.size(); i++) {
        // The literal "Snapshot " (with its space) matches "Snapshot7" up to position 8, where the
        // digit starts, since the space may match nothing.
        if (IsSpace(literal[i])) {
            pos = SkipSpace(text, pos);
        } else if (pos < text.size() && text[pos] == literal[i]) {
            pos++;
        } else {
            return std::string_view::npos;
        }
    }
    return pos;
}

// A decimal int at pos as %d reads it; the position after it, or npos (overflow included).
size_t ReadInt(std::string_view text, size_t pos, int *number)
{
    pos = SkipSpace(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        pos++;
    }
    size_t start = pos;
    long long value = 0;
    // The negative range reaches one further than the positive: with a 32-bit int, -2147483648 is
    // accepted and 2147483648 is not. The negation is done in long long because it would overflow
    // an int.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; pos++) {
        value = value * 10 + (text[pos] - '0');
        // Testing after each digit keeps value near the int range, so even a very long row of
        // digits cannot overflow the long long.
        if (value > limit) {
            return std::string_view::npos;
        }
    }
    // A sign without digits is no number.
    if (pos == start) {
        return std::string_view::npos;
    }
    *number = static_cast<int>(negative ? -value : value);
    return pos;
}

}  // namespace

std::optional<SnapshotNamePattern> SnapshotName_ParsePattern(const utf::string &pattern)
{
    std::string_view text(pattern.c_str(), pattern.bytes());
    SnapshotNamePattern parts;
    bool seen = false;
    for (size_t i = 0; i < text.size(); i++) {
        // Text goes to the prefix until "%d" is met, then to the suffix: "100%% %d!" gives "100% "
        // and "!".
        std::string &part = seen ? parts.suffix : parts.prefix;
        if (text[i] != '%') {
            part += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            part += '%';
            i++;
        } else if (i + 1 < text.size() && text[i + 1] == 'd' && !seen) {
            seen = true;
            i++;
        } else {
            return std::nullopt;
        }
    }
    if (!seen) {
        return std::nullopt;
    }
    return parts;
}

std::optional<int> SnapshotName_ScanNumber(const SnapshotNamePattern &pattern,
                                           const utf::string &name)
{
    std::string_view text(name.c_str(), name.bytes());
    int number = 0;
    size_t pos = MatchLiteral(pattern.prefix, text, 0);
    // A failed step passes npos on, which skips the remaining ones.
    pos = pos == std::string_view::npos ? pos : ReadInt(text, pos, &number);
    pos = pos == std::string_view::npos ? pos : MatchLiteral(pattern.suffix, text, pos);
    if (pos == std::string_view::npos) {
        return std::nullopt;
    }
    return number;
}

utf::string SnapshotName_Format(const SnapshotNamePattern &pattern, long long number)
{
    return utf::string((pattern.prefix + std::to_string(number) + pattern.suffix).c_str());
}

utf::string SnapshotName_Unescape(const utf::string &text)
{
    std::string plain;
    const char *s = text.c_str();
    for (size_t i = 0; s[i] != '\0'; i++) {
        // The first "%" of a pair is copied and the second skipped, so "Snapshot %%d" becomes
        // "Snapshot %d" and "%%%d" becomes "%%d". Looking one ahead reads the terminator at most.
        plain += s[i];
        if (s[i] == '%' && s[i + 1] == '%') {
            i++;
        }
    }
    return utf::string(plain.c_str());
}

}  // namespace cui
