#pragma once
// Maps a Windows-style code page 932 path to a native UTF-8 path: '\' and '/' both separate, a
// drive letter maps through a Wine prefix's dosdevices links (Z: is the root), and a component that
// does not exist with its exact case is looked up ignoring the case of ASCII letters, in an index
// of the folder's names read once and kept current by the layer's own changes.
#include <sys/types.h>

#include <string>

namespace kestrane::posix {

// Returns false when the name cannot be expressed on this system (undecodable bytes, a drive
// letter without a mapping); nativePath is then unspecified.
bool MapPath(const char* cp932Path, std::string& nativePath);
// The same for a Windows-style path in UTF-8 (a program path as the system gave it).
bool MapUtf8Path(std::string utf8Path, std::string& nativePath);

// The layer's own change of the names in one folder (open as `folder`), made while this object
// lives: the folder's index of names follows it without reading the folder again. Construct it
// before the change; Added and Removed name each final name the change made or took away
// (a name made and removed within the change need not be told). A change by another program is
// seen by the folder's modification time, and the index is then read anew.
class FolderNamesChange {
  public:
    explicit FolderNamesChange(int folder);
    ~FolderNamesChange();
    FolderNamesChange(const FolderNamesChange&) = delete;
    FolderNamesChange& operator=(const FolderNamesChange&) = delete;
    void Added(const std::string& leaf);
    void Removed(const std::string& leaf);

  private:
    int folder_;
    bool current_ = false;  // the index held every name when the change began
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// True when path begins with a drive letter and ':'.
bool StartsWithDriveLetter(const std::string& path);

// The Wine prefix whose drives and registry the layer uses: $WINEPREFIX, else ~/.wine; "" when
// neither can be known.
std::string WinePrefixFolder();

}  // namespace kestrane::posix
