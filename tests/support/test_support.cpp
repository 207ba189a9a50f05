/*
 * Helpers shared by the tests: temporary folders, file and byte conversions, and builders of delta
 * payloads and archive records. There is also a loader for an archive placed after random bytes, a
 * child-process runner that captures output, and an in-memory delta application. ChainRecords
 * lists every step record before any final record. RunningProgram owns its capture folder and its
 * child: the constructor starts the process, Wait reaps it and reads the captured streams, and the
 * destructor kills a child that was never waited for.
 */
#include "tests/support/test_support.h"
#include "format/write/payload_writer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "digest/file_io.h"
#include "platform/publisher_io.h"

extern char** environ;

namespace kestrane::test {

// mkdtemp replaces the XXXXXX in place, so the buffer then holds the created name; failure throws.
TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Removes the whole tree and ignores errors, so the destructor never throws.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Truncates any existing file; a failed open or write leaves the stream bad and throws.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, ToBytes(text));
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Each byte is the low 8 bits of one mt19937 draw, so equal seeds give equal buffers, and a longer
// buffer extends a shorter one.
Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string Utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

std::string Cp932(const char8_t* text) {
    std::string cp932;
    Utf8ToCp932Strict(Utf8(text), cp932);
    return cp932;
}

// Copies the common prefix from the old version, adds the differing middle, then copies the common
// suffix. For example, "abcXdef" to "abcYYdef" gives prefix 3, middle "YY" and suffix 3, so the
// steps are copy 3 at 0, add 2, copy 3 at 4.
DeltaPayload PrefixSuffixStep(const std::string& targetName, const Bytes& from, const Bytes& to) {
    std::size_t prefix = 0;
    while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix]) ++prefix;
    std::size_t suffix = 0;
    // The suffix is bounded by what the prefix left in each buffer, so the two never overlap.
    while (suffix < from.size() - prefix && suffix < to.size() - prefix &&
           from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix]) {
        ++suffix;
    }
    std::vector<DeltaInstruction> instructions;
    // Empty parts are left out: equal inputs give one copy, and two empty inputs give no
    // instructions.
    if (prefix > 0) instructions.push_back({1, 0, static_cast<std::uint32_t>(prefix)});
    Bytes middle(to.begin() + prefix, to.end() - suffix);
    if (!middle.empty()) instructions.push_back({0, 0, static_cast<std::uint32_t>(middle.size())});
    if (suffix > 0) {
        instructions.push_back({1, static_cast<std::uint32_t>(from.size() - suffix),
                                static_cast<std::uint32_t>(suffix)});
    }
    return MakeStepPayload(targetName, middle, from, Md5Of(to),
                           static_cast<std::uint32_t>(to.size()), std::move(instructions));
}

std::vector<ArchiveRecord> ChainRecords(const std::vector<TargetVersions>& targets) {
    std::vector<ArchiveRecord> records;
    std::vector<ArchiveRecord> finals;
    for (const TargetVersions& target : targets) {
        // Every target's times start at the same value and step by 1000 in the low word per step.
        FILETIME time{0x12345678, 0x01D00000};
        FILETIME lastStepTime = time;
        for (std::size_t v = 1; v < target.versions.size(); ++v) {
            ArchiveRecord step;
            step.name = target.name;
            step.fileTime = time;
            step.comment = std::to_string(v) + ".0 --> " + std::to_string(v + 1) + ".0";
            step.digest = Md5Of(target.versions[v]);
            step.payload = EncodeDeltaPayload(
                PrefixSuffixStep(target.name, target.versions[v - 1], target.versions[v]));
            records.push_back(step);
            lastStepTime = time;
            time.dwLowDateTime += 1000;
        }
        ArchiveRecord final;
        final.name = target.name;
        // The final record takes the last step's time, or the start time when there is a single
        // version and no step.
        final.fileTime = lastStepTime;
        final.comment = std::to_string(target.versions.size()) + ".0";
        final.digest = Md5Of(target.versions.back());
        finals.push_back(final);
    }
    // All step records, target by target, come before all final records.
    records.insert(records.end(), finals.begin(), finals.end());
    return records;
}

// Builds a removal record: zero time, the absent digest, and a payload naming the removed file's
// digest and size.
ArchiveRecord RemovalRecord(const std::string& name, const Bytes& from,
                            const std::string& comment) {
    return {name,
            {0, 0},
            comment,
            kAbsentDigest,
            EncodeDeltaPayload(
                MakeRemovalPayload(name, Md5Of(from), static_cast<std::uint32_t>(from.size())))};
}

