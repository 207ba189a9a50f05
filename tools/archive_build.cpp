/*
 * Builds a patch archive from version folders. The command line is checked first, then the folders
 * are scanned and planned, the plan's removals and warnings are printed, and the records go to an
 * output file that is committed only when every record was added. ArchiveBuild encodes the plan's
 * steps on worker threads through a StepQueue but takes them back in plan order, so records follow
 * the plan. Each step's new digest is checked against ContentDigests, and the final records come
 * after the steps. ExpectWork must run before the digests are built, because both add work to the
 * same counter.
 */
#include "tools/archive_build.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/cp932.h"
#include "platform/publisher_io.h"
#include "tools/build_progress.h"
#include "tools/content_digests.h"
#include "tools/output_file.h"
#include "tools/patch_plan.h"
#include "tools/step_encoder.h"
#include "tools/version_tree.h"
#include "format/write/archive_writer.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

// A folder's own name, also when it is given with a trailing separator.
std::string DefaultLabel(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    std::string name = Utf8OfPath(normal.filename());
    // With a trailing separator the filename is empty, so the parent's name is used: "builds/1.0/"
    // gives "1.0".
    return name.empty() ? Utf8OfPath(normal.parent_path().filename()) : name;
}

// Encoder memory (indexes) that the workers may hold at once; one step that needs more runs alone.
constexpr std::uint64_t kEncoderMemoryBudget = std::uint64_t{256} << 20;

