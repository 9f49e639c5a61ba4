"""Writes the workbook fixtures of the file-database tests into a folder.

Run by Debian's own /usr/bin/python3, which sees python3-openpyxl,
python3-xlwt and python3-odf:  make_workbooks.py OUT_DIR

Every "book" workbook holds the same two sheets: "Data", whose first two
rows are blank and whose third row holds the titles, and "Empty", with no
cells. The tests expect the same texts from every format.
"""

import datetime
import shutil
import sys
import zipfile
from pathlib import Path

HEADER = ["Id", "Name", "Day", "Stamp", "Flag", "Amount", "Problem"]
# (id, name, day, stamp, flag, amount); the error cell is added per format.
ROWS = [
    (1, " Ana ", datetime.date(2024, 1, 1), datetime.datetime(2024, 1, 1, 12, 0, 0), True, 3.0),
    (2, "Zoë", datetime.date(1904, 1, 1), datetime.datetime(2023, 12, 31, 23, 59, 59), False, 0.1),
]
BLANK_ROWS = 2


def make_xlsx(path):
    import openpyxl

    book = openpyxl.Workbook()
    data = book.active
    data.title = "Data"
    for column, title in enumerate(HEADER, start=1):
        data.cell(row=BLANK_ROWS + 1, column=column, value=title)
    for index, (ident, name, day, stamp, flag, amount) in enumerate(ROWS):
        row = BLANK_ROWS + 2 + index
        data.cell(row=row, column=1, value=ident)
        data.cell(row=row, column=2, value=name)
        data.cell(row=row, column=3, value=day).number_format = "yyyy-mm-dd"
        data.cell(row=row, column=4, value=stamp)
        data.cell(row=row, column=5, value=flag)
        data.cell(row=row, column=6, value=amount)
        data.cell(row=row, column=7, value="#DIV/0!")  # openpyxl stores it as t="e"
    book.create_sheet("Empty")
    book.save(path)


def make_xls(path, dates_1904):
    import xlwt

    book = xlwt.Workbook(encoding="utf-8")
    book.dates_1904 = dates_1904
    data = book.add_sheet("Data")
    book.add_sheet("Empty")
    day_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    stamp_style = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS")
    for column, title in enumerate(HEADER):
        data.write(BLANK_ROWS, column, title)
    for index, (ident, name, day, stamp, flag, amount) in enumerate(ROWS):
        row = BLANK_ROWS + 1 + index
        data.write(row, 0, ident)
        data.write(row, 1, name)
        data.write(row, 2, day, day_style)
        data.write(row, 3, stamp, stamp_style)
        data.write(row, 4, flag)
        data.write(row, 5, amount)
        data.row(row).set_cell_error(6, "#DIV/0!")
    book.save(path)


def make_ods(path):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableCell, TableRow
    from odf.text import P

    def text_cell(text):
        cell = TableCell(valuetype="string")
        cell.addElement(P(text=text))
        return cell

    document = OpenDocumentSpreadsheet()
    data = Table(name="Data")
    for _ in range(BLANK_ROWS):
        data.addElement(TableRow())
    header = TableRow()
    for title in HEADER:
        header.addElement(text_cell(title))
    data.addElement(header)
    for ident, name, day, stamp, flag, amount in ROWS:
        row = TableRow()
        row.addElement(TableCell(valuetype="float", value=str(ident)))
        row.addElement(text_cell(name))
        row.addElement(TableCell(valuetype="date", datevalue=day.isoformat()))
        row.addElement(TableCell(valuetype="date", datevalue=stamp.isoformat()))
        row.addElement(TableCell(valuetype="boolean", booleanvalue="true" if flag else "false"))
        row.addElement(TableCell(valuetype="float", value=repr(amount)))
        row.addElement(TableCell())  # ods has no error cells: an empty one
        data.addElement(row)
    document.spreadsheet.addElement(data)
    document.spreadsheet.addElement(Table(name="Empty"))
    document.save(str(path))


ODS_MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>"""

ODS_CONTENT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">
 <office:body><office:spreadsheet><table:table table:name="Sheet1">
  <table:table-row><table:table-cell office:value-type="string"><text:p>name</text:p></table:table-cell>
   <table:table-cell office:value-type="float" office:value="7"/><table:table-cell table:number-columns-repeated="16382"/></table:table-row>
  <table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell>
   <table:table-cell table:number-columns-repeated="16383"/></table:table-row>
  <table:table-row table:number-rows-repeated="1048572"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>
  <table:table-row><table:table-cell office:value-type="string"><text:p>last</text:p></table:table-cell></table:table-row>
 </table:table>%s</office:spreadsheet></office:body></office:document-content>"""

# 1,048,576 rows of 16 values: past the cell limit, refused before expanding.
ODS_WIDE_SHEET = """<table:table table:name="Wide"><table:table-row table:number-rows-repeated="1048576">
  <table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="16"/></table:table-row></table:table>"""


