// The C++ runtime's error paths, replaced in the shipped Windows programs, which are built without
// exceptions: nothing in them catches one, and a failed allocation or a broken precondition ends
// the program either way. The runtime's own versions would end it too, after building an exception
// object and a demangled message, and they bring a third of the program's bytes with them (the
// demangler, a second string library for the exception texts). Ours say what
// happened and end the program at once.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void EndProgram(const char* what) {
    std::fputs(what, stderr);
    std::fputs("\n", stderr);
    std::abort();
}

}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() { EndProgram("ended by an unexpected error"); }
}  // namespace __gnu_cxx

namespace std {
[[noreturn]] void __throw_bad_alloc() { EndProgram("out of memory"); }
[[noreturn]] void __throw_bad_array_new_length() { EndProgram("out of memory"); }
[[noreturn]] void __throw_length_error(const char*) { EndProgram("out of memory"); }
[[noreturn]] void __throw_logic_error(const char* what) { EndProgram(what); }
[[noreturn]] void __throw_out_of_range(const char* what) { EndProgram(what); }
[[noreturn]] void __throw_out_of_range_fmt(const char* what, ...) { EndProgram(what); }
[[noreturn]] void __throw_invalid_argument(const char* what) { EndProgram(what); }
[[noreturn]] void __throw_bad_function_call() { EndProgram("bad function call"); }
[[noreturn]] void __throw_system_error(int) { EndProgram("a system resource is lacking"); }
}  // namespace std

// The global allocation functions, replaced as the language allows, over the malloc that the
// runtime's own use and its operator delete frees: an allocation that fails ends the program, as
// the uncaught exception did; one that may fail (the LZMA decoder's tables) returns null.
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    EndProgram("out of memory");
}
void* operator new[](std::size_t size) {
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    EndProgram("out of memory");
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
