// qvraw: looks into raw DCP files and makes them from text descriptions.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/program_text.h"
#include "core/status_sink.h"
#include "rawinput/dcp_header.h"
#include "rawinput/raw_description.h"
#include "rawinput/raw_file_reader.h"

namespace {

// Offers two commands on raw DCP files. dump reads records with RawFileReader from the preamble's
// end or a given offset and prints each record's header fields and escaped data. make turns a text
// description into raw bytes with BuildRawFile and writes them with WriteFileAtomically. main
// takes the command word once kProgram.Start has dealt with help, version and a missing command.
constexpr const char* kUsage =
    "Usage: qvraw dump FILE [--from OFFSET] [--trace]\n"
    "       qvraw make DESCRIPTION OUT\n"
    "\n"
    "dump  Lists the records of the raw DCP file FILE: each record's byte offset,\n"
    "      every header field (the frame time also as a UTC date-time), the SatID\n"
    "      text, whether the trailer is valid, and the data text with bit 7\n"
    "      cleared and non-printable characters written as \\ddd.\n"
    "      --from OFFSET  start at this byte offset (a stored position) instead\n"
    "                     of after the file's preamble\n"
    "      --trace        also print the header trace status lines\n"
    "make  Writes the raw file OUT from the text description DESCRIPTION (one\n"
    "      record per line, fields as name=value, data=... last; see README.md).\n"
    "      OUT gets a 92-byte preamble when its path contains \"L-000\", else 2.\n"
    "\n"
    "qvraw --help shows this text, qvraw --version the version.\n"
    "\n"
    "Exit status: 0 done, 1 the file could not be read or written, 2 bad usage.\n";

// Status lines of the reader (errors, damaged records, the trace) go to
// standard error, plain, without a time stamp.
class TConsoleSink : public qv::IStatusSink {
 public:
  // Reports the high detail level so the reader's status lines pass at the highest detail, and
  // tracing only with --trace.
  explicit TConsoleSink(bool tracing) : tracing_(tracing) {}
  void AddStatusMessage(const std::string& text) override { std::cerr << text << ".\n"; }
  int DetailLevel() const override { return qv::dlHigh; }
  bool Tracing() const override { return tracing_; }

