#pragma once

// The contents a key slot may hold, shared by the pair's rules and the
// writer's tests, and the one table of what a new pair over each two of them
// gets.

#include "KeyBlob.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pair_slots {

keys::KeyBlob Flipped(keys::KeyBlob blob, std::size_t at, std::uint8_t mask);

// What a slot may hold before the write; nullopt for a missing file.
struct Content {
    const char *name;
    std::optional<keys::KeyBlob> bytes;
};

std::vector<Content> Contents();

// The verdict for the public slot's content `publicRow` and the private
// slot's `privateColumn`, in the order of Contents(): R replaced, A asked,
// L asked about a lone private key, X refused.
char Verdict(std::size_t publicRow, std::size_t privateColumn);

} // namespace pair_slots
