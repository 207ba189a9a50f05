// The POSIX platform layer keeps the Win32 semantics the programs rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/path_map.h"
#include "platform/posix/text_codec.h"
#include "platform/win32.h"
#include "tests/support/test_support.h"

namespace kestrane {
namespace {

using test::TempDir;

HANDLE Open(const std::string& name, DWORD access, DWORD disposition) {
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Platform, OpenExistingFailsOnAMissingFileAndCreateAlwaysTruncates) {
    TempDir dir;
    EXPECT_EQ(Open(dir / "none", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Open(dir.path(), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);  // a folder

    test::WriteText(dir / "f", "0123456789");
    HANDLE h = Open(dir / "f", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "ab", 2, &written, nullptr));
    EXPECT_EQ(written, 2u);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(test::ReadBytes(dir / "f"), test::ToBytes("ab"));
}

TEST(Platform, ReadFileReportsShortReadsAtTheEnd) {
    TempDir dir;
    test::WriteText(dir / "f", "hello");
    HANDLE h = Open(dir / "f", GENERIC_READ, OPEN_EXISTING);
    char buffer[16];
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 5u);
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), 1u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_CURRENT), 3u);
    EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.nFileSizeLow, 5u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    CloseHandle(h);
}

TEST(Platform, SetFileTimeRoundTripsAFileTime) {
    TempDir dir;
    test::WriteText(dir / "f", "x");
    const FILETIME written{0x89ABCDE0, 0x01D5A123};  // a multiple of 100 ns, as FILETIMEs are
    HANDLE h = Open(dir / "f", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
    h = Open(dir / "f", GENERIC_READ, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
}

TEST(Platform, MoveFileRefusesAnExistingTarget) {
    TempDir dir;
    test::WriteText(dir / "a", "A");
    test::WriteText(dir / "b", "B");
    EXPECT_FALSE(MoveFileA((dir / "a").c_str(), (dir / "b").c_str()));
    EXPECT_EQ(test::ReadBytes(dir / "b"), test::ToBytes("B"));
    EXPECT_TRUE(MoveFileA((dir / "a").c_str(), (dir / "c").c_str()));
    EXPECT_FALSE(test::FileExists(dir / "a"));
    EXPECT_TRUE(DeleteFileA((dir / "c").c_str()));
    EXPECT_FALSE(DeleteFileA((dir / "c").c_str()));
}

// A move that may replace: what has the new name goes in the same rename, a link as a name (what it
// points to stays); a folder or a read-only file is not replaced.
TEST(Platform, MoveFileExReplacesANameNeverWhatALinkPointsTo) {
    TempDir dir;
    const std::string from = dir / "gone.dat", to = dir / "gone.old", secret = dir / "secret";
    const DWORD replace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    test::WriteText(from, "gone");
    test::WriteText(secret, "private");
    ASSERT_EQ(symlink(secret.c_str(), to.c_str()), 0);
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));  // as MoveFileA: the name is taken
    ASSERT_TRUE(MoveFileExA(from.c_str(), to.c_str(), replace));
    EXPECT_EQ(test::ReadBytes(to), test::ToBytes("gone"));
    EXPECT_EQ(test::ReadBytes(secret), test::ToBytes("private"));
    EXPECT_FALSE(test::FileExists(from));
    test::WriteText(from, "again");
    ASSERT_EQ(chmod(to.c_str(), 0444), 0);
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), replace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    EXPECT_FALSE(MoveFileExA(from.c_str(), (dir / "folder").c_str(), replace));
    EXPECT_EQ(test::ReadBytes(from), test::ToBytes("again"));
}

