// Drives the DDE layer, its handlers and an item database with a sequence
// of client transactions read from the input, and checks after each that
// the items' advise counts add up to the links the layer holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "base/status_sink.h"
#include "items/database.h"
#include "publish/dde/dde_server.h"

namespace {

// Drops every status message and reports detail level 0 with tracing off, so the server runs
// without output.
class TNullSink : public qv::IStatusSink {
 public:
  void AddStatusMessage(const std::string&) override {}
  int DetailLevel() const override { return 0; }
  bool Tracing() const override { return false; }
};

class TTransport : public qv::IDdeTransport {
 public:
  // Sends of advise data to this client report failure; it returns to 0 after each put, so client
  // 0's sends fail at all other times too.
  std::uint64_t Stuck = 0;
  bool SendAdviseData(std::uint64_t client, std::int64_t, const std::string&, int,
                      const std::string&) override {
    return client != Stuck;
  }
  void ConversationEnded(std::uint64_t, std::int64_t, const std::string&) override {}
  void DropClient(std::uint64_t, const std::string&) override {}
};

// Hands out the fuzz bytes in order; once they run out, Byte gives 0 without moving on, so reads
// past the end are harmless.
class TInput {
 public:
  TInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int64_t Number() {
    const std::uint8_t kind = Byte();
    // A kind byte below 200 gives a small number 0 to 7 (13 gives 5); otherwise two more bytes
    // form a signed 16-bit value times 3, between -98304 and 98301.
    if (kind < 200) return kind % 8;
    return static_cast<std::int16_t>(Byte() << 8 | Byte()) * 3;
  }
  std::string Text() {
    // Up to 23 characters, cut short at the end of the data; one more byte then decides whether
    // 300 X's are appended.
    const std::size_t n = Byte() % 24;
    std::string text;
    for (std::size_t i = 0; i < n && at_ < size_; ++i) text += static_cast<char>(data_[at_++]);
    if (Byte() == 255) text.append(300, 'X');  // past the name bound
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::FakeClock clock;
  qv::TDDEMLManager manager(clock);
  qv::ConfigureDecoderDdeManager(manager);
  qv::TVIDidadaDatabase database(16, &manager, 16, clock, nullptr, "{APP}");
  database.SetTopic("DATA");
  database.SetAutoCreate(true, "");
  TNullSink sink;
  qv::TDecoderDdeServer server(manager, database, sink);
  server.Attach(manager);
  TTransport transport;
  manager.SetTransport(&transport);
  manager.Initialize();

  const char* topics[] = {"DATA", "data", "DATASERVE", "SYSTEM", "ITEMS"};
  const char* items[] = {"ST01.TEMP", "st01.temp", "SysItems", "Topics", "ST02.RAIN"};
  TInput in(data, size);
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    // Four client ids, 0 to 3, so transactions often meet conversations opened earlier.
    const std::uint64_t client = in.Byte() % 4;
    const std::int64_t conv = in.Number();
    const std::uint8_t pick = in.Byte();
    // Most picks take a fixed name, including case variants of one item, so repeated ops tend to
    // hit the same item.
    const std::string item = pick < 200 ? items[pick % 5] : in.Text();
    switch (op % 10) {
      case 0:
        manager.ClientConnect(client, in.Byte() < 240 ? "VIDidada" : in.Text(),
                              topics[in.Byte() % 5]);
        break;
      case 1:
        manager.ClientRequest(client, conv, item, in.Number());
        break;
      case 2:
        manager.ClientPoke(client, conv, item, in.Number(), in.Text());
        break;
      case 3:
        manager.ClientAdviseStart(client, conv, item, in.Number());
        break;
      case 4:
        manager.ClientAdviseStop(client, conv, item);
        break;
      case 5:
        manager.ClientDisconnect(client, conv);
        break;
      case 6:
        manager.ClientGone(client);
        break;
      case 7:
        // Only the advise sends made during this put go to a refusing client.
        transport.Stuck = client;
        database.PutValue(item, in.Text());
        transport.Stuck = 0;
        break;
      case 8:
        manager.ClientExecute(client, conv, in.Text());
        break;
      default:
        manager.CloseAllConversations();
        break;
    }
    // After every operation, the advise counts summed over all items must equal the manager's link
    // count.
    std::int64_t counted = 0;
    for (const std::string& key : database.Keys()) counted += database.ItemState(key)->AdviseCount;
    if (counted != static_cast<std::int64_t>(manager.LinkCount())) std::abort();
  }
  return 0;
}
