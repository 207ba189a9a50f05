#pragma once
// The updater's lines that more than one end-to-end suite looks for, as the console prints them
// (UTF-8).
#include <string>

#include "tests/support/test_support.h"

namespace kestrane::test {

// The check before the first change found that the file cannot be changed.
inline std::string CannotReplace(const std::string& name, const std::string& reason) {
    return Utf8(u8"エラー：ファイル [") + name + Utf8(u8"] を書き換えられません。(") + reason +
           ")\n";
}

}  // namespace kestrane::test
