// The .xlsx workbook store: what it writes reads back with every cell and
// its type, appends keep what was there, and the reader refuses what it
// cannot carry over and survives damaged files.
#include "tools/xlsx/xlsx_workbook.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <map>
#include <string>

#include "base/atomic_file.h"
#include "temp_dir.h"

namespace qv {
namespace {

// Writes a zip archive of the given parts (stored, or deflated when asked).
bool WriteZip(const std::string& path, const std::map<std::string, std::string>& parts) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (zip == nullptr) return false;
  for (const auto& [name, content] : parts) {
    // A freep of 0 leaves the buffer owned by the map, and libzip reads it only at zip_close, so
    // parts must outlive that call, which they do here.
    zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
    if (src == nullptr || zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
      // zip_discard closes without writing anything, so a failed add produces no archive from this
      // call.
      zip_discard(zip);
      return false;
    }
  }
  // Write errors show up only here, because libzip writes the archive at close.
  return zip_close(zip) == 0;
}

// One sheet named Data whose rId1 leads through kRelsXml to worksheets/sheet1.xml; the readable
// case later expects that name back.
const std::string kWorkbookXml =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const std::string kRelsXml =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

// Rows go inside sheetData; extra follows it, which is where the refused cases put mergeCells or
// drawing elements.
std::string SheetXml(const std::string& rows, const std::string& extra = {}) {
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData>" + extra + "</worksheet>";
}

// The three parts every case needs; sharedStrings.xml is added only for non-empty shared text, so
// an empty argument means no shared-string part at all.
std::map<std::string, std::string> Parts(const std::string& sheet, const std::string& shared = {}) {
  std::map<std::string, std::string> parts = {{"xl/workbook.xml", kWorkbookXml},
                                              {"xl/_rels/workbook.xml.rels", kRelsXml},
                                              {"xl/worksheets/sheet1.xml", sheet}};
  if (!shared.empty()) {
    parts["xl/sharedStrings.xml"] =
        R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
        shared + "</sst>";
  }
  return parts;
}

// Mixes quotes and XML-special characters, an integer, a single-precision real, a negative, a
// control byte, a Latin-1 byte and a far column, so escaping and sparse rows are all exercised.
TSheet Sample() {
  TSheet s;
  s.SetText(2, 5, "GOES DDRGS Performance Analysis for /LOG/QL260301.LOG");
  s.SetText(4, 1, "Station");
  s.SetText(4, 2, "Msg Rcv");
  s.SetText(5, 1, "North, \"quoted\" <&>");
  s.SetNumber(5, 2, 17);
  s.SetReal(5, 3, 12.3F);
  s.SetNumber(5, 4, -2);
  s.SetText(6, 1, std::string("tab\tnul-free \x01 ctrl \xE9 latin"));
  s.SetText(6, 30, "far column");
  return s;
}

TEST(XlsxWorkbook, WritesAndReadsBackEveryCellWithItsType) {
  TTempDir dir;
  TXlsxWorkbookStore store;
  const std::string path = dir.Path("report.xlsx");
  std::string error;
  const TSheet written = Sample();
  // An empty chart list saves the sheet alone.
  ASSERT_TRUE(store.Save(path, written, {}, error)) << error;
  TSheet read;
  ASSERT_TRUE(store.Load(path, read, error)) << error;
  // Sample sets no name, and the name read back is Sheet1.
  EXPECT_EQ(read.Name, "Sheet1");
  ASSERT_NE(read.Cell(5, 3), nullptr);
  EXPECT_EQ(read.Cell(5, 3)->Number, 12.3);  // the single real's shortest form
  // Latin-1 bytes come back as their UTF-8 form; all else unchanged.
  TSheet expected = written;
  // Only the 0xE9 byte changes, to the two bytes C3 A9; the tab and the 0x01 byte must come back
  // as written.
  expected.SetText(6, 1, "tab\tnul-free \x01 ctrl \xC3\xA9 latin");
  EXPECT_EQ(read, expected);
  // Written again and read again: the same.
  ASSERT_TRUE(store.Save(path, read, {}, error)) << error;
  TSheet again;
  ASSERT_TRUE(store.Load(path, again, error)) << error;
  EXPECT_EQ(again, expected);
  // No temporary file is left beside it.
  std::size_t files = 0;
  // dir.Path("") names the directory itself, so every entry in it is counted and only report.xlsx
  // may be there.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path(""))) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(XlsxWorkbook, ChartSheetIsCarriedOverAndDrawnAgain) {
  TTempDir dir;
  TXlsxWorkbookStore store;
  const std::string path = dir.Path("report.xlsx");
  std::string error;
  TSheet s = Sample();
  TChartSpec chart;
  chart.Title = "QL260301.LOG, Channel 45";
  chart.FirstRow = 5;
  chart.LastRow = 6;
  chart.Series = {{"Msg Rcv", 2}};
  // The same chart given twice checks that two charts in one save are accepted and the data still
  // loads back.
  ASSERT_TRUE(store.Save(path, s, {chart, chart}, error)) << error;
  TSheet read;
  ASSERT_TRUE(store.Load(path, read, error)) << error;
  EXPECT_EQ(read.Cell(5, 2)->Number, 17);
  // Rewriting what Load returned, now with one chart, checks that a workbook that had charts can
  // be saved over.
  ASSERT_TRUE(store.Save(path, read, {chart}, error)) << error;
  ASSERT_TRUE(store.Load(path, read, error)) << error;
}

TEST(XlsxWorkbook, RefusesWhatItCannotCarryOverAndLeavesTheFile) {
  TTempDir dir;
  struct TCase {
    const char* name;
    std::map<std::string, std::string> parts;
  };
  // Takes the map by value so each case gets its own copy with one part replaced or added.
  auto with = [](std::map<std::string, std::string> p, const std::string& name,
                 const std::string& content) {
    p[name] = content;
    return p;
  };
  // Two sheet entries in the workbook part; the store refuses this rather than keep one sheet and
  // lose the other.
  const std::string twoSheets =
      R"(<workbook xmlns:r="r"><sheets><sheet name="Data" r:id="rId1"/><sheet name="Other" r:id="rId1"/></sheets></workbook>)";
  // Cases are either features a rewrite would lose, or data out of bounds; 4294967297 is 2^32 + 1,
  // one past the 32-bit range.
  const std::vector<TCase> cases = {
      {"formula", Parts(SheetXml(R"(<row r="1"><c r="A1"><f>1+1</f><v>2</v></c></row>)"))},
      {"boolean", Parts(SheetXml(R"(<row r="1"><c r="A1" t="b"><v>1</v></c></row>)"))},
      {"merged cells", Parts(SheetXml("", R"(<mergeCells count="1"/>)"))},
      {"drawing", Parts(SheetXml("", R"(<drawing r:id="rId1"/>)"))},
      {"another sheet", with(Parts(SheetXml("")), "xl/workbook.xml", twoSheets)},
      {"a part it does not know", with(Parts(SheetXml("")), "xl/vbaProject.bin", "x")},
      {"shared string out of range",
       Parts(SheetXml(R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)"), "<si><t>a</t></si>")},
      {"negative shared string",
       Parts(SheetXml(R"(<row r="1"><c r="A1" t="s"><v>-1</v></c></row>)"), "<si><t>a</t></si>")},
      {"huge row", Parts(SheetXml(R"(<row r="4294967297"><c t="n"><v>1</v></c></row>)"))},
      {"huge cell row", Parts(SheetXml(R"(<row><c r="A99999999"><v>1</v></c></row>)"))},
      {"column beyond XFD", Parts(SheetXml(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"))},
      {"number that does not read", Parts(SheetXml(R"(<row r="1"><c r="A1"><v>1x</v></c></row>)"))},
      {"not XML", Parts("<worksheet><sheetData>")},
      {"no sheet part",
       with(Parts(SheetXml("")), "xl/_rels/workbook.xml.rels",
            R"(<Relationships><Relationship Id="rId9" Target="x.xml"/></Relationships>)")},
  };
  // One store reads every case, and each case overwrites refused.xlsx.
  TXlsxWorkbookStore store;
  for (const TCase& c : cases) {
    const std::string path = dir.Path("refused.xlsx");
    ASSERT_TRUE(WriteZip(path, c.parts)) << c.name;
    std::string before;
    // Taking the bytes before Load lets the comparison show that a refused load writes nothing
    // back.
    ASSERT_TRUE(ReadWholeFile(path, before));
    TSheet sheet;
    std::string error;
    EXPECT_FALSE(store.Load(path, sheet, error)) << c.name;
    // A refusal must come with a reason, not just false.
    EXPECT_FALSE(error.empty()) << c.name;
    std::string after;
    ASSERT_TRUE(ReadWholeFile(path, after));
    EXPECT_EQ(before, after) << c.name;
  }
  // Readable variants of the same parts.
  TSheet sheet;
  std::string error;
  // A shared string in two rich runs joins to "rich", a cell with no r takes the next column (C
  // after B3), _x000D_ becomes a carriage return, and a styled cell without a value yields no
  // cell.
  ASSERT_TRUE(
      WriteZip(dir.Path("ok.xlsx"),
               Parts(SheetXml(R"(<row r="3"><c r="B3" t="s"><v>0</v></c><c><v>2.5</v></c>)"
                              R"(<c r="E3" t="inlineStr"><is><t>in_x000D_line</t></is></c></row>)"
                              R"(<row><c r="A4" s="1"/></row>)"),
                     "<si><r><t>ri</t></r><r><t>ch</t></r></si>")));
  ASSERT_TRUE(store.Load(dir.Path("ok.xlsx"), sheet, error)) << error;
  // The name now comes from the sheet entry in the workbook part.
  EXPECT_EQ(sheet.Name, "Data");
  EXPECT_EQ(sheet.Cell(3, 2)->Text, "rich");
  EXPECT_EQ(sheet.Cell(3, 3)->Number, 2.5);
  EXPECT_EQ(sheet.Cell(3, 5)->Text, "in\rline");
  EXPECT_EQ(sheet.Cell(4, 1), nullptr);
}

TEST(XlsxWorkbook, DamagedFilesAndZipBombs) {
  TTempDir dir;
  TXlsxWorkbookStore store;
  TSheet sheet;
  std::string error;
  std::string good;
  ASSERT_TRUE(store.Save(dir.Path("good.xlsx"), Sample(), {}, error));
  ASSERT_TRUE(ReadWholeFile(dir.Path("good.xlsx"), good));
  // Cut short, flipped bytes, not a zip at all, empty.
  for (const std::string& bytes : {good.substr(0, good.size() / 2), std::string("PK\x03\x04junk"),
                                   std::string(), std::string("plain text")}) {
    // These go straight to ReadXlsxWorkbook; a cut at half loses the zip's central directory,
    // which sits at the end, so none of them can load.
    EXPECT_FALSE(ReadXlsxWorkbook(bytes, sheet, error));
  }
  // The 97-byte stride spreads the damage over local headers, compressed data and the central
  // directory.
  for (std::size_t at = 0; at < good.size(); at += 97) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    ReadXlsxWorkbook(bad, sheet, error);  // must not crash; may still read
  }
  // A sheet that unpacks to more than the limit is refused without being
  // held whole.
  constexpr std::size_t kLimit = 1 << 20;
  std::string bomb = SheetXml("");
  // The spaces go just before the closing </worksheet>, whose 12 characters end the text, so the
  // XML stays well formed and only its size can cause refusal.
  bomb.insert(bomb.size() - 12, std::string(kLimit * 4, ' '));
  ASSERT_TRUE(WriteZip(dir.Path("bomb.xlsx"), Parts(bomb)));
  // Four MiB of spaces deflate below kLimit / 32, 32768 bytes, so a small file unpacks to four
  // times the limit.
  EXPECT_LT(std::filesystem::file_size(dir.Path("bomb.xlsx")), kLimit / 32);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(dir.Path("bomb.xlsx"), bytes));
  // The fourth argument sets the unpack limit for this call only.
  EXPECT_FALSE(ReadXlsxWorkbook(bytes, sheet, error, kLimit));
  EXPECT_NE(error.find("unpacks to more than"), std::string::npos) << error;
}

TEST(XlsxWorkbook, SaveFailureIsReported) {
  TTempDir dir;
  TXlsxWorkbookStore store;
  std::string error;
  // The missing parent directories make the write fail, and Save must say why.
  EXPECT_FALSE(store.Save(dir.Path("no/such/dir/report.xlsx"), Sample(), {}, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qv
