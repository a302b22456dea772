#pragma once

// An encrypted PKCS#8 key names the cost of deriving its key from the
// passphrase; a file from anyone can name one that holds a core for hours.

#include "Result.h"

#include <openssl/x509.h>

#include <cstdint>
#include <span>

namespace keys {

// Over what openssl, ssh-keygen and the libraries that write encrypted keys
// use (2,048 to some 600,000 PBKDF2 iterations; scrypt N=16384, r=8, p=1).
inline constexpr std::uint64_t MaxPbkdf2Iterations = 10'000'000;
inline constexpr std::uint64_t MaxScryptWork = std::uint64_t{1} << 24; // N*r*p
// What OpenSSL's scrypt takes for a key file: it refuses more.
inline constexpr std::uint64_t MaxScryptMemory = std::uint64_t{32} << 20;

// Fails, saying why in a few words, when deriving the key of the encrypted
// PKCS#8 key in `encoded` (PEM or DER) would cost far more than any key tool
// asks; succeeds for a reasonable cost and for anything else. Reads the
// parameters only: no key is derived.
base::Status CheckDerivationCost(std::span<const std::uint8_t> encoded);

// The same for one password-based encryption algorithm and its parameters, as
// a PKCS#12 store names them for its MAC-less parts and shrouded keys.
base::Status CheckAlgorithmCost(const X509_ALGOR &algorithm);

} // namespace keys
