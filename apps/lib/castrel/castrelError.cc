/*
 * Gives the base class its message before mCode is set, so both constructors work from their
 * parameters alone.
 */
#include "castrelError.h"

namespace castrel {

utf::string GetErrorText(QuibError code)
{
    return utf::string(Quib_GetErrorText(code, NULL));
}

Error::Error(QuibError code) : cui::Error(GetErrorText(code)), mCode(code) {}

Error::Error(const utf::string &message) : cui::Error(message), mCode(QUIB_E_FAIL) {}

Error::~Error() = default;

}  // namespace castrel
