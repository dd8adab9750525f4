// The user's own folders. The home is $HOME, else the passwd entry's; no
// folder of the user ever falls back to a shared one such as /tmp.
//
// The private runtime folder holds window sockets and instance locks:
// $XDG_RUNTIME_DIR/tone, else <home>/.cache/tone, created with mode 0700 and
// used only when it is a directory (not a link) of the user's with mode 0700.
#pragma once

#include <cstddef>

// The home folder into out; 0 when the user has none (or it does not fit).
int User_HomeFolder(char* out, size_t size);

// The runtime folder's path, or "" when no safe folder can be had; then
// User_RuntimeFolderError says why, naming the folder.
const char* User_RuntimeFolder();
const char* User_RuntimeFolderError();
