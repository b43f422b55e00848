"""ReactiveCircuit.to_dot / to_svg / to_combined_svg, with the real Graphviz
programs and with stand-ins that record how they were called."""
import os
import stat

import pytest

import vemra

RC = vemra.ReactiveCircuit


@pytest.fixture
def circuit():
    """t = a*M0 + a*c with b dropped into a child node, evaluated."""
    c = RC(1)
    for name in "abc":
        c.add_leaf([0.5], 0.0, name)
    c.add_sum_product([[0, 1], [0, 2]], "t")
    c.drop_leaf(1)
    c.full_update()
    return c


def files(directory):
    return sorted(p.name for p in directory.iterdir())


def is_svg(text):
    return text.startswith("<?xml") and "<svg" in text and text.rstrip().endswith("</svg>")


def test_to_dot_of_an_empty_circuit(tmp_path):
    path = tmp_path / "empty.dot"
    assert RC(1).to_dot(str(path)) is None
    lines = path.read_text().splitlines()
    assert lines[0] == "digraph ReactiveCircuit {" and lines[-1] == "}" and len(lines) == 4


def test_to_dot_truncates_and_shows_the_circuit(tmp_path, circuit):
    path = tmp_path / "c.dot"
    path.write_text("x" * 10000)
    circuit.to_dot(str(path))
    text = path.read_text()
    assert text.startswith("digraph ReactiveCircuit {") and "x" * 100 not in text
    assert 'label="t\\na·M0 + a·c"' in text and 'label="M0=0.50"' in text


def test_edge_labels_by_semiring(tmp_path):
    # An edge memory whose first element is 0.0: a log value (probability 1)
    # on LogProb, a plain 0 on Fuzzy.
    log_circuit = RC(1)
    log_circuit.add_leaf([0.5], 0.0, "a")
    log_circuit.add_leaf([1.0], 0.0, "b")
    fuzzy = vemra.Vemra.compile("", semiring="Fuzzy").get_reactive_circuit()
    fuzzy.add_leaf([0.5], 0.0, "a")
    fuzzy.add_leaf([0.0], 0.0, "b")
    labels = {}
    for name, c in (("log", log_circuit), ("fuzzy", fuzzy)):
        c.add_sum_product([[0, 1]], "t")
        c.drop_leaf(1)
        c.full_update()
        c.to_dot(str(tmp_path / name))
        labels[name] = (tmp_path / name).read_text()
    assert 'label="M0=1.00"' in labels["log"]
    assert 'label="M0=0.00"' in labels["fuzzy"]


@pytest.mark.parametrize("keep_dot", [False, True])
def test_to_svg(tmp_path, circuit, keep_dot):
    path = tmp_path / "out.svg"
    assert circuit.to_svg(str(path), keep_dot) is None
    text = path.read_text()
    assert is_svg(text) and "a·M0 + a·c" in text
    if keep_dot:
        assert files(tmp_path) == ["out.svg", "out.svg.dot"]
        assert (tmp_path / "out.svg.dot").read_text().startswith("digraph ReactiveCircuit {")
    else:
        assert files(tmp_path) == ["out.svg"]


def test_to_combined_svg_holds_every_node_circuit(tmp_path, circuit):
    path = tmp_path / "combined.svg"
    circuit.to_combined_svg(str(path))
    text = path.read_text()
    assert is_svg(text)
    assert "a·M0 + a·c" in text                      # the reactive graph
    assert text.count("<title>matrix") == 2          # one algebraic graph per live node
    assert files(tmp_path) == ["combined.svg"]


@pytest.mark.parametrize("method", ["to_dot", "to_svg", "to_combined_svg"])
def test_path_starting_with_a_dash_is_a_file_name(tmp_path, monkeypatch, circuit, method):
    monkeypatch.chdir(tmp_path)
    args = ("-o.svg", True) if method == "to_svg" else ("-o.svg",)
    getattr(circuit, method)(*args)
    text = (tmp_path / "-o.svg").read_text()
    assert text.startswith("digraph") if method == "to_dot" else is_svg(text)


