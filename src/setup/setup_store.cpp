/*
 * Serves the setup records and parameters from one JSON file, kept in memory as a model.
 * ParseModel parses the text and TStoreLoader fills the model: the four single records as full
 * element lists laid over the load's defaults, and stations, sensors and schemes as sparse records
 * (only the elements that differ from a base record) held in named lists that ignore case. The
 * getters rebuild full variant arrays from this model. Each setter first changes the model, then
 * calls Commit, which bumps the version, drops the SatID cache and writes the whole document
 * atomically through ToText; if the write fails, the setter's undo puts the model back. Paths are
 * held resolved against the file's directory and are written relative to it.
 */
#include "setup/setup_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "base/atomic_file.h"
#include "base/stamp.h"
#include "base/text_utils.h"

namespace qv {
namespace {

// Lowercases ASCII letters only; every other byte is left as it is. These folded names are the
// keys of the Index maps, so two names that differ only in non-ASCII letters stay distinct.
std::string Fold(std::string_view s) {
  std::string f(s);
  for (char& c : f) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return f;
}

// A string shorter than the prefix answers false, so substr is never asked for more than the
// string holds.
bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameTextIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// Entries in the order of the file, found by name ignoring case.
template <class T>
struct TNamedList {
  // Keeps the file's order and each name as it was first spelled.
  std::vector<std::pair<std::string, T>> Items;
  // Maps a folded name to its position in Items. It must be rebuilt whenever an insertion or
  // removal shifts positions, or it would point at the wrong entries.
  std::unordered_map<std::string, std::size_t> Index;

  // The pointer goes into Items, so any later Add or Remove can move the entry and leave the
  // pointer dangling.
  T* Find(std::string_view name) {
    const auto it = Index.find(Fold(name));
    return it == Index.end() ? nullptr : &Items[it->second].second;
  }
  const T* Find(std::string_view name) const {
    const auto it = Index.find(Fold(name));
    return it == Index.end() ? nullptr : &Items[it->second].second;
  }
  // The spelling that was stored, not the one asked with: with "North" stored, NameOf("NORTH")
  // answers "North".
  const std::string* NameOf(std::string_view name) const {
    const auto it = Index.find(Fold(name));
    return it == Index.end() ? nullptr : &Items[it->second].first;
  }
  // Adds at the end (or at `pos`); nullptr when the name is taken.
  T* Add(std::string name, T value, std::size_t pos = static_cast<std::size_t>(-1)) {
    // A folded duplicate is refused before anything is inserted, so the list stays unchanged and
    // each folded name occurs only once.
    if (Index.count(Fold(name)) != 0) return nullptr;
    // The default of -1 converts to the largest size_t, so the clamp turns it into an append.
    pos = std::min(pos, Items.size());
    Items.emplace(Items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(name),
                  std::move(value));
    // Appending shifts no entry, so only the new name needs an index entry. An insertion in the
    // middle moves every later entry down by one, so all of them are reindexed.
    if (pos + 1 == Items.size()) {
      Index.emplace(Fold(Items.back().first), pos);
    } else {
      Reindex();
    }
    return &Items[pos].second;
  }
  // Removes the entry; answers its position, or -1.
  std::ptrdiff_t Remove(std::string_view name) {
    // Returns the old position so that an undo can put the entry back in the same place, as
    // RemoveEntry does.
    const auto it = Index.find(Fold(name));
    if (it == Index.end()) return -1;
    const std::size_t pos = it->second;
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(pos));
    // The entries after the removed one move up by one, so their stored positions are stale.
    Reindex();
    return static_cast<std::ptrdiff_t>(pos);
  }
  // Relies on Add's rule that folded names are unique; a duplicate here would be dropped by
  // emplace.
  void Reindex() {
    Index.clear();
    for (std::size_t i = 0; i < Items.size(); ++i) Index.emplace(Fold(Items[i].first), i);
  }
};

// The elements of a record that differ from its kind's base record,
// sorted by element index.
struct TSparse {
  // Sorted by element index, with at most one pair per index. Put keeps this order, and SparseOf
  // builds the pairs in ascending order.
  std::vector<std::pair<std::size_t, Variant>> Set;

  // A linear scan. nullptr means the element has its base record's value.
  const Variant* Get(std::size_t i) const {
    for (const auto& [index, value] : Set) {
      if (index == i) return &value;
    }
    return nullptr;
  }
  void Put(std::size_t i, Variant v) {
    // lower_bound finds the first pair whose index is not below i. An equal index is overwritten;
    // otherwise the pair is inserted there, which keeps the set sorted.
    auto it = std::lower_bound(Set.begin(), Set.end(), i,
                               [](const auto& e, std::size_t k) { return e.first < k; });
    if (it != Set.end() && it->first == i) {
      it->second = std::move(v);
    } else {
      Set.emplace(it, i, std::move(v));
    }
  }
};

// A named field of a record in the file.
struct TField {
  // The exact key used for this element in the file's record object.
  const char* Name;
  // The element's position in the kind's layout.
  std::size_t Index;
  // kPath: one path, resolved against the store's directory when read and written back relative to
  // it. kPathList: a comma-separated list of such paths.
  enum TPathKind { kNoPath, kPath, kPathList } Path = kNoPath;
  // An integer field that a negative value would turn into nonsense.
  bool NotNegative = false;
};

// A kind of record as the file holds it.
struct TKind {
  // The layout string; it gives both the element count and each element's letter.
  std::string_view Types;
  std::vector<TField> Fields;  // in element order
  // Stations have 1 (the name), sensors 2 (station, sensor) and schemes 3 (topic, station,
  // sensor). These elements come from the nesting keys and are refused inside a record.
  std::size_t KeyElements;     // leading elements that come from the object keys

