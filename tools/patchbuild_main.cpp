// patchbuild: makes patch archives from version folders, and attaches them to updater images.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/text_codec.h"
#include "platform/win32.h"
#include "tools/delta_encoder.h"
#include "tools/output_file.h"
#include "tools/patch_plan.h"
#include "tools/version_tree.h"
#include "updater/file_io.h"
#include "updater/locate_archive.h"

using namespace kestrane;
namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: patchbuild -o ARCHIVE [--label LABEL]... [--direct] [--allow-new] FOLDER FOLDER...\n"
    "       patchbuild --attach IMAGE -o OUTPUT ARCHIVE\n"
    "       patchbuild --detach IMAGE -o ARCHIVE\n"
    "\n"
    "Makes a patch archive that brings every file of the newest installation folder (the last "
    "one)\n"
    "from any of the older folders to its newest version, and attaches archives to updater "
    "images.\n"
    "\n"
    "  -o FILE          the file to write; it appears only when it is complete\n"
    "  --label LABEL    the version label of each folder, in order (default: the folder names);\n"
    "                   steps are commented \"1.0 --> 2.0\", final records \"3.0\"\n"
    "  --direct         also write one step from every older version straight to the newest, so\n"
    "                   that far-behind installations take a single step\n"
    "  --allow-new      leave out, with a warning, files of the newest folder that an older "
    "folder\n"
    "                   lacks (the updater updates existing files only); without it they are "
    "errors\n"
    "  --attach IMAGE   write IMAGE (an updater, PE or ELF) with ARCHIVE appended, replacing any\n"
    "                   archive it already carries; the copy then updates with no arguments\n"
    "  --detach IMAGE   write the archive that IMAGE carries\n"
    "  -h, --help       show this text\n"
    "\n"
    "List an archive with: updater -F ARCHIVE\n";

struct Arguments {
    std::string output;
    std::vector<std::string> labels;
    std::vector<std::string> positional;
    std::string attachImage;
    std::string detachImage;
    bool direct = false;
    bool allowNew = false;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "patchbuild: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "patchbuild: %s\n", message.c_str());
    return 1;
}

// A line of progress, on a terminal only.
class Progress {
  public:
    Progress() : enabled_(isatty(STDERR_FILENO) != 0) {}
    void Show(const std::string& text) {
        if (!enabled_) return;
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }

  private:
    bool enabled_;
    bool shown_ = false;
};

// A folder's own name, also when it is given with a trailing separator.
std::string DefaultLabel(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    std::string name = normal.filename().string();
    return name.empty() ? normal.parent_path().filename().string() : name;
}

std::string Utf8Of(const std::string& cp932) {
    return posix::Cp932ToUtf8(cp932);
}

// Reads a file again for encoding; its digest is the one taken when the folders were read, so it
// must not have changed since.
bool ReadUnchanged(const VersionFile& file, Bytes& content) {
    FILETIME now = FileTimeOf(file.path);
    return ReadWholeFile(file.path, content) && content.size() == file.size &&
           now.dwLowDateTime == file.lastWriteTime.dwLowDateTime &&
           now.dwHighDateTime == file.lastWriteTime.dwHighDateTime;
}

// Where the image part of an executable ends; an archive appended to it starts there.
bool ImageEnd(const std::string& path, std::uint32_t& end) {
    std::string name;
    if (!posix::Utf8ToCp932Strict(path, name)) return false;
    HANDLE image = OpenForReading(name.c_str());
    if (image == INVALID_HANDLE_VALUE) return false;
    bool found = FindArchiveStart(image, end);
    CloseHandle(image);
    return found;
}

