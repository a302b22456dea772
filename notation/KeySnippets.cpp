#include "KeySnippets.h"

#include "Crypt_RSA.h"
#include "KeyNotations.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string_view>

namespace {

// In each file $KEY$ is the key's text, $NAME$ its identifier and $BYTES$ the
// length of every signature of the key.

constexpr std::string_view CppFile = R"snippet(// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against the public key below, through CryptoAPI. Link with advapi32.
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>

static const BYTE *EmbeddedKey(DWORD *size);

// True only when `signature` is the key's signature of the `size` bytes at `data`.
bool VerifySignature(const unsigned char *data, size_t size, const unsigned char *signature, size_t signatureSize)
{
    // Every signature of the key is as long as its modulus.
    if ((data == nullptr && size != 0) || signature == nullptr || signatureSize != $BYTES$)
        return false;
    // PROV_RSA_AES: the PROV_RSA_FULL providers know no SHA-256.
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContext(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return false;
    bool valid = false;
    HCRYPTKEY key = 0;
    DWORD keySize = 0;
    const BYTE *const keyBlob = EmbeddedKey(&keySize);
    if (CryptImportKey(provider, keyBlob, keySize, 0, 0, &key)) {
        HCRYPTHASH hash = 0;
        if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
            // CryptHashData takes at most a DWORD of bytes a call.
            bool hashed = true;
            for (size_t at = 0; hashed && at < size;) {
                const DWORD chunk = size - at > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - at);
                hashed = CryptHashData(hash, data + at, chunk, 0);
                at += chunk;
            }
            // tarvelin-cli writes the signature least significant byte first,
            // CryptoAPI's own order: it goes in unchanged.
            valid = hashed && CryptVerifySignature(hash, signature, $BYTES$, key, nullptr, 0);
            CryptDestroyHash(hash);
        }
        CryptDestroyKey(key);
    }
    CryptReleaseContext(provider, 0);
    return valid;
}

// The public key, last and in a function of its own: its name hides whatever
// the headers declare by that name, and no macro of theirs can touch it.
#undef $NAME$
static const BYTE *EmbeddedKey(DWORD *size)
{
    static const $KEY$;
    *size = sizeof $NAME$;
    return $NAME$;
}
)snippet";

constexpr std::string_view CFile = R"snippet(// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against the public key below, through OpenSSL 3. Link with libcrypto (-lcrypto).
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <stddef.h>
#include <stdlib.h>

static const unsigned char *embedded_key(size_t *size);

// 1 only when `signature` is the key's signature of the `size` bytes at `data`; 0 otherwise.
int verify_signature(const unsigned char *data, size_t size, const unsigned char *signature, size_t signature_size)
{
    EVP_PKEY *key = NULL;
    size_t blob_size = 0;
    const unsigned char *blob = embedded_key(&blob_size);
    // "MSBLOB" is OpenSSL's name for the CryptoAPI key blob layout.
    OSSL_DECODER_CTX *decoder =
        OSSL_DECODER_CTX_new_for_pkey(&key, "MSBLOB", NULL, "RSA", EVP_PKEY_PUBLIC_KEY, NULL, NULL);
    int valid = 0;
    // Every signature of the key is as long as its modulus.
    if (decoder != NULL && OSSL_DECODER_from_data(decoder, &blob, &blob_size) == 1 && (data != NULL || size == 0)
        && signature != NULL && signature_size == (size_t)EVP_PKEY_get_size(key)) {
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        unsigned char *reversed = (unsigned char *)malloc(signature_size);
        if (md != NULL && reversed != NULL) {
            // tarvelin-cli writes the signature least significant byte first, as
            // CryptoAPI does; OpenSSL reads it most significant byte first.
            for (size_t i = 0; i < signature_size; ++i)
                reversed[i] = signature[signature_size - 1 - i];
            valid = EVP_DigestVerifyInit(md, NULL, EVP_sha256(), NULL, key) == 1
                    && EVP_DigestVerify(md, reversed, signature_size, data, size) == 1;
        }
        free(reversed);
        EVP_MD_CTX_free(md);
    }
    EVP_PKEY_free(key);
    OSSL_DECODER_CTX_free(decoder);
    return valid;
}

