/*
 * Limits a requested clipboard lifetime to the standard one, and words the notice from the same
 * constant.
 */
#include "Clipboard.h"

namespace window {

std::chrono::milliseconds SecretLifetime(std::optional<long long> requestedMs)
{
    // In milliseconds the standard counts 45000, so a request of 200 is used, while 0 or 60000
    // gives the standard.
    const std::chrono::milliseconds standard = ClipboardLifetime;
    if (requestedMs && *requestedMs > 0 && *requestedMs < standard.count())
        return std::chrono::milliseconds(*requestedMs);
    return standard;
}

std::string PrivateCopyNote()
{
    return "A copied private key is cleared from the clipboard after " + std::to_string(ClipboardLifetime.count())
           + " seconds";
}

} // namespace window
