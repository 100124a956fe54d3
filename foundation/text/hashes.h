#pragma once
// Digests and encodings: MD5 of a text or a file, Base64 of a text or a
// file, a Base64 test, and the program's own reversible scrambles.
//
// Text to bytes, for the MD5 and Base64 of texts: one byte per character; a
// character above U+007F becomes "?" (and a decoded byte above 0x7F becomes
// "?"), the way the suite's clients compute the same values.
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::TLibFunctions {

// MD5 as 32 upper-case hexadecimal digits.
std::string GetMD5(std::string_view AValue);
std::string Md5(std::string_view S);
// Throws std::runtime_error when the file cannot be read.
std::string GetMd5File(const std::string& AFileName);

std::string EncodeBase64(std::string_view ABase64);
// Throws std::invalid_argument when the text is not Base64.
std::string DecodeBase64(std::string_view ABase64);
// The decoded bytes as they are (DecodeBase64 turns bytes above 127 into
// "?"); line breaks are ignored. Throws like DecodeBase64.
std::string DecodeBase64Bytes(std::string_view ABase64);
// Base64 of the file's bytes on one line. Throws std::runtime_error("O
// Arquivo informado não é válido") for an empty path or a missing file.
std::string EncodeBase64Arquivo(const std::string& Apath);
bool isBase64(std::string_view Atext);

// The scrambles work on the low 8 bits of each UTF-16 code unit.
// Throws std::invalid_argument for an empty Password.
std::string RC4Hash(std::string_view PlainText, std::string_view Password);
// Throws std::invalid_argument for an empty key.
std::string Criptografia(std::string_view mStr, std::string_view mChave);
// The single-byte code page here is Latin-1, so every character up to
// U+00FF comes back when the scramble is applied twice with the same key.
std::string EndCrypt(std::string_view mStr, uint16_t mChave);
std::string troca(std::string_view origem);
std::string destroca(std::string_view origem);
std::string ColocaCaracterEspecial(std::string_view Str);

}  // namespace ov::TLibFunctions
