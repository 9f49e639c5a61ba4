"""Writes small workbooks built to cost a reader its stack or its memory,
each beside one good sheet or file, into a folder:

    make_hostile_workbooks.py OUT_DIR

Run by Debian's own /usr/bin/python3 (zipfile only).
"""

import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from make_workbooks import ODS_MANIFEST, XLSX_PARTS  # noqa: E402

ODS_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">
 <office:body><office:spreadsheet>"""
ODS_TAIL = "</office:spreadsheet></office:body></office:document-content>"
CELL = '<table:table-cell office:value-type="string"><text:p>{}</text:p></table:table-cell>'
GOOD_SHEET = ('<table:table table:name="Good"><table:table-row>' + CELL.format("name") + "</table:table-row>"
              "<table:table-row>" + CELL.format("ok") + "</table:table-row></table:table>")


def ods(path, *sheets):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        book.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        book.writestr("META-INF/manifest.xml", ODS_MANIFEST)
        book.writestr("content.xml", ODS_HEAD + "".join(sheets) + ODS_TAIL)


def sheet(name, rows):
    return '<table:table table:name="{}">{}</table:table>'.format(name, rows)


def row(*cells):
    return "<table:table-row>" + "".join(cells) + "</table:table-row>"


def xlsx(path, sheet_xml, shared_strings=None, sheets=1):
    """The dimension workbook of make_workbooks.py with its sheet replaced;
    `sheets` sheets all name the one sheet part."""
    parts = dict(XLSX_PARTS)
    parts["xl/worksheets/sheet1.xml"] = sheet_xml
    names = "".join('<sheet name="S{0}" sheetId="{0}" r:id="rId1"/>'.format(i + 1) for i in range(sheets))
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        '<sheet name="Sheet1" sheetId="1" r:id="rId1"/>', names)
    if shared_strings is not None:
        parts["xl/sharedStrings.xml"] = shared_strings
        parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
            "</Relationships>",
            '<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            'sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        for name, text in parts.items():
            book.writestr(name, text)


def xlsx_sheet(rows):
    return ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/'
            'spreadsheetml/2006/main"><sheetData>' + rows + "</sheetData></worksheet>")


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    depth = 20000
    # Rows inside 20,000 nested row groups, then a good sheet.
    ods(out / "deep_groups.ods",
        sheet("Deep", "<table:table-row-group>" * depth + row(CELL.format("x")) + "</table:table-row-group>" * depth),
        GOOD_SHEET)
    # A cell whose paragraph nests 60,000 spans.
    spans = "<text:span>" * 60000 + "x" + "</text:span>" * 60000
    ods(out / "deep_spans.ods", GOOD_SHEET, sheet("Spans", row(CELL.format(spans))))
    # Cells asking for 4,294,967,295 spaces, on three sheets.
    spaces = CELL.format('<text:s text:c="4294967295"/>')
    ods(out / "spaces.ods", GOOD_SHEET, *[sheet("Spaces{}".format(i), row(spaces)) for i in range(3)])
    # 50 MB of empty cells: a tree of them would cost gigabytes.
    empty_cells = '<row r="1"><c r="A1" t="inlineStr"><is><t>name</t></is></c></row><row r="2">' + \
        "<c/>" * 12_500_000 + "</row>"
    xlsx(out / "empty_tags.xlsx", xlsx_sheet(empty_cells))
    # 1,100 empty shared strings: more than the test lets a sheet use (its
    # binary runs with the bound lowered from 10,000,000 to 1,000).
    xlsx(out / "shared_strings.xlsx", xlsx_sheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'),
         '<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/'
         '2006/main">' + "<si/>" * 1_100 + "</sst>")
    # Four sheets naming one part of 200,000 rows.
    rows = "".join('<row r="{0}"><c r="A{0}"><v>{0}</v></c><c r="B{0}" t="inlineStr"><is><t>r{0}</t></is></c>'
                   "</row>".format(r) for r in range(1, 200_001))
    xlsx(out / "one_part_four_sheets.xlsx", xlsx_sheet(rows), sheets=4)


if __name__ == "__main__":
    main()