// Builds a creation record whose payload carries the whole content, with the same start time as
// ChainRecords.
ArchiveRecord CreationRecord(const std::string& name, const Bytes& content,
                             const std::string& comment) {
    return {name,
            {0x12345678, 0x01D00000},
            comment,
            Md5Of(content),
            EncodeDeltaPayload(MakeCreationPayload(
                name, content.data(), static_cast<std::uint32_t>(content.size()), Md5Of(content)))};
}

ArchiveRecord AbsentFinalRecord(const std::string& name, const std::string& comment) {
    return {name, {0, 0}, comment, kAbsentDigest, {}};
}

// Puts prefix random bytes before the archive so loading is exercised at that offset; returns null
// if the file cannot be opened.
std::unique_ptr<PatchArchive> LoadArchive(const Bytes& archive, std::uint32_t prefix) {
    TempDir dir;
    Bytes file = RandomBytes(prefix, 7);
    file.insert(file.end(), archive.begin(), archive.end());
    WriteBytes(dir / "a", file);
    HANDLE h = OpenForReading((dir / "a").c_str());
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto loaded = LoadPatchArchive(h, prefix);
    // The handle is closed before the temporary folder is removed at return.
    CloseHandle(h);
    return loaded;
}

RunningProgram::RunningProgram(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& folder,
                               const std::map<std::string, std::string>& environment,
                               const std::string& input)
    : capture_(std::make_unique<TempDir>()) {
    // Output and error go to files in the capture folder; without input, the child reads
    // /dev/null.
    std::string outPath = *capture_ / "out", errPath = *capture_ / "err", inPath = "/dev/null";
    if (!input.empty()) {
        inPath = *capture_ / "in";
        WriteText(inPath, input);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The child changes to folder before exec; this file action is a non-portable extension.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> env;
    // The child inherits the parent's environment, minus any variable the caller overrides and any
    // KESTRANE_ variable, so the test run's settings cannot reach it.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        if (environment.count(key) == 0 && key.rfind("KESTRANE_", 0) != 0) env.push_back(entry);
    }
    for (const auto& [key, value] : environment) env.push_back(key + "=" + value);
    std::vector<char*> envp;
    // These pointers point into env and args, which are not changed again before posix_spawn
    // copies them.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // posix_spawn takes the path as given, with no PATH search; the file actions are destroyed on
    // both outcomes.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
}

// A child still running because Wait was never called is killed and reaped, so no process is left
// behind.
RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Polls every 2 ms without blocking. Elapsed time is compared in whole seconds, so the child is
// killed only once more than timeoutSeconds have passed.
ProcessResult RunningProgram::Wait(int timeoutSeconds) {
    ProcessResult result;
    int status = 0;
    // <chrono> does not build with the code page 932 execution character set.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > timeoutSeconds) {
            // A hang is a failure of its own: end it, and say so in the result.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            result.timedOut = true;
            break;
        }
        usleep(2000);
    }
    // Clearing pid_ keeps the destructor from signalling a process that was already reaped.
    pid_ = 0;
    // A death by signal maps to 128 plus the signal number, so the SIGKILL after a timeout gives
    // 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The captured files are read only after the child has ended, so they hold all of its output.
    Bytes out = ReadBytes(*capture_ / "out"), err = ReadBytes(*capture_ / "err");
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input) {
    return RunningProgram(program, arguments, folder, environment, input).Wait();
}

namespace {

// A step's one file source in memory.
class OldVersion : public StepSources {
  public:
    explicit OldVersion(const Bytes& bytes) : bytes_(bytes.data(), bytes.size()) {}
    // Every source index maps to the same bytes, and Open accepts any source list.
    bool Open(const std::vector<DeltaSource>&) override { return true; }
    ByteSource& At(std::uint32_t) override { return bytes_; }

  private:
    MemoryBytes bytes_;
};

}  // namespace

// Parses the payload's header over its whole length, applies it with from as every source, and
// collects the output in memory.
std::pair<RebuildResult, Bytes> AppliedInMemory(const Bytes& payload, const Bytes& from,
                                                DecodeAside aside) {
    MemoryBytes archive(payload.data(), payload.size());
    auto delta = ReadDeltaHeader(archive, 0, static_cast<std::uint32_t>(payload.size()));
    // An unreadable header is reported as wrong output, with nothing written.
    if (delta == nullptr) return {RebuildResult::kWrongOutput, {}};
    Bytes out;
    OutputStream output(
        [&](const unsigned char* data, std::uint32_t length) {
            out.insert(out.end(), data, data + length);
            // Returning true accepts each chunk, so writing never stops early.
            return true;
        },
        nullptr);
    OldVersion old(from);
    const RebuildResult result = ApplyDelta(archive, *delta, old, output, aside);
    // The output is returned even when the result reports failure, so tests can inspect what was
    // written.
    return {result, out};
}

}  // namespace kestrane::test
