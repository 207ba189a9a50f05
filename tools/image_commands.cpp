/*
 * Implements the patchbuild commands that join an updater image and a patch archive, split them
 * again, and report an archive's status against a folder. Attach and Detach both find where the
 * program image ends with FindArchiveStart, load the archive through the updater's own loader to
 * reject anything it would refuse, and write the result through OutputFile. Attach also requires
 * an unsigned, stripped updater image of its own kind and can rewrite its language choice block.
 * Status reads the archive either standalone or from the end of an image, enters the folder and
 * prints the result as text or JSON.
 */
#include "tools/image_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/image_marker.h"
#include "digest/file_io.h"
#include "format/read/archive_locator.h"
#include "format/read/archive_reader.h"
#include "format/read/byte_source.h"
#include "format/read/chain_walk.h"
#include "format/read/pe_image.h"
#include "platform/publisher_io.h"
#include "platform/win32.h"
#include "tools/output_file.h"
#include "tools/status_check.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

// Where the image part of an executable ends; an archive appended to it starts there.
bool ImageEnd(const std::string& path, std::uint32_t& end) {
    HANDLE image = OpenPathForReading(PathFromUtf8(path));
    if (image == INVALID_HANDLE_VALUE) return false;
    // The handle is closed on both outcomes; end is only meaningful when this returns true.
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
    // Mirrors the updater's refusal: a damaged archive or one with no records is treated as none.
    if (archive == nullptr || archive->damaged || archive->recordCount <= 0) return nullptr;
    return archive;
}

bool IsUpdaterImage(const Bytes& image, std::uint32_t end) {
    UpdaterMarkerScan scan;
    // Only the image part up to end is scanned, so bytes of an appended archive cannot produce the
    // marker.
    scan.Feed(image.data(), end);
    return scan.found();
}

// The PE headers of an image held in memory; none for an ELF image.
PeImage PeHeadersOf(const Bytes& image) {
    MemoryBytes bytes(image.data(), image.size());
    PeImage pe;
    // Headers that do not parse, as in an ELF image, give a default-constructed PeImage.
    if (!ReadPeImage(bytes, pe)) return {};
    return pe;
}

// True when path names the same file as other, or would once written.
bool SameFile(const fs::path& path, const fs::path& other) {
    std::error_code ec;
    // equivalent fails while the output does not exist yet; the weakly canonical paths still catch
    // two spellings of the same future file.
    if (fs::equivalent(path, other, ec)) return true;
    const fs::path a = fs::weakly_canonical(path, ec), b = fs::weakly_canonical(other, ec);
    return !ec && a == b;
}

// "3 files, 2 steps, 41872 bytes": what an archive holds.
std::string ArchiveSummary(const PatchArchive& archive, std::uint64_t size) {
    std::size_t steps = 0;
    for (ListNode* node = archive.records->head; node != nullptr; node = node->next)
        steps += static_cast<PatchRecord*>(node)->delta != nullptr ? 1 : 0;
    return std::to_string(GroupRecordsByTarget(archive).size()) + " files, " +
           std::to_string(steps) + " steps, " + std::to_string(size) + " bytes";
}

}  // namespace

namespace {

// The language choice block of an updater image (once in its bytes before `end`), rewritten.
bool WriteLanguageChoice(Bytes& image, std::uint32_t end, const std::string& choice) {
    const std::string_view marker = KESTRANE_LANGUAGE_CHOICE_MARKER;
    const auto first =
        std::search(image.begin(), image.begin() + end, marker.begin(), marker.end());
    // The marker must occur before end, with kLanguageChoiceLength bytes after it and no second
    // occurrence, so the block to rewrite is unambiguous.
    if (first == image.begin() + end) return false;
    const auto value = first + static_cast<std::ptrdiff_t>(marker.size());
    if (image.begin() + end - value < static_cast<std::ptrdiff_t>(kLanguageChoiceLength) ||
        std::search(value, image.begin() + end, marker.begin(), marker.end()) !=
            image.begin() + end)
        return false;
    // Zeroing first leaves no bytes of the old choice after a shorter new one.
    std::fill_n(value, kLanguageChoiceLength, 0);
    std::copy(choice.begin(), choice.end(), value);
    return true;
}

}  // namespace

