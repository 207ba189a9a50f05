// Message boxes on a terminal: a framed block on standard error. A box with an OK button waits for
// Enter only when standard input is a terminal, so scripted runs never block. A Yes/No box asks on
// a terminal; otherwise its answer comes from KESTRANE_MESSAGEBOX_ANSWER ("yes" or "no") and is No
// when that is not set.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/text_codec.h"
#include "platform/win32.h"

namespace {

bool AnswerIsYes(const char* answer) {
    return answer != nullptr && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

int MessageBoxA(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT type) {
    using kestrane::posix::Cp932ToUtf8;
    std::fflush(stdout);
    const char* rule = "+------------------------------------------------------------\n";
    std::string block = rule;
    block += "| " + Cp932ToUtf8(caption != nullptr ? caption : "") + "\n|\n";
    std::string body = Cp932ToUtf8(text != nullptr ? text : "");
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        block += "| " + body.substr(start, end - start) + "\n";
        start = end + 1;
    }
    block += rule;
    std::fputs(block.c_str(), stderr);

    bool interactive = isatty(STDIN_FILENO) != 0;
    if ((type & 0xF) == MB_YESNO) {
        if (!interactive) {
            bool yes = AnswerIsYes(std::getenv("KESTRANE_MESSAGEBOX_ANSWER"));
            std::fprintf(stderr, "(%s)\n", yes ? "yes" : "no");
            return yes ? IDYES : IDNO;
        }
        std::fputs("[y/N] ", stderr);
        std::fflush(stderr);
        char line[64] = {};
        if (std::fgets(line, sizeof line, stdin) == nullptr) return IDNO;
        return AnswerIsYes(line) ? IDYES : IDNO;
    }
    if (interactive) {
        std::fputs("[Enter] ", stderr);
        std::fflush(stderr);
        int c;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
        }
    }
    std::fflush(stderr);
    return IDOK;
}
