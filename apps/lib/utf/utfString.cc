/*
 * Conversions, edits and comparisons for a UTF-8 text whose UTF-16 copy is built lazily. Text from
 * other encodings comes in through the base library, whose result AdoptUnicode copies and frees.
 * In-place edits call DropUtf16 before they touch mUstr, while assignment and the
 * search-and-replace build a second string and swap it in, so text, cached units and cached length
 * move together. Const readers fill the two atomics on demand, and utf16_length gets its count
 * from utf16_str. The free functions at the end check encodings, pick one from a byte-order mark
 * and copy text out to vectors.
 */
#include "utfString.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "log.h"
#include "unicode.h"

namespace utf {

namespace {

// Marks a length that has not been counted; 0 cannot serve, as it is the real length of an empty
// text.
const uint32 kLengthNotComputed = 0xFFFFFFFFu;

// Takes over a base-library string: its bytes become the text and it is freed.
Glib::ustring AdoptUnicode(Unicode u)
{
    // The text is copied out before u is freed, as the bytes read here may belong to u.
    Glib::ustring text(u != NULL ? Unicode_GetUTF8(u) : "");
    Unicode_Free(u);
    return text;
}

// True for bytes of the form 10xxxxxx, which never start a character. In C3 A9 (é), A9 & C0 is 80,
// a continuation, while C3 & C0 is C0, a lead byte.
bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

int Sign(int n)
{
    return (n > 0) - (n < 0);
}

}  // namespace

string::string() : mUtf16Cache(NULL), mUtf16Length(kLengthNotComputed) {}

string::string(ConstUnicode s)
    : mUstr(s != NULL ? Unicode_GetUTF8(s) : ""),
      mUtf16Cache(NULL),
      mUtf16Length(kLengthNotComputed)
{
}

// Delegating to string() completes the object before the body runs, so if the conversion throws,
// the destructor still frees the duplicated units.
string::string(const utf16_t *s) : string()
{
    if (s == NULL) {
        return;
    }
    mUtf16Cache.store(Unicode_UTF16Strdup(s), std::memory_order_relaxed);
    mUstr = AdoptUnicode(Unicode_AllocWithLength(s, -1, STRING_ENCODING_UTF16_LE));
}

string::string(const std::basic_string<utf16_t> &s) : string()
{
    if (!s.empty()) {
        string converted(s.c_str());
        swap(converted);
    }
}

string::string(const char *s, StringEncoding enc) : string()
{
    mUstr = AdoptUnicode(Unicode_AllocWithLength(s, -1, enc));
}

// The library's strings never share a buffer between copies, which wipe() relies on.
string::string(const Glib::ustring &u)
    : mUstr(u),
      mUtf16Cache(NULL),
      mUtf16Length(kLengthNotComputed)
{
}

// Only the text is copied; the new string builds its own UTF-16 form when asked, so no two strings
// own one buffer.
string::string(const string &o) : string(o.mUstr) {}

// Starts empty and swaps, which leaves o a valid empty string.
string::string(string &&o) noexcept : string()
{
    swap(o);
}

string::~string()
{
    free(mUtf16Cache.load(std::memory_order_relaxed));
}

// The copy is made before this string changes, so a failed allocation leaves it as it was, and
// assigning a string to itself works. The old contents are freed with the local.
string &string::operator=(const string &o)
{
    string copy(o);
    swap(copy);
    return *this;
}

string &string::operator=(string &&o) noexcept
{
    string taken(std::move(o));
    swap(taken);
    return *this;
}

// The cached pointers trade owners and nothing is freed, so a pointer from utf16_str() stays good
// but now belongs to the other string.
void string::swap(string &o) noexcept
{
    mUstr.swap(o.mUstr);
    // Swapping changes both strings, so neither has a concurrent reader.
    mUtf16Cache.store(o.mUtf16Cache.exchange(mUtf16Cache.load(std::memory_order_relaxed),
                                             std::memory_order_relaxed),
                      std::memory_order_relaxed);
    mUtf16Length.store(o.mUtf16Length.exchange(mUtf16Length.load(std::memory_order_relaxed),
                                               std::memory_order_relaxed),
                       std::memory_order_relaxed);
}

const utf16_t *string::utf16_str() const
{
    utf16_t *units = mUtf16Cache.load(std::memory_order_acquire);
    if (units != NULL) {
        return units;
    }
    // Several readers may build at once. The release half of the exchange publishes the finished
    // units, and the acquire loads make them visible to whoever reads the pointer.
    utf16_t *built =
        static_cast<utf16_t *>(Unicode_GetAllocBytes(c_str(), STRING_ENCODING_UTF16_LE));
    // A failed exchange loads the winner's pointer into units, which is what the loser returns
    // after freeing its own. A null result is returned without being cached, so a later call tries
    // again.
    if (built == NULL ||
        mUtf16Cache.compare_exchange_strong(units, built, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
        return built;
    }
    free(built);
    return units;
}

// Counts UTF-16 units, not characters: U+1F600 counts 2 here and 1 in length().
string::size_type string::utf16_length() const
{
    uint32 length = mUtf16Length.load(std::memory_order_relaxed);
    if (length == kLengthNotComputed) {
        // Every reader counts the same units, so any of their stores is right.
        const utf16_t *units = utf16_str();
        length = units != NULL ? static_cast<uint32>(Unicode_UTF16Strlen(units)) : 0;
        mUtf16Length.store(length, std::memory_order_relaxed);
    }
    return length;
}

// Must run for each edit, or utf16_str() would go on returning the old text. Pointers handed out
// earlier dangle afterwards. Running it before the edit means that an edit that throws leaves no
// stale form behind.
void string::DropUtf16()
{
    free(mUtf16Cache.exchange(NULL, std::memory_order_relaxed));
    mUtf16Length.store(kLengthNotComputed, std::memory_order_relaxed);
}

void string::resize(size_type n, value_type ch)
{
    DropUtf16();
    mUstr.resize(n, ch);
}

string &string::append(const string &o)
{
    DropUtf16();
    mUstr.append(o.mUstr);
    return *this;
}

string &string::append(const string &o, size_type pos, size_type n)
{
    DropUtf16();
    mUstr.append(o.mUstr, pos, n);
    return *this;
}

void string::push_back(value_type ch)
{
    DropUtf16();
    mUstr.push_back(ch);
}

string &string::operator+=(value_type ch)
{
    push_back(ch);
    return *this;
}

string &string::insert(size_type pos, const string &o)
{
    DropUtf16();
    mUstr.insert(pos, o.mUstr);
    return *this;
}

string &string::insert(size_type pos, size_type n, value_type ch)
{
    DropUtf16();
    mUstr.insert(pos, n, ch);
    return *this;
}

void string::clear()
{
    DropUtf16();
    mUstr.clear();
}

string &string::erase(size_type pos, size_type n)
{
    DropUtf16();
    mUstr.erase(pos, n);
    return *this;
}

// Dropping the UTF-16 form leaves mUstr alone, so first and last are still valid when they are
// used.
string::iterator string::erase(iterator first, iterator last)
{
    DropUtf16();
    return mUstr.erase(first, last);
}

string::iterator string::erase(iterator it)
{
    DropUtf16();
    return mUstr.erase(it);
}

string &string::replace(size_type pos, size_type n, const string &o)
{
    DropUtf16();
    mUstr.replace(pos, n, o.mUstr);
    return *this;
}

// Matches are searched in the unchanged text, so inserted text is never searched again: replacing
// "a" with "aa" in "aba" gives "aabaa" and stops. Since this string changes only at the final
// swap, what or with may be this string itself.
string &string::replace(const string &what, const string &with)
{
    size_type width = what.length();
    // An empty separator would match without moving start on, and the loop would not end.
    if (width == 0) {
        return *this;
    }
    string result;
    size_type start = 0;
    for (size_type p = find(what, start); p != npos; p = find(what, start)) {
        result.mUstr.append(mUstr, start, p - start);
        result.mUstr.append(with.mUstr);
        start = p + width;
    }
    if (start < length()) {
        result.mUstr.append(mUstr, start, npos);
    }
    swap(result);
    return *this;
}

// The order matters: the units are zeroed before DropUtf16 frees them, and the text before clear()
// sets its size to 0, which bytes() reads. explicit_bzero is used because a plain memset before a
// free may be optimized away.
void string::wipe()
{
    utf16_t *units = mUtf16Cache.load(std::memory_order_relaxed);
    if (units != NULL) {
        explicit_bzero(units, Unicode_UTF16Strlen(units) * sizeof(utf16_t));
    }
    DropUtf16();
    // The buffer belongs to this string alone (copies never share it); clear() keeps it.
    explicit_bzero(const_cast<char *>(mUstr.raw().data()), mUstr.bytes());
    mUstr.clear();
}

string string::operator+(value_type ch) const
{
    string result(*this);
    result.push_back(ch);
    return result;
}

string string::substr(size_type pos, size_type n) const
{
    return string(mUstr.substr(pos, n));
}

string string::casefold() const
{
    return string(mUstr.casefold());
}

string string::normalize(Glib::NormalizeMode mode) const
{
    return string(mUstr.normalize(mode));
}

string string::trim() const
{
    return Trimmed(Unicode_Trim);
}

string string::trimLeft() const
{
    return Trimmed(Unicode_TrimLeft);
}

string string::trimRight() const
{
    return Trimmed(Unicode_TrimRight);
}

// The base library gives nothing for invalid text; the text is then returned as it is.
string string::Trimmed(Unicode (*trim)(ConstUnicode)) const
{
    Unicode trimmed = trim(c_str());
    if (trimmed == NULL) {
        return *this;
    }
    return string(AdoptUnicode(trimmed));
}

// "a,,b" split at "," gives "a", "" and "b". The push after the loop adds what follows the last
// separator, so "a," ends with an empty piece and an empty text gives one empty piece.
std::vector<string> string::split(const string &separator) const
{
    std::vector<string> pieces;
    size_type width = separator.length();
    size_type start = 0;
    if (width != 0) {
        for (size_type p = find(separator, start); p != npos; p = find(separator, start)) {
            pieces.push_back(substr(start, p - start));
            start = p + width;
        }
    }
    pieces.push_back(substr(start, npos));
    return pieces;
}

// strcmp promises only the sign of its result, so Sign reduces it to -1, 0 or 1. Byte order puts
// U+FFFD (EF BF BD) before U+10000 (F0 90 80 80); comparing UTF-16 units would reverse them, as
// the latter starts with D800.
int string::compare(const string &o, bool ignoreCase) const
{
    if (ignoreCase) {
        return Unicode_CompareRange(c_str(), 0, -1, o.c_str(), 0, -1, TRUE);
    }
    // Byte order of valid UTF-8 is code-point order and needs no UTF-16 copies. Text that is
    // not valid UTF-8 orders by its bytes too, which keeps it a strict order for maps.
    return Sign(strcmp(c_str(), o.c_str()));
}

// Compares at most the first n characters of both: "abcd" and "abxy" are equal for n = 2. A
// shorter text takes part whole.
int string::compareLength(const string &o, size_type n, bool ignoreCase) const
{
    return substr(0, n).compare(o.substr(0, n), ignoreCase);
}

int string::compareRange(size_type pos, size_type n, const string &o, size_type opos, size_type on,
                         bool ignoreCase) const
{
    return substr(pos, n).compare(o.substr(opos, on), ignoreCase);
}

bool string::startsWith(const string &prefix, bool ignoreCase) const
{
    size_t textLength = strlen(c_str());
    size_t prefixLength = strlen(prefix.c_str());
    // Lengths are in bytes up to the first NUL. The length test must come first, as it keeps the
    // index within the text; at equal lengths the index lands on the NUL. A continuation byte
    // there means that the prefix would end inside a character.
    if (textLength < prefixLength || IsContinuationByte(c_str()[prefixLength])) {
        return false;
    }
    return Unicode_CompareRange(c_str(), 0, static_cast<UnicodeIndex>(prefixLength), prefix.c_str(),
                                0, static_cast<UnicodeIndex>(prefixLength), ignoreCase) == 0;
}

bool string::endsWith(const string &suffix, bool ignoreCase) const
{
    size_t textLength = strlen(c_str());
    size_t suffixLength = strlen(suffix.c_str());
    if (textLength < suffixLength) {
        return false;
    }
    // Byte offset where the suffix would begin: "naïve" has 6 bytes, so for "ve" tail is 4. If
    // that byte continues a character, the match would start in its middle.
    size_t tail = textLength - suffixLength;
    if (IsContinuationByte(c_str()[tail])) {
        return false;
    }
    return Unicode_CompareRange(c_str(), static_cast<UnicodeIndex>(tail),
                                static_cast<UnicodeIndex>(suffixLength), suffix.c_str(), 0,
                                static_cast<UnicodeIndex>(suffixLength), ignoreCase) == 0;
}

string operator+(const string &a, const string &b)
{
    string result(a);
    result.append(b);
    return result;
}

bool Validate(const Glib::ustring &u)
{
    if (u.validate()) {
        return true;
    }
    char *escaped = Unicode_EscapeBuffer(u.c_str(), -1, STRING_ENCODING_UTF8);
    Warning("Invalid UTF-8 string: \"%s\"\n", escaped != NULL ? escaped : "");
    free(escaped);
    return false;
}

string CreateWithLength(const char *buf, int len, StringEncoding enc)
{
    // The check comes before the conversion because Unicode_AllocWithLength needs bytes that are
    // valid in enc.
    if (len < -1 || !Unicode_IsBufferValid(buf, len, enc)) {
        throw ConversionError();
    }
    return string(AdoptUnicode(Unicode_AllocWithLength(buf, len, enc)));
}

string CreateWithBOMBuffer(const char *buf, int len)
{
    struct Mark {
        const char *bytes;
        int size;
        StringEncoding encoding;
    };
    // The first match wins, so the UTF-32LE mark must stand before the UTF-16LE one, whose two
    // bytes begin it.
    static const Mark kMarks[] = {
        {"\xEF\xBB\xBF", 3, STRING_ENCODING_UTF8},
        {"\xFE\xFF", 2, STRING_ENCODING_UTF16_BE},
        {"\xFF\xFE\x00\x00", 4, STRING_ENCODING_UTF32_LE},
        {"\xFF\xFE", 2, STRING_ENCODING_UTF16_LE},
        {"\x00\x00\xFE\xFF", 4, STRING_ENCODING_UTF32_BE},
    };
    // Handled before strlen reads buf and before a negative len is cast to a huge size_t, which
    // would let memcmp run past the buffer.
    if (buf == NULL || len < -1) {
        return CreateWithLength(buf, len, STRING_ENCODING_UTF8);
    }
    // Without a length only the bytes up to the first NUL (and the NUL) are known to exist.
    size_t known = len == -1 ? strlen(buf) + 1 : static_cast<size_t>(len);
    for (const Mark &mark : kMarks) {
        if (static_cast<size_t>(mark.size) <= known && memcmp(buf, mark.bytes, mark.size) == 0) {
            // A len of -1 is passed on so that the terminator still ends the text; otherwise the
            // mark is taken off, so 8 bytes with a 3-byte mark leave 5.
            return CreateWithLength(buf + mark.size, len == -1 ? -1 : len - mark.size,
                                    mark.encoding);
        }
    }
    return CreateWithLength(buf, len, STRING_ENCODING_UTF8);
}

void CopyToUtf16(const string &s, std::vector<utf16_t> &out)
{
    size_t units = s.utf16_length();
    out.resize(units + 1);
    if (units != 0) {
        memcpy(out.data(), s.utf16_str(), units * sizeof(utf16_t));
    }
    out[units] = 0;
}

// Works from bytes(), so an embedded NUL and the text after it are copied too, whereas CopyToUtf16
// ends at the first NUL.
void CopyToBytes(const string &s, std::vector<char> &out)
{
    out.resize(s.bytes() + 1);
    memcpy(out.data(), s.c_str(), s.bytes() + 1);
}

string IntToStr(int64 n)
{
    return string(std::to_string(n).c_str());
}

string EscapeFormat(const string &text)
{
    std::string out;
    // Going byte by byte is enough, as the bytes of a multi-byte UTF-8 character are all 0x80 or
    // above and cannot equal "%". "50%" becomes "50%%".
    for (const char *p = text.c_str(); *p != '\0'; p++) {
        out += *p;
        if (*p == '%') {
            out += '%';
        }
    }
    return string(out.c_str());
}

}  // namespace utf
