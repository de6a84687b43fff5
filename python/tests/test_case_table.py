"""The case table through the module: every row, every set of rules, from
bytes, from a path and from a file object, against libpnmval's own result
(case_table_dump) and the table's verdict."""

import pytest

import pnmval
from conftest import load_case_table

ROWS = load_case_table()


# The kinds of a check that its magic number or first line ended, for which
# a Result names the signature of another format that the input opens with.
REFUSED_AT_START = {pnmval.Error.MAGIC_NUMBER, pnmval.Error.LINE_TOO_LONG, pnmval.Error.FIELD_MISSING}


def expected_result(library, input):
    """The Result that the module must give for the library's fields."""
    error = pnmval.Error(library["error"])
    refused_at_start = not library["valid"] and library["format"] == 0 and error in REFUSED_AT_START
    return pnmval.Result(
        valid=library["valid"],
        error=error,
        message=library["message"].decode("utf-8", "backslashreplace"),
        line=None if library["line"] == -1 else library["line"],
        format=None if library["format"] == 0 else library["format"],
        width=None if library["width"] == -1 else library["width"],
        height=None if library["height"] == -1 else library["height"],
        max_value=None if library["max_value"] == -1 else library["max_value"],
        values_expected=library["values_expected"],
        values_read=library["values_read"],
        system_error=library["system_error"],
        signature=pnmval._pnmval.signature_name(input) if refused_at_start else None,
        message_bytes=library["message"],
    )


def from_bytes(row, tmp_path):
    return lambda rules: pnmval.check(row["input"], rules)


def from_path(row, tmp_path):
    path = tmp_path / "image"
    path.write_bytes(row["input"])
    return lambda rules: pnmval.check(path, rules)


def taken(data, rules):
    """The bytes of `data` that its first image takes, as a checker fed it
    whole says: where the next image starts."""
    checker = pnmval.Checker(rules)
    return checker.used if checker.feed(data) is not None else len(data)


def from_file_object(row, tmp_path):
    # Four bytes before the image, read through a buffered object that has
    # read the whole file ahead: the check starts at the object's position
    # and leaves the object right after a valid image, reading on from there.
    path = tmp_path / "image"
    path.write_bytes(b"junk" + row["input"])

    def check(rules):
        with open(path, "rb") as file:
            assert file.read(4) == b"junk"
            result = pnmval.check(file, rules)
            if result.valid:
                after = taken(row["input"], rules)
                assert file.tell() == 4 + after
                assert file.read() == row["input"][after:]
            else:
                # Where the check stopped: at most the end.
                assert 4 <= file.tell() <= 4 + len(row["input"])
            return result

    return check


@pytest.mark.parametrize("source", [from_bytes, from_path, from_file_object])
@pytest.mark.parametrize("row", ROWS, ids=[row["name"] for row in ROWS])
def test_row(row, source, tmp_path):
    check = source(row, tmp_path)
    for rules in pnmval.RULES:
        result = check(rules)
        assert result == expected_result(row["library"][rules], row["input"]), rules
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
                                   pnmval.Error.LIMIT, pnmval.Error.INTERRUPTED, pnmval.Error.BUFFER}
    assert checked <= kinds