// True when path lies in folder or below it, as the file system resolves both.
bool IsInside(const fs::path& path, const fs::path& folder) {
    // Any error resolving either path counts as "not inside": the output is refused only when
    // containment is shown.
    std::error_code ec;
    // weakly_canonical resolves the part that exists and keeps the rest, so an output that does
    // not exist yet can still be compared.
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path relative = p.lexically_relative(f);
    // "a/b/out.pak" against folder "a" gives "b/out.pak", inside; against "a/c" it gives
    // "../b/out.pak", outside. An empty result means the paths share no root, for instance other
    // drives. A path equal to the folder gives "." and counts as inside.
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

namespace {

// The command line's own errors, before anything is read.
std::optional<int> RefuseBuildArguments(const Arguments& args) {
    // nullopt lets the build go on; any other value is the exit code to return at once.
    if (args.output.empty()) return UsageError("-o ARCHIVE is required");
    if (args.positional.size() < 2)
        return UsageError("give at least two version folders, oldest first");
    // Labels are paired with folders by index, so a partial list is refused.
    if (!args.labels.empty() && args.labels.size() != args.positional.size()) {
        return UsageError("give one --label for every folder, or none");
    }
    for (const std::string& folder : args.positional) {
        // The output is refused in every version folder, not only the newest: a later scan would
        // read the archive as a file of that release.
        if (IsInside(PathFromUtf8(args.output), PathFromUtf8(folder))) {
            return Fail("the output '" + args.output + "' lies in the version folder '" + folder +
                        "': it would become part of, or replace a file of, a release");
        }
    }
    return std::nullopt;
}

// The releases as read from their folders, and the plan of the archive.
struct Releases {
    std::vector<VersionTree> versions;
    PatchPlan plan;
};

// Reads the folders and plans the archive; false, with every error printed, when either fails.
bool ReadAndPlan(const Arguments& args, unsigned threads, BuildProgress& progress,
                 Releases& releases) {
    // Errors from every stage are gathered and printed together, so one run reports them all.
    std::vector<std::string> errors;
    std::vector<fs::path> folders;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < args.positional.size(); ++i) {
        folders.push_back(PathFromUtf8(args.positional[i]));
        const std::string label =
            args.labels.empty() ? DefaultLabel(folders.back()) : args.labels[i];
        std::string cp932Label;
        // The label is pushed even when conversion fails, which keeps labels aligned with folders;
        // the recorded error alone stops the build.
        if (!Utf8ToCp932Strict(label, cp932Label))
            errors.push_back("label '" + label + "' cannot be written in code page 932");
        labels.push_back(cp932Label);
    }
    progress.Show("patchbuild: reading the version folders");
    releases.versions = ScanVersions(folders, labels, threads, errors);
    const PlanOptions options{args.direct, args.keepRemoved, args.repair};
    // Planning reads the scanned versions, so it runs only when scanning gave no error.
    if (errors.empty()) releases.plan = MakePatchPlan(releases.versions, options, errors);
    for (const VersionTree& v : releases.versions) {
        // A step comment joins two labels with the five bytes of " --> " and must fit in 255
        // bytes. A 125-byte label passes (125 * 2 + 5 = 255); a 126-byte one gives 257 and is
        // refused.
        if (v.label.size() * 2 + 5 > 255)
            errors.push_back("label '" + Utf8Of(v.label) + "' is too long for a comment");
    }
    for (const std::string& e : errors) PrintLine("patchbuild: " + e);
    return errors.empty();
}

// What the publisher should know of the plan: files removed or kept, and its warnings.
void ReportPlan(const PatchPlan& plan) {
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
}

// Given to CannotWrite whenever the writer refuses a record.
constexpr char kArchiveLimit[] = "an archive must stay below 4 GiB";

// Writing the planned archive: the steps encoded on every core, one file per worker, and written
// in plan order while the contents that no step rebuilds are digested aside, then the final
// records. Each method returns the error that stops the build, empty when it went on.
class ArchiveBuild {
  public:
    // Members are initialized in declaration order. workExpected_ is declared before digests_, so
    // ExpectWork registers the steps' work before ContentDigests adds its own; swapping those
    // fields would change that order.
    ArchiveBuild(const Arguments& args, const Releases& releases, unsigned threads,
                 ProgressCounter& work, BuildProgress& progress)
        : args_(args),
          versions_(releases.versions),
          plan_(releases.plan),
          threads_(threads),
          work_(work),
          progress_(progress),
          workExpected_(ExpectWork()),
          digests_(versions_, plan_, threads, &work) {}

    std::string WriteTo(OutputFile& out) {
        // The writer is told the number of records up front: every step, then every final.
        ArchiveWriter writer(out,
                             static_cast<std::uint32_t>(plan_.steps.size() + plan_.finals.size()));
        std::string error = WriteSteps(writer, out);
        if (error.empty()) error = WriteFinals(writer, out);
        // Finish and Commit are reached only after all records went in, and Commit is skipped when
        // Finish fails.
        if (error.empty() && (!writer.Finish() || !out.Commit()))
            error = CannotWrite(args_.output, out);
        return error;
    }

  private:
    const VersionFile& FileOf(std::size_t version, const std::string& key) const {
        // at throws std::out_of_range when that version has no file under the key.
        return versions_[version].files.at(key);
    }

    // The work every step adds to the progress counter, known before any starts.
    bool ExpectWork() {
        std::uint64_t releaseBytes = 0;
        for (const PlannedStep& step : plan_.steps) {
            // A removal rebuilds nothing, so it adds no work and no release bytes.
            if (step.kind == StepKind::kRemoval) continue;
            const bool delta = step.kind == StepKind::kDelta;
            const VersionFile& to = FileOf(step.toVersion, step.targetKey);
            // A delta's work counts its old file too; a creation or repair counts the new one
            // alone.
            work_.Expect(
                PlannedStepWork(delta ? &FileOf(step.fromVersion, step.targetKey) : nullptr, to));
            // Sums the new sizes of all rebuilding steps: deltas into a 10 MB and a 5 MB file give
            // 15 MB.
            releaseBytes += to.size;
        }
        progress_.SetReleaseBytes(releaseBytes);
        // Returns a value only so it can run from the member initializer list.
        return true;
    }

    EncodedStep Encode(const PlannedStep& step) {
        const std::string& name = plan_.names.at(step.targetKey);
        // Deferred: the old file's digest is computed only if the encoder calls this.
        auto fromDigest = [&] { return digests_.Direct(step.targetKey, step.fromVersion); };
        switch (step.kind) {
            case StepKind::kRepair:
            case StepKind::kCreation:
                // Repair and creation store the whole new version and need no old one.
                return EncodeWholeVersion(name, FileOf(step.toVersion, step.targetKey),
                                          step.kind == StepKind::kRepair ? WholeVersion::kRepair
                                                                         : WholeVersion::kCreation,
                                          args_.form, &work_);
            case StepKind::kRemoval:
                return EncodeRemoval(name, FileOf(step.fromVersion, step.targetKey), fromDigest);
            case StepKind::kDelta:
                break;
        }
        // A delta reads the old and new file of the same key.
        return EncodeStep(name, FileOf(step.fromVersion, step.targetKey),
                          FileOf(step.toVersion, step.targetKey), fromDigest, args_.form, &work_);
    }

    // "1.0 --> 2.0", or "repair --> 2.0".
    std::string CommentOf(const PlannedStep& step) const {
        // A repair starts from no particular version, so "repair" stands where the old label would
        // be.
        return (step.kind == StepKind::kRepair ? std::string("repair")
                                               : versions_[step.fromVersion].label) +
               " --> " + versions_[step.toVersion].label;
    }

    std::string WriteSteps(ArchiveWriter& writer, const OutputFile& out) {
        // Each worker runs Encode for an index. The second callback gives the step's index memory,
        // weighed against kEncoderMemoryBudget before the step starts.
        StepQueue queue(
            plan_.steps.size(), threads_, [&](std::size_t i) { return Encode(plan_.steps[i]); },
            [&](std::size_t i) {
                const PlannedStep& step = plan_.steps[i];
                // Only a delta between two versions indexes the old one.
                if (step.kind != StepKind::kDelta) return std::uint64_t{0};
                return EncoderMemoryFor(FileOf(step.fromVersion, step.targetKey).size);
            },
            kEncoderMemoryBudget);
        // Steps are taken strictly in plan order, whatever order the workers finish in.
        for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
            const PlannedStep& step = plan_.steps[i];
            const std::string& name = plan_.names.at(step.targetKey);
            // A removal's record keeps the removed version's time.
            const VersionFile& to =
                FileOf(step.kind == StepKind::kRemoval ? step.fromVersion : step.toVersion,
                       step.targetKey);
            const std::string comment = CommentOf(step);
            progress_.Step(i, plan_.steps.size(), Utf8Of(name) + " (" + Utf8Of(comment) + ")");
            // Blocks until step i is encoded, redrawing the progress figures while it waits.
            EncodedStep encoded = queue.Take(i, [&] { progress_.Tick(); });
            // The first failed step stops the build before any later record is added.
            if (!encoded.error.empty()) return encoded.error + "; no archive written";
            // Every step into one content must give the same digest, and so must a direct
            // digest of it.
            if (step.kind != StepKind::kRemoval &&
                !digests_.Rebuilt(step.targetKey, step.toVersion, encoded.toDigest)) {
                return "'" + Utf8OfPath(to.path) +
                       "' changed while patchbuild read it; no archive written";
            }
            if (!writer.AddRecord(name, to.lastWriteTime, comment, encoded.toDigest,
                                  encoded.payload)) {
                // A refused record ends the build here, before the finals are written.
                return CannotWrite(args_.output, out, kArchiveLimit);
            }
        }
        return {};
    }

    std::string WriteFinals(ArchiveWriter& writer, const OutputFile& out) {
        // Every final record carries the newest version's label as its comment.
        const std::string& label = versions_.back().label;
        for (const PlannedFinal& final : plan_.finals) {
            if (final.absent) {
                // A file the newest version lacks gets kAbsentDigest and no payload.
                if (!writer.AddRecord(plan_.names.at(final.targetKey), final.fileTime, label,
                                      kAbsentDigest, {}))
                    return CannotWrite(args_.output, out, kArchiveLimit);
                continue;
            }
            const VersionFile& file = versions_.back().files.at(final.targetKey);
            // Empty when the file changed since scanning or can no longer be read; either stops
            // the build.
            const std::optional<Digest> digest = digests_.Of(final.targetKey, final.version);
            if (!digest) {
                return "'" + Utf8OfPath(file.path) +
                       "' changed while patchbuild read it, or cannot be read any more; no "
                       "archive written";
            }
            if (!writer.AddRecord(file.name, final.fileTime, label, *digest, {}))
                return CannotWrite(args_.output, out, kArchiveLimit);
        }
        return {};
    }

    const Arguments& args_;
    const std::vector<VersionTree>& versions_;
    const PatchPlan& plan_;
    unsigned threads_;
    ProgressCounter& work_;
    BuildProgress& progress_;
    bool workExpected_;  // before the digests start, which add their own work
    ContentDigests digests_;
};

}  // namespace

