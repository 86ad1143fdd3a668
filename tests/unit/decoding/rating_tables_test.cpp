/*
 * Tests rating tables: how TTable reads its text (kind line, point lines, GS offset and shift
 * columns), how each kind interpolates and extrapolates, and how the TTables cache loads, keeps
 * and drops table files. MakeTable builds a table named "T" straight from text, and ExpectLookups
 * compares results with a relative tolerance. The cache tests write files into a per-test
 * temporary directory and use FilesRead and Count to show when a file is read, kept, or looked for
 * again. Tables with fewer than two points or an unknown kind return x unchanged.
 */
#include "decoding/rating_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

// ReadText's result is ignored, so a table that read nothing is still returned and passes x
// through.
std::unique_ptr<TTable> MakeTable(const std::string& content) {
  auto table = std::make_unique<TTable>("T");
  table->ReadText(content);
  return table;
}

struct TLookupCase {
  const char* What;
  double X;
  double Expected;
};

// Same tolerance rule as the calculator tests: relative above magnitude 1, absolute below.
void ExpectLookups(const TTable& table, const std::vector<TLookupCase>& cases) {
  for (const TLookupCase& c : cases) {
    EXPECT_NEAR(table.Lookup(c.X), c.Expected, 1e-9 * std::max(1.0, std::fabs(c.Expected)))
        << c.What << ": x " << c.X;
  }
}

// Outside the points the nearest pair is extended: -1 uses the 0..10 pair with slope 10, giving
// -10; 30 uses the flat 10..20 pair, giving 100.
TEST(RatingTable, Linear) {
  const auto table = MakeTable("LINEAR\n0,0\n10,100\n20,100\n");
  ASSERT_EQ(table->Kind, tkLinear);
  ExpectLookups(*table, {
                            {"inside", 5, 50},
                            {"inside the upper pair", 15, 100},
                            {"below: extrapolated", -1, -10},
                            {"above: extrapolated", 30, 100},
                            {"first point", 0, 0},
                            {"inner point", 10, 100},
                            {"last point", 20, 100},
                        });
  const auto two = MakeTable("LINEAR\n0,0\n10,100\n");
  ExpectLookups(*two, {{"above", 20, 200}, {"last point", 10, 100}});
}

// log y is interpolated linearly in x: at 5, exp((ln 1 + ln 100)/2) = 10. For x at or below 0 the
// rule is plain linear: 1 + (-1)*99/10 = -8.9.
TEST(RatingTable, SemiLogY) {
  const auto table = MakeTable("SEMILOGY\n0,1\n10,100\n");
  ExpectLookups(*table, {
                            {"inside", 5, 10},
                            {"above", 20, 10000},
                            {"x not positive: linear", -1, -8.9},
                            {"first point, x 0: linear", 0, 1},
                            {"last point", 10, 100},
                        });
  // exp would exceed the limit: the linear value instead.
  const auto steep = MakeTable("SEMILOGY\n0,1\n1,1E100\n");
  // The linear value here is 1 + 1.01*(1e100 - 1), about 1.01e100.
  EXPECT_NEAR(steep->Lookup(1.01) / 1.01e100, 1, 1e-9);
}

TEST(RatingTable, SemiLogX) {
  const auto table = MakeTable("SEMILOGX\n1,0\n100,2\n");
  ExpectLookups(*table, {
                            {"inside", 10, 1},
                            {"above", 1000, 3},
                            {"below", 0.1, -1},
                            {"x not positive: linear", -10, -11.0 * 2 / 99},
                            {"first point", 1, 0},
                            {"last point", 100, 2},
                        });
}

// log y is linear in log x: sqrt(10) is halfway, giving 10. At -1 the linear rule gives 1 +
// (-2)*11 = -21.
TEST(RatingTable, LogLog) {
  const auto table = MakeTable("LOGLOG\n1,1\n10,100\n");
  ExpectLookups(*table, {
                            {"inside", 3.1622776601683795, 10},
                            {"above", 100, 10000},
                            {"below", 0.1, 0.01},
                            {"x not positive: linear", -1, -21},
                            {"first point", 1, 1},
                            {"last point", 10, 100},
                        });
  // With Y1 at 0 the linear rule gives 0 + 1*90/9 = 10.
  const auto zeroY = MakeTable("LOGLOG\n1,0\n10,90\n");
  ExpectLookups(*zeroY, {{"Y1 is 0: linear", 2, 10}});
  const auto steep = MakeTable("LOGLOG\n1,1\n2,1E100\n");
  EXPECT_NEAR(steep->Lookup(2.05) / (1 + 1.05 * (1e100 - 1)), 1, 1e-9);
}