@pytest.mark.parametrize("call", [
    lambda c, p: c.to_dot(p), lambda c, p: c.to_svg(p, False), lambda c, p: c.to_svg(p, True),
    lambda c, p: c.to_combined_svg(p)])
def test_missing_directory_is_an_os_error(tmp_path, circuit, call, fake_graphviz):
    path = str(tmp_path / "missing" / "out.svg")
    with pytest.raises(FileNotFoundError) as info:
        call(circuit, path)
    assert isinstance(info.value, OSError) and info.value.errno == 2
    assert "No such file or directory" in str(info.value)
    assert not fake_graphviz.calls()          # no program was run


@pytest.mark.parametrize("call", [
    lambda c, p: c.to_dot(p), lambda c, p: c.to_svg(p, False), lambda c, p: c.to_combined_svg(p)])
def test_unwritable_path_is_an_os_error(tmp_path, circuit, call):
    with pytest.raises(IsADirectoryError):
        call(circuit, str(tmp_path))


def test_svg_that_cannot_be_written_after_dot_ran(tmp_path, circuit, fake_graphviz):
    # The DOT text goes beside a directory named like the SVG.
    (tmp_path / "out.svg").mkdir()
    with pytest.raises(IsADirectoryError):
        circuit.to_svg(str(tmp_path / "out.svg"), True)
    assert fake_graphviz.calls() == [["dot", "-Tsvg", str(tmp_path / "out.svg.dot")]]


@pytest.mark.parametrize("call", [
    lambda c: c.to_dot("a\0b"), lambda c: c.to_svg("a\0b", True), lambda c: c.to_combined_svg("a\0b")])
def test_path_with_nul_is_refused(tmp_path, monkeypatch, circuit, call):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match="embedded null character"):
        call(circuit)
    assert files(tmp_path) == []


@pytest.mark.parametrize("call, prefix", [
    (lambda c: c.to_dot(3), "argument 'path': "),
    (lambda c: c.to_svg("x.svg", 1), "argument 'keep_dot': "),
    (lambda c: c.to_svg("x.svg"), "ReactiveCircuit.to_svg() missing 1 required positional argument: 'keep_dot'"),
    (lambda c: c.to_combined_svg(path="x", other=1), "ReactiveCircuit.to_combined_svg() got an unexpected keyword"),
])
def test_argument_failures(tmp_path, monkeypatch, circuit, call, prefix):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as info:
        call(circuit)
    assert str(info.value).startswith(prefix)
    assert files(tmp_path) == []


def test_signatures():
    for name, signature in (("to_dot", "($self, path)"), ("to_svg", "($self, path, keep_dot)"),
                            ("to_combined_svg", "($self, path)")):
        assert getattr(RC, name).__text_signature__ == signature
        assert getattr(RC, name).__doc__ is None


# ---- stand-ins for the Graphviz programs

class FakeGraphviz:
    """Programs named dot and gvpack in a directory of their own, first on PATH;
    each records its arguments and prints what it was told to."""

    def __init__(self, directory):
        self.directory = directory
        self.log = directory / "calls"
        for name in ("dot", "gvpack"):
            self.behave(name, "")

    def behave(self, name, stdout, stderr="", status=0):
        program = self.directory / name
        program.write_text(
            "#!/bin/sh\n"
            f'printf "%s\\n" "{name} $*" >> "{self.log}"\n'
            f"printf '%s' '{stdout}'\n"
            f"printf '%s' '{stderr}' >&2\n"
            f"exit {status}\n")
        program.chmod(program.stat().st_mode | stat.S_IXUSR)

    def calls(self):
        return [line.split(" ") for line in self.log.read_text().splitlines()] if self.log.exists() else []


@pytest.fixture
def fake_graphviz(tmp_path_factory, monkeypatch):
    fake = FakeGraphviz(tmp_path_factory.mktemp("bin"))
    monkeypatch.setenv("PATH", f"{fake.directory}{os.pathsep}{os.environ.get('PATH', '')}")
    return fake


