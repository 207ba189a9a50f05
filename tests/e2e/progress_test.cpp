// Long work on a console: progress lines and a title that leave exactly the usual lines on the
// screen, output handed on line by line to a pipe, and a stop request that leaves every file at a
// version of the archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/e2e/installation.h"
#include "tools/delta_encoder.h"

namespace kestrane::test {
namespace {

// A 48 MiB file with a few changed bytes: with every file call slowed by a millisecond its digest
// and its step each take over a second.
struct BigStep {
    Bytes from = RandomBytes(48u << 20, 21), to = from;
    Installation inst;
    BigStep() {
        to[1000] ^= 1;
        to[30u << 20] ^= 1;
        inst.Put("big.bin", from);
        DeltaPayload step = EncodeDelta("big.bin", from, to);
        inst.AttachArchive(
            EncodeArchive({{"big.bin", {}, "1 --> 2", Md5Of(to), EncodeDeltaPayload(step)},
                           {"big.bin", {}, "2", Md5Of(to), {}}}));
    }
};

const std::string kSlow = "slow:1000";

std::string ExpectedLines() {
    return Utf8(u8"ファイルを更新します。\n") +
           Utf8(u8"　　　　チェックサムを計算中... [big.bin]\n") +
           Utf8(u8"　成功：ファイル [big.bin] を更新しました。(1 --> 2)\n") +
           Utf8(u8"ファイル [big.bin] は最新です。(2)\n");
}

// What a terminal shows of a typescript: carriage returns rewrite the line, escape sequences
// (erasing, the title) show nothing.
std::string Screen(const std::string& typescript, bool& sawProgress, bool& sawTitle) {
    std::string text;
    for (std::size_t i = 0; i < typescript.size(); ++i) {
        const char c = typescript[i];
        if (c == '\033') {
            if (i + 1 < typescript.size() && typescript[i + 1] == ']') {
                sawTitle = true;
                while (i < typescript.size() && typescript[i] != '\a') ++i;
            } else {
                while (i < typescript.size() &&
                       !std::isalpha(static_cast<unsigned char>(typescript[i + 1])))
                    ++i;
                ++i;
            }
            continue;
        }
        if (c == '\r') {
            if (i + 1 < typescript.size() && typescript[i + 1] == '\n') continue;
            text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
            continue;
        }
        text += c;
    }
    sawProgress = typescript.find("%  ") != std::string::npos;
    return text;
}

TEST(Progress, AConsoleShowsProgressAndKeepsTheUsualLines) {
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
    BigStep big;
    TempDir dir;
    const std::string typescript = dir / "typescript";
    const std::string command = "cd " + big.inst.path() + " && KESTRANE_FAULT=" + kSlow +
                                " KESTRANE_THREADS=1 script -qfec ./updater " + typescript +
                                " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Bytes raw = ReadBytes(typescript);
    std::string text(raw.begin(), raw.end());
    text = text.substr(text.find('\n') + 1);  // script's own first line
    bool sawProgress = false, sawTitle = false;
    const std::string screen = Screen(text, sawProgress, sawTitle);
    EXPECT_TRUE(sawProgress) << text;
    EXPECT_TRUE(sawTitle);
    EXPECT_EQ(screen.substr(0, ExpectedLines().size()), ExpectedLines()) << screen;
    EXPECT_EQ(big.inst.Get("big.bin"), big.to);

    // Redirected, the same run prints exactly the usual bytes: no progress, no escape.
    big.inst.Put("big.bin", big.from);
    ProcessResult redirected = big.inst.Run({}, {{"KESTRANE_FAULT", kSlow}});
    EXPECT_EQ(redirected.exitCode, 0);
    EXPECT_EQ(redirected.out, ExpectedLines());
}

// A process writing into a pipe: its pid and the pipe's read end.
struct Piped {
    pid_t pid = 0;
    int fd = -1;
};

Piped StartPiped(const std::string& folder, const std::string& program, const std::string& fault) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDERR_FILENO);
        close(fds[0]);
        if (chdir(folder.c_str()) != 0) _exit(98);
        setenv("KESTRANE_FAULT", fault.c_str(), 1);
        setenv("KESTRANE_MESSAGEBOX_ANSWER", "yes", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(97);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

int ExitCodeOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Progress, APipeSeesEachLineWhenItIsPrinted) {
    BigStep big;
    Piped run = StartPiped(big.inst.path(), big.inst.updater(), kSlow);
    ASSERT_GT(run.pid, 0);
    char buffer[256];
    const ssize_t got = read(run.fd, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    // The first line arrives while the digest and the step are still to come.
    int status = 0;
    EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "the first line came only at the end";
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)).substr(0, 10),
              Utf8(u8"ファイルを更新します。\n").substr(0, 10));
    while (read(run.fd, buffer, sizeof buffer) > 0) {
    }
    close(run.fd);
    EXPECT_EQ(ExitCodeOf(run.pid), 0);
}

