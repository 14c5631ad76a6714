#include "cuiDudoFallbackReader.h"

#include "log.h"

namespace cui {

void DudoFallbackReader::Failed(const utf::string &node, const dudo::Error &e)
{
    if (mLogged.insert(node).second) {
        Warning("%s: cannot read %s: %s\n", mOwner, node.c_str(), e.what());
    }
}

}  // namespace cui