def test_programs_and_arguments(tmp_path, monkeypatch, circuit, fake_graphviz):
    monkeypatch.chdir(tmp_path)
    circuit.to_svg("-x.svg", False)
    circuit.to_combined_svg("-y.svg")
    circuit.to_svg("z.svg", True)
    assert fake_graphviz.calls() == [
        ["dot", "-Tsvg", "./-x.svg"],
        ["gvpack", "-u", "./-y.svg"], ["dot", "-Tsvg", "./-y.svg"],
        ["dot", "-Tsvg", "z.svg.dot"],
    ]


def test_output_of_a_failing_program_becomes_the_file(tmp_path, circuit, fake_graphviz):
    fake_graphviz.behave("dot", "partial", stderr="syntax error " * 20000, status=1)
    path = tmp_path / "out.svg"
    assert circuit.to_svg(str(path), False) is None   # exit status and standard error are not examined
    assert path.read_text() == "partial"
    fake_graphviz.behave("dot", "")
    circuit.to_svg(str(path), False)
    assert path.read_text() == ""


def test_large_output_on_both_pipes(tmp_path, circuit, fake_graphviz):
    # More than a pipe holds on each stream at once: both are drained together.
    big = fake_graphviz.directory / "dot"
    big.write_text("#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' e >&2 &\nhead -c 300000 /dev/zero | tr '\\0' o\nwait\n")
    path = tmp_path / "out.svg"
    circuit.to_svg(str(path), False)
    assert path.read_text() == "o" * 300000


def test_combined_svg_stages(tmp_path, circuit, fake_graphviz):
    # gvpack sees the combined text; dot sees what gvpack printed.
    fake_graphviz.behave("gvpack", "merged")
    fake_graphviz.behave("dot", "rendered")
    path = tmp_path / "c.svg"
    circuit.to_combined_svg(str(path))
    assert path.read_text() == "rendered"


def test_without_graphviz(tmp_path, monkeypatch, circuit, internal_error):
    monkeypatch.setenv("PATH", str(tmp_path / "nothing here"))
    path = tmp_path / "out.svg"
    with pytest.raises(internal_error, match="^Failed to run graphviz! No such file or directory"):
        circuit.to_svg(str(path), False)
    assert path.read_text().startswith("digraph ReactiveCircuit {")      # the DOT text stays
    combined = tmp_path / "combined.svg"
    with pytest.raises(internal_error, match="^Failed to run graphviz!"):
        circuit.to_combined_svg(str(combined))
    text = combined.read_text()
    assert text.startswith("digraph ReactiveCircuit {") and text.count("digraph AlgebraicCircuit") == 2
    # The circuit lock was released unpoisoned.
    circuit.to_dot(str(tmp_path / "still.dot"))
    circuit.update_leaf(0, [0.9], 1.0)
    assert set(circuit.update()) == {"t"}


def test_poisoned_circuit_writes_nothing(tmp_path, internal_error):
    c = RC(2 ** 62)                 # no memory for a value of that width
    c.add_sum_product([[]], "t")
    with pytest.raises(internal_error):
        c.update()
    with pytest.raises(internal_error, match="poisoned"):
        c.to_dot(str(tmp_path / "x.dot"))
    assert files(tmp_path) == []


@pytest.mark.parametrize("nodes", [0, 2])
def test_combined_text_is_what_gvpack_reads(tmp_path, circuit, fake_graphviz, nodes):
    # gvpack and dot stand-ins that print the file they are given.
    for name in ("gvpack", "dot"):
        program = fake_graphviz.directory / name
        program.write_text('#!/bin/sh\ncat "$2"\n')
    c = circuit if nodes else RC(1)
    c.to_dot(str(tmp_path / "reactive.dot"))
    path = tmp_path / "combined"
    c.to_combined_svg(str(path))
    text = path.read_text()
    reactive = (tmp_path / "reactive.dot").read_text()
    assert text.startswith(reactive)
    rest = text[len(reactive):]
    assert rest.count("digraph AlgebraicCircuit {") == nodes
    assert rest == "" or (rest.startswith("digraph AlgebraicCircuit {") and rest.endswith("}\n"))
    if nodes:   # node 0 (t) before node 1 (b)
        assert rest.index("L0·M0") < rest.index("L1")