int Attach(const Arguments& args) {
    if (args.positional.size() != 1 || args.output.empty())
        return UsageError("--attach takes an IMAGE, -o OUTPUT and one ARCHIVE");
    // Writing over an input while it is still needed would destroy it, so both inputs are compared
    // with the output.
    if (SameFile(PathFromUtf8(args.output), PathFromUtf8(args.attachImage)) ||
        SameFile(PathFromUtf8(args.output), PathFromUtf8(args.positional[0])))
        return Fail("the output '" + args.output + "' would replace an input");
    Bytes image, archive;
    if (!ReadWholeFile(PathFromUtf8(args.attachImage), image, Links::kFollowed))
        return Fail("cannot read '" + args.attachImage + "'");
    if (!ReadWholeFile(PathFromUtf8(args.positional[0]), archive, Links::kFollowed))
        return Fail("cannot read '" + args.positional[0] + "'");
    // A standalone archive starts at offset 0.
    const std::unique_ptr<PatchArchive> loaded = LoadArchiveAt(args.positional[0], 0);
    if (loaded == nullptr) {
        return Fail("'" + args.positional[0] +
                    "' is not a patch archive the updater accepts (damaged, or without records)");
    }
    std::uint32_t end = 0;
    // An end beyond the bytes read would make the copy below read past the image buffer.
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
    // Summed in 64 bits so the check itself cannot wrap.
    if (std::uint64_t{end} + archive.size() > kFormatLimit)
        return Fail("the image and the archive together exceed 4 GiB");
    // The language is written into the in-memory copy only; the input file is left as it was.
    if (!args.language.empty() && !WriteLanguageChoice(image, end, args.language)) {
        return Fail("'" + args.attachImage +
                    "' carries no language choice (an updater built before languages could be "
                    "chosen): attach to a current updater");
    }
    // The output gets the image's permissions through Commit.
    const unsigned mode = PermissionsOf(PathFromUtf8(args.attachImage));
    OutputFile out(PathFromUtf8(args.output));
    // Only the first end bytes of the image are kept, so anything already appended to it is
    // dropped before the new archive.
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
    // MZ starts a PE image, 0x7F followed by ELF an ELF image; an unreadable start counts as no
    // image.
    return read && ((magic[0] == 'M' && magic[1] == 'Z') ||
                    (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F'));
}

int Status(const Arguments& args) {
    if (args.positional.size() != 1 || !args.output.empty())
        return UsageError("--status takes an ARCHIVE and a FOLDER");
    const std::string& folder = args.positional[0];
    std::uint32_t start = 0;
    // A standalone archive is read from offset 0, one inside an image from where the image ends.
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
    // The status is taken with the folder as the working directory.
    fs::current_path(PathFromUtf8(folder), error);
    if (error) return Fail("cannot enter the folder '" + folder + "'");
    const UpdateStatus status = StatusOf(*archive);
    if (args.json)
        PrintStatusJson(status, stdout);
    else
        PrintStatusText(status, stdout);
    // Exit code 1 when the update would not succeed.
    return status.succeeds ? 0 : 1;
}

int Detach(const Arguments& args) {
    if (!args.positional.empty() || args.output.empty())
        return UsageError("--detach takes an IMAGE and -o ARCHIVE");
    if (SameFile(PathFromUtf8(args.output), PathFromUtf8(args.detachImage)))
        return Fail("the output '" + args.output + "' would replace the image");
    Bytes image;
    if (!ReadWholeFile(PathFromUtf8(args.detachImage), image, Links::kFollowed))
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
    // Only a signature lying after the archive is cut off; otherwise stop stays at the file's end.
    if (pe.IsSigned() && signatureAt > end && signatureAt < stop) stop = signatureAt;
    OutputFile out(PathFromUtf8(args.output));
    // Unlike Attach, Commit gets no mode here.
    if (!out.ok() || !out.Append(image.data() + end, stop - end) || !out.Commit()) {
        return Fail(CannotWrite(args.output, out));
    }
    std::fprintf(stderr, "patchbuild: wrote %s: the archive of %s (%s)\n", args.output.c_str(),
                 args.detachImage.c_str(), ArchiveSummary(*loaded, out.Size()).c_str());
    return 0;
}

}  // namespace kestrane
