#!/usr/bin/env python3
"""What a published Windows release of korVadel carries about the code of others in it.

    release_files.py notices --prefix P --out FILE --version V --sources NAME SHA256 [--root DIR]
    release_files.py sbom --prefix P --root DIR --version V --out FILE
    release_files.py check --sbom FILE --root DIR

notices: the third-party notices: for each component shipped or compiled in, its name, its
    upstream and Debian versions, what of it is shipped, its copyright file and its licence texts,
    all read at build time from the Debian packages the toolchain P was built from (P/share/
    korvadel/debian: source packages and header packages) and from the MinGW-w64 packages
    installed on this machine, never typed here.
sbom: a CycloneDX 1.5 bill of materials of the installed tree DIR: every file with its SHA-256,
    under the component it comes from, with that component's version, licence and package URL.
    A file whose component is not known stops it.
check: the files DIR holds and those the bill lists, with their hashes, are the same.

The same inputs give the same bytes (no time but SOURCE_DATE_EPOCH's).
"""
import argparse
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import uuid
from datetime import datetime, timezone
from pathlib import Path

# The components built by the toolchain from the source packages of sources.lock: what each is
# called, the shipped files that are its own, its licence as shipped (SPDX), and which of its
# upstream files hold licence texts.
BUILT = {
    "qt6-base": {
        "name": "Qt (Core, Gui, Widgets and plugins)",
        "files": r"bin/(Qt6[A-Za-z]+\.dll|(platforms|styles|imageformats)/[^/]+\.dll)",
        "licence": "LGPL-3.0-only",
        "texts": r"LICENSES/(?!LicenseRef-Qt-Commercial)[^/]+\.txt",
        "modified": "built with scripts/windows/qtbase-no-opengl-no-direct2d.patch, which lets "
        "its Windows platform plugin build without OpenGL and Direct2D",
    },
    "openssl": {
        "name": "OpenSSL",
        "files": r"bin/lib(crypto|ssl)-3-x64\.dll",
        "licence": "Apache-2.0",
        "texts": r"(LICENSE\.txt|NOTICE(\.txt|\.md)?)",
    },
    "curl": {
        "name": "curl (libcurl)",
        "files": r"bin/libcurl\.dll",
        "licence": "curl",
        "texts": r"COPYING",
    },
}

# Components taken as built by Debian, from the MinGW-w64 packages of this machine: the files
# they ship (found by dpkg), and the licence texts their copyright files refer to.
SYSTEM = {
    "gcc-mingw-w64": {
        "name": "GCC's runtime libraries (libstdc++, libgcc)",
        "licence": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "common": ["GPL-3"],
    },
    "mingw-w64": {
        "name": "MinGW-w64's winpthreads",
        "licence": "MIT AND BSD-3-Clause",
        "common": [],
    },
    "libz-mingw-w64": {"name": "zlib", "licence": "Zlib", "common": []},
}
COMPILER = "x86_64-w64-mingw32-g++-posix"


# Compiled into korvadel.exe and the exchange's module from Debian's header packages.
HEADERS = {
    "nlohmann-json3-dev": {"name": "JSON for Modern C++ (nlohmann/json)", "licence": "MIT",
                           "source": "nlohmann-json3"},
    "qcoro-qt6-dev": {"name": "QCoro", "licence": "MIT", "source": "qcoro"},
}

OWN = r"(bin/korvadel\.exe|bin/korvadel-signup-exchange\.dll|THIRD-PARTY-NOTICES\.txt)"
NOTICES = "THIRD-PARTY-NOTICES.txt"


def lock(prefix):
    """The entries of the toolchain's sources.lock: kind, package, version, SHA-256, URL."""
    entries = []
    for line in (prefix / "share/korvadel/sources.lock").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            kind, package, version, sha, url = line.split()
            entries.append({"kind": kind, "package": package, "version": version, "sha": sha,
                            "file": url.rsplit("/", 1)[1]})
    return entries


