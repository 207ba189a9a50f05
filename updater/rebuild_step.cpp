#include "updater/rebuild_step.h"

#include <memory>
#include <vector>

#include "digest/background_md5.h"
#include "digest/file_io.h"
#include "platform/stop_request.h"

namespace kestrane {
namespace {

// The source files of one step, opened by name in the working folder and closed on every way
// out of the step.
class SourceFiles : public StepSources {
  public:
    explicit SourceFiles(BlockCache& cache) : cache_(cache) {}
    ~SourceFiles() override {
        for (HANDLE file : handles_) CloseHandle(file);
    }
    bool Open(const std::vector<DeltaSource>& table) override {
        for (std::size_t i = 1; i < table.size(); ++i) {
            HANDLE file = OpenForReading(table[i].name.c_str());
            if (file == INVALID_HANDLE_VALUE) return false;
            handles_.push_back(file);
            files_.push_back(std::make_unique<FileBytes>(file));
            cached_.push_back(std::make_unique<CachedBytes>(*files_.back(), cache_));
        }
        return true;
    }
    ByteSource& At(std::uint32_t index) override { return *cached_[index - 1]; }

  private:
    BlockCache& cache_;
    std::vector<HANDLE> handles_;
    std::vector<std::unique_ptr<FileBytes>> files_;
    std::vector<std::unique_ptr<CachedBytes>> cached_;
};

// Whether a step's output is hashed on a second thread: on more than one core, for outputs large
// enough to pay for the thread.
bool HashOutputAside(std::uint32_t outputLength, const WorkSettings& settings) {
    constexpr std::uint32_t kWorthAThread = 4u << 20;
    return outputLength >= kWorthAThread && settings.ThreadsFor(2) > 1;
}

}  // namespace

RebuildResult RebuildFile(HANDLE scratch, HANDLE archiveFile, const DeltaHeader& delta,
                          const WorkSettings& settings,
                          const std::function<void(std::uint64_t written)>& progress) {
    std::unique_ptr<BackgroundMd5> hasher;
    // A large step has threads to spare for hashing its output and decoding its streams aside.
    const bool aside = HashOutputAside(delta.toLength, settings);
    if (aside) hasher = std::make_unique<BackgroundMd5>();
    // A request to stop abandons the step between two buffers; the caller removes the scratch.
    OutputStream output(
        [scratch, &progress, written = std::uint64_t{0}](const unsigned char* data,
                                                         std::uint32_t length) mutable {
            if (StopRequested() || !WriteAll(scratch, data, length)) return false;
            written += length;
            if (progress) progress(written);
            return true;
        },
        hasher.get());
    // The archive and the source files are read through one cache of recent blocks: a delta of
    // many short copies then costs few system calls.
    BlockCache cache;
    FileBytes archiveFileBytes(archiveFile);
    CachedBytes archive(archiveFileBytes, cache);
    SourceFiles sources(cache);
    return ApplyDelta(archive, delta, sources, output,
                      aside ? DecodeAside::kWhenLarge : DecodeAside::kNever);
}

}  // namespace kestrane
