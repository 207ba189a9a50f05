#pragma once
// An installation folder for end-to-end runs: the product's files and a copy of the updater with
// an archive attached, as the launcher leaves it.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace kestrane::test {

inline std::string BuiltProgram(const std::string& name) {
    return std::string(KESTRANE_BIN_DIR) + "/" + name;
}

class Installation {
  public:
    // Files are given by name relative to the folder, '\' separating folders.
    void Put(const std::string& name, const Bytes& content) {
        std::string path = Native(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteBytes(path, content);
    }
    Bytes Get(const std::string& name) const { return ReadBytes(Native(name)); }
    bool Has(const std::string& name) const { return FileExists(Native(name)); }
    std::string Native(const std::string& name) const {
        std::string path = name;
        for (char& c : path) {
            if (c == '\\') c = '/';
        }
        return dir_ / path;
    }
    const std::string& path() const { return dir_.path(); }

    // Copies the updater into the folder with the archive appended to its image.
    void AttachArchive(const Bytes& archive) {
        Bytes image = ReadBytes(BuiltProgram("updater"));
        image.insert(image.end(), archive.begin(), archive.end());
        WriteBytes(updater(), image);
        chmod(updater().c_str(), 0755);
    }
    std::string updater() const { return dir_ / "updater"; }

    // Runs the attached updater by its full path from another folder, as the launcher does.
    ProcessResult Run(const std::vector<std::string>& arguments = {},
                      const std::map<std::string, std::string>& environment = {}) const {
        return RunProgram(updater(), arguments, "/", environment);
    }

  private:
    TempDir dir_;
};

}  // namespace kestrane::test
