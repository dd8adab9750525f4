// Starting another program of the system's own (tonectl starts tonehost).
#pragma once

// Starts the program at hostPath without arguments and does not wait for it:
// no shell comes between (the path is taken as it is, whatever it holds), its
// standard input, output and error are /dev/null, and it runs in a process
// group of its own, so a terminal's Ctrl-C for the starter does not reach it.
// Returns 1 when it started, 0 when it could not be (errno says why).
int Process_StartDetached(const char* hostPath);