 private:
  bool tracing_;
};

const qv::TProgramText kProgram("qvraw", kUsage);

void PrintRecord(std::ostream& out, std::int64_t offset, const qv::TDCP_Hdr_Structure& h,
                 const std::string& data) {
  // Pads each name to 20 columns so the values line up; every name used here is shorter than that.
  auto row = [&](const char* name, const std::string& value) {
    out << "  " << name << std::string(20 - std::string_view(name).size(), ' ') << value << '\n';
  };
  auto n = [](auto v) { return std::to_string(v); };
  char flags[8];
  std::snprintf(flags, sizeof flags, "0x%02X", h.BooleanFlags);
  out << "record at offset " << offset << '\n';
  row("SubSystemID", n(h.SubSystemID));
  row("ModuleID", n(h.ModuleID));
  row("ReceiverID", n(h.ReceiverID));
  row("ChannelType", n(h.ChannelType));
  row("ChannelFreq", n(h.ChannelFreq));
  row("FreqOffset", n(h.FreqOffset));
  row("CarrierLevel", qv::ShortestRealText(h.CarrierLevel));
  row("ModLevel", qv::ShortestRealText(h.ModLevel));
  row("FrameSyncErr", n(h.FrameSyncErr));
  row("AddressErrs", n(h.AddressErrs));
  row("EOTErrs", n(h.EOTErrs));
  row("BooleanFlags", n(h.BooleanFlags) + " (" + flags + ")");
  row("AbortReason", n(h.AbortReason));
  row("FrameSyncTimeDate", n(h.FrameSyncTimeDate));
  row("FrameSyncTimeMSDay", n(h.FrameSyncTimeMSDay));
  row("frame time (UTC)", qv::FrameTimeText(h.FrameSyncTimeDate, h.FrameSyncTimeMSDay));
  row("MessageLength", n(h.MessageLength));
  row("SatID", n(h.SatID));
  row("SatIDText", h.SatIDText);
  row("TrailerValid", h.TrailerValid ? "yes" : "no");
  row("data", n(data.size()) + " bytes");
  out << "  \"" << qv::EscapeRawText(data) << "\"\n\n";
}

int Dump(const std::vector<std::string>& args) {
  std::string path;
  std::int64_t from = 0;
  bool trace = false;
  // The first argument not starting with '-' is the FILE; a second such argument or an unknown
  // option is a usage error.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--from") {
      if (i + 1 >= args.size()) return kProgram.Usage("--from needs an offset");
      const std::string& v = args[++i];
      // from_chars must consume the whole text and give a non-negative value, so 12x and -5 are
      // refused.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), from);
      if (ec != std::errc() || end != v.data() + v.size() || from < 0) {
        return kProgram.Usage("bad offset '" + v + "'");
      }
    } else if (args[i] == "--trace") {
      trace = true;
    } else if (path.empty() && (args[i].empty() || args[i][0] != '-')) {
      path = args[i];
    } else {
      return kProgram.Usage("unexpected argument '" + args[i] + "'");
    }
  }
  if (path.empty()) return kProgram.Usage("dump needs a FILE");

  TConsoleSink sink(trace);
  qv::RawFileReader reader(sink);
  // A file that cannot be opened at the offset ends with exit status 1.
  if (!reader.Open(path, from)) return 1;
  std::size_t count = 0;
  qv::TDCP_Hdr_Structure header;
  std::string data;
  while (!reader.AtEnd()) {
    // A record that cannot be read ends the listing, and the summary below reports where it
    // stopped.
    if (!reader.ReadRecord(header, data)) break;
    ++count;
    // The record's start is worked back from the position after it. With MessageLength 100 and the
    // reader at 1000, the offset is 900 minus kDcpRecordLead.
    std::int64_t offset =
        reader.Position() - static_cast<std::int64_t>(qv::kDcpRecordLead) - header.MessageLength;
    PrintRecord(std::cout, offset, header, data);
  }
  std::error_code ec;
  // Bytes past the final position are reported as an incomplete record; if the size cannot be
  // read, ec is set and the note is left out.
  auto size = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
  std::cout << count << (count == 1 ? " record" : " records") << ", position " << reader.Position();
  if (!ec && size > reader.Position()) {
    std::cout << "; the last " << size - reader.Position()
              << " bytes are an incomplete record, left for the next run";
  }
  std::cout << '\n';
  return 0;
}

int Make(const std::vector<std::string>& args) {
  if (args.size() != 2) return kProgram.Usage("make needs DESCRIPTION and OUT");
  std::string description;
  if (!qv::ReadWholeFile(args[0], description)) {
    std::cerr << "qvraw: cannot read " << args[0] << '\n';
    return 1;
  }
  std::string bytes;
  std::string error;
  // OUT is passed along because the preamble size depends on its path (92 bytes when it contains
  // L-000, else 2); nothing is written if building fails.
  if (!qv::BuildRawFile(description, args[1], bytes, error)) {
    std::cerr << "qvraw: " << args[0] << ": " << error << '\n';
    return 1;
  }
  std::string why;
  if (!qv::WriteFileAtomically(args[1], bytes, &why)) {
    std::cerr << "qvraw: cannot write " << args[1] << ": " << why << '\n';
    return 1;
  }
  std::cout << "wrote " << args[1] << " (" << bytes.size() << " bytes)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto readCommand = [&](bool& help) -> std::optional<std::string> {
    // help comes from help as the first word, or from --help or -h anywhere, so "qvraw dump
    // --help" shows the help. With no arguments and no help, the error is missing command.
    help = !args.empty() && args[0] == "help";
    for (const std::string& a : args) help = help || a == "--help" || a == "-h";
    if (!help && args.empty()) return "missing command";
    return std::nullopt;
  };
  if (const std::optional<int> done = kProgram.Start(argc, argv, readCommand)) return *done;
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "dump") return Dump(args);
  if (command == "make") return Make(args);
  return kProgram.Usage("unknown command '" + command + "'");
}
