#pragma once

// Source files that check a signature with an embedded public key: the key as
// `show --key public --wrap 16` prints it, and one function that says whether
// a signature from `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256, in the
// CryptoAPI byte order it writes by default) is the key's signature of the data.

#include "KeyBlob.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

// The file for key rotation: true when the signature is any of its keys'.
// Two of them with functions and key names of their own go into one program.
inline constexpr std::size_t MaxSnippetKeys = 16;

struct SnippetNames {
    std::string key;      // one key is named this, several this and 1, 2, ...
    std::string function; // empty: the default, and the helpers keep their names
    std::string licence;  // the licence check's name; empty: no licence check
};

// The function's name when none is given: verify_signature in C, else VerifySignature.
std::string DefaultSnippetFunction(SnippetLanguage language);

// The licence check's name when none is given, in every language.
inline std::string DefaultLicenceFunction() { return "CheckLicence"; }

// The signature check's name in a file whose licence check is named
// `licence`, other than the default: it and Signature (C: _signature).
std::string LicenceSignatureFunction(SnippetLanguage language, const std::string &licence);

// Why `licence` cannot name the licence check (`snippet --licence
// --function`), or nothing: the rules of SnippetFunctionProblem for it and,
// unless it is the default, for the signature check's name made from it.
std::optional<std::string> SnippetLicenceProblem(SnippetLanguage language, const std::string &licence);

// The names of the keys of a rotation file with `count` keys.
std::vector<std::string> SnippetKeyNames(const std::string &name, std::size_t count);

// Why `function` cannot name the rotation file's function, or nothing: the
// rules of SnippetNameProblem, the program's entry point, and the names made
// from it (the C and C++ key helper, the Delphi unit).
std::optional<std::string> SnippetFunctionProblem(SnippetLanguage language, const std::string &function);

// Why `names.key` cannot name `count` keys of the rotation file, or nothing:
// each key's name as SnippetNameProblem asks, and none the same as the
// function, its helper, its unit or --name the same as the function.
// `names.function` must have passed SnippetFunctionProblem.
std::optional<std::string> SnippetKeysProblem(SnippetLanguage language, const SnippetNames &names, std::size_t count);

// The rotation file for 1 to MaxSnippetKeys PUBLICKEYBLOBs; `names` must have
// passed SnippetFunctionProblem and SnippetKeysProblem.
std::string KeysSnippet(const std::vector<keys::KeyBlob> &publicBlobs, SnippetLanguage language,
                        const SnippetNames &names);

} // namespace notation