def upstream(version):
    """A Debian version's upstream part: no epoch, no revision, no repack suffix."""
    version = version.split(":", 1)[-1]
    version = version.rsplit("-", 1)[0] if "-" in version else version
    return re.sub(r"[+~](dfsg|ds)\d*$", "", version)


def purl(package, version, arch):
    quoted = version.replace("%", "%25").replace("+", "%2B").replace(":", "%3A")
    return f"pkg:deb/debian/{package}@{quoted}?arch={arch}"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def debian_file(debian_tar, member):
    with tarfile.open(debian_tar) as tar:
        return tar.extractfile(member).read().decode()


def upstream_texts(orig_tar, pattern):
    """The upstream licence files of an orig tarball (below its top folder) matching PATTERN."""
    texts = []
    with tarfile.open(orig_tar) as tar:
        for member in tar:
            inner = member.name.split("/", 1)[1] if "/" in member.name else ""
            if member.isfile() and re.fullmatch(pattern, inner):
                texts.append((inner, tar.extractfile(member).read().decode()))
    return sorted(texts)


def deb_copyright(deb, package):
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True,
                          capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return tar.extractfile(f"./usr/share/doc/{package}/copyright").read().decode()


def dpkg(field_format, *args):
    return subprocess.run(["dpkg-query", "-W", "-f", field_format, *args], check=True,
                          capture_output=True, text=True).stdout


def system_package(path):
    """The installed package that holds PATH (resolved), with its version and source."""
    real = os.path.realpath(path)
    owner = subprocess.run(["dpkg", "-S", real], check=True, capture_output=True,
                           text=True).stdout.split(":")[0]
    name, version, source, source_version, arch = dpkg(
        "${Package}\t${Version}\t${source:Package}\t${source:Version}\t${Architecture}",
        owner).split("\t")
    return {"package": name, "version": version, "source": source,
            "source_version": source_version, "arch": arch}


def find_system_file(name):
    """Where the build takes a DLL of MinGW-w64's from: the compiler's folder, then MinGW's."""
    compiler_dir = os.path.dirname(subprocess.run(
        [COMPILER, "-print-file-name=libstdc++-6.dll"], check=True, capture_output=True,
        text=True).stdout.strip())
    for folder in [compiler_dir, "/usr/x86_64-w64-mingw32/bin", "/usr/x86_64-w64-mingw32/lib"]:
        if os.path.isfile(os.path.join(folder, name)):
            return os.path.join(folder, name)
    return None


