#pragma once

#include "KeyBlob.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// Puts /dev/null on each of descriptors 0-2 that is closed, so that no file
// or connection opened later is taken for standard input, output or error: a
// key file would otherwise receive what is printed, and a display connection
// the toolkit's warnings. Call first thing in main. False when a closed one
// could not be filled; the program must then open nothing.
bool OpenClosedStandardStreams();

// The standard descriptor (0-2) that `path` names as /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N or /proc/self/fd/N; -1 for any other path. Such a
// name is the descriptor itself, to be used as it is: opened anew it would
// reach past a closed one to whatever holds its number.
int StandardStreamNamed(std::string_view path);

// Whether `path` names the null device (/dev/null or another name of it; NUL
// on Windows): what is written there is discarded, never a file replaced.
bool NamesNullDevice(const std::string &path);

// What the regular file that descriptor `fd` writes to holds, read through a
// descriptor of its own (`fd` may be open for writing alone); nothing for a
// terminal, a pipe, a file of more than `limit` bytes or one that cannot be read.
std::optional<keys::KeyBlob> ContentOnDescriptor(int fd, std::size_t limit);

// Points standard output or error (`fd` 1 or 2) at the null device instead of
// the file it had: what is written to it then fails as on a closed
// descriptor when `failing`, and is discarded otherwise. False when it could
// not be done.
bool WithholdStandardStream(int fd, bool failing);

} // namespace files
