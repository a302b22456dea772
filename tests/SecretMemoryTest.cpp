#include "SecretMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace {

// A short passphrase lives inside the string object, not on the heap; the
// object's own bytes must not keep it once it is gone, whether it was
// destroyed holding it or was moved from (which leaves the old bytes there).
TEST(SecretMemory, AShortPassphraseLeavesNothingInTheObjectItLivedIn)
{
    constexpr std::string_view passphrase = "hunter2";
    const std::string_view inside = passphrase.substr(1); // a move overwrites the first byte
    for (const bool movedFrom : {false, true}) {
        alignas(keys::SecretString) unsigned char storage[sizeof(keys::SecretString)];
        keys::SecretString *secret = std::construct_at(reinterpret_cast<keys::SecretString *>(storage), passphrase);
        ASSERT_NE(std::search(storage, storage + sizeof storage, inside.begin(), inside.end()), storage + sizeof storage)
            << "not stored inside the object";
        if (movedFrom) {
            const keys::SecretString taker = std::move(*secret);
            EXPECT_EQ(taker, passphrase);
        }
        std::destroy_at(secret);
        EXPECT_EQ(std::search(storage, storage + sizeof storage, inside.begin(), inside.end()), storage + sizeof storage)
            << (movedFrom ? "moved from" : "destroyed");
    }
}

} // namespace
