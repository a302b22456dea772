#include "InfoJson.h"

#include "KeyFiles.h"

#include <cstdio>

namespace cli {

namespace {

// Written by hand: a handful of fields, and no JSON library is a dependency.
// Paths go through DisplayPath first, so a name that is not UTF-8 arrives as
// "\xNN" text (its backslash escaped here) and the output is valid UTF-8.
std::string Quoted(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[7];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            quoted += buffer;
        } else {
            quoted += c;
        }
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
    case KeyFileKind::NotAKey:
        break;
    }
    return "not-a-key";
}

std::string FileObject(const KeyFileFacts &file)
{
    std::string object = "{\"path\":" + Quoted(DisplayPath(file.path)) + ",\"kind\":\"" + KindName(file.kind) + "\"";
    if (file.kind == KeyFileKind::Public || file.kind == KeyFileKind::Private)
        object += ",\"bits\":" + std::to_string(file.bits) + ",\"exponent\":" + file.exponent
                  + ",\"fingerprint\":" + Quoted(file.fingerprint);
    else
        object += ",\"bits\":null,\"exponent\":null,\"fingerprint\":null,\"problem\":" + Quoted(file.problem);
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
        json += "{\"public\":" + Quoted(DisplayPath(pair->publicPath)) + ",\"private\":"
                + Quoted(DisplayPath(pair->privatePath)) + ",\"match\":" + (pair->match ? "true" : "false") + "}";
    else
        json += "null";
    return json + "}\n";
}

} // namespace cli
