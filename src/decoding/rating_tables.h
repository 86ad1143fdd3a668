#pragma once
// Rating tables: text files of tabulated points (".TBL") that convert one
// measured quantity into another by interpolation, for instance a river's
// water level into discharge.  Equations reach them through TABLE and
// DBTABLE.  Each table is read on first use and then kept in a cache until
// the setup parameters are reloaded (ClearTables).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "items/collection.h"

namespace qv {

// One tabulated point: input X, output Y, and for the GS kinds the offset
// (third column) and shift (fourth column); both 0 for two-column kinds.
struct TTablePoint {
  double X = 0;
  double Y = 0;
  double Offset = 0;
  double Shift = 0;
};

// The points of a table, ordered by X; each X is held at most once (of two
// points with the same X the first one counts: Insert hands the second back).
class TDataItems final : public TSortedCollection<TTablePoint, double> {
 public:
  TDataItems() : TSortedCollection(10, 10) {}
  // Numeric order: greater gives 1, equal 0, smaller -1.
  int Compare(double key1, double key2) const override {
    return key1 > key2 ? 1 : (key1 == key2 ? 0 : -1);
  }
  double KeyOf(const TTablePoint* point) const override { return point->X; }
  const TTablePoint& At(int index) const { return *ItemAt(index); }
};

// Interpolation kinds; the value is the 1-based place of the kind's name in
// TableKindNames.  0: the first line named no known kind (pass-through).
enum TTableKind : std::uint8_t {
  tkNone = 0,
  tkLinear = 1,
  tkSemiLogY = 2,
  tkSemiLogX = 3,
  tkLogLog = 4,
  tkGSLinear = 5,
  tkGSLogLog = 6,
};
inline constexpr std::string_view TableKindNames =
    "LINEAR,SEMILOGY,SEMILOGX,LOGLOG,GSLINEAR,GSLOGLOG";

class TTable {
 public:
  explicit TTable(std::string name) : Name(std::move(name)) {}

  // Reads the content of a table file: the kind line, then one point per
  // line.  False when the content has no line other than comments and empty
  // lines (the table then stays empty, kind 0).
  bool ReadText(std::string_view content);

  // The interpolated value at `x`; `x` itself when the table has fewer than
  // two points or kind 0.  Outside the points the two outermost points are
  // extended (extrapolation, never clamping).
  double Lookup(double x) const;

  bool Usable() const { return Points.Count() > 1; }

  std::string Name;  // as asked for, without directory and extension
  std::uint8_t Kind = tkNone;
  TDataItems Points;
};

// Where the table files are: the directory of the general setup, asked at
// every load so that a refreshed setup takes effect.
using TTablePathSource = std::function<std::string()>;

// The cache of loaded tables, ordered by name (ordinal comparison) and
// searched by a linear scan.  Names are compared case-sensitively, so 'Q1'
// and 'q1' are two entries even when they read the same file.  A table whose
// file does not exist is not cached: it is looked for again at every use.
class TTables final : public TSortedCollection<TTable, std::string_view> {
 public:
  explicit TTables(TTablePathSource tablePath = {});

  void SetTablePathSource(TTablePathSource tablePath) { tablePath_ = std::move(tablePath); }

  int Compare(std::string_view key1, std::string_view key2) const override {
    return key1.compare(key2);
  }
  std::string_view KeyOf(const TTable* table) const override { return table->Name; }

  // Finds the table in the cache or loads it; nullptr when its file is
  // missing, unreadable or empty.  `usable` is true when the table has more
  // than one point.
  const TTable* GetTable(const std::string& name, bool& usable);

  // The table's interpolated value at `x`; `x` unchanged when the table
  // cannot be loaded, has fewer than two points or kind 0.
  double TableLookup(const std::string& name, double x);

  // Frees every cached table, so that changed files are read again.
  void ClearTables() { FreeAll(); }

  // How many times a table file has been read since construction (for
  // callers that watch the cost of the cache).
  int FilesRead() const { return filesRead_; }

  // The file of a table name: the table directory and ".TBL" added when the
  // name has no directory or extension of its own.
  std::string TableFileName(const std::string& name) const;

 private:
  TTablePathSource tablePath_;
  int filesRead_ = 0;
};

// The process-wide cache, created at first use and living for the whole run.
TTables& Tables();

// The operations of the process-wide cache.
const TTable* GetTable(const std::string& name, bool& usable);
double TableLookup(const std::string& name, double x);
void ClearTables();

// Finds `path`, or when it does not exist a file in the same directory whose
// name matches ignoring case (tables come from a platform whose file names
// ignore case).  Returns the path to open, or "" when there is none.
std::string FindFileIgnoringCase(const std::string& path);

}  // namespace qv
