#include "dudoValue.h"

#include <string.h>

#include <charconv>
#include <string>

namespace dudo {

namespace {

// Plain decimal digits with a leading '-' for a negative number, as the classic locale writes it.
template <typename T>
utf::string Decimal(T n)
{
    char text[24];
    *std::to_chars(text, text + sizeof text - 1, n).ptr = '\0';
    return utf::string(text);
}

// What formatted input in the classic locale reads: leading white space, an optional sign,
// the decimal digits up to the first other character; false when there are no digits or the
// number does not fit. Unsigned types take no '-' (the streams would wrap it).
template <typename T>
bool Extract(const utf::string &text, T &out)
{
    const char *p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        p++;
    }
    if (*p == '+') {
        p++;
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    const char *end = p + strlen(p);
    return std::from_chars(p, end, out).ec == std::errc();
}

[[noreturn]] void ThrowUnreadable(const char *operation, const utf::string &text, const char *type)
{
    ThrowError(Error(utf::string("Value::operator ") + operation + "(): unable to convert value '" +
                     text + "' to " + type));
}

}  // namespace

Value::Value(const char *s) : mText(s) {}

Value::Value(const utf::string &s) : mText(s) {}

Value::Value(int n) : mText(Decimal(n)) {}

Value::Value(unsigned int n) : mText(Decimal(n)) {}

Value::Value(uint64 n) : mText(Decimal(n)) {}

Value::Value(int64 n) : mText(Decimal(n)) {}

Value::Value(bool b) : mText(b ? "1" : "0") {}

Value::operator int() const
{
    int n = 0;
    if (!Extract(mText, n)) {
        ThrowUnreadable("int", mText, "int");
    }
    return n;
}

Value::operator unsigned int() const
{
    unsigned int n = 0;
    if (Extract(mText, n)) {
        return n;
    }
    int signedValue = 0;
    if (!Extract(mText, signedValue)) {
        ThrowUnreadable("unsigned int", mText, "unsigned int");
    }
    return static_cast<unsigned int>(signedValue);
}

Value::operator uint64() const
{
    uint64 n = 0;
    if (!Extract(mText, n)) {
        ThrowUnreadable("unsigned long", mText, "unsigned long");
    }
    return n;
}

Value::operator int64() const
{
    int64 n = 0;
    if (!Extract(mText, n)) {
        ThrowUnreadable("int64", mText, "int64");
    }
    return n;
}

Value::operator bool() const
{
    return operator int() != 0;
}

}  // namespace dudo
