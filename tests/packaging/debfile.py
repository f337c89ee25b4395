"""Reading a .deb without dpkg: its members as the ar archive holds them."""


def ar_members(deb):
    """(name, mtime, data) of each member of an ar archive such as a .deb."""
    with open(deb, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n":
        raise AssertionError("%s is not an ar archive" % deb)
    members, at = [], 8
    while at < len(data):
        head = data[at:at + 60]
        name, mtime, size = head[:16].decode().strip(), int(head[16:28]), int(head[48:58])
        members.append((name.rstrip("/"), mtime, data[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    return members
