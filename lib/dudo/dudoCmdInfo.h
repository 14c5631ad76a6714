// The connection key carried by command elements that arrived from a peer: a command path's
// first "##" element is named "##<connection key>_<peer counter>".
#pragma once

#include "dudolib.h"

// Copies the connection key into buf (DUDO_PATH_BUF_SIZE bytes): 0, 1 when the element has
// no key (buf empty), DUDO_E_INVALID_ARG when the path has no "/##" element.
DudoRet DudoCmdCnxId(const char *path, char *buf);
// 0 when the first "##" element has a connection key, 1 when not, DUDO_E_INVALID_ARG when
// the path has no "/##" element.
DudoRet DudoCmdIsCnxElement(const char *path);
