// Loads arbitrary bytes as a patch archive: the loader must refuse or load them without reading or
// writing outside what it allocated, without unbounded allocation and without hanging.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32.h"
#include "digest/file_io.h"
#include "format/read/archive_reader.h"
#include "format/read/apply_delta.h"

namespace {

// One in-memory file, rewritten for every input.
int MemoryFile() {
    static int fd = [] {
        int f = memfd_create("archive", 0);
        if (f < 0) std::abort();
        return f;
    }();
    return fd;
}

// Any bytes for every file source: the interpreter must stay inside them and its own buffers.
class SomeSources : public kestrane::StepSources {
  public:
    bool Open(const std::vector<kestrane::DeltaSource>&) override { return true; }
    kestrane::ByteSource& At(std::uint32_t) override { return bytes_; }

  private:
    const unsigned char data_[64] = {1, 2, 3};
    kestrane::MemoryBytes bytes_{data_, sizeof data_};
};

// Applies a step as the updater would, to a sink that drops the output: any outcome is fine, so
// long as it stays inside its memory. Steps that would write more than 1 MiB or read more than
// 100,000 instructions are left out (time: the loader has read those already).
void ApplyStep(HANDLE file, const kestrane::DeltaHeader& delta) {
    if (delta.toLength > (1u << 20) || delta.instructionCount > 100000) return;
    kestrane::FileBytes archive(file);
    kestrane::OutputStream output([](const unsigned char*, std::uint32_t) { return true; },
                                  nullptr);
    SomeSources sources;
    kestrane::ApplyDelta(archive, delta, sources, output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = MemoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    HANDLE file = kestrane::OpenForReading(path.c_str());
    if (file == INVALID_HANDLE_VALUE) std::abort();
    auto archive = kestrane::LoadPatchArchive(file, 0);
    if (!archive->damaged && archive->recordCount > 0) {
        // A loaded archive is whole: every record is there, and every step can be applied.
        if (archive->records->count != archive->recordCount) std::abort();
        for (kestrane::ListNode* n = archive->records->head; n != nullptr; n = n->next) {
            auto* record = static_cast<kestrane::PatchRecord*>(n);
            if (record->delta != nullptr && record->delta->sources.empty()) std::abort();
            if (record->delta != nullptr) ApplyStep(file, *record->delta);
        }
    }
    CloseHandle(file);
    return 0;
}
