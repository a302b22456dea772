#pragma once

// What the bytes of a key file hold, judged in one place for every command,
// the pair rules and the window: a sound key blob, a blob that claims to be
// one but is not sound, a private key in another format, or something else.

#include "OpenSslHolders.h"
#include "SecretMemory.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace keys {

enum class KeyKind {
    Nothing,           // no bytes
    PublicKey,         // a sound PUBLICKEYBLOB
    PrivateKey,        // a sound PRIVATEKEYBLOB whose parts belong together
    DamagedPublicKey,  // a whole PUBLICKEYBLOB header over a body that cannot be used; `problem` says why
    DamagedPrivateKey, // a whole PRIVATEKEYBLOB header over a body that cannot be used; `problem` says why
    PemPrivateKey,     // "-----BEGIN ... PRIVATE KEY-----"
    PemPublicKey,      // "-----BEGIN ... PUBLIC KEY-----"
    OpenSshPrivateKey, // ssh-keygen's own format
    DerPrivateKey,     // a PKCS#1 or PKCS#8 private key in DER
    Pkcs12Store,       // a PKCS#12 (.pfx, .p12) store, which holds its private key inside
    JwkPrivateKey,     // a JSON Web Key with private members
    XmlPrivateKey,     // .NET's <RSAKeyValue> with its private elements
    PvkPrivateKey,     // the PVK file of the Windows SDK's tools, plain or encrypted
    PuttyPrivateKey,   // PuTTYgen's .ppk
    OpenPgpSecretKey,  // an OpenPGP secret key, armoured or binary
    SshComPrivateKey,  // "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", as PuTTYgen exports it
    GnuPgAgentKey,     // a file of gpg-agent's private-keys-v1.d
    NotAKey,
};

struct KeyContent {
    KeyKind kind = KeyKind::Nothing;
    std::size_t size = 0;
    // For the two sound kinds: the key, and its modulus length.
    PkeyHolder key;
    int bits = 0;
    // For the damaged kinds: what is wrong, e.g. "the public exponent is 1".
    std::string problem;
};

// Reads `bytes` once: the header, the sizes, the modulus and exponent, and for
// a private blob whether its parts make one key.
KeyContent ReadKeyContent(std::span<const std::uint8_t> bytes);

// A few words for a person: "a public key blob", "a PEM private key", "a
// damaged private key blob (the public exponent is 1)", "312 bytes that are
// not a key".
std::string DescribeContent(const KeyContent &content);

// The UTF-8 of text that begins with a UTF-16 byte order mark, little- or
// big-endian (what Windows PowerShell 5.1 writes for redirected text), the
// mark left out; nothing for any other bytes or for UTF-16 that is not whole.
// Such a file is judged, and read, as this text is.
std::optional<SecretBytes> Utf8OfUtf16Text(std::span<const std::uint8_t> bytes);

// A PVK file whose key is encrypted (with RC4, by the format's definition).
bool IsEncryptedPvk(std::span<const std::uint8_t> bytes);

// An encrypted PKCS#8 private key (EncryptedPrivateKeyInfo), in DER or as PEM
// whose every private key block is one, as export --passout writes it.
bool IsEncryptedPkcs8(std::span<const std::uint8_t> bytes);

// True for anything that holds or may hold a private key: losing it may lose
// the only copy of a secret.
bool HoldsPrivateKey(KeyKind kind);

// A CryptoAPI key blob, sound or damaged: read as a blob, never as another format.
bool IsKeyBlob(KeyKind kind);

} // namespace keys
