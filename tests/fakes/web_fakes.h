/*
 * FakeWebSource reports whatever State, Lines, StationNames and Interval the test assigns, and
 * keeps a real database with automatic item creation, stamped by the shared fake clock.
 * RecordingWebActions logs each command as a text, and TableWebAccounts checks user and password
 * against a map. WebModelFixture builds a TWebModel on these and queues posted work, status lines
 * and numbered tokens in its own fields for the test to inspect.
 */
#pragma once
// The web page's seams on fakes: a decoder whose state the test sets, a
// recording action target and an account table.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "items/database.h"
#include "publish/web/web_model.h"

namespace qv {

class FakeWebSource : public IWebSource {
 public:
  explicit FakeWebSource(FakeClock& clock) : clock_(clock), database_(64, nullptr, 64, clock) {
    database_.SetAutoCreate(true, "");
  }
  TWebStatus Status() override { return State; }
  const std::deque<std::string>& StatusLines() override { return Lines; }
  TQVDataBase& Database() override { return database_; }
  std::vector<std::string> Stations() override { return StationNames; }
  std::int32_t DecodeInterval() override { return Interval; }
  TStamp Now() override { return NowStamp(clock_); }

  TWebStatus State;
  std::deque<std::string> Lines;
  std::vector<std::string> StationNames;
  std::int32_t Interval = 3600;

 private:
  FakeClock& clock_;
  TQVDataBase database_;
};

class RecordingWebActions : public IWebActions {
 public:
  void DecodeNow() override { Done.push_back("DecodeNow"); }
  void SetPaused(bool on) override { Done.push_back(on ? "Paused on" : "Paused off"); }
  void SetIgnorePos(bool on) override { Done.push_back(on ? "IgnorePos on" : "IgnorePos off"); }
  void SetDecodeAll(bool on) override { Done.push_back(on ? "DecodeAll on" : "DecodeAll off"); }
  std::vector<std::string> Done;
};

class TableWebAccounts : public IWebAccounts {
 public:
  struct TAccount {
    std::string Password;
    TAccessFlags Flags;
  };
  bool AccountsExist() override { return !Accounts.empty(); }
  std::optional<TAccessFlags> Authenticate(const std::string& user,
                                           const std::string& password) override {
    const auto it = Accounts.find(user);
    // An unknown user and a wrong password both give nullopt, so the caller cannot tell them
    // apart.
    if (it == Accounts.end() || it->second.Password != password) return std::nullopt;
    return it->second.Flags;
  }
  std::map<std::string, TAccount> Accounts;
};

// A model on the fakes; posted work runs when the test calls RunPosted.
struct WebModelFixture {
  // Members are initialised in declaration order, so Clock must precede Source, and every seam
  // must precede Model, which takes references to them.
  FakeClock Clock;
  FakeWebSource Source{Clock};
  RecordingWebActions Actions;
  TableWebAccounts Accounts;
  std::vector<std::function<void()>> Posted;
  std::vector<std::string> StatusLines;
  int tokenCount = 0;
  TWebModel Model{
      TWebModelSeams{Source, Actions, Accounts, Clock,
                     [this](std::function<void()> work) { Posted.push_back(std::move(work)); },
                     [this](const std::string& line) { StatusLines.push_back(line); },
                     [this] { return "token" + std::to_string(++tokenCount); }}};

  void RunPosted() {
    // Posted is moved out before anything runs, so work that posts more work adds to the emptied
    // vector and waits for the next RunPosted, rather than growing the vector being looped over;
    // the clear makes the moved-from vector definitely empty.
    auto work = std::move(Posted);
    Posted.clear();
    for (auto& w : work) w();
  }
};

}  // namespace qv
