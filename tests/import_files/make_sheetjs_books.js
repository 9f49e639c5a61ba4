// Writes book.xlsb, and sheetjs.xlsx with a shared-string table, with
// SheetJS (npm xlsx 0.18.5, unpacked by scripts/fetch_sheetjs.sh):
//   node make_sheetjs_books.js SHEETJS_DIR OUT_DIR
// Same sheets as make_workbooks.py: "Data" (two blank rows, titles on the
// third) and "Empty". Dates are written as the serials openpyxl writes, with
// date formats, so no time zone is involved.
const path = require("path");
const XLSX = require(path.join(process.argv[2], "xlsx.js"));
const out = process.argv[3];

const rows = [
  [],
  [],
  ["Id", "Name", "Day", "Stamp", "Flag", "Amount", "Problem"],
  [1, " Ana ", 45292, 45292.5, true, 3, { t: "e", v: 0x07 }],
  [2, "Zoë", 1462, 45291.99998842592, false, 0.1, { t: "e", v: 0x07 }],
];
const data = XLSX.utils.aoa_to_sheet(rows.map((row) => row.map((v) => (typeof v === "object" ? null : v))));
for (let r = 3; r < rows.length; ++r) {
  data[XLSX.utils.encode_cell({ r, c: 2 })].z = "yyyy-mm-dd";
  data[XLSX.utils.encode_cell({ r, c: 3 })].z = "yyyy-mm-dd hh:mm:ss";
  data[XLSX.utils.encode_cell({ r, c: 6 })] = { t: "e", v: 0x07 };
}
data["!ref"] = "A1:G5";
const book = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(book, data, "Data");
XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([]), "Empty");
XLSX.writeFile(book, path.join(out, "book.xlsb"), { bookType: "xlsb", bookSST: true });
XLSX.writeFile(book, path.join(out, "sheetjs.xlsx"), { bookType: "xlsx", bookSST: true });
