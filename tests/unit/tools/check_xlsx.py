#!/usr/bin/env python3
"""Reads a report workbook with the standard library only (zipfile and
ElementTree), independently of the program's own reader, and checks it:

  check_xlsx.py WORKBOOK EXPECTED_CSV CHARTS

- every part is well-formed XML and the archive's checksums hold;
- the sheets are the data sheet and "Charts", with CHARTS charts whose
  series read the data sheet;
- the data sheet's rows, written as CSV (numbers in their shortest form),
  are the expected file;
- below every header row, the columns of counts and reals hold numbers and
  the others text.
"""
import sys
import zipfile
import xml.etree.ElementTree as ET

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
NUMBER_COLUMNS = {
    "Msg Rcv", "Msg Cln", "Len Min", "Len Max", "Len Last", "Tot Parity",
    "Tot Buffer Empty", "Pwr Min", "Pwr Max", "Pwr Last", "Freq Min", "Freq Max",
    "Freq Last", "Modul Min", "Modul Max", "Modul Last", "DQ Normal", "DQ Fair",
    "DQ Poor"}


def fail(text):
    print("check_xlsx: " + text)
    sys.exit(1)


def text_of(node):
    return "".join(t.text or "" for t in node.iter(M + "t"))


def column_number(ref):
    n = 0
    for ch in ref:
        if not ch.isalpha():
            break
        n = n * 26 + ord(ch) - ord("A") + 1
    return n


def shortest(v):
    return str(int(v)) if v.is_integer() and abs(v) < 1e15 else repr(v)


def main():
    path, expected_csv, charts = sys.argv[1], sys.argv[2], int(sys.argv[3])
    z = zipfile.ZipFile(path)
    if z.testzip() is not None:
        fail("a damaged part")
    for name in z.namelist():
        if name.endswith(".xml") or name.endswith(".rels"):
            ET.fromstring(z.read(name))
    rels = {r.get("Id"): r.get("Target") for r in
            ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
    sheets = [(s.get("name"), "xl/" + rels[s.get(R + "id")]) for s in
              ET.fromstring(z.read("xl/workbook.xml")).iter(M + "sheet")]
    if [n for n, _ in sheets] != ["Sheet1", "Charts"]:
        fail("sheets %r" % sheets)
    chart_parts = [n for n in z.namelist() if n.startswith("xl/charts/chart")]
    if len(chart_parts) != charts:
        fail("%d charts, expected %d" % (len(chart_parts), charts))
    for part in chart_parts:
        refs = [f.text for f in ET.fromstring(z.read(part)).iter(C + "f")]
        if not refs or not all(r.startswith("'Sheet1'!$") for r in refs):
            fail("chart %s reads %r" % (part, refs))
    shared = []
    if "xl/sharedStrings.xml" in z.namelist():
        shared = [text_of(si) for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(M + "si")]

    rows = {}
    for row in ET.fromstring(z.read(sheets[0][1])).iter(M + "row"):
        cells = {}
        for c in row.iter(M + "c"):
            t = c.get("t", "n")
            v = c.find(M + "v")
            if t == "s":
                cells[column_number(c.get("r"))] = ("s", shared[int(v.text)])
            elif t == "inlineStr":
                cells[column_number(c.get("r"))] = ("s", text_of(c))
            elif t == "n" and v is not None:
                cells[column_number(c.get("r"))] = ("n", float(v.text))
            elif v is not None:
                fail("a cell of type " + t)
        if cells:
            rows[int(row.get("r"))] = cells

    lines = []
    header = None
    for r in sorted(rows):
        cells = rows[r]
        if cells.get(1) == ("s", "Station"):
            header = {col: v for col, (_, v) in cells.items()}
        elif header and 1 in cells and r - 1 in rows:
            for col, (kind, _) in cells.items():
                want = "n" if header.get(col) in NUMBER_COLUMNS else "s"
                if kind != want:
                    fail("row %d column %s (%s) is %s" % (r, col, header.get(col), kind))
        fields = []
        for col in range(1, max(cells) + 1):
            if col not in cells:
                fields.append("")
                continue
            kind, v = cells[col]
            if kind == "n":
                fields.append(shortest(v))
            elif any(ch in v for ch in ',"\r\n'):
                fields.append('"' + v.replace('"', '""') + '"')
            else:
                fields.append(v)
        lines.append(",".join(fields))
    got = "\n".join(lines) + "\n"
    with open(expected_csv, newline="") as f:
        want = f.read()
    if got != want:
        fail("the data sheet differs:\n--- got\n" + got + "--- expected\n" + want)
    print("check_xlsx: %s: %d rows, %d charts" % (path, len(rows), charts))


main()
