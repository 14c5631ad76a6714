// Files a package or its master hands the package code: the package's policy file read for
// deployment and the master's settings file. The key beside them is made once; each input
// becomes both files.
#include <stdlib.h>
#include <sys/stat.h>

#include "crypto.h"
#include "fuzzSupport.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyPackage.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        Unicode_Init(0, NULL, NULL);
        fuzz::Prepare();
        mkdir("pkg", 0755);
        CryptoKey *key = NULL;
        Obfuskey_GenerateKey(&key);
        Obfuskey_SaveKey("pkg/vm.rux", key);
        CryptoKey_Free(key);
        return true;
    }();
    (void)ready;
    if (!fuzz::WriteFile("pkg/vm.vmpl", data, size) ||
        !fuzz::WriteFile("pkg/koruMaster.dat", data, size)) {
        return 0;
    }
    Bool hasPassword = FALSE;
    uint64 space = 0;
    Policy_GetPocketKORUDeploymentProperties("pkg/vm.rux", &hasPassword, &space);
    PolicyPackageOptions options = {};
    options.type = POLICY_PACKAGE_TYPE_FULL;
    options.u.full.compress = TRUE;
    PolicyPackageOptions *adjusted = NULL;
    if (PolicyAdjustPackageOptions("pkg/vm.rux", &options, &adjusted) == POLICY_ERROR_NONE) {
        free(adjusted);
    }
    Msg_Reset(FALSE);
    return 0;
}
