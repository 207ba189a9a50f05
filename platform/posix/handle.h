#pragma once
// Every HANDLE of the POSIX layer points at one of these; its kind tells which object it is.

namespace kestrane::posix {

struct HandleObject {
    enum Kind { kFile, kProcess, kThread };
    explicit HandleObject(Kind k) : kind(k) {}
    virtual ~HandleObject() = default;
    Kind kind;
};

// Closing a process or thread handle (files close in files.cpp).
bool CloseProcessHandle(HandleObject* object);

}  // namespace kestrane::posix
