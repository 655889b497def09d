"""The README's Python example runs as written against a virtual camera."""
from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

from conftest import VirtualCamera

README = Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_example_runs_as_written(camera: VirtualCamera, tmp_path: Path) -> None:
    text = README.read_text()
    match = re.search(r"<!-- python-example[^>]*-->\s*```python\n(.*?)```", text, re.S)
    assert match, "README has no python example"
    example = match.group(1)
    env = dict(os.environ, PYTHONPATH=str(Path(__file__).resolve().parents[1]))
    run = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split()[:3] == ["PY-1", "1024", "Mono8"]
    assert "Width\t640" in (tmp_path / "camera.txt").read_text()
