#include "cuiLazyString.h"

#include "cuiText.h"
#include "msg.h"

namespace cui {

LazyString::LazyString(const char *message) : mMessage(message) {}

const utf::string &LazyString::Localise() const
{
    if (mFinal) {
        return mText;
    }
    utf::string text = GetLocalString(mMessage.c_str());
    // Assigned only on a change, so that a pointer from CStr stays valid while it holds.
    if (text != mText) {
        mText = text;
    }
    if (Msg_GetLocale() != nullptr) {
        mFinal = true;
        mMessage = utf::string();
    }
    return mText;
}

const utf::string &LazyString::Get() const
{
    return Localise();
}

const char *LazyString::CStr() const
{
    return Localise().c_str();
}

const utf16_t *LazyString::UTF16Str() const
{
    return Localise().utf16_str();
}

}  // namespace cui