def components(prefix, root):
    """The components, each with the shipped files of DIR that are its own (paths relative to
    DIR, '/' separated); fails on a file of no known component."""
    entries = lock(prefix)
    debian = prefix / "share/korvadel/debian"
    found = []
    for entry in entries:
        if entry["kind"] == "source":
            terms = BUILT[entry["package"]]
            base = entry["file"][: -len(".dsc")]
            found.append({
                "key": entry["package"], "name": terms["name"], "source": entry["package"],
                "version": entry["version"], "upstream": upstream(entry["version"]),
                "licence": terms["licence"],
                "purl": purl(entry["package"], entry["version"], "source"),
                "pattern": terms["files"], "files": [], "modified": terms.get("modified"),
                "copyright": debian_file(debian / f"{base}.debian.tar.xz", "debian/copyright"),
                "texts": upstream_texts(next(debian.glob(
                    f"{entry['package']}_{upstream(entry['version'])}*.orig.tar.*[!c]")),
                    terms["texts"]),
            })
        else:
            terms = HEADERS[entry["package"]]
            found.append({
                "key": entry["package"], "name": terms["name"], "source": terms["source"],
                "version": entry["version"], "upstream": upstream(entry["version"]),
                "licence": terms["licence"],
                "purl": purl(entry["package"], entry["version"],
                             "all" if entry["file"].endswith("_all.deb") else "amd64"),
                "pattern": None, "files": [], "compiled_in": True,
                "copyright": deb_copyright(debian / entry["file"], entry["package"]),
                "texts": [],
            })
    own = []
    for path in sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_file()):
        if re.fullmatch(OWN, path):
            own.append(path)
            continue
        match = next((c for c in found if c["pattern"] and re.fullmatch(c["pattern"], path)),
                     None)
        if match is None:
            system_file = find_system_file(Path(path).name)
            if system_file is None:
                sys.exit(f"{path}: shipped, but of no component known to release_files.py")
            if sha256(system_file) != sha256(root / path):
                sys.exit(f"{path}: not the bytes of {system_file}")
            package = system_package(system_file)
            terms = SYSTEM.get(package["source"])
            if terms is None:
                sys.exit(f"{path}: from Debian's {package['package']}, whose terms "
                         "release_files.py does not know")
            match = next((c for c in found if c["key"] == package["package"]), None)
            if match is None:
                copyright = Path(f"/usr/share/doc/{package['package']}/copyright").read_text()
                match = {
                    "key": package["package"], "name": terms["name"],
                    "source": package["source"], "version": package["version"],
                    "source_version": package["source_version"],
                    "upstream": upstream(package["version"]), "licence": terms["licence"],
                    "purl": purl(package["package"], package["version"], package["arch"]),
                    "pattern": None, "files": [], "copyright": copyright,
                    "texts": [(f"/usr/share/common-licenses/{name}",
                               Path(f"/usr/share/common-licenses/{name}").read_text())
                              for name in terms["common"]],
                }
                found.append(match)
        match["files"].append(path)
    return found, own


def notices(args):
    prefix = Path(args.prefix)
    found, _ = components(prefix, Path(args.root)) if args.root else (None, None)
    if found is None:
        sys.exit("notices needs --root")
    rule = "=" * 78
    out = io.StringIO()
    name, digest = args.sources
    out.write(f"""korVadel {args.version} for Windows: third-party notices

korVadel ships, or compiles in, the components below, each under its own licence. For each: its
versions (upstream, and Debian's package it was built from or taken from), the files of it that
are installed, its copyright file and the texts of its licences, as the Debian packages give them.

The source code of the libraries built for this release (Qt, OpenSSL and curl, as Debian ships
them, with the patch and the build recipe used) is in the archive {name}
(SHA-256 {digest}), published with the installer; scripts/windows/toolchain.sh in it rebuilds
every DLL listed here from it.

Qt is linked dynamically: Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll and the plugins in the
platforms, styles and imageformats folders can be replaced by other builds of Qt 6.4 for
MinGW-w64, and korVadel uses those.
""")
    for component in found:
        out.write(f"\n\n{rule}\n{component['name']}\n{rule}\n")
        out.write(f"Upstream version: {component['upstream']}\n")
        out.write(f"Debian package: {component['key']} {component['version']}")
        if component.get("source_version") and component["source"] != component["key"]:
            out.write(f" (source package {component['source']} {component['source_version']})")
        out.write(f"\nLicence: {component['licence']}\n")
        if component.get("compiled_in"):
            out.write("Compiled into korvadel.exe and korvadel-signup-exchange.dll "
                      "(header-only library).\n")
        if component["files"]:
            out.write("Installed files: " + ", ".join(component["files"]) + "\n")
        if component.get("modified"):
            out.write(f"Modified: {component['modified']}.\n")
        out.write(f"\n--- Debian's copyright file ---\n\n{component['copyright'].rstrip()}\n")
        for text_name, text in component["texts"]:
            out.write(f"\n--- {text_name} ---\n\n{text.rstrip()}\n")
    Path(args.out).write_text(out.getvalue(), encoding="utf-8", newline="\r\n")


