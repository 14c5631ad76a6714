// utf::string: the UTF-8 text type of the class code. It wraps a Glib::ustring and keeps a
// UTF-16LE copy, built on first use and dropped by every change of the text. Positions and
// counts are in characters (code points) unless a name says bytes or UTF-16 units. Readers
// of a const string may ask for the UTF-16 copy from several threads at once; changes need
// the string to themselves.
#pragma once

// The project's basic types come before GLib, which redefines their MIN and MAX.
#include "unicodeTypes.h"

#include <glibmm/ustring.h>

#include <atomic>
#include <string>
#include <vector>

namespace utf {

// Thrown by value when bytes are not valid in their encoding.
class ConversionError {};

class string {
public:
    using size_type = Glib::ustring::size_type;
    using value_type = gunichar;
    using iterator = Glib::ustring::iterator;
    using const_iterator = Glib::ustring::const_iterator;
    static constexpr size_type npos = Glib::ustring::npos;

    string();
    // The UTF-8 bytes of s, not validated; null gives the empty text.
    string(ConstUnicode s);
    // NUL-terminated UTF-16LE; the copy of s becomes the UTF-16 form.
    string(const utf16_t *s);
    string(const std::basic_string<utf16_t> &s);
    // NUL-terminated bytes in enc, which must be valid there.
    string(const char *s, StringEncoding enc);
    // Copies keep every byte, an embedded NUL and what follows it too.
    string(const Glib::ustring &u);
    string(const string &o);
    string(string &&o) noexcept;
    ~string();

    string &operator=(const string &o);
    string &operator=(string &&o) noexcept;
    void swap(string &o) noexcept;

    const char *c_str() const { return mUstr.raw().c_str(); }
    const Glib::ustring &ustr() const { return mUstr; }
    bool empty() const { return mUstr.empty(); }
    size_type size() const { return mUstr.size(); }
    size_type length() const { return mUstr.length(); }
    size_type bytes() const { return mUstr.bytes(); }
    // The text up to its first NUL as NUL-terminated UTF-16LE, valid until the text changes.
    const utf16_t *utf16_str() const;
    size_type utf16_length() const;
    value_type operator[](size_type i) const { return mUstr[i]; }
    iterator begin() { return mUstr.begin(); }
    iterator end() { return mUstr.end(); }
    const_iterator begin() const { return mUstr.begin(); }
    const_iterator end() const { return mUstr.end(); }

    // Changes; each drops the UTF-16 form first.
    void resize(size_type n, value_type ch = 0);
    string &append(const string &o);
    string &append(const string &o, size_type pos, size_type n);
    string &operator+=(const string &o) { return append(o); }
    void push_back(value_type ch);
    string &operator+=(value_type ch);
    string &insert(size_type pos, const string &o);
    string &insert(size_type pos, size_type n, value_type ch);
    void clear();
    string &erase(size_type pos = 0, size_type n = npos);
    iterator erase(iterator first, iterator last);
    iterator erase(iterator it);
    string &replace(size_type pos, size_type n, const string &o);
    // Every occurrence of what, left to right; an empty what changes nothing.
    string &replace(const string &what, const string &with);
    // Empties the string, zeroing its bytes and its UTF-16 form first (key material).
    void wipe();

    // New strings.
    string operator+(value_type ch) const;
    string substr(size_type pos = 0, size_type n = npos) const;
    string casefold() const;
    string normalize(Glib::NormalizeMode mode = Glib::NORMALIZE_DEFAULT_COMPOSE) const;
    string trim() const;
    string trimLeft() const;
    string trimRight() const;
    // One more piece than there are separators, empty pieces kept; an empty separator gives
    // the whole text as one piece.
    std::vector<string> split(const string &separator) const;

    size_type find(const string &o, size_type pos = 0) const { return mUstr.find(o.mUstr, pos); }
    size_type find(value_type ch, size_type pos = 0) const { return mUstr.find(ch, pos); }
    size_type rfind(const string &o, size_type pos = npos) const
    {
        return mUstr.rfind(o.mUstr, pos);
    }
    size_type rfind(value_type ch, size_type pos = npos) const { return mUstr.rfind(ch, pos); }
    size_type find_first_of(const string &o, size_type pos = 0) const
    {
        return mUstr.find_first_of(o.mUstr, pos);
    }
    size_type find_first_of(value_type ch, size_type pos = 0) const
    {
        return mUstr.find_first_of(ch, pos);
    }
    size_type find_first_not_of(const string &o, size_type pos = 0) const
    {
        return mUstr.find_first_not_of(o.mUstr, pos);
    }
    size_type find_first_not_of(value_type ch, size_type pos = 0) const
    {
        return mUstr.find_first_not_of(ch, pos);
    }
    size_type find_last_of(const string &o, size_type pos = npos) const
    {
        return mUstr.find_last_of(o.mUstr, pos);
    }
    size_type find_last_of(value_type ch, size_type pos = npos) const
    {
        return mUstr.find_last_of(ch, pos);
    }
    size_type find_last_not_of(const string &o, size_type pos = npos) const
    {
        return mUstr.find_last_not_of(o.mUstr, pos);
    }
    size_type find_last_not_of(value_type ch, size_type pos = npos) const
    {
        return mUstr.find_last_not_of(ch, pos);
    }

    // Code-point order of the texts up to their first NUL: negative, 0 or positive. Without
    // ignoreCase, text that is not valid UTF-8 orders by its bytes.
    int compare(const string &o, bool ignoreCase = false) const;
    int compare(size_type pos, size_type n, const string &o) const
    {
        return mUstr.compare(pos, n, o.mUstr);
    }
    int compareLength(const string &o, size_type n, bool ignoreCase) const;
    int compareRange(size_type pos, size_type n, const string &o, size_type opos, size_type on,
                     bool ignoreCase) const;
    bool startsWith(const string &prefix, bool ignoreCase = false) const;
    bool endsWith(const string &suffix, bool ignoreCase = false) const;

    bool operator==(const string &o) const { return compare(o) == 0; }
    bool operator!=(const string &o) const { return compare(o) != 0; }
    bool operator<(const string &o) const { return compare(o) < 0; }
    bool operator<=(const string &o) const { return compare(o) <= 0; }
    bool operator>(const string &o) const { return compare(o) > 0; }
    bool operator>=(const string &o) const { return compare(o) >= 0; }

private:
    void DropUtf16();
    string Trimmed(Unicode (*trim)(ConstUnicode)) const;

    Glib::ustring mUstr;
    // Set by the first reader that builds them; a reader that loses the race to set the form
    // frees its own and takes the winner's.
    mutable std::atomic<utf16_t *> mUtf16Cache;
    mutable std::atomic<uint32> mUtf16Length;
};

string operator+(const string &a, const string &b);

// True when u is valid UTF-8; otherwise logs a warning with the escaped bytes.
bool Validate(const Glib::ustring &u);
// The len bytes of buf (-1: up to enc's terminator) in enc; throws ConversionError when they
// are not valid there.
string CreateWithLength(const char *buf, int len, StringEncoding enc);
// As CreateWithLength, the encoding picked and skipped by a leading byte-order mark (UTF-8
// without one).
string CreateWithBOMBuffer(const char *buf, int len);
// The UTF-16LE units of s and a 0 unit.
void CopyToUtf16(const string &s, std::vector<utf16_t> &out);
// The UTF-8 bytes of s and a NUL.
void CopyToBytes(const string &s, std::vector<char> &out);
string IntToStr(int64 n);
// A printf format that prints text unchanged: every "%" doubled.
string EscapeFormat(const string &text);

}  // namespace utf
