#pragma once
// The archive or image patchbuild writes: a byte sink over a file that appears only when it is
// complete (see AtomicFile).
#include <filesystem>
#include <memory>
#include <string>

#include "platform/publisher_io.h"
#include "format/write/archive_writer.h"

namespace kestrane {

class OutputFile : public ByteSink {
  public:
    explicit OutputFile(const std::filesystem::path& target) : file_(AtomicFile::Create(target)) {}
    bool ok() const { return file_ != nullptr; }
    bool Append(const unsigned char* data, std::size_t size) override {
        if (!ok() || !file_->WriteAt(size_, data, size)) return false;
        size_ += size;
        return true;
    }
    bool WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) override {
        return ok() && offset + size <= size_ && file_->WriteAt(offset, data, size);
    }
    std::uint64_t Size() const override { return size_; }
    // Flushes the file to disk, gives it `mode` and renames it to the target name.
    bool Commit(unsigned mode = 0644) { return ok() && file_->Commit(mode); }
    // Why a write or the commit failed ("the disk is full"); empty when none did.
    std::string Error() const { return ok() ? file_->Error() : ""; }

  private:
    std::unique_ptr<AtomicFile> file_;
    std::uint64_t size_ = 0;
};

}  // namespace kestrane
