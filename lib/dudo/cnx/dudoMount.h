// Mounting a subtree of a peer's database under a local path, through requests written under
// the element of a subscribing connection in /db/connection/. The connection code answers a
// request by setting its "status".
#pragma once

#include "dudolib.h"

// 0 when mounted, the request's error code, DUDO_E_TIMEOUT when no answer came within the
// wait count timeout (-1: no limit), -1 when the local path is busy or the remote path is
// mounted elsewhere, or an error of the context operations.
DudoRet DudoMnt_Mount(DudoCtxH ctx, const char *cnxPath, const char *remotePath,
                      const char *localPath, int32 timeout);
// Removes the connection's mounts at localPath (every mount when NULL); with doUnset their
// local copies are unset too.
DudoRet DudoMnt_Unmount(DudoCtxH ctx, const char *cnxPath, const char *localPath, Bool doUnset);
// Waits with ctx until the request element's "status" is set: 0 done, the request's negative
// error code (DUDO_E_FAIL when it gave none), DUDO_E_TIMEOUT, or an error of the context
// operations. The current path is left at the request.
DudoRet DudoMntWaitForStatus(DudoCtxH ctx, const char *request, int32 timeout);
