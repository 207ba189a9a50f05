#pragma once
// An output file written under a temporary name in the same folder and renamed into place only
// when it is complete, so that a failed run leaves no partial file behind.
#include <filesystem>
#include <string>

#include "tools/archive_writer.h"

namespace kestrane {

class OutputFile : public ByteSink {
  public:
    explicit OutputFile(std::filesystem::path target);
    ~OutputFile() override;  // removes the temporary file unless committed
    bool ok() const { return fd_ >= 0; }
    bool Append(const unsigned char* data, std::size_t size) override;
    bool WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) override;
    std::uint64_t Size() const override { return size_; }
    // Flushes the file to disk, gives it `mode` and renames it to the target name.
    bool Commit(unsigned mode = 0644);

  private:
    std::filesystem::path target_;
    std::string temporary_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace kestrane
