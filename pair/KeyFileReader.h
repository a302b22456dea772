#pragma once

// Reading the key files once: each file's bytes and what they hold, with
// where it was found, so that the writer replaces exactly what the rules judged.

#include "KeyPairRules.h"
#include "SafePath.h"

#include <string>

namespace pair {

struct KeyFileOnDisk {
    files::Location location;
    KeyFile file;
};

FileIdentity IdentityOf(const files::Location &location);

// Locates and reads `path`.
KeyFileOnDisk ReadKeyFile(const std::string &path);

struct PairOnDisk {
    files::Location publicAt;
    files::Location privateAt;
    PairFiles files;
};

PairOnDisk ReadPair(const std::string &publicPath, const std::string &privatePath);

} // namespace pair
