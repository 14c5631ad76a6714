// The handler of the quit Apple event that the product's applications share.
#pragma once

// Installs the quit event's handler. mayQuit, when given, readies the application and says
// whether it may end; when it may not, the sender is answered userCanceledErr. Otherwise the
// sender is answered noErr and the application terminates on the run loop's next turn, once
// the reply has gone.
void VMQuitEvent_InstallHandler(bool (*mayQuit)(void));