  // Exact match, used for the file's field names, so "tablepath" counts as an unknown field.
  const TField* FieldNamed(std::string_view name) const {
    for (const TField& f : Fields) {
      if (name == f.Name) return &f;
    }
    return nullptr;
  }
  // Used for parameter keys such as "general,tablepath".
  const TField* FieldNamedIgnoringCase(std::string_view name) const {
    for (const TField& f : Fields) {
      if (SameTextIgnoringCase(name, f.Name)) return &f;
    }
    return nullptr;
  }
  // nullptr for an element that has no name; unnamed elements may only appear under "Elements".
  const TField* FieldAt(std::size_t i) const {
    for (const TField& f : Fields) {
      if (f.Index == i) return &f;
    }
    return nullptr;
  }
};

// The named elements are written by name on every save. Other elements appear under "Elements"
// only when they differ from the defaults of the load.
const TKind kGeneralKind{layouts::kGeneral,
                         {{"TablePath", 3, TField::kPath},
                          {"RawPath", 5, TField::kPath},
                          {"StationList", 6},
                          {"GMTOffset", 12},
                          {"DecodeAll", 13},
                          {"DecodeToLocalTime", 23},
                          {"CustomGMTOffset", 24},
                          {"ReplaceBadValues", 25},
                          {"BadValueReplacement", 26},
                          {"ReplaceInRawList", 27}},
                         0};
// Only the raw-file directory is named; every other receiver element travels by number.
const TKind kMuxKind{layouts::kMux, {{"RawFileDirectory", 5, TField::kPath}}, 0};
const TKind kDecoderKind{layouts::kDecoder,
                         {{"RunList", 0},
                          {"ClientList", 1},
                          {"AutoDecodePath", 2, TField::kPathList},
                          {"BaseTime", 3},
                          {"DecodeInterval", 4},
                          {"QualityPath", 5, TField::kPath},
                          {"QualityFile", 6},
                          {"StoreQuality", 7},
                          {"SaveItems", 8}},
                         0};
const TKind kDataServerKind{layouts::kDataServer, {}, 0};
// KeyElements 1: element 0 is taken from the station's key in "Stations" and is never stored in
// the sparse record.
const TKind kStationKind{layouts::kStation,
                         {{"SatID", kStationSatIDElement},
                          {"Enable", kStationEnableElement},
                          {"SiteType", kStationSiteTypeElement},
                          {"SensorList", kStationSensorListElement}},
                         1};
// Elements 0 and 1, the station and sensor names, come from the two nested keys.
const TKind kSensorKind{
    layouts::kSensor,
    {{"EQUATION", 2},
     {"RAWLIST", 5},
     {"ENABLED", 6},
     {"RIGHT_DIGIT", 7, TField::kNoPath, true},  // decimals shown: -1 would read as 1
     {"IS_TEXT", 8}},
    2};
// Elements 0 to 2, the topic, station and sensor names, come from the three nested keys.
const TKind kSchemeKind{
    layouts::kSensorDecode,
    {{"ENABLED", 3},      {"FORMAT", 4},        {"SEQNUM", 5},         {"RELATIVE_TIME", 6},
     {"RELATIVE_POS", 7}, {"ADD_BASE", 8},      {"BYTE_SIZE", 9},      {"BIT_SIZE", 10},
     {"BOUND1", 11},      {"BOUND2", 12},       {"BLOCK_ID", 13},      {"BYTE_POS", 14},
     {"BIT_POS", 15},     {"NEXT", 16},         {"BIT_NEXT", 17},      {"AMOUNT", 18},
     {"DELTA_TIME", 19},  {"OFFSET_TIME", 20},  {"ROUNDOFF_TIME", 21}, {"SKIP_BLANK", 22},
     {"SKIP_COMMA", 23},  {"SKIP_LF", 24},      {"SKIP_PLUS", 25},     {"IGNORE_CASE", 26},
     {"LINK", 27},        {"TEMPLATE_NAME", 28}},
    3};

// The base records of the kinds kept sparse.
const std::vector<Variant>& StationBase() {
  // Built once, on first use. Its key elements are empty texts, which Full overwrites with the
  // entry's names.
  static const std::vector<Variant> base = ToVariant(EmptyStationSetup("")).Items();
  return base;
}
const std::vector<Variant>& SensorBase() {
  static const std::vector<Variant> base = ToVariant(EmptySensorSetup("", "")).Items();
  return base;
}
const std::vector<Variant>& SchemeBase() {
  // The base comes from NewSensorDecodeSetup, not from an empty record. A scheme whose values all
  // equal those starting values therefore stores nothing at all.
  static const std::vector<Variant> base = ToVariant(NewSensorDecodeSetup("", "", "")).Items();
  return base;
}

// A JSON value as an element of a layout letter; integers below `lowest`
// are refused too.
bool JsonToElement(const TJsonValue& v, char type, Variant& out, std::string& why,
                   std::int64_t lowest = std::numeric_limits<std::int64_t>::min()) {
  // lo is raised to `lowest`. For RIGHT_DIGIT ('h', NotNegative) the range becomes 0 to 32767, so
  // -1 is refused with "expected an integer from 0 to 32767".
  auto integer = [&](std::int64_t lo, std::int64_t hi) {
    lo = std::max(lo, lowest);
    std::int64_t i = 0;
    if (!v.GetInt64(i) || i < lo || i > hi) {
      why = "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    }
    // The range is checked before conversion, so the narrowing in ConvertElement cannot wrap
    // around: 256 for 'b' is refused, not stored as 0.
    return ConvertElement(Variant(i), type, out);
  };
  switch (type) {
    case 'T':
      // A non-text value breaks out of the switch to the shared "expected a text" reply, which
      // unknown letters also get.
      if (!v.IsString()) break;
      out = Variant(v.AsString());
      return true;
    case 'B':
      if (!v.IsBool()) {
        why = "expected true or false";
        return false;
      }
      out = Variant(v.AsBool());
      return true;
    case 'b':
      return integer(0, 255);
    case 'h':
      return integer(-32768, 32767);
    case 'H':
      return integer(0, 65535);
    case 'i':
      return integer(std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max());
    case 'f': {
      // AsReal is read before IsNumber is checked; its value counts only when IsNumber holds.
      const double d = v.AsReal();
      // Values that are infinite, NaN or larger in magnitude than the largest single are refused,
      // so the cast to float cannot overflow: 1e39 fails, while 3.4e38 passes.
      if (!v.IsNumber() || !std::isfinite(d) ||
          std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
        why = "expected a number";
        return false;
      }
      out = Variant(static_cast<float>(d));
      return true;
    }
    default:
      break;
  }
  why = "expected a text";
  return false;
}

// An element as JSON; a single keeps its shortest decimal form.
TJsonValue ElementToJson(const Variant& v, char type) {
  switch (type) {
    case 'T':
      // Texts are written as they are held; elements of this letter are not path-mapped here.
      return TJsonValue(v.Text());
    case 'B': {
      bool b = false;
      // If ToBool fails, false is written.
      v.ToBool(b);
      return TJsonValue(b);
    }
    case 'f': {
      std::string text;
      double d = 0;
      // The value goes through its text form before widening. A single 0.1 widened directly would
      // print as 0.100000001490116…, while its text gives 0.1. A value that is not finite is
      // written as JSON null.
      if (v.ToText(text) && Variant(text).ToDouble(d) && std::isfinite(d)) return TJsonValue(d);
      return TJsonValue();
    }
    default: {
      std::int64_t i = 0;
      // Every integer letter comes here. If ToInt64 fails, 0 is written.
      v.ToInt64(i);
      return TJsonValue(i);
    }
  }
}

std::string ResolvePath(const std::string& value, const std::string& dir) {
  // Empty values and absolute values (leading '/') are kept. Otherwise the value is joined to the
  // directory and normalised: with dir "/opt/qv/", "../raw/" becomes "/opt/raw/".
  if (dir.empty() || value.empty() || value.front() == '/') return value;
  return std::filesystem::path(dir + value).lexically_normal().string();
}

std::string RelativePath(const std::string& value, const std::string& dir) {
  // The inverse of ResolvePath, for values under dir: with dir "/opt/qv/", "/opt/qv/LOG/" is
  // written as "LOG/". Paths elsewhere stay absolute.
  if (dir.empty() || value.compare(0, dir.size(), dir) != 0) return value;
  const std::string rest = value.substr(dir.size());
  // The directory itself is written as "./", which ResolvePath normalises back to dir, where an
  // empty value would stay empty.
  return rest.empty() ? "./" : rest;
}

// Applies `f` to every comma-separated entry of a path list.
template <class F>
std::string MapPathList(const std::string& list, F&& f) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // When no comma is left, comma is npos and the huge count takes the rest of the list.
    const std::string entry = list.substr(start, comma - start);
    const std::size_t b = entry.find_first_not_of(' ');
    const std::size_t e = entry.find_last_not_of(' ');
    // A blank entry, or the empty list's single entry, is copied unchanged, so "" maps to "".
    if (b == std::string::npos) {
      out += entry;
    } else {
      // Spaces around the entry are kept and only its core is mapped: "a, /b" becomes f("a") + ","
      // + " " + f("/b").
      out += entry.substr(0, b) + f(entry.substr(b, e - b + 1)) + entry.substr(e + 1);
    }
    if (comma == std::string::npos) break;
    out += ',';
    start = comma + 1;
  }
  return out;
}

