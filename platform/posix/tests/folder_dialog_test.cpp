// The folder dialog's procedure driven by the messages Windows sends, and the folder browser.
#include "patcher/folder_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "patcher/dialog_ids.h"
#include "patcher/folder_dialog_template.h"
#include "patcher/launcher_state.h"
#include "platform/posix/full_path.h"
#include "platform/posix/ui_input.h"
#include "platform/posix/window.h"
#include "tests/support/test_support.h"

namespace kestrane {
namespace {

using posix::WindowOf;

// A dialog window with the folder dialog's controls, initialised by the procedure; commands for a
// folder browser opened from it come from input.
class FolderDialog : public testing::Test {
  protected:
    // The global launcher state is reset and filled before WM_INITDIALOG because the procedure
    // reads the caption, description and proposal while it initialises the controls.
    void SetUp() override {
        launcher = LauncherState{};
        std::strcpy(launcher.settings.caption, "Caption");
        std::strcpy(launcher.settings.description, "Line 1\nLine 2\n");
        std::strcpy(launcher.proposedFolder, "C:\\Product");
        dialog_ = posix::CreateDialogWindow(LauncherResources().AsInstance(), IDD_FOLDER_DIALOG);
        ASSERT_NE(dialog_, nullptr);
        EXPECT_EQ(FolderDialogProc(dialog_, WM_INITDIALOG, 0, 0), TRUE);
    }
    void TearDown() override {
        // Input is detached before its stream is closed so nothing reads a closed FILE; the dialog
        // goes last.
        posix::SetUiInput(nullptr);
        if (input_ != nullptr) std::fclose(input_);
        posix::DestroyWindowObject(dialog_);
    }
    void BrowserInput(const std::string& commands) {
        // The text lives in a member because fmemopen reads from this buffer for the life of the
        // stream; a temporary would leave the stream on freed memory.
        input_text_ = commands;
        input_ = fmemopen(input_text_.data(), input_text_.size(), "r");
        posix::SetUiInput(input_);
    }
    INT_PTR Command(int id) { return FolderDialogProc(dialog_, WM_COMMAND, id, 0); }
    std::string Item(int id) { return WindowOf(dialog_)->items[id]; }
    // Both the flag and the result must match, e.g. Ended(1) after IDOK and Ended(-1) after
    // IDCANCEL.
    bool Ended(INT_PTR result) {
        return WindowOf(dialog_)->ended && WindowOf(dialog_)->result == result;
    }
    // A folder's absolute form as the browser gives it.
    static std::string Full(const std::string& native) {
        std::string full;
        // A failed conversion records a test failure but still returns whatever full holds.
        EXPECT_TRUE(posix::FullWindowsPath(native, full));
        return full;
    }

