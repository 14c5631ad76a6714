// The stored texts of an administrator override as an instance's policies may carry them: a
// salt with or without a scheme marker and a key, in any bytes, checked against a password.
// Forms the check does not know are refused; nothing may stop the program.
#include <stdint.h>

#include <string>

#include "cuiOverridePassword.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    fuzz::Input in(data, size);
    const std::string password = in.Piece();
    const std::string salt = in.Piece();
    const std::string key = in.Piece();
    cui::policy::CheckOverridePassword(password.c_str(), salt.c_str(), key.c_str());
    return 0;
}
