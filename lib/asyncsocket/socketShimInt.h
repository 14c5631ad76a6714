// For tests: forgets (and closes) the control socket, so that the plain path is taken again.
#pragma once

void SocketShimResetControl(void);
