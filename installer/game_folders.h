// The folders below the game folder that an install writes into, each
// resolved once: opened one component at a time without following links
// (HostFs_OpenBelow), made when missing, and listed once, so that a file's
// name is matched ignoring ASCII case without reading its folder again for
// every file. A folder keeps its index for the whole install; at most
// kOpenGameFolders stay open, and one closed is opened again the same way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr int kOpenGameFolders = 32;

// Forgets every folder (closing them); the next ones are below gameFd.
void GameFolders_Start(int gameFd);
// The folder at relative ('/'-separated host names, "" for the game folder),
// made when missing and create is set. The paths of the folders made, as
// found on disk, are appended to made (parents first), also when a later
// part fails. Returns its index, or -1 (a link or a file on the way, a "."
// or ".." part, a name too long, a folder that cannot be made).
int GameFolders_Resolve(const char* relative, bool create, std::vector<std::string>* made);
// Its descriptor (owned here), or -1 when it can no longer be opened.
int GameFolders_Fd(int folder);
// Its path below the game folder as found on disk.
const std::string& GameFolders_Path(int folder);
// The name to write name as in the folder: the exact name when it was there,
// else the first name that matched ignoring ASCII case when the folder was
// listed (or a folder this install made in it since), else name as given.
// 0 when it does not fit out.
int GameFolders_NameIn(int folder, const char* name, char* out, size_t outSize);
// Closes every descriptor; the indexes stay valid until the next start.
void GameFolders_Close();
