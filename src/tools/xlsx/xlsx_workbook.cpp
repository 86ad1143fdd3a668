/*
 * Reads and writes the report workbook as an xlsx archive. ReadXlsxWorkbook opens the bytes with
 * libzip and follows xl/workbook.xml and its relationships to the sheet parts. It refuses an
 * archive holding more than one data sheet and one cell-less chart sheet, or anything in them it
 * could not write back, then fills the TSheet from the shared strings and the first sheet's XML,
 * parsed with pugixml. Save builds a new workbook with libxlsxwriter in a temporary file beside
 * the target, writing every cell and any charts on a second sheet, and passes it to
 * CommitTemporary; a failure removes the temporary file and fills error.
 */
#include "tools/xlsx/xlsx_workbook.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <set>

#include "base/atomic_file.h"

namespace qv {
namespace {

// ---------------------------------------------------------------------------
// Texts: cells hold byte strings; the file holds UTF-8.  A text that is
// valid UTF-8 is written as it is, any other byte string as Latin-1.

bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte sets how many continuation bytes follow: one for C2 to DF, two for E0 to EF,
    // three for F0 to F4; C0, C1, F5 and above and a stray continuation byte fail.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails: a lone C3 as the last byte has i + 1 equal
    // to the size.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      // Each continuation byte must have the form 10xxxxxx.
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

std::string ToUtf8(std::string_view s) {
  // A text with any invalid sequence is converted whole, so its valid multi-byte sequences also
  // turn into two characters per byte.
  if (IsUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() * 2);
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Example: E9 becomes C3 A9, the code point of the same value.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Control characters travel as "_xHHHH_" in the file.
std::string DecodeControlEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Example: _x000A_ becomes a line feed; exactly four hex digits must lie between x and the
    // closing underscore, and values of 20 hex or more stay as written.
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned v = 0;
      const auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 6 && v < 0x20) {
        out += static_cast<char>(v);
        i += 6;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string ColumnName(std::uint32_t column) {
  std::string name;
  // Bijective base 26: example 28 gives d = 1 (B), then column 1 gives d = 0 (A), so AB; 0 gives
  // an empty name.
  while (column > 0) {
    const std::uint32_t d = (column - 1) % 26;
    name.insert(name.begin(), static_cast<char>('A' + d));
    column = (column - 1) / 26;
  }
  return name;
}

std::string Range(const std::string& sheet, std::uint32_t column, std::uint32_t first,
                  std::uint32_t last) {
  // Apostrophes in the sheet name are doubled inside the quotes; example: sheet Data, column 2,
  // rows 3 to 10 gives ='Data'!$B$3:$B$10.
  std::string quoted = "'";
  for (const char c : sheet) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  quoted += "'";
  const std::string col = "$" + ColumnName(column) + "$";
  return "=" + quoted + "!" + col + std::to_string(first) + ":" + col + std::to_string(last);
}

std::string TemporaryNameBeside(const std::string& path) {
  // The atomic counter gives each call in a process its own name; the salt, drawn once per
  // process, varies names between processes writing beside the same path.
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return path + ".tmp" + std::to_string(salt % 100000) + "." + std::to_string(counter++) + ".xlsx";
}

// ---------------------------------------------------------------------------
// Reading.

struct TZip {
  zip_t* Archive = nullptr;
  // The archive is only read, so it is discarded rather than closed, on every return path of
  // ReadXlsxWorkbook.
  ~TZip() {
    if (Archive != nullptr) zip_discard(Archive);
  }
};

// One part of the archive, unpacked; false when it is missing, damaged or
// unpacks to more than the limit.
bool ReadPart(zip_t* zip, const std::string& name, std::string& out, std::string& error,
              std::size_t limit) {
  const zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
  if (index < 0) {
    error = "the workbook has no " + name;
    return false;
  }
  zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    error = "cannot unpack " + name;
    return false;
  }
  out.clear();
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) {
      error = "cannot unpack " + name;
      ok = false;
      break;
    }
    if (got == 0) break;
    // The limit is checked before appending, so out never grows past it; a part of exactly the
    // limit still reads.
    if (out.size() + static_cast<std::size_t>(got) > limit) {
      error = name + " unpacks to more than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  // The part is closed on the error paths as well.
  zip_fclose(file);
  return ok;
}

bool ParseXml(const std::string& text, pugi::xml_document& doc, const std::string& name,
              std::string& error) {
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
  if (!r) {
    error = name + " is not well-formed XML";
    return false;
  }
  return true;
}

// The path of a relationship target relative to "xl/".
std::string PartPath(std::string target) {
  if (!target.empty() && target.front() == '/') return target.substr(1);
  return "xl/" + target;
}

// A cell reference such as "AB12"; false when it is not one within the sheet.
bool ParseCellRef(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  // At most three upper-case letters; example AB12 gives column 28 and row 12, and XFD is the last
  // column allowed.
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3) {
    c = c * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    ++i;
  }
  if (i == 0 || c > kMaxSheetColumns) return false;
  std::uint64_t r = 0;
  // The digits must run to the end of the reference, so AB12x fails, as does a lower-case aa1 at
  // its first letter.
  const auto res = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  if (res.ec != std::errc() || res.ptr != ref.data() + ref.size() || r == 0 || r > kMaxSheetRows) {
    return false;
  }
  row = static_cast<std::uint32_t>(r);
  column = static_cast<std::uint32_t>(c);
  return true;
}

// The text of a shared string or an inline string: its runs' texts.
std::string StringItemText(const pugi::xml_node& si) {
  std::string text;
  // Plain text and the texts of rich-text runs are joined; other children of the item are ignored.
  if (const pugi::xml_node t = si.child("t")) text += t.text().get();
  for (const pugi::xml_node r : si.children("r")) text += r.child("t").text().get();
  return DecodeControlEscapes(text);
}

bool ReadSheetXml(const std::string& xml, const std::vector<std::string>& shared, TSheet& sheet,
                  std::string& error) {
  pugi::xml_document doc;
  if (!ParseXml(xml, doc, "the data sheet", error)) return false;
  const pugi::xml_node ws = doc.child("worksheet");
  if (!ws) {
    error = "the data sheet has no worksheet";
    return false;
  }
  // Any worksheet element outside this list fails the whole load.
  static const std::set<std::string> kKept = {
      "sheetPr",     "dimension", "sheetViews",   "sheetFormatPr", "cols",          "sheetData",
      "pageMargins", "pageSetup", "printOptions", "headerFooter",  "ignoredErrors", "extLst"};
  for (const pugi::xml_node child : ws.children()) {
    if (kKept.count(child.name()) == 0) {
      error =
          std::string("the data sheet holds ") + child.name() + ", which cannot be carried over";
      return false;
    }
  }
  std::uint32_t lastRow = 0;
  for (const pugi::xml_node row : ws.child("sheetData").children("row")) {
    // A row without r follows the one before: row 3 followed by a row without r gives 4.
    std::uint32_t rowNumber = lastRow + 1;
    if (const pugi::xml_attribute r = row.attribute("r")) {
      std::uint64_t v = 0;
      const std::string_view s = r.value();
      const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
      if (res.ec != std::errc() || res.ptr != s.data() + s.size() || v == 0 || v > kMaxSheetRows) {
        error = "a row number out of range: " + std::string(s);
        return false;
      }
      rowNumber = static_cast<std::uint32_t>(v);
    }
    if (rowNumber > kMaxSheetRows) {
      error = "too many rows";
      return false;
    }
    lastRow = rowNumber;
    std::uint32_t lastColumn = 0;
    for (const pugi::xml_node c : row.children("c")) {
      std::uint32_t rowAt = rowNumber;
      // A cell without r takes the next column; a cell with r is placed at the row and column its
      // reference names, which may differ from its row element.
      std::uint32_t column = lastColumn + 1;
      if (const pugi::xml_attribute r = c.attribute("r")) {
        if (!ParseCellRef(r.value(), rowAt, column)) {
          error = std::string("a cell reference out of range: ") + r.value();
          return false;
        }
      }
      if (column > kMaxSheetColumns) {
        error = "too many columns";
        return false;
      }
      lastColumn = column;
      if (c.child("f")) {
        error = "the data sheet holds formulas";
        return false;
      }
      // Shared-string, inline-string and number cells are read; any other type fails, and so does
      // a shared index past the table or a missing value.
      const std::string_view type = c.attribute("t").value();
      const pugi::xml_node v = c.child("v");
      if (type == "s") {
        std::uint64_t index = 0;
        const std::string_view s = v.text().get();
        const auto res = std::from_chars(s.data(), s.data() + s.size(), index);
        if (res.ec != std::errc() || res.ptr != s.data() + s.size() || index >= shared.size()) {
          error = "a shared string index out of range";
          return false;
        }
        sheet.SetText(rowAt, column, shared[index]);
      } else if (type == "inlineStr") {
        sheet.SetText(rowAt, column, StringItemText(c.child("is")));
      } else if (type.empty() || type == "n") {
        if (!v) continue;  // a formatted empty cell
        const std::string_view s = v.text().get();
        double number = 0;
        const auto res = std::from_chars(s.data(), s.data() + s.size(), number);
        // Infinite or NaN values and trailing text such as 1.5x fail.
        if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(number)) {
          error = "a number cell that does not read: " + std::string(s);
          return false;
        }
        sheet.SetNumber(rowAt, column, number);
      } else {
        error = "a cell of type " + std::string(type) + ", which cannot be carried over";
        return false;
      }
    }
  }
  return true;
}