// Applied to every value that comes in (from the file, SetGeneralSetup, SetDecoderSetup,
// SetParameter), so the model holds resolved paths only.
Variant ResolveField(const TField& field, Variant v, const std::string& dir) {
  if (field.Path == TField::kPath) return Variant(ResolvePath(v.Text(), dir));
  if (field.Path == TField::kPathList) {
    return Variant(
        MapPathList(v.Text(), [&](const std::string& p) { return ResolvePath(p, dir); }));
  }
  return v;
}

// Applied on writing; it turns resolved paths back into relative ones.
TJsonValue FieldToJson(const TField& field, const Variant& v, char type, const std::string& dir) {
  if (field.Path == TField::kPath) return TJsonValue(RelativePath(v.Text(), dir));
  if (field.Path == TField::kPathList) {
    return TJsonValue(
        MapPathList(v.Text(), [&](const std::string& p) { return RelativePath(p, dir); }));
  }
  return ElementToJson(v, type);
}

}  // namespace

struct TSetupStore::TModel {
  // Full element lists, one per single record. The loader pre-fills them with defaults.
  std::vector<Variant> General, Mux, Decoder, DataServer;
  // The defaults of the load, against which unnamed elements are written.
  std::vector<Variant> GeneralDefault, MuxDefault, DecoderDefault, DataServerDefault;
  // Stations by name; each one holds only the elements that differ from StationBase.
  TNamedList<TSparse> Stations;
  // Station name, then sensor name. It is independent of Stations, so sensors may be listed for a
  // station that has no station record.
  TNamedList<TNamedList<TSparse>> Sensors;
  // Topic, then station, then sensor.
  TNamedList<TNamedList<TNamedList<TSparse>>> Schemes;
  // Keyed by the whole key, for example "Section,Name". SetParameter and GetParameter treat some
  // key forms specially before falling back to this list.
  TNamedList<std::string> Parameters;
  // Stays "NONE" when the document has no CurrentUser.Name.
  std::string UserName = "NONE";
  std::string UserAccess;
  // Station by SatID (folded), built when first needed after a change.
  bool SatIdsValid = false;
  // Folded SatID to the station name as stored.
  std::unordered_map<std::string, std::string> SatIds;
};

namespace {

using TModel = TSetupStore::TModel;

// Reads the document into a model, naming the path of the first fault.
class TStoreLoader {
 public:
  TStoreLoader(std::string dir, TStamp now) : dir_(std::move(dir)), now_(now) {}

  bool Load(const TJsonValue& doc, TModel& m, std::string& error) {
    // The store's directory serves as the home directory, so the default directories lie under the
    // file's own directory.
    const TRecordDefaults defaults{dir_, now_};
    // The same defaults are kept as GeneralDefault and the others, so that ToText writes only the
    // unnamed elements that have changed since the load.
    m.General = m.GeneralDefault = ToVariant(DefaultGeneralSetup(defaults)).Items();
    m.Mux = m.MuxDefault = ToVariant(DefaultMuxSetup(defaults)).Items();
    m.Decoder = m.DecoderDefault = ToVariant(DefaultDecoderSetup(defaults)).Items();
    m.DataServer = m.DataServerDefault = ToVariant(DefaultDataServerSetup(defaults)).Items();
    // The document's shape is checked after the defaults are set, but ParseModel discards the
    // model on any failure anyway.
    if (!doc.IsObject()) return Fail(error, "(document)", "expected an object");
    for (const auto& [key, value] : doc.Members()) {
      bool ok = true;
      if (key == "General") {
        ok = Record(value, kGeneralKind, key, m.General);
      } else if (key == "Mux") {
        ok = Record(value, kMuxKind, key, m.Mux);
      } else if (key == "Decoder") {
        ok = Record(value, kDecoderKind, key, m.Decoder);
      } else if (key == "DataServer") {
        ok = Record(value, kDataServerKind, key, m.DataServer);
      } else if (key == "Stations") {
        ok = Stations(value, m);
      } else if (key == "Sensors") {
        ok = Sensors(value, m);
      } else if (key == "Schemes") {
        ok = Schemes(value, m);
      } else if (key == "Parameters") {
        ok = Parameters(value, m);
      } else if (key == "CurrentUser") {
        ok = User(value, m);
      } else {
        // Any top-level key outside the listed ones is refused, not skipped.
        ok = Fault(key, "unknown field");
      }
      // The first fault ends the load, and why_ carries its path, for example
      // "Stations.North.Enable: expected true or false".
      if (!ok) {
        error = why_;
        return false;
      }
    }
    return true;
  }

