// Text in fxhost is UTF-8 everywhere: names from the command line, from
// folders and from the system, and messages. These are the conversions at
// its edges: to and from the UTF-16 of the Windows wide functions, and from
// a plug-in's 8-bit texts.
#pragma once

#include <string>

namespace fxhost {

// The code point that starts at text[*i], and *i moved past it. Overlong
// forms, code points above U+10FFFF and cut-off sequences are not UTF-8:
// each of their bytes is one U+FFFD. A surrogate's three-byte form gives the
// surrogate.
char32_t DecodeUtf8(const std::string& text, size_t* i);
// Appends a code point's UTF-8 (a surrogate in its three-byte form).
void AppendUtf8(char32_t c, std::string* out);

// UTF-8 to UTF-16. A three-byte form of a lone surrogate (which
// Utf8FromUtf16 writes for a Windows name that holds one) gives that
// surrogate back, so that every name read from the system names the same
// file again; any other byte that is not UTF-8 becomes U+FFFD.
std::u16string Utf16FromUtf8(const std::string& text);

// UTF-16 to UTF-8; a lone surrogate is written in its three-byte form.
std::string Utf8FromUtf16(const std::u16string& text);

// A plug-in's text, 8-bit characters of no stated code page, as UTF-8: each
// byte is the Latin-1 character of its value, so that none is lost.
std::string Utf8FromLatin1(const std::string& text);

#if defined(_WIN32)
// The same conversions for the system's wchar_t strings.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t length);

// A path as the wide file functions take it. Paths of MAX_PATH characters
// and more are made absolute and given the "\\?\" prefix (which lifts that
// limit); shorter ones stay as they are, relative or not.
std::wstring WidePath(const std::string& path);
#endif

}  // namespace fxhost
