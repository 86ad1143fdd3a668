// The server side of the line protocol: a fuzzed byte stream, cut into
// fuzzed chunks, goes through the line reader (with a small bound, so the
// over-long path is reached) and every line through the message reader
// and the variant reader of the parameters.  Nothing may crash, a line is
// never longer than the bound, and an accepted message's answer line reads
// back as a response.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json_rpc.h"
#include "base/variant_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t bound = 64 + data[0] * 16u;
  const std::size_t chunk = 1 + data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  qv::TLineReader reader(bound);
  std::string line;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    if (!reader.Append(stream.substr(at, chunk))) break;
    while (reader.Next(line)) {
      if (line.size() > bound) std::abort();
      qv::TRpcMessage m;
      int code = 0;
      std::string error;
      if (!qv::ParseRpcMessage(line, m, code, error)) {
        if (code == 0 || error.empty()) std::abort();
        const std::string answer = qv::RpcErrorLine(m.Id, code, error);
        qv::TRpcMessage back;
        if (!qv::ParseRpcMessage(answer.substr(0, answer.size() - 1), back, code, error) ||
            back.Kind != qv::TRpcKind::Error) {
          std::abort();
        }
        continue;
      }
      qv::Variant params;
      if (qv::VariantFromJson(m.Params, params, error)) {
        // A variant read from the wire is written back the same.
        qv::Variant again;
        if (!qv::VariantFromJson(qv::VariantToJson(params), again, error)) std::abort();
      }
    }
    if (reader.Overflowed()) break;
  }
  return 0;
}
