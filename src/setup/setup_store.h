#pragma once
// The setup store: the setup server's calls answered in process from one
// JSON file (docs/setup-config.md describes the format).  The whole file is
// read into memory; calls are answered from memory, and every change is
// written back to the file atomically before the call returns.  A file
// that does not load leaves nothing half-loaded: Open fails, Reload keeps
// what was held.  One thread at a time: a server that answers several
// connections serialises its calls.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/json.h"
#include "setup/setup_records.h"
#include "setup/setup_server.h"

namespace qv {

// Station elements that the store names (the station's own fields that the
// parameter keys "Station:" + name + ",SatID" / ",Enable" / ",SiteType" /
// ",Sensors" reach).
inline constexpr std::size_t kStationSatIDElement = 1;
inline constexpr std::size_t kStationEnableElement = 2;
inline constexpr std::size_t kStationSiteTypeElement = 3;
inline constexpr std::size_t kStationSensorListElement = 13;

class TSetupStore : public ISetupServer {
 public:
  // Reads the store file.  Relative paths in it are taken from the file's
  // directory, which is also the home directory of the defaults.  On
  // failure: nullptr, and `error` names the file and the fault.
  static std::unique_ptr<TSetupStore> Open(const std::string& path, const IClock& clock,
                                           std::string& error);
  // A store over a text: `path` is where changes are written ("" keeps
  // them in memory), `directory` the base of relative paths ("" leaves
  // them relative).
  static std::unique_ptr<TSetupStore> FromText(std::string_view text, const std::string& path,
                                               const std::string& directory, TStamp now,
                                               std::string& error);
  ~TSetupStore() override;

  // Reads the file again; on failure keeps what is held.
  bool Reload(const IClock& clock, std::string& error);
  // The store as JSON text, as it is written to the file.
  std::string ToText() const;
  const std::string& Path() const { return path_; }

  std::optional<Variant> GetGeneralSetup() override;
  bool SetGeneralSetup(const Variant& record) override;
  std::optional<Variant> GetStationSetup(const std::string& station) override;
  std::optional<Variant> GetSensorSetup(const std::string& station,
                                        const std::string& sensor) override;
  std::optional<Variant> GetDecoderSetup() override;
  bool SetDecoderSetup(const Variant& record) override;
  std::optional<Variant> GetMuxSetup(int receiver) override;
  std::optional<Variant> GetSensorDecodeSetup(const std::string& topic, const std::string& station,
                                              const std::string& sensor) override;
  bool SetSensorDecodeSetup(const std::string& topic, const std::string& station,
                            const std::string& sensor, const Variant& record) override;
  std::optional<Variant> GetDataServerSetup() override;
  bool RemoveEntry(const std::string& section, const std::string& name) override;
  std::optional<std::string> GetParameter(const std::string& key) override;
  bool SetParameter(const std::string& key, const std::string& value) override;
  bool AnnounceSetupChange(const std::string& appId) override;
  bool AnnounceUser(const std::string& appId, const std::string& user,
                    const std::string& access) override;
  std::optional<TSetupUser> GetCurrentUser() override;
  std::uint32_t Advise(ISetupEventSink* sink) override;
  bool Unadvise(std::uint32_t cookie) override;
  std::string LastError() const override { return lastError_; }
  // Counts up at every change and reload.
  std::uint64_t SetupVersion() const override { return version_; }

  struct TModel;  // what the file holds, in memory

 private:
  TSetupStore(std::string path, std::string directory, std::unique_ptr<TModel> model);
  // Writes the model; on failure runs `undo` and answers false.
  template <class Undo>
  bool Commit(Undo&& undo);

  std::string path_;
  std::string directory_;  // with a final "/", or ""
  std::unique_ptr<TModel> model_;
  TSetupEventSinks sinks_;
  std::string lastError_;
  std::uint64_t version_ = 1;
};

}  // namespace qv
