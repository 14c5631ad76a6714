/*
 * Gives the path of ordinaryAccount.sh, fixed when the tests are built.
 */
#include "ordinaryAccount.h"

namespace ombrix::test {

std::string OrdinaryAccountScript()
{
    return OMBRIX_TEST_SUPPORT_DIR "/ordinaryAccount.sh";
}

}  // namespace ombrix::test