    HWND dialog_ = nullptr;
    std::string input_text_;
    std::FILE* input_ = nullptr;
};

TEST_F(FolderDialog, ShowsTheCaptionDescriptionAndProposalAndAcceptsThemUnchanged) {
    EXPECT_EQ(WindowOf(dialog_)->title, "Caption");
    EXPECT_EQ(Item(IDC_DESCRIPTION), "Line 1\nLine 2\n");
    EXPECT_EQ(Item(IDC_FOLDER_EDIT), "C:\\Product");
    EXPECT_EQ(Command(IDOK), TRUE);
    EXPECT_TRUE(Ended(1));
    EXPECT_STREQ(launcher.proposedFolder, "C:\\Product");
}

TEST_F(FolderDialog, AcceptingAnEditedFolderKeepsAtMost510Characters) {
    SetDlgItemTextA(dialog_, IDC_FOLDER_EDIT, std::string(600, 'd').c_str());
    EXPECT_EQ(Command(IDOK), TRUE);
    EXPECT_TRUE(Ended(1));
    // The 600 characters typed are cut to the first 510 when accepted.
    EXPECT_EQ(std::string(launcher.proposedFolder), std::string(510, 'd'));
}

TEST_F(FolderDialog, ExitEscapeAndCloseLeaveWithMinusOne) {
    EXPECT_EQ(Command(IDCANCEL), TRUE);  // the Exit button, and the Escape key
    EXPECT_TRUE(Ended(-1));
    // The flag is cleared so the end caused by WM_CLOSE is seen on its own.
    WindowOf(dialog_)->ended = false;
    EXPECT_EQ(FolderDialogProc(dialog_, WM_CLOSE, 0, 0), TRUE);
    EXPECT_TRUE(Ended(-1));
    EXPECT_STREQ(launcher.proposedFolder, "C:\\Product");
}

TEST_F(FolderDialog, OtherCommandsAndMessagesAreNotHandled) {
    EXPECT_EQ(Command(IDC_DESCRIPTION), FALSE);
    EXPECT_EQ(FolderDialogProc(dialog_, 0x0200, 0, 0), FALSE);
    // Only the low word tells commands apart: a notification code in the high word is ignored.
    EXPECT_EQ(FolderDialogProc(dialog_, WM_COMMAND, (1u << 16) | IDOK, 0), TRUE);
    EXPECT_TRUE(Ended(1));
}

TEST_F(FolderDialog, CancellingTheBrowserChangesNothing) {
    // The browser reads "cancel" and returns no folder, so the edit box keeps the proposal.
    BrowserInput("cancel\n");
    EXPECT_EQ(Command(IDC_BROWSE_BUTTON), TRUE);
    EXPECT_EQ(Item(IDC_FOLDER_EDIT), "C:\\Product");
    EXPECT_FALSE(WindowOf(dialog_)->ended);
}

TEST_F(FolderDialog, APickedFolderGoesIntoTheEditBoxWithATrailingBackslash) {
    test::TempDir dir;
    // The browser reads one command per line: select the folder, then confirm it.
    BrowserInput("select " + dir.path() + "\nok\n");
    EXPECT_EQ(Command(IDC_BROWSE_BUTTON), TRUE);
    EXPECT_EQ(Item(IDC_FOLDER_EDIT), Full(dir.path()) + "\\");
    EXPECT_EQ(WindowOf(dialog_)->title, "Caption");
    EXPECT_EQ(Item(IDC_DESCRIPTION), "Line 1\nLine 2\n");
    EXPECT_STREQ(launcher.proposedFolder, "C:\\Product");  // changes only when accepted
}

TEST_F(FolderDialog, AFolderEndingInATrailByte5CStillGetsABackslash) {
    test::TempDir dir;
    const std::string name = test::Utf8(u8"表");  // code page 932: 0x95 0x5C
    ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);
    BrowserInput("select " + dir.path() + "\ntype " + name + "\n");
    EXPECT_EQ(Command(IDC_BROWSE_BUTTON), TRUE);
    std::string folder = Item(IDC_FOLDER_EDIT);
    ASSERT_GE(folder.size(), 3u);
    // The last three bytes are the lead byte, the trail byte 0x5C and the added backslash; a check
    // that looked only at the final byte would take 0x5C for a backslash and add none.
    EXPECT_EQ(folder.substr(folder.size() - 3), "\x95\x5C\\");
}

TEST_F(FolderDialog, ATypedNameThatIsNoFolderKeepsTheBrowserOpen) {
    test::TempDir dir;
    // The first typed name does not exist, so the browser writes its error to stderr and reads the
    // next command, which names a real folder and ends the browse.
    BrowserInput("type " + dir.path() + "/missing\ntype " + dir.path() + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Command(IDC_BROWSE_BUTTON), TRUE);
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find(test::Utf8(u8"不正なフォルダです")), std::string::npos) << shown;
    EXPECT_EQ(Item(IDC_FOLDER_EDIT), Full(dir.path()) + "\\");
}

TEST_F(FolderDialog, TheStatusLineFollowsTheSelection) {
    test::TempDir dir;
    BrowserInput("select " + dir.path() + "\nok\n");
    BROWSEINFOA info{};
    // The browser consumes the select and ok commands and returns an item list that must be freed
    // through the shell allocator.
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    ASSERT_NE(item, nullptr);
    // BFFM_SELCHANGED carries the chosen item in the third argument; the callback sets the status
    // text from it and returns 0.
    EXPECT_EQ(BrowseCallback(dialog_, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(item), 0), 0);
    // The status text is in code page 932: the full path between the message's fixed parts.
    EXPECT_EQ(WindowOf(dialog_)->statusText,
              test::Cp932(u8"現在「") + Full(dir.path()) + test::Cp932(u8"」が選択されています"));
    EXPECT_EQ(BrowseCallback(dialog_, BFFM_INITIALIZED, 0, 0), 0);
    IMalloc* allocator = nullptr;
    // The item is freed through the allocator SHGetMalloc returns, matching how the browser
    // allocated it.
    ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
    allocator->Free(item);
    allocator->Release();
}

}  // namespace
}  // namespace kestrane