int Attach(const Arguments& args) {
    if (args.positional.size() != 1 || args.output.empty())
        return UsageError("--attach takes an IMAGE, -o OUTPUT and one ARCHIVE");
    Bytes image, archive;
    if (!ReadWholeFile(args.attachImage, image))
        return Fail("cannot read '" + args.attachImage + "'");
    if (!ReadWholeFile(args.positional[0], archive))
        return Fail("cannot read '" + args.positional[0] + "'");
    std::uint32_t end = 0;
    if (!ImageEnd(args.attachImage, end) || end > image.size()) {
        return Fail("'" + args.attachImage + "' is not a PE or ELF program image");
    }
    if (std::uint64_t{end} + archive.size() > 0xFFFFFFFFull)
        return Fail("the image and the archive together exceed 4 GiB");
    struct stat st;
    unsigned mode = stat(args.attachImage.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    OutputFile out(args.output);
    if (!out.ok() || !out.Append(image.data(), end) ||
        !out.Append(archive.data(), archive.size()) || !out.Commit(mode)) {
        return Fail("cannot write '" + args.output + "'");
    }
    return 0;
}

int Detach(const Arguments& args) {
    if (!args.positional.empty() || args.output.empty())
        return UsageError("--detach takes an IMAGE and -o ARCHIVE");
    Bytes image;
    if (!ReadWholeFile(args.detachImage, image))
        return Fail("cannot read '" + args.detachImage + "'");
    std::uint32_t end = 0;
    if (!ImageEnd(args.detachImage, end))
        return Fail("'" + args.detachImage + "' is not a PE or ELF program image");
    if (end >= image.size()) return Fail("'" + args.detachImage + "' carries no archive");
    OutputFile out(args.output);
    if (!out.ok() || !out.Append(image.data() + end, image.size() - end) || !out.Commit()) {
        return Fail("cannot write '" + args.output + "'");
    }
    return 0;
}

int Build(const Arguments& args) {
    if (args.output.empty()) return UsageError("-o ARCHIVE is required");
    if (args.positional.size() < 2)
        return UsageError("give at least two version folders, oldest first");
    if (!args.labels.empty() && args.labels.size() != args.positional.size()) {
        return UsageError("give one --label for every folder, or none");
    }
    std::vector<std::string> errors;
    std::vector<VersionTree> versions;
    Progress progress;
    for (std::size_t i = 0; i < args.positional.size(); ++i) {
        fs::path folder = args.positional[i];
        const std::string label = args.labels.empty() ? DefaultLabel(folder) : args.labels[i];
        std::string cp932Label;
        if (!posix::Utf8ToCp932Strict(label, cp932Label))
            errors.push_back("label '" + label + "' cannot be written in code page 932");
        progress.Show("patchbuild: reading " + folder.string());
        versions.push_back(ScanVersion(folder, cp932Label, errors));
    }
    PlanOptions options{args.direct, args.allowNew};
    PatchPlan plan;
    if (errors.empty()) plan = MakePatchPlan(versions, options, errors);
    for (const VersionTree& v : versions) {
        if (v.label.size() * 2 + 5 > 255)
            errors.push_back("label '" + Utf8Of(v.label) + "' is too long for a comment");
    }
    if (!errors.empty()) {
        progress.Show("");
        for (const std::string& e : errors) std::fprintf(stderr, "patchbuild: %s\n", e.c_str());
        return 1;
    }
    for (const std::string& name : plan.leftOut)
        std::fprintf(stderr, "patchbuild: warning: left out %s\n", Utf8Of(name).c_str());

    if (plan.finals.empty()) return Fail("the newest folder has no file to update");

    OutputFile out(args.output);
    if (!out.ok()) return Fail("cannot create a file beside '" + args.output + "'");
    const std::uint32_t recordCount =
        static_cast<std::uint32_t>(plan.steps.size() + plan.finals.size());
    ArchiveWriter writer(out, recordCount);
    std::size_t done = 0;
    for (const PlannedStep& step : plan.steps) {
        const VersionFile& from = versions[step.fromVersion].files.at(step.targetKey);
        const VersionFile& to = versions[step.toVersion].files.at(step.targetKey);
        const VersionFile& target = versions.back().files.at(step.targetKey);
        const std::string comment =
            versions[step.fromVersion].label + " --> " + versions[step.toVersion].label;
        progress.Show("patchbuild: step " + std::to_string(++done) + "/" +
                      std::to_string(plan.steps.size()) + ": " + Utf8Of(target.name) + " (" +
                      Utf8Of(comment) + ")");
        Bytes fromBytes, toBytes;
        if (!ReadUnchanged(from, fromBytes))
            return Fail("'" + from.path.string() + "' changed or cannot be read");
        if (!ReadUnchanged(to, toBytes))
            return Fail("'" + to.path.string() + "' changed or cannot be read");
        Bytes payload =
            EncodeDeltaPayload(EncodeDelta(target.name, fromBytes.data(), fromBytes.size(),
                                           from.digest, toBytes.data(), toBytes.size(), to.digest));
        if (!writer.AddRecord(target.name, to.lastWriteTime, comment, to.digest, payload)) {
            return Fail("cannot write '" + args.output + "' (an archive must stay below 4 GiB)");
        }
    }
    for (const PlannedFinal& final : plan.finals) {
        const VersionFile& file = versions[final.version].files.at(final.targetKey);
        if (!writer.AddRecord(versions.back().files.at(final.targetKey).name, final.fileTime,
                              versions.back().label, file.digest, {})) {
            return Fail("cannot write '" + args.output + "'");
        }
    }
    if (!writer.Finish() || !out.Commit()) return Fail("cannot write '" + args.output + "'");
    progress.Show("");
    std::fprintf(stderr, "patchbuild: wrote %s: %zu files, %zu steps, %llu bytes\n",
                 args.output.c_str(), plan.finals.size(), plan.steps.size(),
                 static_cast<unsigned long long>(out.Size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o") {
            if (!value(args.output)) return UsageError("-o needs a file name");
        } else if (a == "--label") {
            std::string label;
            if (!value(label)) return UsageError("--label needs a label");
            args.labels.push_back(label);
        } else if (a == "--attach") {
            if (!value(args.attachImage)) return UsageError("--attach needs an image");
        } else if (a == "--detach") {
            if (!value(args.detachImage)) return UsageError("--detach needs an image");
        } else if (a == "--direct") {
            args.direct = true;
        } else if (a == "--allow-new") {
            args.allowNew = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            args.positional.push_back(a);
        }
    }
    if (!args.attachImage.empty() && !args.detachImage.empty())
        return UsageError("--attach and --detach exclude each other");
    if (!args.attachImage.empty()) return Attach(args);
    if (!args.detachImage.empty()) return Detach(args);
    return Build(args);
}
