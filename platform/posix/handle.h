#pragma once
// Every HANDLE of the POSIX layer points at one of these; its kind tells which object it is, and
// CloseHandle closes it through Close whatever it is.

namespace kestrane::posix {

struct HandleObject {
    enum Kind { kFile, kProcess, kThread };
    explicit HandleObject(Kind k) : kind(k) {}
    virtual ~HandleObject() = default;
    // Releases what the object holds; false (with the last error set) when that failed. The
    // object is deleted after, either way.
    virtual bool Close() { return true; }
    Kind kind;
};

}  // namespace kestrane::posix
