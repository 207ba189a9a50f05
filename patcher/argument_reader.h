#pragma once
// Splits the launcher's command line into tokens. A token that begins with '@' names a response
// file whose tokens are read in its place.
#include <cstdio>
#include <memory>

namespace kestrane {

class ArgumentReader {
  public:
    explicit ArgumentReader(const char* commandLine);
    ArgumentReader(const ArgumentReader&) = delete;
    ArgumentReader& operator=(const ArgumentReader&) = delete;
    ~ArgumentReader();

    // The next token, valid until the next call, or nullptr once both the command line and any
    // response file are exhausted. A response file that cannot be opened is reported in a message
    // box and ends the process with exit code 1.
    const char* Next();
    // True when the token last returned was longer than the buffer and has been cut.
    bool TokenWasCut() const { return tokenCut_; }

    // Longest token kept, in bytes; longer ones are cut.
    static constexpr int kTokenCapacity = 256;

  private:
    enum State { kFinished = 0, kCommandLine = 1, kResponseFile = 2 };

    bool ReadCommandLineToken();
    bool ReadResponseFileToken();
    int ReadResponseChar();
    void UnreadResponseChar(int c);
    void OpenResponseFile(const char* name);
    void Put(char c);

    std::unique_ptr<char[]> token_;
    int tokenLength_ = 0;
    bool tokenCut_ = false;
    const char* cursor_;
    State state_ = kCommandLine;
    std::FILE* responseFile_ = nullptr;
    int pending_[2] = {};  // characters read ahead, the last one read first
    int pendingCount_ = 0;
};

}  // namespace kestrane
