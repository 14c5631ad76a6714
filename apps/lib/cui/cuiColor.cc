#include "cuiColor.h"

#include <stdio.h>

#include "cuiError.h"
#include "cuiText.h"

namespace cui {

namespace {

const char kColorFormat[] = "#%02x%02x%02x";
const char kParseError[] = "@&!*@*@(msg.cui.color.parseError)Unable to parse \"%s\" into a color.";

}  // namespace

Color::Color(const utf::string &text)
{
    unsigned int red, green, blue;
    if (text.length() != 7 || sscanf(text.c_str(), kColorFormat, &red, &green, &blue) != 3) {
        throw Error(Format(GetLocalString(kParseError).c_str(), text.c_str()));
    }
    mRed = static_cast<uint8_t>(red);
    mGreen = static_cast<uint8_t>(green);
    mBlue = static_cast<uint8_t>(blue);
}

utf::string Color::ToString() const
{
    return Format(kColorFormat, unsigned{mRed}, unsigned{mGreen}, unsigned{mBlue});
}

}  // namespace cui
