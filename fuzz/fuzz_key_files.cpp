// Any bytes as a pair of key files, loaded and rendered as the key window does.
// Input: two bytes (little endian) giving the public file's length, then the
// public file, then the private file.
#include "Crypt_RSA.h"
#include "KeyFiles.h"
#include "KeyNotations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

void Write(const QString &path, const std::uint8_t *data, std::size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const auto dir = std::make_unique<QTemporaryDir>();
    const QString publicPath = dir->filePath(QStringLiteral("public.key"));
    const QString privatePath = dir->filePath(QStringLiteral("private.key"));
    const std::size_t split = size < 2 ? 0 : std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    const std::uint8_t *rest = data + (size < 2 ? size : 2);
    const std::size_t restSize = size < 2 ? 0 : size - 2;
    Write(publicPath, rest, split);
    Write(privatePath, rest + split, restSize - split);

    QString unreadable;
    const KeyBlob publicKey = LoadKeyFile(publicPath, &unreadable);
    const KeyBlob privateKey = LoadKeyFile(privatePath, &unreadable);
    if (!unreadable.isEmpty() || publicKey.size() != split || privateKey.size() != restSize - split)
        std::abort();
    if (HasKey(publicKey) && HasKey(privateKey)) {
        for (int notation = 0; notation < 3; ++notation) {
            if (!RenderKey(publicKey, notation) || !RenderKey(privateKey, notation))
                std::abort();
        }
        GetKeyLength(privateKey);
    }
    return 0;
}
