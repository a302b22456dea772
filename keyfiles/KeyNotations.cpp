/*
 * Renders a key blob as text in the notation picked by index; both array forms wrap the same
 * comma-separated decimal list.
 */
#include "KeyNotations.h"

#include "Crypt_RSA.h"

namespace {

void AppendDecimalList(std::string &text, const KeyBlob &blob)
{
    for (std::size_t i = 0; i < blob.size(); ++i) {
        // The comma precedes every element but the first, so an empty blob adds nothing.
        if (i > 0)
            text += ',';
        text += std::to_string(blob[i]);
    }
}

} // namespace

std::string BytesToCppArray(const KeyBlob &blob)
{
    std::string text = "unsigned char key[] = {";
    AppendDecimalList(text, blob);
    text += '}';
    return text;
}

std::string BytesToDelphiArray(const KeyBlob &blob)
{
    // Signed arithmetic keeps the upper bound readable: 3 bytes give 0..2, an empty blob 0..-1
    // instead of a huge wrapped number.
    std::string text = "array[0.." + std::to_string(static_cast<long long>(blob.size()) - 1)
                       + "] of System.Byte = (";
    AppendDecimalList(text, blob);
    text += ')';
    return text;
}

std::optional<std::string> RenderKey(const KeyBlob &blob, int notation)
{
    switch (notation) {
    case static_cast<int>(KeyNotation::CppArray):
        return BytesToCppArray(blob);
    case static_cast<int>(KeyNotation::DelphiArray):
        return BytesToDelphiArray(blob);
    case static_cast<int>(KeyNotation::LetterHex):
        return BytesToLetterHex(blob);
    default:
        return std::nullopt;
    }
}