// The public key, last and in a function of its own: its name hides whatever
// the headers declare by that name, and no macro of theirs can touch it.
#undef $NAME$
static const unsigned char *embedded_key(size_t *size)
{
    static const $KEY$;
    *size = sizeof $NAME$;
    return $NAME$;
}
)snippet";

constexpr std::string_view CSharpFile = R"snippet(// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against the public key below, through .NET's RSA classes.
using System;
using System.Security.Cryptography;

public static class SignatureCheck
{
    static readonly $KEY$;

    // True only when `signature` is the key's signature of `data`.
    public static bool VerifySignature(byte[] data, byte[] signature)
    {
        // Every signature of the key is as long as its modulus.
        if (data == null || signature == null || signature.Length != $BYTES$)
            return false;
        using (var rsa = new RSACryptoServiceProvider())
        {
            rsa.ImportCspBlob($NAME$);
            // tarvelin-cli writes the signature least significant byte first, as
            // CryptoAPI does; VerifyData reads it most significant byte first.
            var reversed = (byte[])signature.Clone();
            Array.Reverse(reversed);
            try
            {
                return rsa.VerifyData(data, reversed, HashAlgorithmName.SHA256, RSASignaturePadding.Pkcs1);
            }
            catch (CryptographicException)
            {
                return false;
            }
        }
    }
}
)snippet";

constexpr std::string_view DelphiFile = R"snippet(// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against the public key below, through CryptoAPI.
unit SignatureCheck;

interface

uses
  System.SysUtils;

// True only when Signature is the key's signature of Data.
function VerifySignature(const Data, Signature: TBytes): Boolean;

implementation

uses
  Winapi.WinCrypt;

const
  $KEY$;

function VerifySignature(const Data, Signature: TBytes): Boolean;
var
  Provider: HCRYPTPROV;
  Key: HCRYPTKEY;
  Hash: HCRYPTHASH;
  Offset, Chunk: NativeInt;
begin
  Result := False;
  // Every signature of the key is as long as its modulus.
  if Length(Signature) <> $BYTES$ then
    Exit;
  // PROV_RSA_AES: the PROV_RSA_FULL providers know no SHA-256.
  if not CryptAcquireContext(Provider, nil, nil, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) then
    Exit;
  try
    if not CryptImportKey(Provider, @$NAME$, SizeOf($NAME$), 0, 0, Key) then
      Exit;
    try
      if not CryptCreateHash(Provider, CALG_SHA_256, 0, 0, Hash) then
        Exit;
      try
        // CryptHashData takes at most a DWORD of bytes a call.
        Result := True;
        Offset := 0;
        while Result and (Offset < Length(Data)) do
        begin
          Chunk := Length(Data) - Offset;
          if Chunk > 1 shl 30 then
            Chunk := 1 shl 30;
          Result := CryptHashData(Hash, @Data[Offset], Cardinal(Chunk), 0);
          Inc(Offset, Chunk);
        end;
        // tarvelin-cli writes the signature least significant byte first,
        // CryptoAPI's own order: it goes in unchanged.
        Result := Result and CryptVerifySignature(Hash, PByte(Signature), Length(Signature), Key, nil, 0);
      finally
        CryptDestroyHash(Hash);
      end;
    finally
      CryptDestroyKey(Key);
    end;
  finally
    CryptReleaseContext(Provider, 0);
  end;
end;

end.
)snippet";

constexpr auto CKeywords = std::to_array<std::string_view>({"restrict", "_Alignas", "_Alignof", "_Atomic", "_Bool",
    "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local"});

// What every C# class inherits from object: a field of that name hides it (CS0108).
constexpr auto ObjectMembers = std::to_array<std::string_view>({"Equals", "Finalize", "GetHashCode", "GetType",
    "MemberwiseClone", "ReferenceEquals", "ToString"});