 private:
  // Writes the caller's error directly; it is used only before why_ can be in use.
  bool Fail(std::string& error, const std::string& path, const std::string& why) {
    error = path + ": " + why;
    return false;
  }
  // Records the fault in why_ for Load to copy out and always answers false, so callers can return
  // its result.
  bool Fault(const std::string& path, const std::string& why) {
    why_ = path + ": " + why;
    return false;
  }
  bool Object(const TJsonValue& v, const std::string& path) {
    // Answers true for an object; otherwise it records the fault and answers false.
    return v.IsObject() || Fault(path, "expected an object");
  }

  // The fields of a record object into its full element list.
  bool Fields(const TJsonValue& obj, const TKind& kind, const std::string& path,
              std::vector<std::pair<std::size_t, Variant>>& out) {
    // A record object has two forms of member: named fields by their exact names, and an
    // "Elements" object whose keys are decimal indices of unnamed elements.
    if (!Object(obj, path)) return false;
    for (const auto& [key, value] : obj.Members()) {
      const std::string at = path + "." + key;
      if (key == "Elements") {
        if (!Object(value, at)) return false;
        for (const auto& [number, element] : value.Members()) {
          const std::string elementAt = at + "." + number;
          std::size_t index = 0;
          // The key must consist of digits only and lie inside the layout: "1x", "-1", "" and
          // indices past the layout are "no such element".
          const auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), index);
          if (ec != std::errc() || p != number.data() + number.size() || number.empty() ||
              index >= kind.Types.size()) {
            return Fault(elementAt, "no such element");
          }
          // Key elements are refused here because the entry's name supplies them.
          if (index < kind.KeyElements) return Fault(elementAt, "given by the entry's name");
          // A named element must be given by its name, so each element has only one place in the
          // file.
          if (const TField* named = kind.FieldAt(index)) {
            return Fault(elementAt, std::string("given as ") + named->Name);
          }
          Variant v;
          std::string why;
          if (!JsonToElement(element, kind.Types[index], v, why)) return Fault(elementAt, why);
          out.emplace_back(index, std::move(v));
        }
        continue;
      }
      const TField* field = kind.FieldNamed(key);
      if (field == nullptr) return Fault(at, "unknown field");
      Variant v;
      std::string why;
      // Only NotNegative fields raise the lower bound to 0.
      const std::int64_t lowest = field->NotNegative ? 0 : std::numeric_limits<std::int64_t>::min();
      if (!JsonToElement(value, kind.Types[field->Index], v, why, lowest)) return Fault(at, why);
      // Relative paths become absolute as they are read.
      out.emplace_back(field->Index, ResolveField(*field, std::move(v), dir_));
    }
    return true;
  }

  bool Record(const TJsonValue& obj, const TKind& kind, const std::string& path,
              std::vector<Variant>& full) {
    std::vector<std::pair<std::size_t, Variant>> set;
    if (!Fields(obj, kind, path, set)) return false;
    // Applied over the defaults already present, so fields that are absent keep their default
    // values.
    for (auto& [i, v] : set) full[i] = std::move(v);
    return true;
  }

  bool Sparse(const TJsonValue& obj, const TKind& kind, const std::string& path,
              const std::vector<Variant>& base, TSparse& out) {
    std::vector<std::pair<std::size_t, Variant>> set;
    if (!Fields(obj, kind, path, set)) return false;
    for (auto& [i, v] : set) {
      // Values equal to the base are not stored, so the sparse record holds only real differences.
      if (!(v == base[i])) out.Put(i, std::move(v));
    }
    return true;
  }

  template <class T>
  bool AddUnique(TNamedList<T>& list, const std::string& name, T value, const std::string& path) {
    if (const std::string* existing = list.NameOf(name)) {
      return Fault(path, "the same name as " + *existing + " (names ignore case)");
    }
    // Cannot fail here, because NameOf has just ruled out a duplicate.
    list.Add(name, std::move(value));
    return true;
  }

  bool Stations(const TJsonValue& v, TModel& m) {
    if (!Object(v, "Stations")) return false;
    for (const auto& [name, station] : v.Members()) {
      const std::string at = "Stations." + name;
      TSparse s;
      if (!Sparse(station, kStationKind, at, StationBase(), s)) return false;
      if (!AddUnique(m.Stations, name, std::move(s), at)) return false;
    }
    return true;
  }

  bool Sensors(const TJsonValue& v, TModel& m) {
    if (!Object(v, "Sensors")) return false;
    for (const auto& [stationName, sensors] : v.Members()) {
      const std::string at = "Sensors." + stationName;
      if (!Object(sensors, at)) return false;
      TNamedList<TSparse> list;
      for (const auto& [sensorName, sensor] : sensors.Members()) {
        const std::string sensorAt = at + "." + sensorName;
        TSparse s;
        if (!Sparse(sensor, kSensorKind, sensorAt, SensorBase(), s)) return false;
        if (!AddUnique(list, sensorName, std::move(s), sensorAt)) return false;
      }
      // A station's sensors are gathered first and then added under the station's key, so
      // duplicate stations are caught only after their sensors have been read.
      if (!AddUnique(m.Sensors, stationName, std::move(list), at)) return false;
    }
    return true;
  }

  bool Schemes(const TJsonValue& v, TModel& m) {
    if (!Object(v, "Schemes")) return false;
    for (const auto& [topicName, stations] : v.Members()) {
      const std::string at = "Schemes." + topicName;
      if (!Object(stations, at)) return false;
      TNamedList<TNamedList<TSparse>> topic;
      for (const auto& [stationName, sensors] : stations.Members()) {
        const std::string stationAt = at + "." + stationName;
        if (!Object(sensors, stationAt)) return false;
        TNamedList<TSparse> list;
        for (const auto& [sensorName, scheme] : sensors.Members()) {
          const std::string sensorAt = stationAt + "." + sensorName;
          TSparse s;
          if (!Sparse(scheme, kSchemeKind, sensorAt, SchemeBase(), s)) return false;
          if (!AddUnique(list, sensorName, std::move(s), sensorAt)) return false;
        }
        if (!AddUnique(topic, stationName, std::move(list), stationAt)) return false;
      }
      if (!AddUnique(m.Schemes, topicName, std::move(topic), at)) return false;
    }
    return true;
  }

  bool Parameters(const TJsonValue& v, TModel& m) {
    if (!Object(v, "Parameters")) return false;
    for (const auto& [key, value] : v.Members()) {
      const std::string at = "Parameters." + key;
      // Parameter values must be JSON strings; numbers and Booleans are refused.
      if (!value.IsString()) return Fault(at, "expected a text");
      if (!AddUnique(m.Parameters, key, value.AsString(), at)) return false;
    }
    return true;
  }

  bool User(const TJsonValue& v, TModel& m) {
    if (!Object(v, "CurrentUser")) return false;
    for (const auto& [key, value] : v.Members()) {
      const std::string at = "CurrentUser." + key;
      // Only Name and Access are accepted. An absent key keeps the model's starting value.
      if (key != "Name" && key != "Access") return Fault(at, "unknown field");
      if (!value.IsString()) return Fault(at, "expected a text");
      (key == "Name" ? m.UserName : m.UserAccess) = value.AsString();
    }
    return true;
  }

  std::string dir_;
  TStamp now_;
  std::string why_;
};

