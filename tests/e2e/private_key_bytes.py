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


def numbers(blob):
    """The private numbers of a PRIVATEKEYBLOB, big-endian, each as wide as
    the blob keeps it: p, q, dp, dq, qi half the modulus, d all of it."""
    bits = int.from_bytes(blob[12:16], "little")
    full, half = bits // 8, bits // 16
    at = 20 + full
    found = {}
    for name, size in (("p", half), ("q", half), ("dp", half), ("dq", half), ("qi", half), ("d", full)):
        found[name] = blob[at:at + size][::-1]
        at += size
    return found


def pieces(blob):
    """What a search through a dump looks for so that no 24-byte piece of a
    private number goes unseen: every 16 bytes at an offset that is a multiple
    of 8 (each 24-byte stretch holds one of them) of each number raw, in both
    byte orders, with and without its leading zeros, and of its base64 and
    base64url text (RFC 4648, as XML and JWK write it)."""
    import base64
    found = {}
    for name, wide in numbers(blob).items():
        forms = {}
        for width, raw in (("", wide), (" shortest", wide.lstrip(b"\0"))):
            forms["big-endian" + width] = raw
            forms["little-endian" + width] = raw[::-1]
            forms["base64" + width] = base64.b64encode(raw).rstrip(b"=")
            forms["base64url" + width] = base64.urlsafe_b64encode(raw).rstrip(b"=")
        for form, data in forms.items():
            for at in range(0, len(data) - 15, 8):
                found.setdefault(data[at:at + 16], f"{name} {form}")
    return [(what, piece) for piece, what in found.items()]
