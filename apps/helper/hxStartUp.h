// The helper application's start, up to its event loop: the real user's rights, the command
// line, the Apple-event inbox (a Helper that runs already takes the files, and this one
// ends), the descriptor limit, the exception handler, then the libraries' start-up chain with
// the helper's own controller and its log.
#pragma once

// Returns when the application is to run (NSApplicationMain follows); ends the process after
// a command-line option.
void HelperStartUp(int argc, char **argv);
