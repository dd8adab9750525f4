// The user's private runtime folder: window sockets and instance locks live
// here. $XDG_RUNTIME_DIR/tone, else $TMPDIR/tone-<uid> (or /tmp/tone-<uid>),
// created with mode 0700 and used only when it is a directory of ours that
// nobody else can enter.
#pragma once

// The folder's path, or "" when no safe folder can be had.
const char* User_RuntimeFolder();
