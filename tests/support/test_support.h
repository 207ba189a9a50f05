#pragma once
// Helpers shared by the tests: scratch folders, whole-file I/O, fixtures and running programs.
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "format/read/apply_delta.h"
#include "format/read/archive_reader.h"
#include "format/write/archive_writer.h"
#include "format/write/payload_writer.h"

namespace kestrane::test {

// The build runs under AddressSanitizer (the programs the end-to-end tests run too).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A payload applied in memory to the old version by the updater's loader and interpreter: what it
// said, and the bytes it wrote. A payload the loader refuses is a wrong output with no bytes.
std::pair<RebuildResult, Bytes> AppliedInMemory(const Bytes& payload, const Bytes& from,
                                                DecodeAside aside = DecodeAside::kNever);

void WriteBytes(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
Bytes ReadBytes(const std::string& path);
bool FileExists(const std::string& path);
Bytes RandomBytes(std::size_t size, unsigned seed);
Bytes ToBytes(const std::string& text);
// Converts UTF-8 source text (u8"...") to the std::string the tests compare output with.
std::string Utf8(const char8_t* text);
// Code page 932 text of a UTF-8 literal, as the programs hold it inside.
std::string Cp932(const char8_t* text);

// A step that keeps the common prefix and suffix of the two versions and stores the middle as
// literal data; enough for fixtures whose edits are local.
DeltaPayload PrefixSuffixStep(const std::string& targetName, const Bytes& from, const Bytes& to);

// One chain per target: versions[0] -> versions[1] -> ... with a step record each and a final
// record, in the order archives are written.
struct TargetVersions {
    std::string name;
    std::vector<Bytes> versions;
};
std::vector<ArchiveRecord> ChainRecords(const std::vector<TargetVersions>& targets);
// Records beside a chain: a step that removes the file at version `from`, one that creates it
// with `content`, and a final record of the version absent.
ArchiveRecord RemovalRecord(const std::string& name, const Bytes& from, const std::string& comment);
ArchiveRecord CreationRecord(const std::string& name, const Bytes& content,
                             const std::string& comment);
ArchiveRecord AbsentFinalRecord(const std::string& name, const std::string& comment);

// Loads archive bytes that follow `prefix` other bytes in a file, as an archive appended to an
// image does.
std::unique_ptr<PatchArchive> LoadArchive(const Bytes& archive, std::uint32_t prefix = 0);

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    bool timedOut = false;  // killed after its time was up
};

// A program started in folder with extra environment, standard input reading input (or
// /dev/null), its output captured; killed if still running when destroyed.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& folder,
                   const std::map<std::string, std::string>& environment = {},
                   const std::string& input = "");
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // Waits for the end; a program still running after timeoutSeconds is killed.
    ProcessResult Wait(int timeoutSeconds = 300);
    pid_t pid() const { return pid_; }

  private:
    std::unique_ptr<TempDir> capture_;
    pid_t pid_ = 0;
};

// Runs program with arguments in folder, extra environment added; standard input reads input, or
// /dev/null when input is empty.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = "");

}  // namespace kestrane::test
