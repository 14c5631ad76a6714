// The text of a DUDO node, made from and read back as the program's numbers and booleans
// (decimal text, "1" and "0"). Reading text that is no number of the type throws dudo::Error.
#pragma once

#include "dudoError.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace dudo {

class Value {
public:
    Value(const char *s);
    Value(const utf::string &s);
    Value(int n);
    Value(unsigned int n);
    // uint64 is unsigned long here: one overload serves both.
    Value(uint64 n);
    Value(int64 n);
    Value(bool b);

    operator utf::string() const { return mText; }
    // The text itself, valid while the value lives.
    const char *c_str() const { return mText.c_str(); }
    operator int() const;
    // Unsigned decimal, else a signed int taken as unsigned ("-1" is 4294967295).
    operator unsigned int() const;
    operator uint64() const;
    operator int64() const;
    // operator int() != 0.
    operator bool() const;

private:
    utf::string mText;
};

}  // namespace dudo
