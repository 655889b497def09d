"""The package's own shape: its modules import one another in one direction only."""
from __future__ import annotations

import ast
from pathlib import Path
from typing import Dict, Set

PACKAGE = Path(__file__).resolve().parents[1] / "brindle"


def test_modules_import_each_other_in_one_direction() -> None:
    graph: Dict[str, Set[str]] = {}
    for path in PACKAGE.glob("*.py"):
        deps: Set[str] = set()
        for node in ast.walk(ast.parse(path.read_text())):  # also imports inside functions or TYPE_CHECKING
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                deps.update([node.module] if node.module else [a.name for a in node.names])
            elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith("brindle."):
                deps.add((node.module or "").split(".", 1)[1])
        graph[path.stem] = {d.split(".")[0] for d in deps} - {path.stem}
    assert "camera" in graph["__init__"] and "features" in graph["camera"]

    def reaches(start: str, goal: str, seen: Set[str]) -> bool:
        return any(d == goal or (d not in seen and reaches(d, goal, seen | {d})) for d in graph.get(start, set()))

    cycles = sorted(m for m in graph if reaches(m, m, {m}))
    assert cycles == [], "modules on an import cycle: %s" % cycles


def test_every_public_member_has_a_docstring() -> None:
    import inspect

    import brindle
    missing = []
    for name in brindle.__all__:
        obj = getattr(brindle, name)
        if not (inspect.isclass(obj) or inspect.isfunction(obj)):
            continue
        if not inspect.getdoc(obj):
            missing.append(name)
        if inspect.isclass(obj) and not issubclass(obj, BaseException):
            for member, value in vars(obj).items():
                if member.startswith("_") or not (inspect.isfunction(value) or isinstance(value, property)):
                    continue
                if not (value.__doc__ or "").strip():
                    missing.append("%s.%s" % (name, member))
    assert missing == []
