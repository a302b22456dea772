/*
 * Turns a path into a key file's parsed content together with the location it was read from. The
 * identity and mode are taken from that same location, so later decisions and writes concern one
 * file.
 */
#include "KeyFileReader.h"

using namespace keys;

namespace pair {

FileIdentity IdentityOf(const files::Location &location)
{
    FileIdentity identity;
    // SameFile never matches an identity that is not located, whatever the other fields hold.
    identity.located = location.dirError == 0 && location.problem.empty();
    identity.exists = location.exists;
    const files::FileKey entry = files::EntryKey(location);
    const files::FileKey dir = files::DirectoryKey(location);
    identity.device = entry.device;
    identity.inode = entry.inode;
    // When either file does not exist, SameFile compares directory and name instead of device and
    // inode.
    identity.dirDevice = dir.device;
    identity.dirInode = dir.inode;
    identity.name = location.name;
    return identity;
}

KeyFileOnDisk ReadKeyFile(const std::string &path)
{
    files::LoadedFile loaded = files::LoadFile(path);
    KeyFileOnDisk read{std::move(loaded.location), KeyFileOf(path, std::move(loaded.blob), std::move(loaded.unreadable))};
    // Uses read.location, since loaded.location has already been moved from.
    read.file.identity = IdentityOf(read.location);
    read.file.mode = files::PermissionBits(read.location);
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
