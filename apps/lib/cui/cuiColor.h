// An RGB colour with the fixed text form "#rrggbb".
#pragma once

#include <stdint.h>

#include "utfString.h"

namespace cui {

class Color {
public:
    Color(uint8_t red, uint8_t green, uint8_t blue) : mRed(red), mGreen(green), mBlue(blue) {}
    // Parses the text form (hex digits of either case); throws cui::Error quoting the text.
    explicit Color(const utf::string &text);

    // The text form with lower-case digits.
    utf::string ToString() const;

    bool operator==(const Color &o) const
    {
        return mRed == o.mRed && mGreen == o.mGreen && mBlue == o.mBlue;
    }
    bool operator!=(const Color &o) const { return !(*this == o); }

private:
    uint8_t mRed;
    uint8_t mGreen;
    uint8_t mBlue;
};

}  // namespace cui
