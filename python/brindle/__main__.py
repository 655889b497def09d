"""python -m brindle: a small example over the package, mirroring the main brindle commands.

    python -m brindle list
    python -m brindle info PORT_OR_SERIAL
    python -m brindle get PORT_OR_SERIAL NAME...
    python -m brindle set PORT_OR_SERIAL NAME=VALUE...
"""
from __future__ import annotations

import argparse
import sys
from typing import List, Optional

import brindle


def _list(_: argparse.Namespace) -> int:
    devices = brindle.discover()
    if not devices:
        print("no camera found", file=sys.stderr)
        return 3
    print("%-24s %-16s %-24s %s" % ("Port", "Serial", "Model", "Manufacturer"))
    for d in devices:
        print("%-24s %-16s %-24s %s" % (d.port, d.serial, d.model, d.manufacturer))
    return 0


def _info(args: argparse.Namespace) -> int:
    with brindle.Camera(args.camera) as cam:
        d = cam.device
        for name, value in (("Port", d.port), ("Manufacturer", d.manufacturer), ("Model", d.model),
                            ("Family", d.family), ("Version", d.version), ("Serial", d.serial),
                            ("Baudrate", cam.baudrate),
                            ("SupportedBaudrates", ",".join(map(str, cam.supported_baudrates)))):
            print("%s = %s" % (name, value))
    return 0


def _get(args: argparse.Namespace) -> int:
    with brindle.Camera(args.camera) as cam:
        for name in args.names:
            print("%s = %s" % (name, cam.features.get_text(name)))
    return 0


def _set(args: argparse.Namespace) -> int:
    pairs = []
    for item in args.assignments:
        name, sep, value = item.partition("=")
        if not sep or not name:
            print("expected NAME=VALUE, got %r" % item, file=sys.stderr)
            return 2
        pairs.append((name, value))
    with brindle.Camera(args.camera) as cam:
        for name, value in pairs:
            cam.features.set_text(name, value)
            print("%s = %s" % (name, cam.features.get_text(name)))
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m brindle", description="Camera Link cameras through Brindle")
    sub = parser.add_subparsers(dest="command")
    sub.add_parser("list", help="discover cameras").set_defaults(run=_list)
    p = sub.add_parser("info", help="connect and show a camera's information")
    p.add_argument("camera", help="port name or serial number")
    p.set_defaults(run=_info)
    p = sub.add_parser("get", help="read features")
    p.add_argument("camera")
    p.add_argument("names", nargs="+")
    p.set_defaults(run=_get)
    p = sub.add_parser("set", help="write features")
    p.add_argument("camera")
    p.add_argument("assignments", nargs="+", metavar="NAME=VALUE")
    p.set_defaults(run=_set)
    args = parser.parse_args(argv)
    if not getattr(args, "run", None):
        args.run = _list
    try:
        return int(args.run(args))
    except brindle.NoDeviceError as e:
        print(e, file=sys.stderr)
        return 3
    except brindle.BrindleError as e:
        print(e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