def sbom(args):
    prefix, root = Path(args.prefix), Path(args.root)
    found, own = components(prefix, root)
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    timestamp = datetime.fromtimestamp(epoch, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

    def file_entry(path):
        return {"type": "file", "bom-ref": f"file:{path}", "name": path,
                "hashes": [{"alg": "SHA-256", "content": sha256(root / path)}]}

    listed = []
    for component in found:
        entry = {
            "type": "library", "bom-ref": component["purl"], "name": component["key"],
            "version": component["version"], "description": component["name"],
            "licenses": [{"expression": component["licence"]}] if " " in component["licence"]
            else [{"license": {"id": component["licence"]}}],
            "purl": component["purl"],
            "properties": [{"name": "korvadel:upstream-version", "value": component["upstream"]},
                           {"name": "korvadel:debian-source",
                            "value": f"{component['source']} "
                                     f"{component.get('source_version', component['version'])}"}],
        }
        if component.get("compiled_in"):
            entry["properties"].append({"name": "korvadel:compiled-into",
                                        "value": "bin/korvadel.exe bin/korvadel-signup-exchange.dll"})
        if component["files"]:
            entry["components"] = [file_entry(path) for path in component["files"]]
        listed.append(entry)
    application = {
        "type": "application", "bom-ref": "korvadel", "name": "korVadel",
        "version": args.version, "supplier": {"name": "The korVadel developers"},
        "licenses": [{"license": {"name": "LicenseRef-proprietary"}}],
        "components": [file_entry(path) for path in own],
    }
    document = {
        "bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1,
        "metadata": {"timestamp": timestamp, "component": application,
                     "properties": [{"name": "korvadel:toolchain",
                                     "value": prefix.name}]},
        "components": listed,
        "dependencies": [{"ref": "korvadel", "dependsOn": [c["bom-ref"] for c in listed]}]
        + [{"ref": c["bom-ref"], "dependsOn": []} for c in listed],
    }
    body = json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False)
    serial = uuid.UUID(hashlib.sha256(body.encode()).hexdigest()[:32], version=5)
    document["serialNumber"] = serial.urn
    Path(args.out).write_text(json.dumps(document, indent=2, sort_keys=True,
                                         ensure_ascii=False) + "\n", encoding="utf-8")


def files_of(node):
    for component in node.get("components", []):
        if component["type"] == "file":
            yield component["name"], component["hashes"][0]["content"]
        yield from files_of(component)


def check(args):
    document = json.loads(Path(args.sbom).read_text())
    listed = dict(files_of({"components": [document["metadata"]["component"]]
                                          + document["components"]}))
    root = Path(args.root)
    skip = set(args.skip)
    shipped = {p.relative_to(root).as_posix(): sha256(p) for p in root.rglob("*")
               if p.is_file() and p.relative_to(root).as_posix() not in skip}
    problems = [f"shipped, not in the bill: {p}" for p in sorted(shipped.keys() - listed.keys())]
    problems += [f"in the bill, not shipped: {p}" for p in sorted(listed.keys() - shipped.keys())]
    problems += [f"not the bytes the bill names: {p}" for p in sorted(shipped.keys() & listed.keys())
                 if shipped[p] != listed[p]]
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"the bill lists the {len(shipped)} files installed, with their hashes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser("notices")
    command.add_argument("--prefix", required=True)
    command.add_argument("--root", required=True)
    command.add_argument("--out", required=True)
    command.add_argument("--version", required=True)
    command.add_argument("--sources", nargs=2, metavar=("NAME", "SHA256"), required=True)
    command.set_defaults(run=notices)
    command = commands.add_parser("sbom")
    command.add_argument("--prefix", required=True)
    command.add_argument("--root", required=True)
    command.add_argument("--out", required=True)
    command.add_argument("--version", required=True)
    command.set_defaults(run=sbom)
    command = commands.add_parser("check")
    command.add_argument("--sbom", required=True)
    command.add_argument("--root", required=True)
    command.add_argument("--skip", action="append", default=[],
                         help="a file the installer writes itself (its uninstaller)")
    command.set_defaults(run=check)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
