"""The package's own build backend (PEP 517 and PEP 660), written with the standard library alone,
so that `pip install --no-index ./python` needs nothing from an index in any fresh virtual
environment. It writes only into the folders it is handed; the checkout stays as it was.

Also a command, for wheels that carry the library (a CMake target runs it):

    python3 -B brindle_build.py --library build/linux-release/bin/libBrindle.so --out DIR
    python3 -B brindle_build.py --library build/windows-release/bin/Brindle.dll --out DIR

The config setting "library" (pip wheel -C library=PATH ./python) does the same through pip."""
from __future__ import annotations

import argparse
import base64
import hashlib
import io
import os
import re
import sys
import tarfile
import zipfile
from typing import Dict, List, Mapping, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PACKAGE = "brindle"

def _project() -> Dict[str, str]:
    """name, version, description and requires-python of pyproject.toml's [project] table (simple
    'key = "value"' lines, which is all it holds that a wheel needs)."""
    with open(os.path.join(SOURCE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = re.search(r"^\[project\]\s*$(.*?)(?=^\[)", text + "\n[", re.M | re.S)
    fields: Dict[str, str] = {}
    for line in (table.group(1) if table else "").splitlines():
        m = re.match(r'\s*([A-Za-z-]+)\s*=\s*"([^"]*)"\s*$', line)
        if m:
            fields[m.group(1)] = m.group(2)
    for key in ("name", "version"):
        if key not in fields:
            raise RuntimeError("pyproject.toml has no project %s" % key)
    return fields


def _metadata(project: Mapping[str, str]) -> str:
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"], "Version: " + project["version"]]
    if "description" in project:
        lines.append("Summary: " + project["description"])
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    lines.append("Description-Content-Type: text/markdown")
    readme = os.path.join(SOURCE, "README.md")
    body = open(readme, encoding="utf-8").read() if os.path.exists(readme) else ""
    return "\n".join(lines) + "\n\n" + body


def _package_files() -> List[Tuple[str, str]]:
    """(path in the wheel, path on disk) of the package's sources and marker, without caches."""
    files = []
    root = os.path.join(SOURCE, PACKAGE)
    for name in sorted(os.listdir(root)):
        if name.endswith(".py") or name == "py.typed":
            files.append(("%s/%s" % (PACKAGE, name), os.path.join(root, name)))
    return files


def _tag(library: Optional[str]) -> str:
    if library is None:
        return "py3-none-any"
    if library.lower().endswith(".dll"):
        return "py3-none-win_amd64"
    import sysconfig
    return "py3-none-" + re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


class _Wheel:
    def __init__(self, path: str) -> None:
        self.zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self.records: List[str] = []

    def add(self, arcname: str, data: bytes) -> None:
        info = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))  # the same bytes every build
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self.records.append("%s,sha256=%s,%d" % (arcname, digest, len(data)))

    def close(self, dist_info: str) -> None:
        record = dist_info + "/RECORD"
        self.records.append(record + ",,")
        info = zipfile.ZipInfo(record, date_time=(2020, 1, 1, 0, 0, 0))
        info.external_attr = 0o644 << 16
        self.zip.writestr(info, "\n".join(self.records) + "\n")
        self.zip.close()


def _dist_info(project: Mapping[str, str], tag: str) -> Dict[str, str]:
    return {
        "METADATA": _metadata(project),
        "WHEEL": "Wheel-Version: 1.0\nGenerator: brindle_build\nRoot-Is-Purelib: %s\nTag: %s\n" %
                 ("true" if tag.endswith("-any") else "false", tag),
        "entry_points.txt": "[console_scripts]\nbrindle-py = brindle.__main__:main\n",
        "top_level.txt": PACKAGE + "\n",
    }


def _build(wheel_directory: str, library: Optional[str], editable: bool = False) -> str:
    project = _project()
    name = project["name"].replace("-", "_")
    tag = _tag(library)
    dist_info = "%s-%s.dist-info" % (name, project["version"])
    filename = "%s-%s-%s.whl" % (name, project["version"], tag)
    os.makedirs(wheel_directory, exist_ok=True)
    target = os.path.join(wheel_directory, filename)
    wheel = _Wheel(target + ".part")
    if editable:
        wheel.add("__editable__.%s.pth" % name, (SOURCE + "\n").encode())
    else:
        for arcname, path in _package_files():
            with open(path, "rb") as f:
                wheel.add(arcname, f.read())
    if library is not None:
        with open(library, "rb") as f:
            wheel.add("%s/%s" % (PACKAGE, os.path.basename(library)), f.read())
    for leaf, text in _dist_info(project, tag).items():
        wheel.add("%s/%s" % (dist_info, leaf), text.encode("utf-8"))
    wheel.close(dist_info)
    os.replace(target + ".part", target)
    return filename


def _library(config_settings: Optional[Mapping[str, object]]) -> Optional[str]:
    value = (config_settings or {}).get("library")
    if value is None:
        return None
    path = os.path.abspath(str(value))
    if not os.path.isfile(path):
        raise FileNotFoundError("library %s does not exist" % path)
    return path


# ---- PEP 517 / PEP 660 hooks ----------------------------------------------------------------------
def get_requires_for_build_wheel(config_settings: Optional[Mapping[str, object]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Mapping[str, object]] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[Mapping[str, object]] = None) -> List[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[Mapping[str, object]] = None,
                metadata_directory: Optional[str] = None) -> str:
    return _build(wheel_directory, _library(config_settings))


def build_editable(wheel_directory: str, config_settings: Optional[Mapping[str, object]] = None,
                   metadata_directory: Optional[str] = None) -> str:
    return _build(wheel_directory, None, editable=True)


def build_sdist(sdist_directory: str, config_settings: Optional[Mapping[str, object]] = None) -> str:
    project = _project()
    base = "%s-%s" % (project["name"].replace("-", "_"), project["version"])
    os.makedirs(sdist_directory, exist_ok=True)
    target = os.path.join(sdist_directory, base + ".tar.gz")
    files = [("pyproject.toml", os.path.join(SOURCE, "pyproject.toml")), ("README.md", os.path.join(SOURCE, "README.md")),
             ("_build/brindle_build.py", os.path.abspath(__file__))] + _package_files()
    with tarfile.open(target, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for arcname, path in files:
            if os.path.exists(path):
                tar.add(path, arcname="%s/%s" % (base, arcname), recursive=False)
        pkg_info = _metadata(project).encode("utf-8")
        info = tarfile.TarInfo("%s/PKG-INFO" % base)
        info.size = len(pkg_info)
        tar.addfile(info, io.BytesIO(pkg_info))
    return os.path.basename(target)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="build the brindle wheel, optionally with the library inside")
    parser.add_argument("--library", help="libBrindle.so or Brindle.dll to put beside the package")
    parser.add_argument("--out", required=True, help="folder for the wheel")
    args = parser.parse_args(argv)
    print(os.path.join(args.out, _build(args.out, _library({"library": args.library} if args.library else None))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
