// Starting outside programs: the state a forked child resets before it executes another
// program, and programs looked up in the search path.
#pragma once

// Prepares a freshly forked child for an exec: stops the interval timers, gives signals 1 to
// 32 their default dispositions, closes every descriptor from 3 up except the first
// numKeepFds entries of keepFds and raises the address-space soft limit to the hard limit.
// Only system calls: safe between fork and exec in a threaded parent.
void ProcessUtil_ResetChildState(const int *keepFds, int numKeepFds);

// The full path of name as the search path finds it, in a static buffer that the next call
// overwrites; NULL for a NULL or empty name, a program not found or a path longer than 1024
// bytes. Not reentrant.
const char *ProcessUtil_FindProgramInPath(const char *name);
