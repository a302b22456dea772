#pragma once

#include "KeyBlob.h"

#include <optional>
#include <string>

// The notation index is the tab index of the notation tab strip.
enum class KeyNotation { CppArray = 0, DelphiArray = 1, LetterHex = 2 };

// "unsigned char key[] = {97,98,99}"
std::string BytesToCppArray(const KeyBlob &blob);

// "array[0..2] of System.Byte = (97,98,99)"
std::string BytesToDelphiArray(const KeyBlob &blob);

// The key's text in the notation with this index; nothing for an unknown index.
std::optional<std::string> RenderKey(const KeyBlob &blob, int notation);
