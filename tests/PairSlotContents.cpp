#include "PairSlotContents.h"

#include "TestSupport.h"

using namespace keys;
using namespace testing_support;

namespace pair_slots {

KeyBlob Flipped(KeyBlob blob, std::size_t at, std::uint8_t mask)
{
    blob.at(at) ^= mask;
    return blob;
}

std::vector<Content> Contents()
{
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    return {
        {"missing", std::nullopt},
        {"empty", KeyBlob{}},
        {"public blob", Fixture("pair512/public.key")},
        {"private blob", privateBlob},
        // Byte 13 is the high byte of the bit-length word's low half: 512 becomes 768.
        {"private blob, bit length flipped", Flipped(privateBlob, 13, 0x01)},
        {"private blob, truncated", KeyBlob(privateBlob.begin(), privateBlob.begin() + 100)},
        {"PEM private key", Fixture("pair512/private.pem")},
        {"OpenSSH private key", Fixture("openssh-ed25519")},
        {"three bytes", Bytes("abc")},
    };
}

// What a new pair over each pair of slot contents gets: a row for each public
// slot content, a column for each private slot content, in the order of
// Contents(). R: replaced, A: asked, L: asked about a lone private key, X: refused.
constexpr const char *NewPairVerdicts[] = {
    "RRAL AAAAA", // missing
    "RRAL AAAAA", // empty
    "RRXX XXXXX", // public blob
    "XXXX XXXXX", // private blob
    "XXXX XXXXX", // private blob, bit length flipped
    "XXXX XXXXX", // private blob, truncated
    "XXXX XXXXX", // PEM private key
    "XXXX XXXXX", // OpenSSH private key
    "AAXX XXXXX", // three bytes
};

char Verdict(std::size_t publicRow, std::size_t privateColumn)
{
    const std::string row = NewPairVerdicts[publicRow];
    std::string cells;
    for (const char c : row)
        if (c != ' ')
            cells += c;
    return cells.at(privateColumn);
}

} // namespace pair_slots