// The chart sheet that Save adds: a sheet without cells.
bool IsOwnChartSheet(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return false;
  const pugi::xml_node ws = doc.child("worksheet");
  // A document that does not parse is not the own chart sheet; one whose sheetData has no row is.
  return ws && !ws.child("sheetData").child("row");
}

}  // namespace

bool ReadXlsxWorkbook(std::string_view bytes, TSheet& sheet, std::string& error,
                      std::size_t partLimit) {
  const auto readPart = [partLimit](zip_t* zip, const std::string& name, std::string& out,
                                    std::string& err) {
    return qv::ReadPart(zip, name, out, err, partLimit);
  };
  // The sheet starts empty; after a failure in the sheet XML it keeps the cells read before it.
  sheet = TSheet();
  zip_error_t zerr;
  zip_error_init(&zerr);
  // With freep 0 the source reads bytes in place, so bytes must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  if (source == nullptr) {
    zip_error_fini(&zerr);
    error = "cannot read the workbook";
    return false;
  }
  TZip zip;
  zip.Archive = zip_open_from_source(source, ZIP_RDONLY, &zerr);
  if (zip.Archive == nullptr) {
    // A failed open leaves the source with the caller, so it is freed here; after a successful
    // open the archive owns it.
    zip_source_free(source);
    zip_error_fini(&zerr);
    error = "not a workbook (not a zip archive)";
    return false;
  }
  zip_error_fini(&zerr);

  // The sheets and where they are.
  std::string text;
  pugi::xml_document workbook;
  pugi::xml_document rels;
  // The same text buffer is reused for each part, each read replacing it.
  if (!readPart(zip.Archive, "xl/workbook.xml", text, error) ||
      !ParseXml(text, workbook, "xl/workbook.xml", error) ||
      !readPart(zip.Archive, "xl/_rels/workbook.xml.rels", text, error) ||
      !ParseXml(text, rels, "xl/_rels/workbook.xml.rels", error)) {
    return false;
  }
  const pugi::xml_node wb = workbook.child("workbook");
  if (wb.child("definedNames")) {
    error = "the workbook holds defined names";
    return false;
  }
  std::map<std::string, std::string> targets;  // relationship id -> part
  for (const pugi::xml_node r : rels.child("Relationships").children("Relationship")) {
    // Targets are turned into archive paths; the sheet's r:id attribute is then matched by that
    // literal name.
    targets[r.attribute("Id").value()] = PartPath(r.attribute("Target").value());
  }
  std::vector<std::pair<std::string, std::string>> sheets;  // name, part
  for (const pugi::xml_node s : wb.child("sheets").children("sheet")) {
    const auto t = targets.find(s.attribute("r:id").value());
    if (t == targets.end()) {
      error = "a sheet without its part";
      return false;
    }
    sheets.emplace_back(s.attribute("name").value(), t->second);
  }
  if (sheets.empty()) {
    error = "the workbook has no sheet";
    return false;
  }
  // The parts that may be present; the first sheet is the data sheet whatever its name.
  std::set<std::string> allowed = {
      "[Content_Types].xml",        "_rels/.rels",         "docProps/app.xml",
      "docProps/core.xml",          "docProps/custom.xml", "xl/workbook.xml",
      "xl/_rels/workbook.xml.rels", "xl/styles.xml",       "xl/theme/theme1.xml",
      "xl/sharedStrings.xml",       sheets[0].second};
  // A second sheet must carry kChartSheetName and hold no rows; its part, its rels file and the
  // drawing and chart folders are then allowed too.
  if (sheets.size() > 2 || (sheets.size() == 2 && sheets[1].first != kChartSheetName)) {
    error = "the workbook holds more than the report's sheets";
    return false;
  }
  if (sheets.size() == 2) {
    if (!readPart(zip.Archive, sheets[1].second, text, error)) return false;
    if (!IsOwnChartSheet(text)) {
      error = "the chart sheet holds cells";
      return false;
    }
    allowed.insert(sheets[1].second);
    const std::filesystem::path p(sheets[1].second);
    // Example: xl/worksheets/sheet2.xml allows xl/worksheets/_rels/sheet2.xml.rels.
    allowed.insert((p.parent_path() / "_rels" / (p.filename().string() + ".rels")).string());
  }
  const zip_int64_t count = zip_get_num_entries(zip.Archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* n = zip_get_name(zip.Archive, static_cast<zip_uint64_t>(i), 0);
    // An entry whose name cannot be read counts as the empty name, which is not allowed.
    const std::string name = n != nullptr ? n : "";
    const bool chartPart = sheets.size() == 2 &&
                           (name.rfind("xl/drawings/", 0) == 0 || name.rfind("xl/charts/", 0) == 0);
    if (allowed.count(name) == 0 && !chartPart) {
      error = "the workbook holds " + name + ", which cannot be carried over";
      return false;
    }
  }

  std::vector<std::string> shared;
  // The shared string table is optional; without it any shared-string cell fails on its index.
  if (zip_name_locate(zip.Archive, "xl/sharedStrings.xml", 0) >= 0) {
    pugi::xml_document sst;
    if (!readPart(zip.Archive, "xl/sharedStrings.xml", text, error) ||
        !ParseXml(text, sst, "xl/sharedStrings.xml", error)) {
      return false;
    }
    for (const pugi::xml_node si : sst.child("sst").children("si")) {
      shared.push_back(StringItemText(si));
    }
  }
  if (!readPart(zip.Archive, sheets[0].second, text, error)) return false;
  sheet.Name = sheets[0].first;
  return ReadSheetXml(text, shared, sheet, error);
}