TEST(RatingTable, GSLogLogAppliesOffsetAndNudge) {
  const auto table = MakeTable("GSLOGLOG\n1.5,10,0.5,0\n2.5,40,0.5,0\n");
  ExpectLookups(*table, {
                            {"x 2.0 reduced to 1.5", 2.0, 22.5},
                            {"first point", 1.5, 10},
                            {"last point", 2.5, 40},
                            {"below", 1.0, 2.5},
                            {"above", 3.5, 90},
                        });
  // Y1 is 0: the linear rule on the reduced values.
  const auto zeroY = MakeTable("GSLOGLOG\n1.0,0,0.5,0\n3.0,100,0.5,0\n");
  ExpectLookups(*zeroY, {{"Y1 0", 2.0, 50}});
  // X1 reduced to 0: 0.0001 is added to x, X1 and X2, then log-log.
  const auto nudged = MakeTable("GSLOGLOG\n1,10,1,0\n3,40,1,0\n");
  const double expected = std::exp(std::log(10.0) + std::log(1.0001 / 0.0001) * std::log(4.0) /
                                                        std::log(2.0001 / 0.0001));
  ExpectLookups(*nudged, {{"nudged", 2, expected}});
  // Beyond the limit the result is Y1, not the linear value.
  const auto steep = MakeTable("GSLOGLOG\n1,1,0,0\n2,1E100,0,0\n");
  // Unlike plain LOGLOG, which falls back to the linear value, GS log-log gives Y1 past the limit.
  ExpectLookups(*steep, {{"over the limit", 2.05, 1}});
}

TEST(RatingTable, GSOffsetOfTheLastPointAppliesAtAndBeyondIt) {
  const auto table = MakeTable("GSLOGLOG\n1,1,0,0\n2,2,0.5,0\n");
  // Above the table: offset 0.5 (last point), x 2.5, X1 0.5, X2 1.5.
  const double above = std::exp(std::log(2.5 / 0.5) * std::log(2.0) / std::log(1.5 / 0.5));
  ExpectLookups(*table, {{"above", 3, above}, {"inside: lower offset 0", 1.5, 1.5}});
}

// The shift is added to x before the pair is chosen: 5 becomes 6, giving 60; 0 becomes 1, giving
// 10; -5 becomes -4, giving -40.
TEST(RatingTable, GSLinearShiftMovesXAndBracketsAgain) {
  const auto table = MakeTable("GSLINEAR\n0,0,0,1\n10,100,0,1\n");
  ExpectLookups(*table, {
                            {"shift 1 moves 5 to 6", 5, 60},
                            {"first point", 0, 10},
                            {"last point", 10, 110},
                            {"below", -5, -40},
                        });
  // The shifted x falls into the next pair of points.
  const auto rebracket = MakeTable("GSLINEAR\n0,0,0,4\n10,100,0,4\n20,100,0,4\n");
  // 8 + 4 = 12 lies in the flat 10..20 pair, so the result is 100.
  ExpectLookups(*rebracket, {{"8 moves to 12", 8, 100}});
  // Without a shift the offset cancels out of the linear rule.
  const auto offset = MakeTable("GSLINEAR\n0,0,3,0\n10,100,3,0\n");
  ExpectLookups(*offset, {{"offset only", 5, 50}, {"below", -2, -20}});
}

// Each of these gives x back unchanged for both 3 and -7.5.
TEST(RatingTable, FewerThanTwoPointsOrUnknownKindPassThrough) {
  const std::vector<std::string> contents = {
      "LINEAR\n5,50\n",           // one point
      "LINEAR\n",                 // none
      "CUBIC\n0,0\n10,100\n",     // unknown kind
      "N/A\n0,0\n10,100\n",       // not available
      " LINEAR\n0,0\n10,100\n",   // a leading blank is part of the name
      "GSLINEAR\n0,0\n10,100\n",  // GS kinds need four columns
  };
  for (const std::string& content : contents) {
    const auto table = MakeTable(content);
    EXPECT_EQ(table->Lookup(3), 3) << content;
    EXPECT_EQ(table->Lookup(-7.5), -7.5) << content;
  }
}

// The kind is the first field up to a comma, matched ignoring case; any blank makes the kind
// tkNone.
TEST(RatingTableFile, KindLine) {
  struct TKindCase {
    const char* Line;
    int Kind;
  };
  const TKindCase cases[] = {
      {"LINEAR", tkLinear},
      {"linear", tkLinear},
      {"SemiLogY", tkSemiLogY},
      {"SEMILOGX", tkSemiLogX},
      {"LOGLOG,river 1", tkLogLog},
      {"GSLINEAR", tkGSLinear},
      {"GSLOGLOG", tkGSLogLog},
      {" LINEAR", tkNone},
      {"LINEAR ", tkNone},
      {"N/A", tkNone},
      {"LOG", tkNone},
  };
  for (const TKindCase& c : cases) {
    EXPECT_EQ(MakeTable(std::string(c.Line) + "\n")->Kind, c.Kind) << "'" << c.Line << "'";
  }
}

