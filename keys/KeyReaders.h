#pragma once

// One reader for every RSA key file of the toolchain: the key blobs, PEM and
// DER (SubjectPublicKeyInfo, PKCS#1, PKCS#8 plain and encrypted), PVK plain and
// encrypted, PKCS#12, JWK, .NET's <RSAKeyValue> XML, the OpenSSH public key
// line and the public key file of `sn -p`. Every key it hands out has been
// written as a key blob and read back by the blob reader, so that each command
// uses it exactly as it would use the blob.

#include "KeyBlob.h"
#include "KeyConvert.h"
#include "OpenSslHolders.h"
#include "Result.h"

#include <cstdint>
#include <span>
#include <string>

namespace keys {

struct KeyRead {
    bool isPrivate = false;
    // A key blob as it stands, what generate writes; false for every other format.
    bool isBlob = false;
    // A blob with CALG_RSA_SIGN, as `sn -k` writes it; the blobs below carry
    // CALG_RSA_KEYX, as generate writes them.
    bool signatureAlgorithm = false;
    // A few words for a person: "an encrypted PKCS#8 private key in PEM".
    std::string format;
    KeyBlob publicBlob;
    KeyBlob privateBlob; // empty for a public key
    PkeyHolder key;      // read back from the private blob, or from the public one
};

// ReadAnyKey's reason for bytes of no format it knows.
inline constexpr const char *NotAnyKey = "not a key in any format import reads";

// The RSA key in `bytes`, or why there is none in one short phrase ("the
// passphrase is wrong", "it is a JWK of key type EC, not RSA"). `passphrase`
// is asked only for an encrypted key, at most once; `passphraseGiven` says it
// answers without asking anyone (--passin), so that it is tried first where a
// file may need none (a PKCS#12 store's MAC), and each key derived once. The
// caller bounds the size (1 MiB for a key file); every length inside is
// checked against what is there.
base::Result<KeyRead> ReadAnyKey(std::span<const std::uint8_t> bytes, const PassphraseSource &passphrase,
                                 bool passphraseGiven = false);

// Whether reading `bytes` may ask for a passphrase, from their structure
// alone: an encrypted PKCS#8 or PKCS#1 key (PEM or DER, also as UTF-16 text),
// an encrypted PVK file, or a PKCS#12 store, whose MAC and parts may need one.
bool MayAskPassphrase(std::span<const std::uint8_t> bytes);

// The public key blob of whatever `bytes` hold, public or private key, in any
// format ReadAnyKey reads: what a snippet embeds for a --public file.
base::Result<KeyBlob> PublicBlobOfAnyKey(std::span<const std::uint8_t> bytes, const PassphraseSource &passphrase);

} // namespace keys