bool Among(const auto &words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Why a name that is an identifier and no reserved word still cannot be the
// key's in this language's file, or nothing. The C and C++ files keep the key
// in a function of its own after an #undef of its name, so that no name the
// headers declare or define can clash with it.
std::optional<std::string> CompilerRefusal(SnippetLanguage language, const std::string &name)
{
    switch (language) {
    case SnippetLanguage::C:
        if (Among(CKeywords, name))
            return "'" + name + "' is a reserved word in C";
        [[fallthrough]];
    case SnippetLanguage::Cpp:
        if (name.find("__") != std::string::npos
            || (name.size() > 1 && name[0] == '_' && std::isupper(static_cast<unsigned char>(name[1]))))
            return "'" + name + "' is reserved to the compiler and its library in C and C++ (it holds '__' or "
                                "starts with '_' and a capital letter)";
        if (name == "defined")
            return "'defined' is an operator of the C preprocessor and cannot be #undef'd";
        break;
    case SnippetLanguage::CSharp:
        if (name.find("__") != std::string::npos)
            return "'" + name + "' holds '__', which C# keeps for its compilers' own keywords (__arglist, __makeref)";
        if (name == "await")
            return "'await' is an operator in C# wherever it is read as an expression";
        if (Among(ObjectMembers, name))
            return "'" + name + "' is a member every C# class inherits from object, which the key's field would hide "
                                "(warning CS0108)";
        break;
    case SnippetLanguage::Delphi:
        break;
    }
    return std::nullopt;
}

std::string_view FileOf(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::C:
        return CFile;
    case SnippetLanguage::CSharp:
        return CSharpFile;
    case SnippetLanguage::Delphi:
        return DelphiFile;
    case SnippetLanguage::Cpp:
        break;
    }
    return CppFile;
}

KeyNotation NotationOf(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::CSharp:
        return KeyNotation::CSharpArray;
    case SnippetLanguage::Delphi:
        return KeyNotation::DelphiArray;
    case SnippetLanguage::Cpp:
    case SnippetLanguage::C:
        break;
    }
    return KeyNotation::CppArray;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// The identifiers a file's code uses, outside comments, strings, preprocessor
// lines and the places filled in; lower case for Delphi, whose names ignore case.
std::set<std::string> NamesUsedIn(SnippetLanguage language)
{
    const std::string_view file = FileOf(language);
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto letterOrDigit = [&](char c) { return letter(c) || std::isdigit(static_cast<unsigned char>(c)); };
    std::set<std::string> names;
    std::size_t at = 0;
    while (at < file.size()) {
        const char c = file[at];
        if (file.substr(at, 2) == "//" || (c == '#' && (at == 0 || file[at - 1] == '\n'))) {
            at = std::min(file.find('\n', at), file.size());
        } else if (c == '"' || c == '\'' || c == '$') {
            at = std::min(file.find(c, at + 1), file.size()) + 1;
        } else if (letter(c)) {
            std::size_t end = at;
            while (end < file.size() && letterOrDigit(file[end]))
                ++end;
            const std::string name(file.substr(at, end - at));
            names.insert(language == SnippetLanguage::Delphi ? Lower(name) : name);
            at = end;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (at < file.size() && letterOrDigit(file[at]))
                ++at;
        } else {
            ++at;
        }
    }
    return names;
}

const char *LanguageName(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::C:
        return "C";
    case SnippetLanguage::CSharp:
        return "C#";
    case SnippetLanguage::Delphi:
        return "Delphi";
    case SnippetLanguage::Cpp:
        break;
    }
    return "C++";
}

void ReplaceAll(std::string &text, std::string_view marker, const std::string &value)
{
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}

} // namespace

std::string DefaultSnippetName(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::C:
        return "public_key";
    case SnippetLanguage::CSharp:
    case SnippetLanguage::Delphi:
        return "PublicKey";
    case SnippetLanguage::Cpp:
        break;
    }
    return "publicKey";
}

std::optional<std::string> SnippetNameProblem(SnippetLanguage language, const std::string &name)
{
    if (auto problem = NameProblem(NotationOf(language), name))
        return problem;
    if (auto problem = CompilerRefusal(language, name))
        return problem;
    if (NamesUsedIn(language).count(language == SnippetLanguage::Delphi ? Lower(name) : name))
        return "'" + name + "' is a name the " + LanguageName(language) + " file uses for something else";
    return std::nullopt;
}

std::string KeySnippet(const keys::KeyBlob &publicBlob, SnippetLanguage language, const std::string &name)
{
    std::string file(FileOf(language));
    ReplaceAll(file, "$KEY$", KeyText(publicBlob, NotationOf(language), {name, SnippetWrap}));
    ReplaceAll(file, "$NAME$", name);
    ReplaceAll(file, "$BYTES$", std::to_string((keys::GetKeyLength(publicBlob) + 7) / 8));
    return file;
}
