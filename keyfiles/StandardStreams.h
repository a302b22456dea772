#pragma once

namespace keyfiles {

// Puts /dev/null on each of descriptors 0-2 that is closed, so that no file
// or connection opened later is taken for standard input, output or error: a
// key file would otherwise receive what is printed, and a display connection
// the toolkit's warnings. Call first thing in main. False when a closed one
// could not be filled; the program must then open nothing.
bool OpenClosedStandardStreams();

} // namespace keyfiles
