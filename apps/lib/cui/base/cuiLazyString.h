// A message string localised when it is first read, so that tables of messages can be built
// before any catalogue is loaded.
#pragma once

#include "utfString.h"

namespace cui {

class LazyString {
public:
    // message: "@&!*@*@(" + id + ")" + default text.
    explicit LazyString(const char *message);

    const utf::string &Get() const;
    // Valid until the text changes or the object goes.
    const char *CStr() const;
    const utf16_t *UTF16Str() const;

private:
    const utf::string &Localise() const;

    // Kept until a message locale is set; from then on the cached text is final.
    mutable utf::string mMessage;
    mutable utf::string mText;
    mutable bool mFinal = false;
};

}  // namespace cui