TEST(Progress, AStopInTheMiddleOfAStepLeavesEveryFileAtAVersion) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        BigStep big;
        Piped run = StartPiped(big.inst.path(), big.inst.updater(), kSlow);
        ASSERT_GT(run.pid, 0);
        // Once the step writes its scratch file, the stop comes.
        const std::string scratch = big.inst.Native("_a_._b_");
        for (int i = 0; i < 3000 && !FileExists(scratch); ++i) usleep(10000);
        ASSERT_TRUE(FileExists(scratch));
        usleep(200000);
        kill(run.pid, signal);
        char buffer[256];
        while (read(run.fd, buffer, sizeof buffer) > 0) {
        }
        close(run.fd);
        EXPECT_EQ(ExitCodeOf(run.pid), 1);
        EXPECT_FALSE(FileExists(scratch));
        EXPECT_EQ(big.inst.Get("big.bin"), big.from);
        EXPECT_FALSE(big.inst.Has("big.old"));
        // A later run finishes the update.
        ProcessResult again = big.inst.Run({}, {{"KESTRANE_MESSAGEBOX_ANSWER", "yes"}});
        EXPECT_EQ(again.exitCode, 0) << again.out;
        EXPECT_EQ(big.inst.Get("big.bin"), big.to);
    }
}

// A stop that comes while the archive is still loading (every file call slowed down to 20 ms:
// loading takes seconds) ends the run as any stop does: exit 1, nothing changed, no box.
TEST(Progress, AStopWhileTheArchiveLoadsEndsTheRunAsAnyStop) {
    const Bytes from = RandomBytes(5000, 1), to = RandomBytes(5000, 2);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        Installation inst;
        inst.Put("f.bin", from);
        inst.AttachArchive(EncodeArchive(ChainRecords({{"f.bin", {from, to}}})));
        RunningProgram run(inst.updater(), {}, "/", {{"KESTRANE_FAULT", "slow:20000"}});
        usleep(150000);
        kill(run.pid(), signal);
        const ProcessResult r = run.Wait();
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find(Utf8(u8"成功")), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");  // no box
        EXPECT_EQ(inst.Get("f.bin"), from);
    }
}