bool TXlsxWorkbookStore::Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool TXlsxWorkbookStore::Load(const std::string& path, TSheet& sheet, std::string& error) {
  std::error_code ec;
  // The size is checked before reading, so an oversized file is never loaded; the message gives
  // the limit in MiB.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot read " + path;
    return false;
  }
  if (size > kMaxWorkbookBytes) {
    error = path + " is larger than " + std::to_string(kMaxWorkbookBytes >> 20) + " MiB";
    return false;
  }
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    error = "cannot read " + path;
    return false;
  }
  return ReadXlsxWorkbook(bytes, sheet, error);
}

bool TXlsxWorkbookStore::Save(const std::string& path, const TSheet& sheet,
                              const std::vector<TChartSpec>& charts, std::string& error) {
  const std::string temporary = TemporaryNameBeside(path);
  lxw_workbook_options options = {};
  // With constant memory off, libxlsxwriter keeps the sheet in memory until workbook_close writes
  // the file.
  options.constant_memory = LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(temporary.c_str(), &options);
  if (wb == nullptr) {
    error = "cannot create " + temporary;
    return false;
  }
  // An empty name falls back to Sheet1, and the chart ranges below use the same name.
  const std::string sheetName = sheet.Name.empty() ? "Sheet1" : sheet.Name;
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheetName.c_str());
  lxw_error failed = ws == nullptr ? LXW_ERROR_MEMORY_MALLOC_FAILED : LXW_NO_ERROR;
  constexpr std::size_t kMaxCellText = 32767;
  for (const auto& [row, cells] : sheet.Rows()) {
    for (const auto& [column, cell] : cells) {
      // After the first failure no further cell is written.
      if (failed != LXW_NO_ERROR) break;
      // TSheet counts from 1, libxlsxwriter from 0.
      const auto r = static_cast<lxw_row_t>(row - 1);
      const auto c = static_cast<lxw_col_t>(column - 1);
      if (cell.Kind == TCell::TKind::Number) {
        failed = worksheet_write_number(ws, r, c, cell.Number, nullptr);
      } else {
        std::string text = ToUtf8(cell.Text);
        // Texts are cut to 32767 bytes; the loop below then drops the bytes of a character split
        // at the cut, since ToUtf8 left the text valid before it.
        if (text.size() > kMaxCellText) text.resize(kMaxCellText);
        while (!IsUtf8(text)) text.pop_back();  // a character cut in two
        failed = worksheet_write_string(ws, r, c, text.c_str(), nullptr);
      }
    }
  }
  if (failed == LXW_NO_ERROR && !charts.empty()) {
    lxw_worksheet* cs = workbook_add_worksheet(wb, kChartSheetName);
    constexpr lxw_row_t kRowsPerChart = 20;
    // Each chart sits in column B of the chart sheet, 20 rows below the previous one: zero-based
    // rows 1, 21, 41.
    lxw_row_t at = 1;
    for (const TChartSpec& spec : charts) {
      lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
      if (cs == nullptr || chart == nullptr) {
        failed = LXW_ERROR_MEMORY_MALLOC_FAILED;
        break;
      }
      const std::string title = ToUtf8(spec.Title);
      chart_title_set_name(chart, title.c_str());
      const std::string categories =
          Range(sheetName, spec.CategoryColumn, spec.FirstRow, spec.LastRow);
      for (const TChartSpec::TSeries& s : spec.Series) {
        const std::string values = Range(sheetName, s.Column, spec.FirstRow, spec.LastRow);
        lxw_chart_series* series = chart_add_series(chart, categories.c_str(), values.c_str());
        if (series != nullptr) chart_series_set_name(series, s.Name.c_str());
      }
      // A failed insert stops the charts; later ones are not added.
      failed = worksheet_insert_chart(cs, at, 1, chart);
      if (failed != LXW_NO_ERROR) break;
      at += kRowsPerChart;
    }
  }
  // The workbook is closed even after a failure so its memory is freed; its own error counts only
  // when nothing failed before.
  const lxw_error closed = workbook_close(wb);
  if (failed == LXW_NO_ERROR) failed = closed;
  if (failed != LXW_NO_ERROR) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = std::string("cannot write the workbook: ") + lxw_strerror(failed);
    return false;
  }
  // CommitTemporary is reached only when every write and the close succeeded.
  return CommitTemporary(temporary, path, &error);
}

}  // namespace qv
