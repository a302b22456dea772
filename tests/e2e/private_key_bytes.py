"""The secret parts of a PRIVATEKEYBLOB, as a search through a dump looks for them."""


def primes(blob):
    """Both primes, in the stored (little-endian) order and reversed, each with its name."""
    bits = int.from_bytes(blob[12:16], "little")
    start = 20 + bits // 8
    half = bits // 16
    found = []
    for name, offset in (("prime1", start), ("prime2", start + half)):
        prime = blob[offset:offset + half]
        found += [(name + " little-endian", prime), (name + " big-endian", prime[::-1])]
    return found
