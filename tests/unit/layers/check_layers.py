#!/usr/bin/env python3
"""Holds the shell to its layers: a folder includes, and links, only what lies below it.

Reads every #include "..." of src/ and nearby/, and every target_link_libraries() of their
CMakeLists.txt, and prints one line per step upwards or sideways. Exits 1 when there is one.
"""
import os
import re
import sys

# Bottom up. A folder may use the folders of the layers below its own.
LAYERS = [
    ["common"],
    ["config"],
    ["platform/gtk", "platform/gl", "platform/dbus", "platform/secret"],
    ["bridge"],
    ["builtins"],
    ["web_assets", "local_media", "player", "now_playing", "downloads", "files", "discovery", "secrets"],
    ["nearby/shell"],
    ["app"],
]

# The other platform folders may build on the GTK one (the video view lives in a window).
PLATFORM_BASE = "platform/gtk"

# The only uses between subsystems, each for a dependency that is real; one that nothing uses
# any more is reported, so the list stays the list of what is.
SIDEWAYS = {
    ("files", "downloads"),  # the file commands work in the download store's folder
    ("local_media", "web_assets"),  # the content types the page scheme uses too
}

# The nearby module keeps to itself: its own folder, its public header, and common/.
MODULE = "nearby/src"
MODULE_HEADER = "nearby/include"
MODULE_USERS = {MODULE, "nearby/shell", "app"}

LEVEL = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
KNOWN = sorted(list(LEVEL) + [MODULE, MODULE_HEADER], key=len, reverse=True)

# Targets whose folder is not the folder of the CMakeLists.txt that makes them.
TARGET_FOLDERS = {"qlm_nearby": MODULE, "qm_nearby_shell": "nearby/shell"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MAKES = re.compile(r"\badd_(?:library|executable)\(\s*([\w-]+)")
LINKS = re.compile(r"\btarget_link_libraries\(([^)]*)\)", re.S)


def allowed(user, used):
    if user == used or user == "app":
        return True
    if user == MODULE:
        return used in ("common", MODULE_HEADER)
    if used in (MODULE, MODULE_HEADER):
        return user in MODULE_USERS
    if user not in LEVEL or used not in LEVEL:
        return False
    if used == PLATFORM_BASE and user.startswith("platform/"):
        return True
    return LEVEL[used] < LEVEL[user] or (user, used) in SIDEWAYS


def why(user, used):
    if user == MODULE:
        return "the nearby module uses nothing of the shell but common"
    if used in (MODULE, MODULE_HEADER):
        return "the nearby module is used only through its adapter"
    if used in LEVEL and user in LEVEL and LEVEL[used] > LEVEL[user]:
        return f"{used} is above {user}"
    return f"{used} is beside {user}"


def folder_of_path(path):
    """The folder a path below src/ or nearby/ belongs to, or None."""
    for folder in KNOWN:
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def source_folder(rel):
    """The folder of a file given relative to the root (src/... or nearby/...)."""
    if rel.startswith("src/"):
        return folder_of_path(rel[len("src/"):])
    if rel.startswith("nearby/"):
        return folder_of_path(rel)
    return None


def include_folder(root, rel, name):
    """The folder an include names: by path from src/ or the root for the nearby adapter, or
    beside the including file inside the module."""
    here = os.path.dirname(rel)
    if source_folder(rel) in (MODULE, MODULE_HEADER) and os.path.exists(os.path.join(root, here, name)):
        return source_folder(rel)
    if os.path.exists(os.path.join(root, "nearby/include", name)):
        return MODULE_HEADER
    return folder_of_path(name)


def sources(root):
    for top in ("src", "nearby"):
        for base, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                yield os.path.relpath(os.path.join(base, f), root)


def check_includes(root):
    found = []
    unused = set(SIDEWAYS)
    for rel in sources(root):
        if not rel.endswith((".cpp", ".hpp", ".h", ".c", ".hpp.in")):
            continue
        user = source_folder(rel)
        if user is None:
            found.append(f"{rel}: is in no folder of the layers")
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            name = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            used = include_folder(root, rel, name)
            if used is None:
                found.append(f'{rel}:{line}: includes "{name}", which is not by path from src/')
            elif not allowed(user, used):
                found.append(f'{rel}:{line}: includes "{name}" ({why(user, used)})')
            unused.discard((user, used))
    for user, used in sorted(unused):
        found.append(f"{user} may include {used}, but nothing does: take the edge out of SIDEWAYS")
    return found


def check_links(root):
    made = {}
    lists = [rel for rel in sources(root) if os.path.basename(rel) == "CMakeLists.txt"]
    texts = {}
    for rel in lists:
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            texts[rel] = re.sub(r"#.*", "", f.read())
        for name in MAKES.findall(texts[rel]):
            made[name] = TARGET_FOLDERS.get(name) or source_folder(rel)
    found = []
    for rel in lists:
        for m in LINKS.finditer(texts[rel]):
            words = m.group(1).split()
            if not words or words[0] not in made:
                continue
            user = made[words[0]]
            for dep in words[1:]:
                if dep in made and made[dep] and user and not allowed(user, made[dep]):
                    found.append(f"{rel}: {words[0]} links {dep} ({why(user, made[dep])})")
    return found


def check(root):
    return check_includes(root) + check_links(root)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
    found = check(os.path.abspath(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} use(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
