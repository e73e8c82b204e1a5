// Where the system gives no notice inside the changing call itself (Windows
// reports directory changes after the writer has returned, so a reader could
// serve old contents after an edit), there is no watch: the profile cache
// checks each file's stamp on every call.
#include "platform/file.h"

namespace zel {

struct FileWatch {};

FileWatch* FileWatchCreate() { return nullptr; }
void FileWatchClose(FileWatch*) {}
int FileWatchDirectory(FileWatch*, const char*) { return -1; }
int FileWatchFile(FileWatch*, const char*) { return -1; }
void FileWatchRemove(FileWatch*, int) {}
bool FileWatchPending(FileWatch*) { return true; }
bool FileWatchRead(FileWatch*, FileNoticeFn, void*) { return false; }

}  // namespace zel
