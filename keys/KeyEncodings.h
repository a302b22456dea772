#pragma once

// A key written in the formats the rest of the toolchain reads: OpenSSL's,
// CryptoAPI's PVK, JOSE's JWK, .NET's XML and OpenSSH's public key line.

#include "Result.h"
#include "SecretMemory.h"

#include <openssl/evp.h>

#include <optional>
#include <string>

namespace keys {

enum class KeyEncoding {
    Pem,      // SubjectPublicKeyInfo / PKCS#8
    Der,      // the same, DER
    Pkcs1,    // RSAPublicKey / RSAPrivateKey in PEM, as `openssl rsa -RSAPublicKey_out` / `-traditional`
    Pkcs1Der, // the same, DER
    Pvk,      // CryptoAPI's private key file (private only)
    Jwk,      // RFC 7517/7518
    Xml,      // .NET's RSA.ToXmlString
    OpenSsh,  // "ssh-rsa BASE64 COMMENT" (public only)
};

// Whether the encoding has the public or the private kind of key.
bool EncodingHolds(KeyEncoding encoding, bool privateKey);
// Whether a private key in the encoding can be encrypted with a passphrase.
bool EncodingEncrypts(KeyEncoding encoding);

// The iteration count of PBKDF2-HMAC-SHA256 for an encrypted PKCS#8 key:
// OWASP's Password Storage Cheat Sheet (2023) asks 600,000 for it.
inline constexpr int Pbkdf2Iterations = 600'000;

struct EncodeRequest {
    KeyEncoding encoding = KeyEncoding::Pem;
    bool privateKey = false;
    // Encrypts where EncodingEncrypts: pem/der as PKCS#8 PBES2 with
    // AES-256-CBC and PBKDF2-HMAC-SHA256, pvk with its own RC4.
    const SecretString *passphrase = nullptr;
    std::string comment; // openssh only; no control characters
};

// The key of `request`'s kind written in its encoding (text formats end in a
// newline), or why not in a few words. Refuses a kind, passphrase or comment
// the encoding does not take.
base::Result<SecretBytes> EncodeKey(const EVP_PKEY &key, const EncodeRequest &request);

// What `ssh-keygen -l -f` prints for the key's OpenSSH public key line:
// "SHA256:" and the unpadded base64 of the SHA-256 of its blob.
std::optional<std::string> OpenSshFingerprint(const EVP_PKEY &key);

} // namespace keys