// Copies the base, writes the key names into the leading elements in order, then lays the stored
// differences over them. For a sensor "North","Wind" with {6: true}, elements 0 and 1 become the
// names and element 6 becomes true.
std::vector<Variant> Full(const TSparse& s, const std::vector<Variant>& base,
                          std::initializer_list<const std::string*> keys) {
  std::vector<Variant> full = base;
  std::size_t i = 0;
  for (const std::string* key : keys) full[i++] = Variant(*key);
  for (const auto& [index, value] : s.Set) full[index] = value;
  return full;
}

TSparse SparseOf(const std::vector<Variant>& full, const std::vector<Variant>& base,
                 std::size_t keyElements) {
  TSparse s;
  // Key elements are skipped because the nesting keys hold them. The ascending loop keeps Set
  // sorted without Put.
  for (std::size_t i = keyElements; i < base.size() && i < full.size(); ++i) {
    if (!(full[i] == base[i])) s.Set.emplace_back(i, full[i]);
  }
  return s;
}

// The JSON object of a record: named fields, then the other elements that
// differ from `base`.
TJsonValue RecordJson(const std::vector<Variant>& full, const std::vector<Variant>& base,
                      const TKind& kind, const std::string& dir) {
  TJsonValue obj = TJsonValue::Object();
  TJsonObject& members = obj.Members();
  // Room for every named field plus a possible "Elements" member.
  members.reserve(kind.Fields.size() + 1);
  // Two 64-bit words mark the named indices 0 to 127. The longest layout has 76 elements.
  std::uint64_t named[2] = {0, 0};  // elements with a field name, as bits
  for (const TField& f : kind.Fields) {
    // Named fields are always written, even when they hold their defaults, so the file lists every
    // named setting.
    members.emplace_back(f.Name, FieldToJson(f, full[f.Index], kind.Types[f.Index], dir));
    named[f.Index / 64] |= std::uint64_t{1} << (f.Index % 64);
  }
  TJsonValue elements = TJsonValue::Object();
  // Starts after the key elements, which the entry's nesting keys carry.
  for (std::size_t i = kind.KeyElements; i < kind.Types.size(); ++i) {
    const bool isNamed = (named[i / 64] >> (i % 64)) & 1;
    if (!isNamed && !(full[i] == base[i])) {
      elements.Members().emplace_back(std::to_string(i), ElementToJson(full[i], kind.Types[i]));
    }
  }
  // "Elements" appears only when some unnamed element has changed.
  if (!elements.Members().empty()) members.emplace_back("Elements", std::move(elements));
  return obj;
}

std::unique_ptr<TModel> ParseModel(std::string_view text, const std::string& dir, TStamp now,
                                   std::string& error) {
  TJsonValue doc;
  TJsonError jsonError;
  // A syntax error is reported in the parser's own words; the document's structure is checked only
  // after a successful parse.
  if (!ParseJson(text, doc, jsonError)) {
    error = jsonError.Text();
    return nullptr;
  }
  auto model = std::make_unique<TModel>();
  TStoreLoader loader(dir, now);
  // No model is returned unless the whole document loads.
  if (!loader.Load(doc, *model, error)) return nullptr;
  return model;
}

std::string DirectoryOf(const std::string& path) {
  std::error_code ec;
  // If absolute() fails, the path as given is used.
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::string dir = absolute.lexically_normal().parent_path().string();
  // Always ends in '/', because ResolvePath joins by plain concatenation: run from "/opt/qv",
  // "conf/setup.json" gives "/opt/qv/conf/".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

// Takes over a model that has already been parsed in full; no store exists without a valid model.
TSetupStore::TSetupStore(std::string path, std::string directory, std::unique_ptr<TModel> model)
    : path_(std::move(path)), directory_(std::move(directory)), model_(std::move(model)) {}

TSetupStore::~TSetupStore() = default;

std::unique_ptr<TSetupStore> TSetupStore::Open(const std::string& path, const IClock& clock,
                                               std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text)) {
    error = path + ": cannot read the file";
    return nullptr;
  }
  // The clock's now becomes the change stamps of the defaults. The error is prefixed with the
  // path, as in "setup.json: General.GMTOffset: …".
  auto store = FromText(text, path, DirectoryOf(path), NowStamp(clock), error);
  if (!store) error = path + ": " + error;
  return store;
}

// An empty path yields a store that is never written: Commit succeeds without touching any file.
std::unique_ptr<TSetupStore> TSetupStore::FromText(std::string_view text, const std::string& path,
                                                   const std::string& directory, TStamp now,
                                                   std::string& error) {
  std::string dir = directory;
  // The '/' is added for the same concatenation reason as in DirectoryOf.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  auto model = ParseModel(text, dir, now, error);
  if (!model) return nullptr;
  return std::unique_ptr<TSetupStore>(new TSetupStore(path, dir, std::move(model)));
}

