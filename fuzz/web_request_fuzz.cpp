// What a browser sends the web page: bytes of HTTP requests (read one
// after another, as on a kept connection) and WebSocket messages.  The
// first byte picks the WebSocket side; otherwise every whole request is
// answered by the page's model on fakes.  Nothing may crash, a consumed
// request never exceeds its bounds, and every answer is a known status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "items/database.h"
#include "publish/web/http_request.h"
#include "publish/web/web_live.h"
#include "publish/web/web_model.h"

namespace {

using namespace qv;

class Source : public IWebSource {
 public:
  explicit Source(FakeClock& clock) : clock_(clock), database_(16, nullptr, 16, clock) {
    database_.PutValue("RIVER1.WL", "1.5");
    database_.PutValue("RIVER1.$SATID", "1234ABCD");
  }
  TWebStatus Status() override { return {}; }
  const std::deque<std::string>& StatusLines() override { return lines_; }
  TQVDataBase& Database() override { return database_; }
  std::vector<std::string> Stations() override { return {"RIVER1", "LAKE2"}; }
  std::int32_t DecodeInterval() override { return 3600; }
  TStamp Now() override { return NowStamp(clock_); }

 private:
  FakeClock& clock_;
  TQVDataBase database_;
  std::deque<std::string> lines_{"a line."};
};

class Actions : public IWebActions {
 public:
  void DecodeNow() override {}
  void SetPaused(bool) override {}
  void SetIgnorePos(bool) override {}
  void SetDecodeAll(bool) override {}
};

class Accounts : public IWebAccounts {
 public:
  bool AccountsExist() override { return true; }
  std::optional<TAccessFlags> Authenticate(const std::string& user,
                                           const std::string& password) override {
    if (user == "U" && password == "P") return afFull;
    return std::nullopt;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FakeClock clock;
  static Source source(clock);
  static Actions actions;
  static Accounts accounts;
  int token = 0;
  TWebModel model(TWebModelSeams{
      source, actions, accounts, clock, [](std::function<void()> work) { work(); },
      [](const std::string&) {}, [&token] { return "t" + std::to_string(++token); }});
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (!input.empty() && input[0] == 'W') {
    TWebLive live(model);
    live.AddClient(1);
    live.ClientMessage(1, input.substr(1));
    live.ItemPublished("RIVER1.WL", "2", 0);
    live.StatusLineAdded("x.");
    live.Flush();
    return 0;
  }

  // A session the requests may name: cookie qvsession=t1, CSRF token t2.
  model.Sessions().Create("U", afFull);
  for (int i = 0; i < 16 && !input.empty(); ++i) {
    THttpRequest request;
    std::size_t consumed = 0;
    const THttpParse result = ParseHttpRequest(input, request, consumed);
    if (result != THttpParse::Complete) break;
    if (consumed == 0 || consumed > input.size()) std::abort();
    if (request.Body.size() > kWebMaxBodyBytes) std::abort();
    QueryValue(request.Query, "filter");
    if (const auto response = model.Handle(request)) {
      if (HttpReason(response->Status) == "Unknown") std::abort();
      WriteHttpResponse(*response, request.KeepAlive());
    }
    model.MayRead(request);
    input.remove_prefix(consumed);
  }
  return 0;
}
