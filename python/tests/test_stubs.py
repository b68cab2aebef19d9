"""The type stubs describe the module as it is: every class, function and public member named in
_quorvane.pyi exists, and every public one of the module is in the stubs."""

import ast
import pathlib

import quorvane
from quorvane import _quorvane


def stub_names():
    tree = ast.parse(pathlib.Path(_quorvane.__file__).with_name("_quorvane.pyi").read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} | {
                n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = set()
    return names


def test_stubs_and_module_name_the_same_things():
    stubs = stub_names()
    public = {name for name in dir(_quorvane) if not name.startswith("_")}
    assert set(stubs) == public
    for name, members in stubs.items():
        runtime = getattr(_quorvane, name)
        for member in members:
            if isinstance(runtime, type) and issubclass(runtime, BaseException):
                continue  # an exception's annotated fields are set on each instance
            assert hasattr(runtime, member), f"{name}.{member} is in the stubs only"
        if isinstance(runtime, type) and not issubclass(runtime, BaseException):
            declared = {m for m in dir(runtime) if not m.startswith("_")}
            assert declared <= members, f"{name}: {sorted(declared - members)} missing from the stubs"
    assert set(quorvane.__all__) == public
