#include "decoding/rating_tables.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "base/format.h"
#include "base/text_utils.h"

namespace qv {

namespace {

// exp(v) is only taken for v up to this limit, which keeps it below about
// 10^100; beyond it the kinds fall back as documented in Lookup.
constexpr double kExpLimit = 230.25;
// A table file line is read up to this many characters.
constexpr std::size_t kLineLength = 80;

// The two points that enclose an input, and the offset and shift that apply.
struct TBracket {
  double X1, Y1, S1, X2, Y2, S2;
  double Offset, Shift;
};

TBracket FindBracket(const TDataItems& points, double x) {
  const int n = points.Count();
  int i = 0;
  int lower;
  if (points.Search(x, i)) {
    lower = i == n - 1 ? n - 2 : i;
  } else if (i <= 0) {
    lower = 0;
  } else if (i >= n) {
    lower = n - 2;
  } else {
    lower = i - 1;
  }
  const TTablePoint& p1 = points.At(lower);
  const TTablePoint& p2 = points.At(lower + 1);
  // At or beyond the last point the last point's offset and shift apply,
  // elsewhere those of the lower point.
  const TTablePoint& last = points.At(n - 1);
  const TTablePoint& applicable = x >= last.X ? last : p1;
  return {p1.X, p1.Y, p1.Shift, p2.X, p2.Y, p2.Shift, applicable.Offset, applicable.Shift};
}

double Linear(double x, double x1, double y1, double x2, double y2) {
  if (x2 == x1) return y1;
  return y1 + (x - x1) * (y2 - y1) / (x2 - x1);
}

// ln Y linear in ln X; `overflow` is the result when exp would exceed the limit.
double LogLog(double x, double x1, double y1, double x2, double y2, double overflow) {
  const double d = std::log(x2 / x1);
  if (d == 0) return y1;
  const double v = std::log(y1) + std::log(x / x1) * std::log(y2 / y1) / d;
  return v > kExpLimit ? overflow : std::exp(v);
}

double LookupGS(const TDataItems& points, bool logLog, double x) {
  TBracket b = FindBracket(points, x);
  if (b.Shift != 0) {
    x += Linear(x, b.X1, b.S1, b.X2, b.S2);
    b = FindBracket(points, x);
  }
  x -= b.Offset;
  double x1 = b.X1 - b.Offset;
  double x2 = b.X2 - b.Offset;
  bool logOK = x > 0 && x1 > 0 && x2 > 0;
  const bool yOK = b.Y1 > 0 && b.Y2 > 0;
  if (logLog && !logOK && yOK) {
    x += 0.0001;
    x1 += 0.0001;
    x2 += 0.0001;
    logOK = x > 0 && x1 > 0 && x2 > 0;
  }
  if (!logLog || !logOK || !yOK) return Linear(x, x1, b.Y1, x2, b.Y2);
  return LogLog(x, x1, b.Y1, x2, b.Y2, b.Y1);
}

}  // namespace

bool TTable::ReadText(std::string_view content) {
  bool kindRead = false;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, kLineLength);
    if (line.empty() || line.front() == ';') continue;
    if (!kindRead) {
      kindRead = true;
      int position = 1;
      Kind = static_cast<std::uint8_t>(FieldIndexAt(line, position, TableKindNames));
      continue;
    }
    TTablePoint point;
    const bool scanned =
        Kind == tkGSLinear || Kind == tkGSLogLog
            ? ScanText(line, "%X%X%X%X", {&point.X, &point.Y, &point.Offset, &point.Shift})
            : ScanText(line, "%X%X", {&point.X, &point.Y});
    if (scanned) Points.Insert(std::make_unique<TTablePoint>(point));
  }
  return kindRead;
}

double TTable::Lookup(double x) const {
  if (!Usable() || Kind == tkNone) return x;
  if (Kind == tkGSLinear || Kind == tkGSLogLog) return LookupGS(Points, Kind == tkGSLogLog, x);
  const TBracket b = FindBracket(Points, x);
  const double linY = Linear(x, b.X1, b.Y1, b.X2, b.Y2);
  switch (Kind) {
    case tkSemiLogY:
      if (x > 0 && b.Y1 > 0 && b.Y2 > 0) {
        const double v = std::log(b.Y1) + std::log(b.Y2 / b.Y1) * (x - b.X1) / (b.X2 - b.X1);
        return v > kExpLimit ? linY : std::exp(v);
      }
      return linY;
    case tkSemiLogX:
      if (x > 0 && b.X1 > 0 && b.X2 > 0) {
        const double d = std::log(b.X2 / b.X1);
        if (d == 0) return b.Y1;
        return b.Y1 + std::log(x / b.X1) * (b.Y2 - b.Y1) / d;
      }
      return linY;
    case tkLogLog:
      if (x > 0 && b.X1 > 0 && b.X2 > 0 && b.Y1 > 0 && b.Y2 > 0) {
        return LogLog(x, b.X1, b.Y1, b.X2, b.Y2, linY);
      }
      return linY;
    default:
      return linY;
  }
}

TTables::TTables(TTablePathSource tablePath)
    : TSortedCollection(10, 10), tablePath_(std::move(tablePath)) {}

std::string TTables::TableFileName(const std::string& name) const {
  // The extension is added before the directory, so that a "." in the
  // directory does not count as the name's own extension.
  std::string file = name;
  AddDefaultExt(file, ".TBL");
  AddDefaultPath(file, tablePath_ ? tablePath_() : std::string());
  return file;
}

const TTable* TTables::GetTable(const std::string& name, bool& usable) {
  for (int i = 0; i < Count(); ++i) {
    const TTable* table = ItemAt(i);
    if (table->Name == name) {
      usable = table->Usable();
      return table;
    }
  }
  usable = false;
  const std::string file = FindFileIgnoringCase(TableFileName(name));
  if (file.empty()) return nullptr;
  std::string content;
  if (!ReadWholeFile(file, content)) return nullptr;
  ++filesRead_;
  auto table = std::make_unique<TTable>(name);
  if (!table->ReadText(content)) return nullptr;
  usable = table->Usable();
  const TTable* loaded = table.get();
  Insert(std::move(table));  // the name is not cached yet, so it is taken
  return loaded;
}

double TTables::TableLookup(const std::string& name, double x) {
  bool usable = false;
  const TTable* table = GetTable(name, usable);
  return table ? table->Lookup(x) : x;
}

TTables& Tables() {
  static TTables tables;
  return tables;
}

const TTable* GetTable(const std::string& name, bool& usable) {
  return Tables().GetTable(name, usable);
}
double TableLookup(const std::string& name, double x) {
  return Tables().TableLookup(name, x);
}
void ClearTables() {
  Tables().ClearTables();
}

std::string FindFileIgnoringCase(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path wanted(path);
  if (fs::is_regular_file(wanted, error)) return path;
  const std::string name = wanted.filename().string();
  if (name.empty()) return {};
  fs::path directory = wanted.parent_path();
  if (directory.empty()) directory = ".";
  // Of several matching files the first in name order is taken, so the
  // choice does not depend on the order of the directory listing.
  std::string best;
  fs::directory_iterator it(directory, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string candidate = it->path().filename().string();
    if (!SameTextIgnoringCase(candidate, name)) continue;
    if (!it->is_regular_file(error)) continue;
    if (best.empty() || candidate < best) best = candidate;
  }
  if (best.empty()) return {};
  return (directory / best).string();
}

}  // namespace qv
