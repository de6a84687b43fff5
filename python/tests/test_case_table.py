"""The case table through the module: every row, every set of rules, from
bytes, from a path and from a file object, against libpnmval's own result
(case_table_dump) and the table's verdict."""

import pytest

import pnmval
from conftest import load_case_table

ROWS = load_case_table()


def expected_result(library):
    """The Result that the module must give for the library's fields."""
    return pnmval.Result(
        valid=library["valid"],
        error=pnmval.Error(library["error"]),
        message=library["message"].decode("utf-8", "surrogateescape"),
        line=None if library["line"] == -1 else library["line"],
        format=None if library["format"] == 0 else library["format"],
        width=None if library["width"] == -1 else library["width"],
        height=None if library["height"] == -1 else library["height"],
        max_value=None if library["max_value"] == -1 else library["max_value"],
        values_expected=library["values_expected"],
        values_read=library["values_read"],
        system_error=library["system_error"],
    )


def from_bytes(row, tmp_path):
    return lambda rules: pnmval.check(row["input"], rules)


def from_path(row, tmp_path):
    path = tmp_path / "image"
    path.write_bytes(row["input"])
    return lambda rules: pnmval.check(path, rules)


def from_file_object(row, tmp_path):
    # Four bytes before the image, read through a buffered object that has
    # read the whole file ahead: the check starts at the object's position
    # and leaves the object as it was, reading on from there.
    path = tmp_path / "image"
    path.write_bytes(b"junk" + row["input"])

    def check(rules):
        with open(path, "rb") as file:
            assert file.read(4) == b"junk"
            result = pnmval.check(file, rules)
            assert file.tell() == 4
            assert file.read() == row["input"]
            return result

    return check


@pytest.mark.parametrize("source", [from_bytes, from_path, from_file_object])
@pytest.mark.parametrize("row", ROWS, ids=[row["name"] for row in ROWS])
def test_row(row, source, tmp_path):
    check = source(row, tmp_path)
    for rules in pnmval.RULES:
        result = check(rules)
        assert result == expected_result(row["library"][rules]), rules
        # The library's verdict is the table's, and so the module's.
        assert result.valid == (row["table"][rules] == 0), rules
        assert bool(result) == result.valid
        assert (result.error == pnmval.Error.OK) == result.valid
        if rules == "standard":
            assert result.message_bytes == row["table"]["message"]


def test_table_covers_every_failure_kind_of_a_check():
    kinds = {row["library"][rules]["error"] for row in ROWS for rules in pnmval.RULES}
    # A checker's kinds (its limits, its reads stopped by a signal) are
    # test_checker.py's: the table's entries have neither.
    checked = set(pnmval.Error) - {pnmval.Error.OPEN, pnmval.Error.READ, pnmval.Error.ARGUMENT, pnmval.Error.NO_MEMORY,
                                   pnmval.Error.LIMIT, pnmval.Error.INTERRUPTED}
    assert checked <= kinds
