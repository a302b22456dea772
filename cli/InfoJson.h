#pragma once

// `info --json`: what info prints, as one JSON object for scripts.

#include <optional>
#include <string>
#include <vector>

namespace cli {

// Encrypted: a private key whose passphrase was not given, so not read.
enum class KeyFileKind { Public, Private, Damaged, NotAKey, Encrypted };

// One file as info found it; the numbers only for a public or private key.
struct KeyFileFacts {
    std::string path; // as given on the command line: bytes, not necessarily UTF-8
    KeyFileKind kind = KeyFileKind::NotAKey;
    int bits = 0;
    std::string exponent;    // decimal
    std::string fingerprint; // SHA-256 of the DER SubjectPublicKeyInfo, lower-case hex
    std::string problem;     // why it is not a key, in a few words
    std::string openSshFingerprint; // "SHA256:" and base64, as ssh-keygen -l prints it
    bool encrypted = false;         // read with its passphrase, or Encrypted
};

struct PairFacts {
    std::string publicPath;
    std::string privatePath;
    std::optional<bool> match; // nothing: the private key is encrypted and was not read
};

// {"files":[{"path":...,"kind":...,"bits":...,"exponent":...,"fingerprint":...,"openssh_fingerprint":...}, ...],
//  "pair":{"public":...,"private":...,"match":...} or null}, and a newline. A
// private key read with its passphrase has "encrypted":true as well; one not
// read is of kind "encrypted", and its pair's "match" is null.
std::string InfoJson(const std::vector<KeyFileFacts> &files, const std::optional<PairFacts> &pair);

} // namespace cli
