#pragma once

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

} // namespace files