int Build(const Arguments& args, const WorkSettings& settings) {
    // Arguments are checked before anything is read or created.
    if (const std::optional<int> refused = RefuseBuildArguments(args)) return *refused;
    ProgressCounter work;
    BuildProgress progress(work);
    Releases releases;
    // ReadAndPlan has already printed its errors, so only the exit code remains.
    if (!ReadAndPlan(args, settings.threads, progress, releases)) return 1;
    ReportPlan(releases.plan);
    // With no final records the archive would update nothing, and the build is refused.
    if (releases.plan.finals.empty()) return Fail("the newest folder has no file to update");

    OutputFile out(PathFromUtf8(args.output));
    if (!out.ok()) return Fail("cannot create a file beside '" + args.output + "'");
    ArchiveBuild build(args, releases, settings.threads, work, progress);
    if (const std::string error = build.WriteTo(out); !error.empty()) return Fail(error);
    // Erases the progress line, so the summary starts on a clean line.
    progress.Show("");
    std::fprintf(stderr, "patchbuild: wrote %s: %zu files, %zu steps, %llu bytes\n",
                 args.output.c_str(), releases.plan.finals.size(), releases.plan.steps.size(),
                 static_cast<unsigned long long>(out.Size()));
    return 0;
}

}  // namespace kestrane
