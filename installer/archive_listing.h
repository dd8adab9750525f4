// `patchsetup --list`: the entries of the installer's archive with their
// sizes, the release date and the version text, read without writing.
#pragma once

// Prints to standard output; returns 0, or 1 with a message on standard
// error when the file is not an installer or its archive is damaged.
int ArchiveListing_Print(const char* modulePath);