def make_repeated_ods(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        book.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        book.writestr("META-INF/manifest.xml", ODS_MANIFEST)
        book.writestr("content.xml", ODS_CONTENT % ODS_WIDE_SHEET)


XLSX_PARTS = {
    "[Content_Types].xml": """<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
 <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
 <Default Extension="xml" ContentType="application/xml"/>
 <Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
 <Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
</Types>""",
    "_rels/.rels": """<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
 <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>""",
    "xl/workbook.xml": """<?xml version="1.0" encoding="UTF-8"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
 <sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>""",
    "xl/_rels/workbook.xml.rels": """<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
 <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
</Relationships>""",
    "xl/worksheets/sheet1.xml": """<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
 <dimension ref="A1:XFD1048576"/>
 <sheetData>
  <row r="1"><c r="A1" t="inlineStr"><is><t>name</t></is></c><c r="B1" t="inlineStr"><is><t>value</t></is></c></row>
  <row r="2"><c r="A2" t="inlineStr"><is><t>a</t></is></c><c r="B2"><v>2.5</v></c></row>
  <row r="1048576" customFormat="1" s="0"><c r="XFD1048576" s="0"/></row>
 </sheetData></worksheet>""",
}


def make_dimension_xlsx(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        for name, text in XLSX_PARTS.items():
            book.writestr(name, text)


def make_oversize_xlsx(path):
    """The dimension workbook whose central directory claims 300 MiB for the
    sheet: a reader that trusted the entry would allocate that much."""
    make_dimension_xlsx(path)
    data = bytearray(path.read_bytes())
    name = b"xl/worksheets/sheet1.xml"
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        name_length = int.from_bytes(data[at + 28:at + 30], "little")
        if data[at + 46:at + 46 + name_length] == name:
            data[at + 24:at + 28] = (300 * 1024 * 1024).to_bytes(4, "little")
        at = data.find(b"PK\x01\x02", at + 46)
    path.write_bytes(bytes(data))


LONG_ROWS = 5000


def make_long_books(out):
    """A sheet of LONG_ROWS rows, far more XML than one piece the readers
    parse at a time, as xlsx (inline and shared strings, rows in order and
    then the same rows backwards) and as ods."""
    def xlsx_row(r, at):
        return ('<row r="{0}"><c r="A{0}"><v>{1}</v></c><c r="B{0}" t="inlineStr"><is><t>note {1}</t></is></c>'
                '<c r="C{0}" t="s"><v>{2}</v></c></row>').format(at, r, r % 2)
    sheets = {
        "long.xlsx": "".join(xlsx_row(r, r + 1) for r in range(1, LONG_ROWS + 1)),
        "backwards.xlsx": "".join(xlsx_row(r, r + 1) for r in range(LONG_ROWS, 0, -1)),
    }
    header = '<row r="1"><c r="A1" t="s"><v>2</v></c><c r="B1" t="s"><v>3</v></c><c r="C1" t="s"><v>4</v></c></row>'
    for name, rows in sheets.items():
        with zipfile.ZipFile(out / name, "w", zipfile.ZIP_DEFLATED) as book:
            for part, text in XLSX_PARTS.items():
                if part == "xl/_rels/workbook.xml.rels":
                    text = text.replace("</Relationships>", '<Relationship Id="rId2" Type="http://schemas.'
                                        'openxmlformats.org/officeDocument/2006/relationships/sharedStrings" '
                                        'Target="sharedStrings.xml"/></Relationships>')
                if part == "xl/worksheets/sheet1.xml":
                    text = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.'
                            'org/spreadsheetml/2006/main"><sheetData>' + header + rows + "</sheetData></worksheet>")
                book.writestr(part, text)
            book.writestr("xl/sharedStrings.xml", '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.'
                          'org/spreadsheetml/2006/main"><si><t>even</t></si><si><t>odd</t></si><si><t>id</t></si>'
                          '<si><t>note</t></si><si><t>kind</t></si></sst>')
    ods_rows = "".join(
        '<table:table-row><table:table-cell office:value-type="float" office:value="{0}"/>'
        '<table:table-cell office:value-type="string"><text:p>note {0}</text:p></table:table-cell>'
        '<table:table-cell><text:p>{1}</text:p></table:table-cell></table:table-row>'
        .format(r, "odd" if r % 2 else "even") for r in range(1, LONG_ROWS + 1))
    with zipfile.ZipFile(out / "long.ods", "w", zipfile.ZIP_DEFLATED) as book:
        book.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        header = "".join('<table:table-cell><text:p>%s</text:p></table:table-cell>' % t for t in ("id", "note", "kind"))
        sheet = "<table:table-row>" + header + "</table:table-row>" + ods_rows
        # The namespaces of ODS_CONTENT, without its sheet.
        book.writestr("content.xml", ODS_CONTENT.split("<table:table ")[0] + '<table:table table:name="Long">' + sheet
                      + "</table:table></office:spreadsheet></office:body></office:document-content>")


def make_entity_xlsx(path):
    """The dimension workbook whose sheet declares an entity and uses it."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        for name, text in XLSX_PARTS.items():
            if name == "xl/worksheets/sheet1.xml":
                text = text.replace("<worksheet ", '<!DOCTYPE worksheet [<!ENTITY e "boom">]><worksheet ', 1)
                text = text.replace("<t>a</t>", "<t>&e;</t>")
            book.writestr(name, text)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    make_xlsx(out / "book.xlsx")
    shutil.copyfile(out / "book.xlsx", out / "book.xlsm")
    make_xls(out / "book.xls", dates_1904=False)
    make_xls(out / "book1904.xls", dates_1904=True)
    make_ods(out / "book.ods")
    make_repeated_ods(out / "repeated.ods")
    make_dimension_xlsx(out / "dimension.xlsx")
    make_oversize_xlsx(out / "oversize.xlsx")
    make_long_books(out)
    make_entity_xlsx(out / "entity.xlsx")


if __name__ == "__main__":
    main()
