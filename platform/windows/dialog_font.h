#pragma once
// The launcher's dialog names a Japanese font that only Japanese Windows has. Elsewhere the dialog
// is shown in the shell's dialog font, which current Windows links to a font with Japanese glyphs;
// positions and sizes stay in the same dialog units.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kestrane::windows {

// The font face a classic dialog template names, or empty when it names none (no DS_SETFONT, an
// extended template, or bytes that do not hold a whole template header).
std::wstring DialogFontFace(const BYTE* dialog, std::size_t size);

// The template with its font face replaced and its items moved to stay DWORD-aligned; empty when
// DialogFontFace finds no face to replace.
std::vector<BYTE> WithDialogFontFace(const BYTE* dialog, std::size_t size, const wchar_t* face);

// Whether a font of this face is installed.
bool FontFaceInstalled(const std::wstring& face);

}  // namespace kestrane::windows
