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
#include "updater/file_io.h"
#include "updater/patch_archive.h"
#include "updater/segment_decoder.h"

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

// Decodes the start of a compressed data segment, as a step would: any outcome is fine, so long as
// it stays inside its memory.
void DecodeDataSegment(HANDLE file, const kestrane::DeltaHeader& delta) {
    kestrane::StoredInFile stored(file, delta.dataOffset, delta.StoredDataLength());
    auto segment = kestrane::SegmentDecoder::Create(delta.compression, stored);
    if (segment == nullptr) return;
    unsigned char out[4096];
    std::size_t length = std::min<std::size_t>(delta.DataLength(), sizeof out);
    segment->Read(out, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = MemoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    HANDLE file = kestrane::OpenForReading(path.c_str());
    if (file == INVALID_HANDLE_VALUE) std::abort();
    auto archive = kestrane::LoadPatchArchive(file);
    std::uint32_t position = 1;
    if (!kestrane::TellPosition(file, position) || position != 0) std::abort();
    if (!archive->damaged && archive->recordCount > 0) {
        // A loaded archive is whole: every record is there, and every step can be applied.
        if (archive->records->count != archive->recordCount) std::abort();
        for (kestrane::ListNode* n = archive->records->head; n != nullptr; n = n->next) {
            auto* record = static_cast<kestrane::PatchRecord*>(n);
            if (record->delta != nullptr && record->delta->sources.size() < 2) std::abort();
            if (record->delta != nullptr) DecodeDataSegment(file, *record->delta);
        }
    }
    CloseHandle(file);
    return 0;
}
