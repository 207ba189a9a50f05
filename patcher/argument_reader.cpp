/*
 * Tokens come from the command line through a cursor. After an '@name' token they come from that
 * response file until it runs out, then from the command line again. One 256-byte buffer holds
 * each token in turn, so a returned pointer lasts only until the next call. Both readers cut long
 * tokens through Put and share the quoting rules, except that in a response file a line feed also
 * ends a token or a quoted span.
 */
#include "patcher/argument_reader.h"

#include <cstdlib>
#include <cstring>

#include "common/cp932.h"
#include "platform/stdio_file.h"
#include "platform/win32.h"

namespace kestrane {
namespace {

bool IsBlank(int c) {
    return c == ' ' || c == '\t';
}

// "File not found '%s'" in a 256-byte buffer: longer names are cut so that the message fits.
[[noreturn]] void ReportMissingResponseFile(const char* name) {
    // The fixed text takes 17 bytes without "%s" and its NUL, so the name gets 256 - 17 - 1 = 238
    // bytes and the whole message fits in 256.
    static const char kFormat[] = "File not found '%s'";
    constexpr std::size_t kMessageCapacity = 256;
    constexpr std::size_t kNameLimit = kMessageCapacity - (sizeof kFormat - 3) - 1;
    char shownName[kNameLimit + 1];
    CopyCp932Text(shownName, sizeof shownName, name);
    auto message = std::make_unique<char[]>(kMessageCapacity);
    wsprintfA(message.get(), kFormat, shownName);
    MessageBoxA(nullptr, message.get(), "Error", MB_ICONEXCLAMATION | MB_OK);
    message.reset();
    std::exit(1);
}

}  // namespace

ArgumentReader::ArgumentReader(const char* commandLine)
    : token_(std::make_unique<char[]>(kTokenCapacity)), cursor_(commandLine) {}

ArgumentReader::~ArgumentReader() {
    if (responseFile_ != nullptr) std::fclose(responseFile_);
}

const char* ArgumentReader::Next() {
    for (;;) {
        if (state_ == kFinished) return nullptr;
        // Tokens read from a response file are returned as they are, so an '@' there opens no
        // further file.
        if (state_ == kResponseFile) {
            if (ReadResponseFileToken()) return token_.get();
            // A drained response file is closed, and the command line resumes after its '@' token.
            std::fclose(responseFile_);
            responseFile_ = nullptr;
            state_ = kCommandLine;
            continue;
        }
        if (!ReadCommandLineToken()) {
            state_ = kFinished;
            return nullptr;
        }
        if (token_[0] != '@') return token_.get();
        OpenResponseFile(token_.get() + 1);
        state_ = kResponseFile;
    }
}

void ArgumentReader::OpenResponseFile(const char* name) {
    responseFile_ = OpenStdioFile(name, "rt");
    if (responseFile_ == nullptr) ReportMissingResponseFile(name);
    pendingCount_ = 0;
}

void ArgumentReader::Put(char c) {
    // One byte stays free for the terminating NUL, so at most 255 bytes are kept; the rest are
    // dropped and the cut is flagged.
    if (tokenLength_ < kTokenCapacity - 1) {
        token_[tokenLength_++] = c;
    } else {
        tokenCut_ = true;
    }
}

bool ArgumentReader::ReadCommandLineToken() {
    while (IsBlank(*cursor_)) ++cursor_;
    if (*cursor_ == '\0') return false;
    tokenLength_ = 0;
    tokenCut_ = false;
    for (;;) {
        char c = *cursor_;
        if (c == '\0') {
            state_ = kFinished;  // the token is still returned
            break;
        }
        if (IsBlank(c)) break;
        ++cursor_;
        // A backslash escapes only a quote; a quoted span runs, blanks included, to the next quote
        // or the end, and its quotes are dropped: a"b c"d gives ab cd.
        if (c == '\\' && *cursor_ == '"') {
            Put('"');
            ++cursor_;
        } else if (c == '"') {
            while (*cursor_ != '\0' && *cursor_ != '"') Put(*cursor_++);
            if (*cursor_ == '"') ++cursor_;
        } else {
            Put(c);
        }
    }
    token_[tokenLength_] = '\0';
    return true;
}

// Text mode: a carriage return and line feed pair reads as one line feed (the Windows runtime
// already does this for streams opened with "t").
int ArgumentReader::ReadResponseChar() {
    if (pendingCount_ > 0) return pending_[--pendingCount_];
    int c = std::fgetc(responseFile_);
#ifndef _WIN32
    if (c == '\r') {
        int after = std::fgetc(responseFile_);
        if (after == '\n') return '\n';
        UnreadResponseChar(after);
    }
#endif
    return c;
}

void ArgumentReader::UnreadResponseChar(int c) {
    // Two slots suffice: the character after a backslash may be pushed back while a bare carriage
    // return's follower is still pending, and the last one pushed is read first.
    if (c != EOF) pending_[pendingCount_++] = c;
}

bool ArgumentReader::ReadResponseFileToken() {
    int c = ReadResponseChar();
    while (IsBlank(c) || c == '\n') c = ReadResponseChar();
    if (c == EOF) return false;
    tokenLength_ = 0;
    tokenCut_ = false;
    for (; c != EOF && !IsBlank(c) && c != '\n'; c = ReadResponseChar()) {
        if (c == '\\') {
            int after = ReadResponseChar();
            if (after == '"') {
                Put('"');
            } else {
                Put('\\');
                UnreadResponseChar(after);
            }
        } else if (c == '"') {
            int inside = ReadResponseChar();
            while (inside != EOF && inside != '\n' && inside != '"') {
                Put(static_cast<char>(inside));
                inside = ReadResponseChar();
            }
            if (inside != '"') break;  // a line feed or the end of the file ends the token too
        } else {
            Put(static_cast<char>(c));
        }
    }
    token_[tokenLength_] = '\0';
    return true;
}

}  // namespace kestrane
