#pragma once
// The patch archive in memory and its loader. The archive never is trusted: every offset, length
// and count is checked against the archive's size before it is used.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32.h"
#include "common/file_names.h"
#include "format/archive_format.h"
#include "format/read/payload_reader.h"
#include "format/read/object_list.h"

namespace kestrane {

class PatchRecord : public ListNode {
  public:
    std::string name;
    FILETIME fileTime = {0, 0};
    std::string comment;
    Digest digest{};
    std::uint32_t deltaOffset = 0;       // from the archive start: the payload once loaded
    std::uint32_t deltaLength = 0;       // the payload's length once loaded; 0 for a final record
    std::unique_ptr<DeltaHeader> delta;  // none for a final record
};

class PatchArchive : public ObjectList {
  public:
    PatchArchive();
    ~PatchArchive() override;

    PatchRecord* RecordAt(std::int32_t index) const {
        return static_cast<PatchRecord*>(records->GetAt(index));
    }

    std::unique_ptr<PatchRecordList> records;
    std::unique_ptr<TargetFileList> targets;
    std::int32_t recordCount = 0;
    // Set when the loader refused the archive as damaged; records may then be incomplete.
    bool damaged = false;
};

// Loads the archive that starts at `start` in the file (0, or where an image ends). An empty
// archive loads with recordCount 0; a damaged one is marked `damaged`.
std::unique_ptr<PatchArchive> LoadPatchArchive(HANDLE file, std::uint32_t start);

// True when name is the scratch file that every step writes first: a target of that name would be
// overwritten by its own update.
bool NamesScratchFile(const char* name);

}  // namespace kestrane