// Comment and empty lines are skipped, and the first remaining line is the kind. Points come out
// sorted by X, with a repeated X keeping its first Y. The expected four are 0.5, 1, 1.5 and 3.
TEST(RatingTableFile, PointLines) {
  const auto table = MakeTable(
      "; header comment\n"
      "\n"
      "LINEAR\n"
      "; comment between points\n"
      "3,30\n"
      "1.5 ,15\n"  // a blank before a comma is allowed
      "2, 99\n"    // but not after one: skipped
      "abc\n"
      "1,10 trailing\n"  // the rest of the field is skipped
      "3,99\n"           // a second X of 3: the first counts
      "\n"
      "0.5,5,extra\n");
  ASSERT_EQ(table->Points.Count(), 4);
  const double xs[] = {0.5, 1, 1.5, 3};
  const double ys[] = {5, 10, 15, 30};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(table->Points.At(i).X, xs[i]);
    EXPECT_EQ(table->Points.At(i).Y, ys[i]);
  }
}

// Only 80 characters are read: "1," takes two, so Y keeps "2" and 77 zeros, which is 2e77. The
// 101-character comment line does no harm.
TEST(RatingTableFile, LinesAreReadUpToEightyCharacters) {
  // The Y field runs past column 80: only its first 78 characters count.
  const std::string y = "2" + std::string(120, '0');
  const auto table = MakeTable("LINEAR\n1," + y + "\n0,0\n" + ";" + std::string(100, 'x') + "\n");
  // Sorting puts (0,0) first, so the long Y is point 1.
  ASSERT_EQ(table->Points.Count(), 2);
  EXPECT_DOUBLE_EQ(table->Points.At(1).Y, 2e77);
}

// CRLF endings are accepted, and the GS line with only two fields is skipped.
TEST(RatingTableFile, GSKindsReadFourColumns) {
  const auto table = MakeTable("GSLOGLOG\r\n1.5,10,0.5,0.25\r\n2.5,40\r\n2.5,40,0.5,0\r\n");
  ASSERT_EQ(table->Points.Count(), 2);
  EXPECT_EQ(table->Points.At(0).Offset, 0.5);
  EXPECT_EQ(table->Points.At(0).Shift, 0.25);
}

// ReadText is false when no line remains after comments and blanks. "N/A" counts as a line even
// though its kind is none.
TEST(RatingTableFile, ContentWithoutARemainingLineIsEmpty) {
  TTable table("T");
  EXPECT_FALSE(table.ReadText(""));
  EXPECT_FALSE(table.ReadText("; comment\n\n\r\n;x"));
  EXPECT_TRUE(table.ReadText("N/A"));
}

// The cache, on a directory of its own.
class TableCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qv_tables_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("Q1.TBL", "LINEAR\n0,0\n10,100\n");
    tables_.SetTablePathSource([this] { return dir_.string(); });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& content) {
    // Binary mode writes the content byte for byte, so line endings stay as given.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  std::filesystem::path dir_;
  TTables tables_;
};

// A table stays cached after its file changes until ClearTables. The reload then reads 10x as
// 100x, so 5 gives 500.
TEST_F(TableCache, ReadsAFileOnceUntilCleared) {
  EXPECT_EQ(tables_.TableLookup("Q1", 5), 50);
  Write("Q1.TBL", "LINEAR\n0,0\n10,1000\n");
  EXPECT_EQ(tables_.TableLookup("Q1", 5), 50);  // still the cached table
  EXPECT_EQ(tables_.FilesRead(), 1);
  tables_.ClearTables();
  EXPECT_EQ(tables_.Count(), 0);
  EXPECT_EQ(tables_.TableLookup("Q1", 5), 500);
  EXPECT_EQ(tables_.FilesRead(), 2);
}

TEST_F(TableCache, NamesAreCaseSensitiveEntriesButFilesMatchIgnoringCase) {
  EXPECT_EQ(tables_.TableLookup("Q1", 5), 50);
  EXPECT_EQ(tables_.TableLookup("q1", 5), 50);  // reads Q1.TBL through the fallback
  EXPECT_EQ(tables_.Count(), 2);
  EXPECT_EQ(tables_.FilesRead(), 2);
  Write("river.tbl", "LINEAR\n0,0\n1,2\n");
  EXPECT_EQ(tables_.TableLookup("RIVER", 3), 6);
}