TEST(Platform, ReplaceFileKeepsTheOldVersionAsBackup) {
    TempDir dir;
    test::WriteText(dir / "target", "old");
    chmod((dir / "target").c_str(), 0755);
    test::WriteText(dir / "new", "new");
    test::WriteText(dir / "target.old", "older backup");
    ASSERT_TRUE(ReplaceFileA((dir / "target").c_str(), (dir / "new").c_str(),
                             (dir / "target.old").c_str(), 0, nullptr, nullptr));
    EXPECT_EQ(test::ReadBytes(dir / "target"), test::ToBytes("new"));
    EXPECT_EQ(test::ReadBytes(dir / "target.old"), test::ToBytes("old"));
    EXPECT_FALSE(test::FileExists(dir / "new"));
    struct stat st;
    ASSERT_EQ(stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the replaced file's permissions carry over";
    // A missing replaced file fails and leaves the replacement where it was.
    test::WriteText(dir / "new2", "n");
    EXPECT_FALSE(ReplaceFileA((dir / "absent").c_str(), (dir / "new2").c_str(), nullptr, 0, nullptr,
                              nullptr));
    EXPECT_TRUE(test::FileExists(dir / "new2"));
}

// Share modes hold between opens (and so between processes): readers that share reading meet,
// a writer excludes the rest, and a file in use is neither deleted nor renamed nor replaced.
TEST(Platform, ShareModesHoldBetweenOpens) {
    TempDir dir;
    test::WriteText(dir / "f", "data");
    test::WriteText(dir / "g", "new");
    const std::string f = dir / "f";
    HANDLE reader = Open(f, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE second = Open(f, GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(second, INVALID_HANDLE_VALUE) << "two readers that share reading";
    CloseHandle(second);
    EXPECT_EQ(Open(f, GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(test::ReadBytes(f), test::ToBytes("data"))
        << "a refused CREATE_ALWAYS truncates nothing";
    EXPECT_FALSE(DeleteFileA(f.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileA(f.c_str(), (dir / "h").c_str()));
    EXPECT_FALSE(ReplaceFileA(f.c_str(), (dir / "g").c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(reader);

    HANDLE writer = Open(f, GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(f, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(writer);
    EXPECT_TRUE(DeleteFileA(f.c_str()));
}

// A file without write permission is read-only as on Windows, also for root; only regular files
// open, and a FIFO does not block the open.
TEST(Platform, ReadOnlyFilesAndFilesThatAreNotFiles) {
    TempDir dir;
    test::WriteText(dir / "ro", "keep");
    chmod((dir / "ro").c_str(), 0444);
    EXPECT_EQ(GetFileAttributesA((dir / "ro").c_str()) & FILE_ATTRIBUTE_READONLY,
              FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Open(dir / "ro", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileA((dir / "ro").c_str()));
    EXPECT_EQ(test::ReadBytes(dir / "ro"), test::ToBytes("keep"));
    HANDLE h = Open(dir / "ro", GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "reading is allowed";
    CloseHandle(h);

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const std::string& name :
         {dir / "fifo", std::string("/dev/zero"), std::string("/dev/null")}) {
        EXPECT_EQ(Open(name, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
    }
    EXPECT_TRUE(DeleteFileA((dir / "fifo").c_str())) << "the name of anything may go";
}

// Written names are reached without following links: not through a folder of the working
// directory's tree that is a link, and never through a link as the last component.
TEST(Platform, WritesDoNotFollowLinks) {
    TempDir dir, outside;
    test::WriteText(outside / "victim", "safe");
    ASSERT_EQ(symlink((outside / "victim").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "sub").c_str()), 0);
    EXPECT_EQ(Open(dir / "link", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(dir / "link", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileAttributesA((dir / "link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
              FILE_ATTRIBUTE_REPARSE_POINT);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
    EXPECT_EQ(Open("sub\\victim", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open("sub\\new", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileA("sub\\victim"));
    HANDLE reader = Open("sub\\victim", GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "reading through a link stays allowed";
    CloseHandle(reader);
    EXPECT_TRUE(DeleteFileA("link")) << "deleting a link removes the link";
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(test::ReadBytes(outside / "victim"), test::ToBytes("safe"));
    EXPECT_FALSE(test::FileExists(outside / "new"));
}

TEST(Platform, Cp932NamesMapToUtf8Files) {
    TempDir dir;
    // "表" is 0x95 0x5C in code page 932: its second byte must not split the name.
    const std::string cp932Name = test::Cp932(u8"表示.txt");
    ASSERT_EQ(cp932Name.substr(0, 2), "\x95\x5C");
    HANDLE h = Open(dir.path() + "\\" + cp932Name, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(test::FileExists(dir / test::Utf8(u8"表示.txt")));
    EXPECT_EQ(posix::Cp932ToUtf8(cp932Name), test::Utf8(u8"表示.txt"));
    EXPECT_EQ(posix::Utf8ToCp932(test::Utf8(u8"エラー")), "\x83\x47\x83\x89\x81\x5B");
    EXPECT_EQ(posix::Cp932ToUtf8("\x81"), "\xEF\xBF\xBD");  // a lone lead byte is replaced
}

TEST(Platform, PathsIgnoreTheCaseOfAsciiLettersAndMapDrives) {
    TempDir dir;
    mkdir((dir / "Sub").c_str(), 0755);
    test::WriteText(dir / "Sub/Data.BIN", "d");
    std::string native;
    ASSERT_TRUE(posix::MapPath((dir.path() + "\\sub\\data.bin").c_str(), native));
    EXPECT_EQ(native, dir / "Sub/Data.BIN");
    // A new name keeps its own case inside an existing folder found without it.
    ASSERT_TRUE(posix::MapPath((dir.path() + "/SUB/New.txt").c_str(), native));
    EXPECT_EQ(native, dir / "Sub/New.txt");
    ASSERT_TRUE(posix::MapPath(("Z:" + dir.path() + "\\SUB\\DATA.bin").c_str(), native));
    EXPECT_EQ(native, dir / "Sub/Data.BIN");
    // A drive letter goes through the Wine prefix's dosdevices link.
    mkdir((dir / "prefix").c_str(), 0755);
    mkdir((dir / "prefix/dosdevices").c_str(), 0755);
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "prefix/dosdevices/d:").c_str()), 0);
    setenv("WINEPREFIX", (dir / "prefix").c_str(), 1);
    ASSERT_TRUE(posix::MapPath("D:\\sub\\data.bin", native));
    EXPECT_EQ(test::ReadBytes(native), test::ToBytes("d"));
    EXPECT_FALSE(posix::MapPath("Q:\\x", native));
    unsetenv("WINEPREFIX");
}

// Names are looked up in an index of the folder read once: the layer's own changes keep it current
// (a name made, renamed, removed is found or not found ignoring case at once), and a change made by
// another program is seen by the folder's time.
TEST(Platform, TheIndexOfAFolderFollowsEveryChange) {
    TempDir dir;
    const auto mapped = [&](const std::string& name) {
        std::string native;
        EXPECT_TRUE(posix::MapPath((dir.path() + "\\" + name).c_str(), native));
        return native.substr(dir.path().size() + 1);
    };
    test::WriteText(dir / "Old.TXT", "o");
    EXPECT_EQ(mapped("old.txt"), "Old.TXT");  // the folder is read here
    HANDLE made = CreateFileA((dir.path() + "\\Made.BIN").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    EXPECT_EQ(mapped("made.bin"), "Made.BIN");
    ASSERT_TRUE(
        MoveFileA((dir.path() + "\\made.bin").c_str(), (dir.path() + "\\Moved.BIN").c_str()));
    EXPECT_EQ(mapped("MADE.bin"), "MADE.bin");  // gone: the name stays as spelled
    EXPECT_EQ(mapped("moved.bin"), "Moved.BIN");
    ASSERT_TRUE(DeleteFileA((dir.path() + "\\MOVED.bin").c_str()));
    EXPECT_EQ(mapped("moved.bin"), "moved.bin");
    ASSERT_TRUE(CreateDirectoryA((dir.path() + "\\Sub").c_str(), nullptr));
    EXPECT_EQ(mapped("SUB"), "Sub");
    // Another program's change: the folder's time moves (a file system keeps it to a few
    // milliseconds), and the folder is read again.
    usleep(50000);
    test::WriteText(dir / "Theirs.Txt", "t");
    EXPECT_EQ(mapped("THEIRS.TXT"), "Theirs.Txt");
    usleep(50000);
    ASSERT_EQ(unlink((dir / "Old.TXT").c_str()), 0);
    EXPECT_EQ(mapped("old.txt"), "old.txt");
}

TEST(Platform, TimeConversionGivesCalendarFields) {
    FILETIME ft{0, 0};
    // 2001-02-03 04:05:06.789 UTC.
    unsigned long long ticks = 116444736000000000ULL + 981173106ULL * 10000000ULL + 7890000ULL;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 2001);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 3);
    EXPECT_EQ(st.wHour, 4);
    EXPECT_EQ(st.wMinute, 5);
    EXPECT_EQ(st.wSecond, 6);
    EXPECT_EQ(st.wMilliseconds, 789);
    EXPECT_EQ(st.wDayOfWeek, 6);  // a Saturday
    FILETIME zero{0, 0};
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
    EXPECT_EQ(st.wYear, 1601);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
}

}  // namespace
}  // namespace kestrane
