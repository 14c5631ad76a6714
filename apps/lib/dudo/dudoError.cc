#include "dudoError.h"

#include "dudolib.h"

namespace dudo {

Error::Error(int code)
    : cui::Error(cui::GetDudoErrorText(code, Dudo_GetErrorText(code))), mCode(code)
{
}

Error::Error(const utf::string &message) : cui::Error(message), mCode(-1) {}

Error::Error(int code, const utf::string &message)
    : cui::Error(cui::GetDudoErrorText(
          code, message.empty() ? utf::string(Dudo_GetErrorText(code)) : message)),
      mCode(code)
{
}

Error::~Error() = default;

void ThrowError(const Error &e)
{
    throw e;
}

}  // namespace dudo
