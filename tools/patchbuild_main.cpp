// patchbuild: makes patch archives from version folders, and attaches them to updater images.
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/publisher_io.h"
#include "platform/win32.h"
#include "tools/build_progress.h"
#include "tools/content_digests.h"
#include "tools/output_file.h"
#include "tools/patch_plan.h"
#include "tools/status_check.h"
#include "tools/step_encoder.h"
#include "tools/version_tree.h"
#include "format/byte_order.h"
#include "digest/work_settings.h"
#include "digest/file_io.h"
#include "common/image_marker.h"
#include "format/read/archive_locator.h"
#include "format/read/pe_image.h"
#include "format/read/archive_reader.h"
#include "format/read/chain_walk.h"

using namespace kestrane;
namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: patchbuild -o ARCHIVE [--label LABEL]... [--direct] [--repair] [--keep-removed]\n"
    "                  [--compress=none|gzip|lzma|approx] FOLDER FOLDER...\n"
    "       patchbuild --attach IMAGE -o OUTPUT ARCHIVE\n"
    "       patchbuild --detach IMAGE -o ARCHIVE\n"
    "       patchbuild --status ARCHIVE FOLDER\n"
    "\n"
    "Makes a patch archive that brings every file of the newest installation folder (the last "
    "one)\n"
    "from any of the older folders to its newest version, and attaches archives to updater "
    "images.\n"
    "A file that an older folder lacks is created there; a file that the newest folder lacks is\n"
    "removed (kept as its .old backup, as every replaced version is). Files are compared, not\n"
    "folders: an empty folder is neither created nor removed.\n"
    "\n"
    "  -o FILE          the file to write; it appears only when it is complete\n"
    "  --label LABEL    the version label of each folder, in order (default: the folder names);\n"
    "                   steps are commented \"1.0 --> 2.0\", final records \"3.0\"\n"
    "  --direct         also write one step from every older version straight to the newest, so\n"
    "                   that far-behind installations take a single step\n"
    "  --repair         also repair files that are at no version of the folders (modified by the\n"
    "                   player): each file of the newest folder whole, as a last resort; the\n"
    "                   archive grows by about the size of the product, compressed in its form\n"
    "  --keep-removed   leave files that the newest folder lacks on the players' disks, with a\n"
    "                   warning naming them\n"
    "  --allow-new      accepted for old scripts; new files are always created\n"
    "  --compress=FORM  how payloads are stored: none (the default; every reader of the format\n"
    "                   reads it), gzip (the compressed form of xdelta 1.1, which its tools\n"
    "                   read too), lzma (read by this updater only) or approx (approximate\n"
    "                   copies: the smallest for programs; read by this updater only)\n"
    "  --attach IMAGE   write IMAGE (an updater, PE or ELF) with ARCHIVE appended, replacing any\n"
    "                   archive it already carries; the copy then updates with no arguments\n"
    "  --detach IMAGE   write the archive that IMAGE carries\n"
    "  --status ARCHIVE FOLDER\n"
    "                   say what the archive (or an updater carrying one) would do to the\n"
    "                   installation in FOLDER, changing nothing: each file's version, the steps\n"
    "                   the updater would take, what would stop it; exit 0 when it would succeed\n"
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
    bool repair = false;
    bool keepRemoved = false;
    std::string statusArchive;
    PayloadForm form = kPlainForm;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "patchbuild: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

int Fail(const std::string& message) {
    PrintLine("patchbuild: " + message);
    return 1;
}

// A folder's own name, also when it is given with a trailing separator.
std::string DefaultLabel(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    std::string name = Utf8OfPath(normal.filename());
    return name.empty() ? Utf8OfPath(normal.parent_path().filename()) : name;
}

std::string Utf8Of(const std::string& cp932) {
    return Cp932ToUtf8(cp932);
}

// Encoder memory (indexes) that the workers may hold at once; one step that needs more runs alone.
constexpr std::uint64_t kEncoderMemoryBudget = std::uint64_t{256} << 20;

// "cannot write 'name'", with the reason the system gave when it gave one; nothing is left.
std::string CannotWrite(const std::string& name, const OutputFile& out,
                        const char* otherwise = nullptr) {
    std::string text = "cannot write '" + name + "'";
    const std::string reason = out.Error();
    if (!reason.empty()) {
        text += " (" + reason + ")";
    } else if (otherwise != nullptr) {
        text += std::string(" (") + otherwise + ")";
    }
    return text + "; nothing written";
}

