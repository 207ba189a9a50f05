#include "updater/update_chain.h"

#include <algorithm>
#include <memory>

#include "common/compose_path.h"
#include "platform/console.h"
#include "updater/command_line.h"
#include "updater/file_digest.h"
#include "updater/file_io.h"
#include "updater/md5.h"

#ifndef ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 1177
#endif

namespace kestrane {
namespace {

// Closes the source files of one step on every way out of it.
class OpenSources {
  public:
    explicit OpenSources(DeltaHeader& delta) : delta_(delta) {}
    ~OpenSources() {
        for (DeltaSource& source : delta_.sources) {
            if (source.handle != nullptr) CloseHandle(source.handle);
            source.handle = nullptr;
        }
    }
    bool Open() {
        for (DeltaSource& source : delta_.sources) {
            source.handle = nullptr;
            if (source.isData != 0) continue;
            HANDLE file = OpenForReading(source.name.c_str());
            if (file == INVALID_HANDLE_VALUE) return false;
            source.handle = file;
        }
        return true;
    }

  private:
    DeltaHeader& delta_;
};

// Gathers the output in the one copy buffer and hands it to the scratch file and the digest in
// whole buffers, so that many short instructions cost few writes.
class OutputStream {
  public:
    explicit OutputStream(HANDLE scratch)
        : scratch_(scratch), buffer_(std::make_unique<unsigned char[]>(kCopyBufferSize)) {
        Md5Init(&digest_);
    }
    // Copies length bytes from file's current position to the output.
    bool CopyFrom(HANDLE file, std::uint32_t length) {
        while (length > 0) {
            std::uint32_t chunk = std::min(length, kCopyBufferSize - filled_);
            if (!ReadExact(file, buffer_.get() + filled_, chunk)) return false;
            filled_ += chunk;
            length -= chunk;
            if (filled_ == kCopyBufferSize && !Flush()) return false;
        }
        return true;
    }
    bool Flush() {
        Md5Update(&digest_, buffer_.get(), filled_);
        bool ok = filled_ == 0 || WriteAll(scratch_, buffer_.get(), filled_);
        filled_ = 0;
        return ok;
    }
    void Finish(unsigned char* digest) { Md5Final(digest, &digest_); }