bool TSetupStore::Reload(const IClock& clock, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path_, text)) {
    error = path_ + ": cannot read the file";
    return false;
  }
  // The new model is built apart from the current one, so a failed reload leaves the current model
  // and version unchanged.
  auto model = ParseModel(text, directory_, NowStamp(clock), error);
  if (!model) {
    error = path_ + ": " + error;
    return false;
  }
  model_ = std::move(model);
  // The answers may have changed, so callers that keep results by SetupVersion ask again.
  ++version_;
  return true;
}

std::string TSetupStore::ToText() const {
  const TModel& m = *model_;
  // The members are written in a fixed order whatever the file held; entries in the lists keep
  // their stored order and spelling.
  TJsonValue doc = TJsonValue::Object();
  doc.Set("General", RecordJson(m.General, m.GeneralDefault, kGeneralKind, directory_));
  doc.Set("Mux", RecordJson(m.Mux, m.MuxDefault, kMuxKind, directory_));
  doc.Set("Decoder", RecordJson(m.Decoder, m.DecoderDefault, kDecoderKind, directory_));
  doc.Set("DataServer", RecordJson(m.DataServer, m.DataServerDefault, kDataServerKind, directory_));
  // Entry names are unique, so members are appended without a search.
  auto add = [](TJsonValue& obj, const std::string& key, TJsonValue value) -> TJsonValue& {
    obj.Members().emplace_back(key, std::move(value));
    return obj.Members().back().second;
  };
  // Set answers a reference to the new member, so entries are appended in place without a lookup.
  TJsonValue& stations = doc.Set("Stations", TJsonValue::Object());
  for (const auto& [name, s] : m.Stations.Items) {
    add(stations, name,
        RecordJson(Full(s, StationBase(), {&name}), StationBase(), kStationKind, directory_));
  }
  TJsonValue& sensors = doc.Set("Sensors", TJsonValue::Object());
  for (const auto& [stationName, list] : m.Sensors.Items) {
    TJsonValue& station = add(sensors, stationName, TJsonValue::Object());
    for (const auto& [sensorName, s] : list.Items) {
      add(station, sensorName,
          RecordJson(Full(s, SensorBase(), {&stationName, &sensorName}), SensorBase(), kSensorKind,
                     directory_));
    }
  }
  TJsonValue& schemes = doc.Set("Schemes", TJsonValue::Object());
  for (const auto& [topicName, topic] : m.Schemes.Items) {
    TJsonValue& t = add(schemes, topicName, TJsonValue::Object());
    for (const auto& [stationName, list] : topic.Items) {
      TJsonValue& station = add(t, stationName, TJsonValue::Object());
      for (const auto& [sensorName, s] : list.Items) {
        add(station, sensorName,
            RecordJson(Full(s, SchemeBase(), {&topicName, &stationName, &sensorName}), SchemeBase(),
                       kSchemeKind, directory_));
      }
    }
  }
  TJsonValue& parameters = doc.Set("Parameters", TJsonValue::Object());
  for (const auto& [key, value] : m.Parameters.Items) add(parameters, key, value);
  TJsonValue& user = doc.Set("CurrentUser", TJsonValue::Object());
  user.Set("Name", m.UserName);
  user.Set("Access", m.UserAccess);
  // Indented by two spaces.
  return WriteJson(doc, 2);
}

// The change must already be applied to the model. `undo` must restore exactly what was there
// before, because it runs only when the write fails.
template <class Undo>
bool TSetupStore::Commit(Undo&& undo) {
  // Every change passes here, written or undone: either way the answers
  // may differ from before.
  ++version_;
  // Dropped now because station SatIDs may have changed; the cache is rebuilt on the next SATID
  // lookup.
  model_->SatIdsValid = false;
  // A store without a file keeps its changes in memory only and always succeeds.
  if (path_.empty()) return true;
  std::string error;
  // The whole document is rewritten on every change; an atomic write leaves either the old file or
  // the new one in place.
  if (!WriteFileAtomically(path_, ToText(), &error)) {
    undo();
    // The undo may itself change SatIDs, so the cache is dropped again.
    model_->SatIdsValid = false;
    lastError_ = error;
    return false;
  }
  // Cleared on success so that LastError describes only the last failure.
  lastError_.clear();
  return true;
}

std::optional<Variant> TSetupStore::GetGeneralSetup() {
  // Answers a copy of the full element list; these getters never answer nullopt.
  return Variant(model_->General);
}
std::optional<Variant> TSetupStore::GetDecoderSetup() {
  return Variant(model_->Decoder);
}
std::optional<Variant> TSetupStore::GetDataServerSetup() {
  return Variant(model_->DataServer);
}

std::optional<Variant> TSetupStore::GetMuxSetup(int receiver) {
  // Only receiver 0 exists; any other number answers the null variant, "no such record".
  if (receiver != 0) return Variant::Null();
  return Variant(model_->Mux);
}

namespace {

// A record handed in: its typed elements with relative paths resolved.
bool IncomingRecord(const Variant& record, const TKind& kind, std::size_t required,
                    const std::string& dir, std::vector<Variant>& out, std::string& error) {
  // The first `required` elements must be present and convert; later ones that are missing take
  // their empty value.
  if (ElementsFromVariant(record, kind.Types, required, out) != rrOk) {
    error = "the record does not fit its layout";
    return false;
  }
  // Elements past the layout, which ElementsFromVariant keeps, are cut off so that ToText never
  // meets an index it has no letter for.
  out.resize(kind.Types.size());  // nothing is kept beyond the layout
  for (const TField& f : kind.Fields) out[f.Index] = ResolveField(f, out[f.Index], dir);
  return true;
}

}  // namespace

bool TSetupStore::SetGeneralSetup(const Variant& record) {
  std::vector<Variant> full;
  // All 37 elements are required.
  if (!IncomingRecord(record, kGeneralKind, layouts::kGeneral.size(), directory_, full,
                      lastError_)) {
    return false;
  }
  // After the swap, `full` holds the previous record, so the undo only swaps back.
  std::swap(model_->General, full);
  return Commit([&] { std::swap(model_->General, full); });
}

bool TSetupStore::SetDecoderSetup(const Variant& record) {
  std::vector<Variant> full;
  // Nine are required because the tenth, the change stamp, is written but not read; when it is
  // missing it takes its empty value.
  if (!IncomingRecord(record, kDecoderKind, 9, directory_, full, lastError_)) return false;
  std::swap(model_->Decoder, full);
  return Commit([&] { std::swap(model_->Decoder, full); });
}