// Where the image part of an executable ends; an archive appended to it starts there.
bool ImageEnd(const std::string& path, std::uint32_t& end) {
    HANDLE image = OpenPathForReading(PathFromUtf8(path));
    if (image == INVALID_HANDLE_VALUE) return false;
    bool found = FindArchiveStart(image, end);
    CloseHandle(image);
    return found;
}

// The archive that starts at `start` in the file, loaded by the updater's own loader; null when
// it is damaged or holds no record, as the updater would refuse it.
std::unique_ptr<PatchArchive> LoadArchiveAt(const std::string& path, std::uint32_t start) {
    HANDLE file = OpenPathForReading(PathFromUtf8(path));
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<PatchArchive> archive;
    archive = LoadPatchArchive(file, start);
    CloseHandle(file);
    if (archive == nullptr || archive->damaged || archive->recordCount <= 0) return nullptr;
    return archive;
}

bool IsUpdaterImage(const Bytes& image, std::uint32_t end) {
    UpdaterMarkerScan scan;
    scan.Feed(image.data(), end);
    return scan.found();
}

// The PE headers of an image held in memory; none for an ELF image.
PeImage PeHeadersOf(const Bytes& image) {
    MemoryBytes bytes(image.data(), image.size());
    PeImage pe;
    if (!ReadPeImage(bytes, pe)) return {};
    return pe;
}

// True when path names the same file as other, or would once written.
bool SameFile(const fs::path& path, const fs::path& other) {
    std::error_code ec;
    if (fs::equivalent(path, other, ec)) return true;
    const fs::path a = fs::weakly_canonical(path, ec), b = fs::weakly_canonical(other, ec);
    return !ec && a == b;
}

// True when path lies in folder or below it, as the file system resolves both.
bool IsInside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path relative = p.lexically_relative(f);
    return !relative.empty() && *relative.begin() != "..";
}

// "3 files, 2 steps, 41872 bytes": what an archive holds.
std::string ArchiveSummary(const PatchArchive& archive, std::uint64_t size) {
    std::size_t steps = 0;
    for (ListNode* node = archive.records->head; node != nullptr; node = node->next)
        steps += static_cast<PatchRecord*>(node)->delta != nullptr ? 1 : 0;
    return std::to_string(GroupRecordsByTarget(archive).size()) + " files, " +
           std::to_string(steps) + " steps, " + std::to_string(size) + " bytes";
}

int Attach(const Arguments& args) {
    if (args.positional.size() != 1 || args.output.empty())
        return UsageError("--attach takes an IMAGE, -o OUTPUT and one ARCHIVE");
    if (SameFile(PathFromUtf8(args.output), PathFromUtf8(args.attachImage)) ||
        SameFile(PathFromUtf8(args.output), PathFromUtf8(args.positional[0])))
        return Fail("the output '" + args.output + "' would replace an input");
    Bytes image, archive;
    if (!ReadWholeFile(PathFromUtf8(args.attachImage), image, true))
        return Fail("cannot read '" + args.attachImage + "'");
    if (!ReadWholeFile(PathFromUtf8(args.positional[0]), archive, true))
        return Fail("cannot read '" + args.positional[0] + "'");
    const std::unique_ptr<PatchArchive> loaded = LoadArchiveAt(args.positional[0], 0);
    if (loaded == nullptr) {
        return Fail("'" + args.positional[0] +
                    "' is not a patch archive the updater accepts (damaged, or without records)");
    }
    std::uint32_t end = 0;
    if (!ImageEnd(args.attachImage, end) || end > image.size()) {
        return Fail("'" + args.attachImage + "' is not a PE or ELF program image");
    }
    if (!IsUpdaterImage(image, end))
        return Fail("'" + args.attachImage + "' is not an updater image of ours");
    const PeImage pe = PeHeadersOf(image);
    if (pe.IsSigned()) {
        return Fail("'" + args.attachImage +
                    "' carries an Authenticode signature, which an appended archive would break: "
                    "attach to the unsigned updater first, then sign the result (the signature "
                    "then covers the archive)");
    }
    if (pe.symbolTableAt != 0) {
        return Fail("'" + args.attachImage +
                    "' carries a symbol table after its sections, which the archive would cut "
                    "off: strip the image first (strip, or the release build)");
    }
    if (std::uint64_t{end} + archive.size() > kFormatLimit)
        return Fail("the image and the archive together exceed 4 GiB");
    const unsigned mode = PermissionsOf(PathFromUtf8(args.attachImage));
    OutputFile out(PathFromUtf8(args.output));
    if (!out.ok() || !out.Append(image.data(), end) ||
        !out.Append(archive.data(), archive.size()) || !out.Commit(mode)) {
        return Fail(CannotWrite(args.output, out));
    }
    std::fprintf(stderr, "patchbuild: wrote %s: %llu bytes, the updater with an archive of %s\n",
                 args.output.c_str(), static_cast<unsigned long long>(out.Size()),
                 ArchiveSummary(*loaded, archive.size()).c_str());
    return 0;
}

