#include "InfoJson.h"

#include "DisplayPath.h"
#include "KeyFiles.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace cli {

namespace {

// Written by hand: a handful of fields, and no JSON library is a dependency.
// A string is given exactly: valid UTF-8 as it is, with what JSON must escape
// (and the controls, separators and reordering marks a terminal would act on)
// as \uXXXX. A byte that is not part of valid UTF-8, which only a file name
// can hold, becomes the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF), as Python's
// surrogateescape makes it: no character of a valid name can be one, and
// os.fsencode() gives the name's bytes back.
std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    const auto escape = [&](std::uint32_t unit) {
        char buffer[7];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
        quoted += buffer;
    };
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = base::Utf8Sequence(text.substr(i), code);
        if (length == 0) {
            escape(0xDC00 + static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (code == '"' || code == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(code);
        } else if (base::UnshownCharacter(code)) {
            escape(code);
        } else {
            quoted.append(text.substr(i, length));
        }
        i += length;
    }
    return quoted + '"';
}

const char *KindName(KeyFileKind kind)
{
    switch (kind) {
    case KeyFileKind::Public:
        return "public";
    case KeyFileKind::Private:
        return "private";
    case KeyFileKind::Damaged:
        return "damaged";
    case KeyFileKind::Encrypted:
        return "encrypted";
    case KeyFileKind::NotAKey:
        break;
    }
    return "not-a-key";
}

std::string FileObject(const KeyFileFacts &file)
{
    std::string object = "{\"path\":" + Quoted(file.path) + ",\"kind\":\"" + KindName(file.kind) + "\"";
    if (file.kind == KeyFileKind::Public || file.kind == KeyFileKind::Private)
        object += ",\"bits\":" + std::to_string(file.bits) + ",\"exponent\":" + file.exponent
                  + ",\"fingerprint\":" + Quoted(file.fingerprint)
                  + ",\"openssh_fingerprint\":" + Quoted(file.openSshFingerprint)
                  + (file.encrypted ? ",\"encrypted\":true" : "");
    else
        object += ",\"bits\":null,\"exponent\":null,\"fingerprint\":null,\"openssh_fingerprint\":null,\"problem\":"
                  + Quoted(file.problem);
    return object + "}";
}

} // namespace

std::string InfoJson(const std::vector<KeyFileFacts> &files, const std::optional<PairFacts> &pair)
{
    std::string json = "{\"files\":[";
    for (std::size_t i = 0; i < files.size(); ++i)
        json.append(i ? "," : "").append(FileObject(files[i]));
    json += "],\"pair\":";
    if (pair)
        json += "{\"public\":" + Quoted(pair->publicPath) + ",\"private\":"
                + Quoted(pair->privatePath) + ",\"match\":" + (!pair->match ? "null" : *pair->match ? "true" : "false") + "}";
    else
        json += "null";
    return json + "}\n";
}

} // namespace cli