  private:
    HANDLE scratch_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::uint32_t filled_ = 0;
    Md5Context digest_;
};

enum class StepResult { kDone, kSourceMissing, kFailed, kScratchNotCreated };

bool SameName(const std::string& a, const std::string& b) {
    return NamesEqualIgnoringAsciiCase(a.c_str(), b.c_str());
}

void DiscardScratch(HANDLE scratch) {
    if (scratch != nullptr) CloseHandle(scratch);
    DeleteFileA(kScratchFileName);
}

// Puts the finished scratch file in the target's place and keeps the previous version as the
// backup, so that the target's name holds a complete version at every instant.
bool SwapIntoPlace(const TargetFileList& targets, const TargetFile& target) {
    char backup[kPathCapacity];
    if (!ComposePath(backup, target.name.c_str(), nullptr, nullptr, nullptr, ".old")) {
        return false;  // a cut backup name would name another file
    }
    // Another target of this archive is a file of the product, not a backup to overwrite.
    const TargetFile* owner = targets.FindTarget(backup);
    if (owner != nullptr && owner != &target) return false;
    DeleteFileA(backup);
    if (ReplaceFileA(target.name.c_str(), kScratchFileName, backup, REPLACEFILE_WRITE_THROUGH,
                     nullptr, nullptr)) {
        return true;
    }
    // Windows may fail after the target already took the backup name: put it back.
    if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        MoveFileA(backup, target.name.c_str());
    return false;
}

StepResult ApplyStep(HANDLE archiveFile, const TargetFileList& targets, TargetFile& target,
                     PatchRecord& record) {
    HANDLE scratch = CreateFileA(kScratchFileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (scratch == INVALID_HANDLE_VALUE) return StepResult::kScratchNotCreated;
    if (commandLineOptions.verbose) ConsoleOut("更新中...\n");

    RebuildResult rebuilt = RebuildFile(scratch, archiveFile, *record.delta);
    if (rebuilt != RebuildResult::kDone) {
        DiscardScratch(scratch);
        return rebuilt == RebuildResult::kSourceMissing ? StepResult::kSourceMissing
                                                        : StepResult::kFailed;
    }
    if (!SetFileTime(scratch, nullptr, nullptr, &record.fileTime) || !FlushFileBuffers(scratch)) {
        DiscardScratch(scratch);
        return StepResult::kFailed;
    }
    if (!CloseHandle(scratch)) {
        DiscardScratch(nullptr);
        return StepResult::kFailed;
    }
    if (!SwapIntoPlace(targets, target)) {
        DiscardScratch(nullptr);
        return StepResult::kFailed;
    }
    std::copy(record.delta->toDigest, record.delta->toDigest + kDigestSize, target.digest);
    return StepResult::kDone;
}

std::int32_t CountStepRecords(const PatchArchive& archive) {
    std::int32_t steps = 0;
    for (ListNode* node = archive.records->head; node != nullptr; node = node->next) {
        if (static_cast<PatchRecord*>(node)->delta != nullptr) ++steps;
    }
    return steps;
}

// First pass: one entry per distinct target, with the digest of the file as it stands.
bool DigestTargets(PatchArchive& archive) {
    for (ListNode* node = archive.records->head; node != nullptr; node = node->next) {
        PatchRecord* record = static_cast<PatchRecord*>(node);
        if (archive.targets->FindTarget(record->name.c_str()) != nullptr) continue;
        TargetFile* target = archive.targets->AddTarget(record->name.c_str());
        ConsoleOut("　　　　チェックサムを計算中... [%s]\n", record->name.c_str());
        if (FileDigest(target->name.c_str(), target->digest) == 0) {
            ConsoleOut("エラー：ファイル '%s' がありません。\n", target->name.c_str());
            return false;
        }
    }
    return true;
}

// Second pass for one target: walk it forward until its final record confirms it. Returns the
// number of errors counted.
int BringTargetUpToDate(HANDLE archiveFile, PatchArchive& archive, TargetFile& target,
                        std::int32_t stepLimit) {
    int errors = 0;
    std::int32_t stepsTaken = 0;
    // The records are walked along the list; a successful step sends the walk back to the first.
    ListNode* const first = archive.records->head;
    for (ListNode* node = first; node != nullptr;) {
        PatchRecord* record = static_cast<PatchRecord*>(node);
        node = node->next;
        if (!SameName(record->name, target.name)) continue;
        if (record->delta == nullptr) {
            if (DigestEqual(target.digest, record->digest)) {
                ConsoleOut("ファイル [%s] は最新です。(%s)\n", target.name.c_str(),
                           record->comment.c_str());
                return errors;
            }
            ConsoleOut("エラー：ファイル [%s] は正しくないファイルです。\n", target.name.c_str());
            ++errors;
            continue;
        }
        if (!DigestEqual(target.digest, record->delta->sources[1].digest)) continue;
        // No chain is longer than the archive's step records: more steps mean the digests lead
        // back to an earlier version.
        if (stepsTaken >= stepLimit) {
            ConsoleOut("エラー：ファイル [%s] の更新が循環しています。\n", target.name.c_str());
            return errors + 1;
        }
        switch (ApplyStep(archiveFile, *archive.targets, target, *record)) {
            case StepResult::kDone:
                ConsoleOut("　成功：ファイル [%s] を更新しました。(%s)\n", target.name.c_str(),
                           record->comment.c_str());
                ++stepsTaken;
                node = first;
                break;
            case StepResult::kScratchNotCreated:
                ConsoleOut("エラー：ファイルが作成できません。\n");
                return errors + 1;
            case StepResult::kSourceMissing:
                break;
            case StepResult::kFailed:
                ConsoleOut("エラー：ファイル [%s] を更新できませんでした。(%s)\n",
                           target.name.c_str(), record->comment.c_str());
                ++errors;
                break;
        }
    }
    return errors;
}

}  // namespace

RebuildResult RebuildFile(HANDLE scratch, HANDLE archiveFile, DeltaHeader& delta) {
    OpenSources sources(delta);
    if (!sources.Open()) return RebuildResult::kSourceMissing;
    OutputStream output(scratch);
    if (!SeekTo(archiveFile, delta.dataOffset)) return RebuildResult::kFailed;
    const bool sequential = delta.sources[0].sequential != 0;
    for (const DeltaInstruction& instruction : delta.instructions) {
        HANDLE from = archiveFile;
        bool positioned = true;
        if (instruction.sourceIndex == 0) {
            if (!sequential)
                positioned = SeekTo(archiveFile, delta.dataOffset + instruction.offset);
        } else {
            from = delta.sources[instruction.sourceIndex].handle;
            positioned = SeekTo(from, instruction.offset);
        }
        if (!positioned || !output.CopyFrom(from, instruction.length))
            return RebuildResult::kFailed;
    }
    if (!output.Flush()) return RebuildResult::kFailed;
    unsigned char digest[kDigestSize];
    output.Finish(digest);
    return DigestEqual(digest, delta.toDigest) ? RebuildResult::kDone : RebuildResult::kFailed;
}

bool ApplyUpdateChain(HANDLE archiveFile, PatchArchive& archive) {
    if (!DigestTargets(archive)) return false;
    const std::int32_t stepLimit = CountStepRecords(archive);
    int errors = 0;
    for (ListNode* node = archive.targets->head; node != nullptr; node = node->next) {
        errors +=
            BringTargetUpToDate(archiveFile, archive, *static_cast<TargetFile*>(node), stepLimit);
    }
    return errors == 0;
}

}  // namespace kestrane
