#pragma once

// `info --json`: what info prints, as one JSON object for scripts.

#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class KeyFileKind { Public, Private, Damaged, NotAKey };

// One file as info found it; the numbers only for a public or private key.
struct KeyFileFacts {
    std::string path; // as given on the command line: bytes, not necessarily UTF-8
    KeyFileKind kind = KeyFileKind::NotAKey;
    int bits = 0;
    std::string exponent;    // decimal
    std::string fingerprint; // SHA-256 of the DER SubjectPublicKeyInfo, lower-case hex
    std::string problem;     // why it is not a key, in a few words
    std::string openSshFingerprint; // "SHA256:" and base64, as ssh-keygen -l prints it
};

struct PairFacts {
    std::string publicPath;
    std::string privatePath;
    bool match = false;
};

// {"files":[{"path":...,"kind":...,"bits":...,"exponent":...,"fingerprint":...,"openssh_fingerprint":...}, ...],
//  "pair":{"public":...,"private":...,"match":...} or null}, and a newline.
std::string InfoJson(const std::vector<KeyFileFacts> &files, const std::optional<PairFacts> &pair);

} // namespace cli