std::optional<Variant> TSetupStore::GetStationSetup(const std::string& station) {
  // The lookup is done inline so that both the stored name and its record come out of the same
  // entry.
  const auto it = model_->Stations.Index.find(Fold(station));
  if (it == model_->Stations.Index.end()) return Variant::Null();
  const auto& [name, s] = model_->Stations.Items[it->second];
  // Element 0 carries the stored spelling of the name, not the caller's.
  return Variant(Full(s, StationBase(), {&name}));
}

std::optional<Variant> TSetupStore::GetSensorSetup(const std::string& station,
                                                   const std::string& sensor) {
  const auto* list = model_->Sensors.Find(station);
  if (list == nullptr) return Variant::Null();
  const auto it = list->Index.find(Fold(sensor));
  if (it == list->Index.end()) return Variant::Null();
  const auto& [sensorName, s] = list->Items[it->second];
  // NameOf cannot be null here, because Find has just found the station.
  return Variant(Full(s, SensorBase(), {model_->Sensors.NameOf(station), &sensorName}));
}

std::optional<Variant> TSetupStore::GetSensorDecodeSetup(const std::string& topic,
                                                         const std::string& station,
                                                         const std::string& sensor) {
  const auto* t = model_->Schemes.Find(topic);
  // A missing topic short-circuits, so t is dereferenced below only when it is non-null.
  const auto* list = t == nullptr ? nullptr : t->Find(station);
  if (list == nullptr) return Variant::Null();
  const auto it = list->Index.find(Fold(sensor));
  if (it == list->Index.end()) return Variant::Null();
  const auto& [sensorName, s] = list->Items[it->second];
  return Variant(
      Full(s, SchemeBase(), {model_->Schemes.NameOf(topic), t->NameOf(station), &sensorName}));
}

bool TSetupStore::SetSensorDecodeSetup(const std::string& topic, const std::string& station,
                                       const std::string& sensor, const Variant& record) {
  std::vector<Variant> full;
  if (!IncomingRecord(record, kSchemeKind, layouts::kSensorDecode.size(), directory_, full,
                      lastError_)) {
    return false;
  }
  // The record's own topic, station and sensor elements are dropped; the arguments name the entry
  // instead.
  TSparse s = SparseOf(full, SchemeBase(), kSchemeKind.KeyElements);
  auto& schemes = model_->Schemes;
  const bool newTopic = schemes.Find(topic) == nullptr;
  // New levels are stored under the caller's spelling. An existing level keeps its first spelling.
  if (newTopic) schemes.Add(topic, {});
  // Found again after Add, because Add may have reallocated Items.
  auto& t = *schemes.Find(topic);
  const bool newStation = t.Find(station) == nullptr;
  if (newStation) t.Add(station, {});
  auto& list = *t.Find(station);
  TSparse* existing = list.Find(sensor);
  const bool newSensor = existing == nullptr;
  if (newSensor) {
    list.Add(sensor, std::move(s));
  } else {
    // After the swap, s holds the old scheme for the undo.
    std::swap(*existing, s);
  }
  // The undo removes the outermost level this call created, which takes the inner levels created
  // with it along. Lookups are repeated because earlier pointers may be stale.
  return Commit([&] {
    if (newTopic) {
      schemes.Remove(topic);
    } else if (newStation) {
      schemes.Find(topic)->Remove(station);
    } else if (newSensor) {
      schemes.Find(topic)->Find(station)->Remove(sensor);
    } else {
      std::swap(*schemes.Find(topic)->Find(station)->Find(sensor), s);
    }
  });
}

namespace {

// "Station:" + name + "," + field: the station name and its element.
bool StationKey(std::string_view key, std::string& station, std::size_t& element) {
  // For example, "station:North,satid" gives station "North" and the SatID element.
  constexpr std::string_view prefix = "Station:";
  if (!StartsWithIgnoringCase(key, prefix)) return false;
  // rfind takes the last comma, so station names may themselves contain commas.
  const std::size_t comma = key.rfind(',');
  if (comma == std::string_view::npos || comma < prefix.size()) return false;
  const std::string_view field = key.substr(comma + 1);
  if (SameTextIgnoringCase(field, "SatID")) {
    element = kStationSatIDElement;
  } else if (SameTextIgnoringCase(field, "Sensors")) {
    // The key says "Sensors" while the element is the sensor list.
    element = kStationSensorListElement;
  } else if (SameTextIgnoringCase(field, "Enable")) {
    element = kStationEnableElement;
  } else if (SameTextIgnoringCase(field, "SiteType")) {
    element = kStationSiteTypeElement;
  } else {
    return false;
  }
  station = std::string(key.substr(prefix.size(), comma - prefix.size()));
  return true;
}

// "General," / "Decoder," + field name.
bool RecordKey(std::string_view key, TModel& m, std::vector<Variant>*& full, const TKind*& kind,
               const TField*& field) {
  // Both prefixes are eight characters long, so substr(8) leaves the field name for either.
  std::string_view rest;
  if (StartsWithIgnoringCase(key, "General,")) {
    full = &m.General;
    kind = &kGeneralKind;
    rest = key.substr(8);
  } else if (StartsWithIgnoringCase(key, "Decoder,")) {
    full = &m.Decoder;
    kind = &kDecoderKind;
    rest = key.substr(8);
  } else {
    return false;
  }
  // An unknown field answers false, and the key is then handled as a plain parameter.
  field = kind->FieldNamedIgnoringCase(rest);
  return field != nullptr;
}

// "-" + section + ",*" or section + ",*": the section.
bool ListKey(std::string_view key, std::string_view& section) {
  // "-Paths,*" and "Paths,*" both give "Paths". A bare ",*" or "-,*" leaves an empty section and
  // answers false.
  if (key.size() < 2 || key.substr(key.size() - 2) != ",*") return false;
  section = key.substr(0, key.size() - 2);
  if (!section.empty() && section.front() == '-') section.remove_prefix(1);
  return !section.empty();
}

}  // namespace