// Whether the file starts as a program image (PE or ELF) rather than as an archive.
bool LooksLikeImage(const std::string& path) {
    HANDLE file = OpenPathForReading(PathFromUtf8(path));
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned char magic[4] = {};
    const bool read = FileBytes(file).ReadAt(0, magic, sizeof magic);
    CloseHandle(file);
    return read && ((magic[0] == 'M' && magic[1] == 'Z') ||
                    (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F'));
}

int Status(const Arguments& args) {
    if (args.positional.size() != 1 || !args.output.empty())
        return UsageError("--status takes an ARCHIVE and a FOLDER");
    const std::string& folder = args.positional[0];
    std::uint32_t start = 0;
    if (LooksLikeImage(args.statusArchive) && !ImageEnd(args.statusArchive, start))
        return Fail("'" + args.statusArchive + "' is not a PE or ELF program image");
    std::unique_ptr<PatchArchive> archive = LoadArchiveAt(args.statusArchive, start);
    if (archive == nullptr) {
        return Fail("'" + args.statusArchive +
                    "' is no patch archive that the updater would accept (or carries none)");
    }
    std::error_code error;
    if (KindOf(PathFromUtf8(folder)) != EntryKind::kFolder)
        return Fail("'" + folder + "' is not a folder");
    fs::current_path(PathFromUtf8(folder), error);
    if (error) return Fail("cannot enter the folder '" + folder + "'");
    return PrintUpdateStatus(*archive, stdout) ? 0 : 1;
}

int Detach(const Arguments& args) {
    if (!args.positional.empty() || args.output.empty())
        return UsageError("--detach takes an IMAGE and -o ARCHIVE");
    if (SameFile(PathFromUtf8(args.output), PathFromUtf8(args.detachImage)))
        return Fail("the output '" + args.output + "' would replace the image");
    Bytes image;
    if (!ReadWholeFile(PathFromUtf8(args.detachImage), image, true))
        return Fail("cannot read '" + args.detachImage + "'");
    std::uint32_t end = 0;
    if (!ImageEnd(args.detachImage, end))
        return Fail("'" + args.detachImage + "' is not a PE or ELF program image");
    // Only bytes that the updater would load as its archive: a symbol table or a signature after
    // the sections is no archive.
    const std::unique_ptr<PatchArchive> loaded =
        end < image.size() ? LoadArchiveAt(args.detachImage, end) : nullptr;
    if (loaded == nullptr) return Fail("'" + args.detachImage + "' carries no archive");
    // A signature made after attaching follows the archive (after up to 7 bytes of alignment).
    std::uint64_t stop = image.size();
    const PeImage pe = PeHeadersOf(image);
    const std::uint64_t signatureAt = pe.Directory(PeDirectory::kCertificates).address;
    if (pe.IsSigned() && signatureAt > end && signatureAt < stop) stop = signatureAt;
    OutputFile out(PathFromUtf8(args.output));
    if (!out.ok() || !out.Append(image.data() + end, stop - end) || !out.Commit()) {
        return Fail(CannotWrite(args.output, out));
    }
    std::fprintf(stderr, "patchbuild: wrote %s: the archive of %s (%s)\n", args.output.c_str(),
                 args.detachImage.c_str(), ArchiveSummary(*loaded, out.Size()).c_str());
    return 0;
}

int Build(const Arguments& args, const WorkSettings& settings) {
    if (args.output.empty()) return UsageError("-o ARCHIVE is required");
    if (args.positional.size() < 2)
        return UsageError("give at least two version folders, oldest first");
    if (!args.labels.empty() && args.labels.size() != args.positional.size()) {
        return UsageError("give one --label for every folder, or none");
    }
    for (const std::string& folder : args.positional) {
        if (IsInside(PathFromUtf8(args.output), PathFromUtf8(folder))) {
            return Fail("the output '" + args.output + "' lies in the version folder '" + folder +
                        "': it would become part of, or replace a file of, a release");
        }
    }
    std::vector<std::string> errors;
    ProgressCounter work;
    BuildProgress progress(work);
    std::vector<fs::path> folders;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < args.positional.size(); ++i) {
        folders.push_back(PathFromUtf8(args.positional[i]));
        const std::string label =
            args.labels.empty() ? DefaultLabel(folders.back()) : args.labels[i];
        std::string cp932Label;
        if (!Utf8ToCp932Strict(label, cp932Label))
            errors.push_back("label '" + label + "' cannot be written in code page 932");
        labels.push_back(cp932Label);
    }
    progress.Show("patchbuild: reading the version folders");
    const unsigned threads = settings.threads;
    std::vector<VersionTree> versions = ScanVersions(folders, labels, threads, errors);
    PlanOptions options{args.direct, args.keepRemoved, args.repair};
    PatchPlan plan;
    if (errors.empty()) plan = MakePatchPlan(versions, options, errors);
    for (const VersionTree& v : versions) {
        if (v.label.size() * 2 + 5 > 255)
            errors.push_back("label '" + Utf8Of(v.label) + "' is too long for a comment");
    }
    if (!errors.empty()) {
        for (const std::string& e : errors) PrintLine("patchbuild: " + e);
        return 1;
    }
    for (const std::string& name : plan.removed) {
        PrintLine("patchbuild: '" + Utf8Of(name) +
                  "' is not in the newest version: the update removes it (kept as its .old "
                  "backup)");
    }
    for (const std::string& name : plan.kept) {
        PrintLine("patchbuild: warning: '" + Utf8Of(name) +
                  "' is not in the newest version and stays on the players' disks "
                  "(--keep-removed)");
    }
    for (const std::string& warning : plan.warnings)
        PrintLine("patchbuild: warning: " + Utf8Of(warning));

    if (plan.finals.empty()) return Fail("the newest folder has no file to update");

    OutputFile out(PathFromUtf8(args.output));
    if (!out.ok()) return Fail("cannot create a file beside '" + args.output + "'");
    const std::uint32_t recordCount =
        static_cast<std::uint32_t>(plan.steps.size() + plan.finals.size());
    ArchiveWriter writer(out, recordCount);
    // Steps are encoded on every core, one file per worker, and written in plan order, while the
    // contents that no step rebuilds are digested aside.
    auto fileOf = [&](std::size_t version, const std::string& key) -> const VersionFile& {
        return versions[version].files.at(key);
    };
    std::uint64_t releaseBytes = 0;
    for (const PlannedStep& step : plan.steps) {
        if (step.kind == StepKind::kRemoval) continue;
        const bool delta = step.kind == StepKind::kDelta;
        const VersionFile& to = fileOf(step.toVersion, step.targetKey);
        work.Expect(
            PlannedStepWork(delta ? &fileOf(step.fromVersion, step.targetKey) : nullptr, to));
        releaseBytes += to.size;
    }
    progress.SetReleaseBytes(releaseBytes);
    ContentDigests digests(versions, plan, threads, &work);
    auto encode = [&](const PlannedStep& step) {
        const std::string& name = plan.names.at(step.targetKey);
        auto fromDigest = [&] { return digests.Direct(step.targetKey, step.fromVersion); };
        if (step.kind == StepKind::kRepair || step.kind == StepKind::kCreation) {
            return EncodeWholeVersion(
                name, fileOf(step.toVersion, step.targetKey),
                step.kind == StepKind::kRepair ? WholeVersion::kRepair : WholeVersion::kCreation,
                args.form, &work);
        }
        if (step.kind == StepKind::kRemoval)
            return EncodeRemoval(name, fileOf(step.fromVersion, step.targetKey), fromDigest);
        return EncodeStep(name, fileOf(step.fromVersion, step.targetKey),
                          fileOf(step.toVersion, step.targetKey), fromDigest, args.form, &work);
    };
    StepQueue queue(
        plan.steps.size(), threads, [&](std::size_t i) { return encode(plan.steps[i]); },
        [&](std::size_t i) {
            const PlannedStep& step = plan.steps[i];
            // Only a delta between two versions indexes the old one.
            if (step.kind != StepKind::kDelta) return std::uint64_t{0};
            return EncoderMemoryFor(fileOf(step.fromVersion, step.targetKey).size);
        },
        kEncoderMemoryBudget);
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const PlannedStep& step = plan.steps[i];
        const std::string& name = plan.names.at(step.targetKey);
        // A removal's record keeps the removed version's time.
        const VersionFile& to = fileOf(
            step.kind == StepKind::kRemoval ? step.fromVersion : step.toVersion, step.targetKey);
        const std::string comment =
            (step.kind == StepKind::kRepair ? std::string("repair")
                                            : versions[step.fromVersion].label) +
            " --> " + versions[step.toVersion].label;
        progress.Step(i, plan.steps.size(), Utf8Of(name) + " (" + Utf8Of(comment) + ")");
        EncodedStep encoded = queue.Take(i, [&] { progress.Tick(); });
        if (!encoded.error.empty()) return Fail(encoded.error + "; no archive written");
        // Every step into one content must give the same digest, and so must a direct digest of it.
        if (step.kind != StepKind::kRemoval &&
            !digests.Rebuilt(step.targetKey, step.toVersion, encoded.toDigest)) {
            return Fail("'" + Utf8OfPath(to.path) +
                        "' changed while patchbuild read it; no archive written");
        }
        if (!writer.AddRecord(name, to.lastWriteTime, comment, encoded.toDigest, encoded.payload)) {
            return Fail(CannotWrite(args.output, out, "an archive must stay below 4 GiB"));
        }
    }
    for (const PlannedFinal& final : plan.finals) {
        if (final.absent) {
            if (!writer.AddRecord(plan.names.at(final.targetKey), final.fileTime,
                                  versions.back().label, kAbsentDigest, {}))
                return Fail(CannotWrite(args.output, out, "an archive must stay below 4 GiB"));
            continue;
        }
        const VersionFile& file = versions.back().files.at(final.targetKey);
        const std::optional<Digest> digest = digests.Of(final.targetKey, final.version);
        if (!digest) {
            return Fail("'" + Utf8OfPath(file.path) +
                        "' changed while patchbuild read it, or cannot be read any more; no "
                        "archive written");
        }
        if (!writer.AddRecord(file.name, final.fileTime, versions.back().label, *digest, {}))
            return Fail(CannotWrite(args.output, out, "an archive must stay below 4 GiB"));
    }
    if (!writer.Finish() || !out.Commit()) return Fail(CannotWrite(args.output, out));
    progress.Show("");
    std::fprintf(stderr, "patchbuild: wrote %s: %zu files, %zu steps, %llu bytes\n",
                 args.output.c_str(), plan.finals.size(), plan.steps.size(),
                 static_cast<unsigned long long>(out.Size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = StartPublisherProgram(argc, argv);
    argc = static_cast<int>(arguments.size());
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::string a = arguments[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = arguments[++i];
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
        } else if (a == "--status") {
            if (!value(args.statusArchive)) return UsageError("--status needs an archive");
        } else if (a == "--direct") {
            args.direct = true;
        } else if (a == "--allow-new") {
            // New files are always created now; the option stays accepted for old scripts.
        } else if (a == "--repair") {
            args.repair = true;
        } else if (a == "--keep-removed") {
            args.keepRemoved = true;
        } else if (a.starts_with("--compress=")) {
            const std::string form = a.substr(11);
            if (form == "none") {
                args.form = kPlainForm;
            } else if (form == "gzip") {
                args.form = kGzipForm;
            } else if (form == "lzma") {
                args.form = kLzmaForm;
            } else if (form == "approx") {
                args.form = kApproxForm;
            } else {
                return UsageError("--compress takes none, gzip, lzma or approx, not '" + form +
                                  "'");
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            args.positional.push_back(a);
        }
    }
    if (!args.attachImage.empty() && !args.detachImage.empty())
        return UsageError("--attach and --detach exclude each other");
    if (!args.statusArchive.empty() + !args.attachImage.empty() + !args.detachImage.empty() > 1)
        return UsageError("--status, --attach and --detach exclude each other");
    if (!args.statusArchive.empty()) return Status(args);
    if (!args.attachImage.empty()) return Attach(args);
    if (!args.detachImage.empty()) return Detach(args);
    return Build(args, WorkSettings::FromEnvironment());
}