// patchbuild on a terminal says where it is; redirected, it prints only its lines.
TEST(Progress, PatchbuildShowsItsStepsOnATerminalOnly) {
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
    TempDir dir;
    const Bytes from = RandomBytes(100000, 3);
    Bytes to = from;
    to[5] ^= 1;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    WriteBytes(dir / "a/f.bin", from);
    WriteBytes(dir / "b/f.bin", to);
    const std::string command = "cd " + dir.path() + " && script -qfec '" +
                                BuiltProgram("patchbuild") + " -o x.kpa a b' " +
                                (dir / "typescript") + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes raw = ReadBytes(dir / "typescript");
    const std::string text(raw.begin(), raw.end());
    // The first drawing of a step, before any of its work is done.
    EXPECT_NE(text.find("patchbuild: step 1/1, 0 / 0 MB, 0 s so far: f.bin (a --> b)"),
              std::string::npos)
        << text;
    ProcessResult redirected =
        RunProgram(BuiltProgram("patchbuild"), {"-o", "y.kpa", "a", "b"}, dir.path());
    EXPECT_EQ(redirected.exitCode, 0);
    EXPECT_EQ(redirected.err.find('\r'), std::string::npos);
    EXPECT_EQ(redirected.err.find('\033'), std::string::npos);
    EXPECT_EQ(redirected.err.find("step 1/1"), std::string::npos);
    EXPECT_NE(redirected.err.find("patchbuild: wrote y.kpa: 1 files, 1 steps"), std::string::npos);
}

// What a terminal of `columns` columns shows of a program's output: the rows that stay, and
// whether a line rewritten in place was wider than the terminal (it wrapped, and left a row
// behind). A line that stays may wrap: it is shown whole.
struct TerminalScreen {
    std::vector<std::string> rows;
    bool wrapped = false;
};

TerminalScreen ShowOnTerminal(const std::string& output, std::size_t columns) {
    TerminalScreen screen;
    std::string row;
    std::size_t column = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            screen.rows.push_back(row);
            row.clear();
            column = 0;
        } else if (output.compare(i, 3, "\033[K") == 0) {
            if (row.size() >= columns) screen.wrapped = true;
            row.resize(column);
            i += 2;
        } else {
            if (column < row.size()) {
                row[column] = c;
            } else {
                row.push_back(c);
            }
            ++column;
        }
    }
    if (!row.empty()) screen.rows.push_back(row);
    return screen;
}

// patchbuild on a narrow terminal: its progress line fits the terminal's real width, and every
// line that stays (a removal, a warning) starts on a row of its own: the screen holds exactly
// the lines that a redirected run prints.
TEST(Progress, PatchbuildsScreenHoldsTheLinesOfARedirectedRun) {
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
    TempDir dir;
    const Bytes app = RandomBytes(300000, 3);
    for (const char* version : {"a", "b"}) std::filesystem::create_directories(dir / version);
    WriteBytes(dir / "a/app.exe", app);
    WriteBytes(dir / "a/app.dll", app);
    WriteBytes(dir / "a/intro_movie_with_a_long_name_for_the_line.bik", RandomBytes(100, 4));
    WriteBytes(dir / "b/app.exe", RandomBytes(300000, 5));
    WriteBytes(dir / "b/app.dll", RandomBytes(300000, 6));
    const std::string command = "cd " + dir.path() + " && script -qfec 'stty cols 60 rows 24; " +
                                BuiltProgram("patchbuild") + " -o x.kpa a b' " +
                                (dir / "typescript") + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes raw = ReadBytes(dir / "typescript");
    TerminalScreen screen = ShowOnTerminal(std::string(raw.begin(), raw.end()), 60);
    std::erase_if(screen.rows, [](const std::string& row) {
        return row.empty() || row.rfind("Script ", 0) == 0;
    });
    EXPECT_FALSE(screen.wrapped);
    ProcessResult redirected =
        RunProgram(BuiltProgram("patchbuild"), {"-o", "y.kpa", "a", "b"}, dir.path());
    ASSERT_EQ(redirected.exitCode, 0) << redirected.err;
    std::vector<std::string> lines;
    std::istringstream text(redirected.err);
    for (std::string line; std::getline(text, line);) {
        const auto wrote = line.find("y.kpa");
        if (wrote != std::string::npos) line.replace(wrote, 5, "x.kpa");
        lines.push_back(line);
    }
    EXPECT_EQ(screen.rows, lines);
    EXPECT_GE(lines.size(), 3u);  // the removal, the warning and the archive written
}

}  // namespace
}  // namespace kestrane::test
