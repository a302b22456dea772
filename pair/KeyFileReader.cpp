#include "KeyFileReader.h"

using namespace keys;

namespace pair {

FileIdentity IdentityOf(const files::Location &location)
{
    FileIdentity identity;
    identity.located = location.dirError == 0 && location.problem.empty();
    identity.exists = location.exists;
    identity.device = location.entry.st_dev;
    identity.inode = location.entry.st_ino;
    identity.dirDevice = location.dirStat.st_dev;
    identity.dirInode = location.dirStat.st_ino;
    identity.name = location.name;
    return identity;
}

KeyFileOnDisk ReadKeyFile(const std::string &path)
{
    files::LoadedFile loaded = files::LoadFile(path);
    KeyFileOnDisk read{std::move(loaded.location), KeyFileOf(path, std::move(loaded.blob), std::move(loaded.unreadable))};
    read.file.identity = IdentityOf(read.location);
    read.file.mode = read.location.exists ? read.location.entry.st_mode & 07777 : 0;
    return read;
}

PairOnDisk ReadPair(const std::string &publicPath, const std::string &privatePath)
{
    KeyFileOnDisk publicFile = ReadKeyFile(publicPath);
    KeyFileOnDisk privateFile = ReadKeyFile(privatePath);
    return {std::move(publicFile.location), std::move(privateFile.location),
            {std::move(publicFile.file), std::move(privateFile.file)}};
}

} // namespace pair
