#pragma once

// Source files that check a signature with an embedded public key: the key as
// `show --key public --wrap 16` prints it, and one function that says whether
// a signature from `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256, in the
// CryptoAPI byte order it writes by default) is the key's signature of the data.

#include "KeyBlob.h"

#include <cstddef>
#include <optional>
#include <string>

namespace notation {

enum class SnippetLanguage { Cpp, C, CSharp, Delphi };

// Bytes a line of the embedded key: Delphi refuses lines over 1023 characters.
inline constexpr std::size_t SnippetWrap = 16;

// The key's identifier when none is given: publicKey, public_key, PublicKey, PublicKey.
std::string DefaultSnippetName(SnippetLanguage language);

// Why `name` cannot be the key's identifier in this language's file, or
// nothing: not an identifier, a reserved word, or a name the file itself uses.
std::optional<std::string> SnippetNameProblem(SnippetLanguage language, const std::string &name);

// The whole source file for the PUBLICKEYBLOB `publicBlob`; `name` must have
// passed SnippetNameProblem.
std::string KeySnippet(const keys::KeyBlob &publicBlob, SnippetLanguage language, const std::string &name);

} // namespace notation