// A missing file gives nullptr with usable false and adds no entry. The next lookup after the file
// appears loads it.
TEST_F(TableCache, AMissingFileIsLookedForAgainAtEveryUse) {
  bool usable = true;
  EXPECT_EQ(tables_.GetTable("LATER", usable), nullptr);
  EXPECT_FALSE(usable);
  EXPECT_EQ(tables_.TableLookup("LATER", 5), 5);
  EXPECT_EQ(tables_.Count(), 0);
  Write("LATER.TBL", "LINEAR\n0,0\n10,30\n");
  EXPECT_EQ(tables_.TableLookup("LATER", 5), 15);
  EXPECT_EQ(tables_.Count(), 1);
}

// A file with no remaining line is not cached. An unknown kind is cached and usable, yet still
// returns x unchanged. One point is cached but not usable. Count 2 is ODD and ONE.
TEST_F(TableCache, EmptyFilesAreNotCachedUnknownKindsAre) {
  Write("EMPTY.TBL", "; nothing\n\n");
  Write("ODD.TBL", "CUBIC\n0,0\n10,100\n");
  Write("ONE.TBL", "LINEAR\n1,2\n");
  bool usable = true;
  EXPECT_EQ(tables_.GetTable("EMPTY", usable), nullptr);
  const TTable* odd = tables_.GetTable("ODD", usable);
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(usable);  // two points, but kind 0: still a pass-through
  EXPECT_EQ(tables_.TableLookup("ODD", 5), 5);
  ASSERT_NE(tables_.GetTable("ONE", usable), nullptr);
  EXPECT_FALSE(usable);
  EXPECT_EQ(tables_.Count(), 2);
  // The unknown kind stays cached even after the file is mended.
  Write("ODD.TBL", "LINEAR\n0,0\n10,100\n");
  EXPECT_EQ(tables_.TableLookup("ODD", 5), 5);
}

// A bare name gets the table directory and .TBL. A full path is used as it stands. A name with its
// own extension gets only the directory.
TEST_F(TableCache, FileNamesKeepTheirOwnDirectoryAndExtension) {
  std::filesystem::create_directories(dir_ / "other");
  Write("other/T.TXT", "LINEAR\n0,0\n1,3\n");
  Write("Q2.TAB", "LINEAR\n0,0\n1,4\n");
  EXPECT_EQ(tables_.TableFileName("Q1"), (dir_ / "Q1.TBL").string());
  EXPECT_EQ(tables_.TableLookup((dir_ / "other" / "T.TXT").string(), 2), 6);
  EXPECT_EQ(tables_.TableLookup("Q2.TAB", 2), 8);  // in the table directory
}

// The extension check looks only at the file name, so the dot in "qv.d" does not stop .TBL being
// added.
TEST_F(TableCache, ADotInTheTableDirectoryDoesNotStopTheExtension) {
  std::filesystem::create_directories(dir_ / "qv.d");
  Write("qv.d/Q1.TBL", "LINEAR\n0,0\n1,5\n");
  tables_.SetTablePathSource([this] { return (dir_ / "qv.d").string(); });
  EXPECT_EQ(tables_.TableLookup("Q1", 2), 10);
}

// The path source is called at each load, so after ClearTables the new directory answers, and 10
// gives 7.
TEST_F(TableCache, TheTableDirectoryIsAskedAtEveryLoad) {
  std::filesystem::create_directories(dir_ / "b");
  Write("b/Q1.TBL", "LINEAR\n0,0\n10,7\n");
  std::string directory = dir_.string();
  tables_.SetTablePathSource([&directory] { return directory; });
  EXPECT_EQ(tables_.TableLookup("Q1", 10), 100);
  directory = (dir_ / "b").string();
  tables_.ClearTables();
  EXPECT_EQ(tables_.TableLookup("Q1", 10), 7);
}

// The RIVER1 expectation is the log-log curve through 4.8 at 1 and 19.6 at 2. EMPTY and UNKNOWN
// return x unchanged.
TEST(TableFixtures, SampleFiles) {
  TTables tables([] { return std::string(QV_FIXTURES_DIR "/tables"); });
  EXPECT_NEAR(tables.TableLookup("RIVER1", 1.0), 4.8, 1e-12);
  EXPECT_NEAR(tables.TableLookup("RIVER1", 1.5),
              4.8 * std::pow(1.5, std::log(19.6 / 4.8) / std::log(2.0)), 1e-9);
  EXPECT_EQ(tables.TableLookup("LIN3", 10), 100);
  EXPECT_EQ(tables.TableLookup("EMPTY", 10), 10);
  EXPECT_EQ(tables.TableLookup("UNKNOWN", 10), 10);
  EXPECT_NEAR(tables.TableLookup("GSLL", 2.0), 22.5, 1e-9);
  EXPECT_EQ(tables.Count(), 4);
}

}  // namespace
}  // namespace qv
