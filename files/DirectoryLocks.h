#pragma once

// Exclusive locks on the directories of a pair, so that one program at a time
// writes key files there; never waited for.

#include "SafePath.h"
#include "SystemHandles.h"

#include <string>
#include <vector>

namespace files {

enum class LockOutcome {
    Locked,
    Busy,   // another program holds one of them
    Failed, // `reason()` says why
};

class DirectoryLocks {
public:
    // Locks each distinct directory of `locations` once, in a fixed order.
    LockOutcome Lock(const std::vector<const Location *> &locations);
    const std::string &reason() const { return reason_; }

private:
    std::vector<LockHandle> locks_; // released when this goes away
    std::string reason_;
};

} // namespace files