// The key forms are tried in order: SetupLoad, SATID lookup, station fields, General/Decoder
// fields, section lists, then plain parameters. "ERROR" is answered only when none of them
// answers.
std::optional<std::string> TSetupStore::GetParameter(const std::string& key) {
  TModel& m = *model_;
  // Always "OK", whatever the store holds.
  if (SameTextIgnoringCase(key, "SetupLoad")) return std::string("OK");
  if (StartsWithIgnoringCase(key, "SATID,")) {
    // The map is rebuilt only after Commit has invalidated it, so repeated lookups do not rescan
    // every station.
    if (!m.SatIdsValid) {
      m.SatIds.clear();
      for (const auto& [name, s] : m.Stations.Items) {
        const Variant* id = s.Get(kStationSatIDElement);
        // Empty SatIDs are skipped. When two stations share a SatID, emplace keeps the first in
        // list order.
        if (id != nullptr && !id->Text().empty()) m.SatIds.emplace(Fold(id->Text()), name);
      }
      m.SatIdsValid = true;
    }
    // Six characters, the length of "SATID,". A SatID with no station falls through to the later
    // key forms.
    const auto it = m.SatIds.find(Fold(std::string_view(key).substr(6)));
    if (it != m.SatIds.end()) return it->second;
  }
  std::string station;
  std::size_t element = 0;
  // An unknown station also falls through, finally to the plain parameters.
  if (StationKey(key, station, element)) {
    if (const TSparse* s = m.Stations.Find(station)) {
      const Variant* v = s->Get(element);
      // No stored difference means the element still has its base value.
      return v == nullptr ? StationBase()[element].Text() : v->Text();
    }
  }
  std::vector<Variant>* full = nullptr;
  const TKind* kind = nullptr;
  const TField* field = nullptr;
  if (RecordKey(key, m, full, kind, field)) {
    // If the element does not convert to text, the answer is an empty text.
    std::string text;
    (*full)[field->Index].ToText(text);
    return text;
  }
  std::string_view section;
  if (ListKey(key, section)) {
    std::string names;
    bool first = true;
    for (const auto& [k, value] : m.Parameters.Items) {
      // A key belongs to the section only when a comma follows the section name directly: with
      // "Paths,Raw" and "Paths,Log" stored, "Paths,*" answers "Raw,Log" in list order.
      if (k.size() > section.size() && k[section.size()] == ',' &&
          StartsWithIgnoringCase(k, section)) {
        if (!first) names += ',';
        first = false;
        names += k.substr(section.size() + 1);
      }
    }
    // An empty text, not "ERROR", when the section has no entries.
    return names;
  }
  if (const std::string* value = m.Parameters.Find(key)) return *value;
  return std::string(kNoParameter);
}

bool TSetupStore::SetParameter(const std::string& key, const std::string& value) {
  TModel& m = *model_;
  std::string station;
  std::size_t element = 0;
  // A station key for an unknown station falls through and is stored as a plain parameter.
  if (StationKey(key, station, element)) {
    if (TSparse* s = m.Stations.Find(station)) {
      // The whole sparse record is copied, so the undo restores it exactly, including elements
      // that were absent.
      const TSparse old = *s;
      s->Put(element, Variant(value));
      // The undo finds the station again by name rather than keep a pointer.
      return Commit([&] { *m.Stations.Find(station) = old; });
    }
  }
  std::vector<Variant>* full = nullptr;
  const TKind* kind = nullptr;
  const TField* field = nullptr;
  if (RecordKey(key, m, full, kind, field)) {
    Variant converted;
    // The text is converted to the field's element kind. If that fails, nothing changes and
    // nothing is written.
    if (!ConvertElement(Variant(value), kind->Types[field->Index], converted)) {
      lastError_ = key + ": \"" + value + "\" does not convert";
      return false;
    }
    Variant old = (*full)[field->Index];
    (*full)[field->Index] = ResolveField(*field, std::move(converted), directory_);
    return Commit([&] { (*full)[field->Index] = old; });
  }
  if (std::string* existing = m.Parameters.Find(key)) {
    // The existing key keeps its stored spelling; only the value changes.
    std::string old = *existing;
    *existing = value;
    return Commit([&] { *m.Parameters.Find(key) = old; });
  }
  // A new key is appended under the caller's spelling, and the undo removes it again.
  m.Parameters.Add(key, value);
  return Commit([&] { m.Parameters.Remove(key); });
}

bool TSetupStore::RemoveEntry(const std::string& section, const std::string& name) {
  const std::string key = section + "," + name;
  const std::string* existing = model_->Parameters.Find(key);
  // A missing entry counts as removed: the answer is true and nothing is written.
  if (existing == nullptr) return true;
  // The spelling, value and position are copied before removal, so the undo reinserts the entry
  // exactly where and as it was.
  const std::string storedKey = *model_->Parameters.NameOf(key);
  const std::string old = *existing;
  const std::ptrdiff_t pos = model_->Parameters.Remove(key);
  return Commit([&] { model_->Parameters.Add(storedKey, old, static_cast<std::size_t>(pos)); });
}

bool TSetupStore::AnnounceSetupChange(const std::string& appId) {
  // Only sends the seRefresh event with the sender's AppID; nothing is written, and the answer is
  // always true.
  sinks_.Fire({seRefresh, {Variant(appId)}});
  return true;
}

bool TSetupStore::AnnounceUser(const std::string& appId, const std::string& user,
                               const std::string& access) {
  std::string oldName = user;
  std::string oldAccess = access;
  // After the swaps, the model holds the new user and the locals hold the previous one, ready for
  // the undo.
  std::swap(model_->UserName, oldName);
  std::swap(model_->UserAccess, oldAccess);
  if (!Commit([&] {
        model_->UserName = oldName;
        model_->UserAccess = oldAccess;
      })) {
    return false;
  }
  // The event is sent only after the new user has been written; if the write fails, the user is
  // restored and no event is sent.
  sinks_.Fire({seUserChange, {Variant(appId), Variant(user), Variant(access)}});
  return true;
}

std::optional<TSetupUser> TSetupStore::GetCurrentUser() {
  // Never nullopt: "NONE" and an empty access value when no user was loaded or announced.
  return TSetupUser{model_->UserName, model_->UserAccess};
}

std::uint32_t TSetupStore::Advise(ISetupEventSink* sink) {
  // Cookies count up from 1; a null sink answers 0.
  return sinks_.Advise(sink);
}
bool TSetupStore::Unadvise(std::uint32_t cookie) {
  return sinks_.Unadvise(cookie);
}

}  // namespace qv
