#include "KeySizes.h"

#include <vector>

namespace keys {

std::string SizeList(std::span<const unsigned> sizes, const std::string &last, unsigned byDefault)
{
    std::string list;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0)
            list += i + 1 == sizes.size() ? " " + last + " " : ", ";
        list += std::to_string(sizes[i]);
        if (sizes[i] == byDefault)
            list += " (default)";
    }
    return list;
}

std::string BelowMinimum(std::span<const unsigned> sizes)
{
    std::vector<unsigned> weak;
    for (const unsigned bits : sizes)
        if (bits < RecommendedMinimumBits)
            weak.push_back(bits);
    if (weak.empty())
        return {};
    return SizeList(weak, "and") + " bits " + (weak.size() == 1 ? "is" : "are") + " below today's minimum of "
           + std::to_string(RecommendedMinimumBits) + " bits for new keys (NIST SP 800-131A)";
}

std::optional<std::string> WeakKeyWarning(unsigned bits)
{
    if (bits <= 512)
        return std::to_string(bits) + "-bit RSA can be factored in hours; use "
               + std::to_string(RecommendedMinimumBits) + " bits or more for anything that matters";
    if (bits < RecommendedMinimumBits)
        return BelowMinimum(std::array{bits});
    return std::nullopt;
}

} // namespace keys
