/*
 * Parses the bytes of a strings table into a map from key to value. The input is first brought to
 * UTF-8 according to its byte-order mark, then a reader walks it once with a single cursor,
 * skipping space and comments between tokens. Parsing is all or nothing: the first error ends it,
 * and its message with the byte position is handed to the caller instead of a table.
 */
#include "foundationStringsTable.h"

#include <cstdint>

namespace {

// Callers keep surrogates out, since this would encode them without complaint. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void AppendUTF8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-16 with its byte-order mark as UTF-8; nullopt for an odd length or a lone surrogate.
std::optional<std::string> FromUTF16(const std::string &bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    auto unit = [&](size_t i) {
        // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise widen to a negative number and spoil the unit.
        const auto hi = (unsigned char)bytes[i + (bigEndian ? 0 : 1)];
        const auto lo = (unsigned char)bytes[i + (bigEndian ? 1 : 0)];
        return uint32_t(hi << 8 | lo);
    };
    // Starts at 2 to step over the byte-order mark.
    for (size_t i = 2; i < bytes.size(); i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 2 >= bytes.size()) {
                return std::nullopt;
            }
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000) {
                return std::nullopt;
            }
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra step of i keeps the low half from being read again as a
            // lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c < 0xE000) {
            return std::nullopt;
        }
        AppendUTF8(out, c);
    }
    return out;
}

// The characters a string may have without quotes. The slash is one of them, so a//b is a single
// word: comments are recognised only where a token could start.
bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string("_$+/:.-").find(c) != std::string::npos;
}

// Keeps a reference to the text, which must outlive the reader. The cursor is never rewound, so a
// reader serves for one pass.
class Reader {
public:
    explicit Reader(const std::string &text) : text_(text) {}

    // An entry is a key, optionally = and a value, then a semicolon: "a" = "b"; c; maps a to b and
    // c to c. SkipSpace must return true before each look at text_[at_], as that is what proves
    // the cursor is inside the text.
    std::optional<std::map<std::string, std::string>> Table()
    {
        std::map<std::string, std::string> table;
        while (SkipSpace()) {
            std::optional<std::string> key = Word();
            if (!key) {
                return std::nullopt;
            }
            if (!SkipSpace()) {
                return Fail("no ';' after a key");
            }
            std::string value = *key;
            if (text_[at_] == '=') {
                at_++;
                if (!SkipSpace()) {
                    return Fail("no value after '='");
                }
                std::optional<std::string> read = Word();
                if (!read) {
                    return std::nullopt;
                }
                value = std::move(*read);
                if (!SkipSpace()) {
                    return Fail("no ';' after a value");
                }
            }
            if (text_[at_] != ';') {
                return Fail("no ';' after an entry");
            }
            at_++;
            // A repeated key takes the value of its last entry.
            table[*key] = std::move(value);
        }
        // The loop also ends at an unclosed comment, which only the recorded error tells from the
        // normal end of the text.
        if (!error_.empty()) {
            return std::nullopt;
        }
        return table;
    }
    const std::string &error() const { return error_; }

private:
    // Keeps the first error, so an unclosed comment is not masked by the complaint of the caller
    // it stopped. The position counts bytes of the UTF-8 text after any byte-order mark, not of
    // the original input.
    std::nullopt_t Fail(const char *what)
    {
        if (error_.empty()) {
            error_ = std::string(what) + " at byte " + std::to_string(at_);
        }
        return std::nullopt;
    }

    // Past white space and comments; FALSE at the end (or at an open comment, an error).
    bool SkipSpace()
    {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                at_++;
            } else if (text_.compare(at_, 2, "//") == 0) {
                const size_t end = text_.find('\n', at_);
                at_ = end == std::string::npos ? text_.size() : end + 1;
            } else if (text_.compare(at_, 2, "/*") == 0) {
                const size_t end = text_.find("*/", at_ + 2);
                if (end == std::string::npos) {
                    // Fail comes before the cursor moves, so the message points at the comment's
                    // opening.
                    Fail("an unclosed comment");
                    at_ = text_.size();
                    return false;
                }
                at_ = end + 2;
            } else {
                return true;
            }
        }
        return false;
    }

    // An unquoted word needs at least one character, while a quoted one may be empty.
    std::optional<std::string> Word()
    {
        if (text_[at_] == '"') {
            return Quoted();
        }
        const size_t start = at_;
        while (at_ < text_.size() && IsWordChar(text_[at_])) {
            at_++;
        }
        if (at_ == start) {
            return Fail("no string");
        }
        return text_.substr(start, at_ - start);
    }

    std::optional<std::string> Quoted()
    {
        std::string out;
        at_++;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                // A backslash as the last byte leaves the loop and is reported as an unclosed
                // string.
                break;
            }
            const char e = text_[at_++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'U':
                case 'u': {
                    uint32_t code = 0;
                    for (int i = 0; i < 4; i++) {
                        // The end of the text reads as a NUL, which is no hex digit, so a cut-off
                        // escape fails like a malformed one.
                        const char h = at_ < text_.size() ? text_[at_] : '\0';
                        const int v = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                        if (v < 0) {
                            return Fail("a bad \\U escape");
                        }
                        code = code << 4 | uint32_t(v);
                        at_++;
                    }
                    // Escapes for the two halves of a pair are refused too, as each is encoded on
                    // its own; characters above U+FFFF have to stand in the text directly.
                    if (code >= 0xD800 && code < 0xE000) {
                        return Fail("a surrogate in a \\U escape");
                    }
                    AppendUTF8(out, code);
                    break;
                }
                default:
                    out += e;  // \" \\ and any other character as itself
            }
        }
        return Fail("an unclosed string");
    }

    const std::string &text_;
    size_t at_ = 0;
    std::string error_;
};

}  // namespace

// The error string is written only on failure. Input without a UTF-16 mark is taken as UTF-8 and
// its bytes are not validated; empty input gives an empty table.
std::optional<std::map<std::string, std::string>> NSStringsTableParse(const std::string &bytes,
                                                                      std::string *error)
{
    std::optional<std::string> text;
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
        text = FromUTF16(bytes, bytes[0] == '\xFE');
        if (!text) {
            if (error != nullptr) {
                *error = "bad UTF-16";
            }
            return std::nullopt;
        }
    } else {
        // The UTF-8 mark has to go, because its bytes are neither space nor word characters and
        // the first key would fail.
        text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    }
    Reader reader(*text);
    std::optional<std::map<std::string, std::string>> table = reader.Table();
    if (!table && error != nullptr) {
        *error = reader.error();
    }
    return table;
}
