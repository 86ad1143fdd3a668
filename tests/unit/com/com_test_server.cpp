// A decoder endpoint with the automation object and nothing else, for the
// client tests (Python module, qvctl): a database, a recording decoder and
// two test methods, TestPutValue [item, value] (a published change, as the
// decoder makes it) and TestDecoderCalls (what the members asked of the
// decoder).  Usage: com_test_server RUNTIME_DIR; prints "ready" when it
// listens and ends by itself after 60 s.
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <iostream>
#include <string>
#include <vector>

#include "platform/com_endpoint.h"
#include "platform/rpc_server.h"
#include "platform/runtime_dir.h"

namespace {

class TRecordingDecoder : public qv::IComDecoder {
 public:
  std::vector<std::string> Calls;
  void DecodeFile(const std::string& name) override { Calls.push_back("DecodeFile " + name); }
  void StartDecode() override { Calls.push_back("StartDecode"); }
  void SetIgnorePos(bool on) override { Calls.push_back(on ? "SetIgnorePos 1" : "SetIgnorePos 0"); }
  void SetDecodeAll(bool on) override { Calls.push_back(on ? "SetDecodeAll 1" : "SetDecodeAll 0"); }
  void ResetParams() override { Calls.push_back("ResetParams"); }
};

class TPrintingStatus : public qv::IStatusSink {
 public:
  void AddStatusMessage(const std::string& text) override { std::cerr << text << ".\n"; }
  int DetailLevel() const override { return qv::dlMed; }
  bool Tracing() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "Usage: com_test_server RUNTIME_DIR\n";
    return 2;
  }
  const std::string runtime = argv[1];
  std::string error;
  if (!qv::PrepareRuntimeDirectory(runtime, error)) {
    std::cerr << error << '\n';
    return 1;
  }
  qv::FakeClock clock({2024, 3, 3, 14, 5, 0, 0});
  TPrintingStatus status;
  TRecordingDecoder decoder;
  qv::TRpcServer server([](const std::string& line) { std::cerr << line << '\n'; });
  qv::TComEndpoint endpoint(server);
  qv::TVIDidadaDatabase db(1024, nullptr, 1024, clock, &endpoint, qv::kComAppID);
  db.SetAutoCreate(true, "");
  if (!qv::RegisterComEndpoint(server, endpoint, {db, decoder, status, clock}, runtime, error)) {
    std::cerr << error << '\n';
    return 1;
  }
  server.Register("TestPutValue", [&](qv::TRpcConnection&, const qv::TJsonValue& p) {
    qv::TRpcOutcome bad;
    if (!qv::CheckParams(p, "ss", "TestPutValue(item, value)", bad)) return bad;
    db.PutValue(p.Items()[0].AsString(), p.Items()[1].AsString());
    return qv::TRpcOutcome::Ok();
  });
  server.Register("TestDecoderCalls", [&](qv::TRpcConnection&, const qv::TJsonValue&) {
    qv::TJsonArray calls;
    for (const auto& c : decoder.Calls) calls.emplace_back(c);
    return qv::TRpcOutcome::Ok(qv::TJsonValue(std::move(calls)));
  });
  if (!server.Listen(qv::DecoderSocket(runtime), error)) {
    std::cerr << error << '\n';
    return 1;
  }
  QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
  std::cout << "ready" << std::endl;
  return QCoreApplication::exec();
}
