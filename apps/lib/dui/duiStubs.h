// The start-up chain of a process built on the dui library, run on the main thread before
// the application's event loop: every lower library in a fixed order, then (without a main
// interface file) the application's controller.
#pragma once

#include "foundationObject.h"

class NSString;

// logDirectory may be nil: the log then goes to the default folder.
void DUIInitLibraries(NSString *logDirectory, NSString *briefName);
// The application object, the chain, and a DUIController as the application's delegate with
// applicationDelegate as its own delegate.
void DUIRunWithoutNib(id applicationDelegate, NSString *logDirectory, NSString *briefName);
// The database's wait callback of the VM client's context: nothing in this process may wait
// on the database, so a call ends the process.
[[noreturn]] void DUIStubWaitCallback(uintptr_t *waitArg);
