#pragma once
// The DDE service layer's shared vocabulary: clipboard formats, the debug
// log states, the error kinds it reports and the topics the decoder serves.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Clipboard formats as the layer names them; the numbers of the standard
// formats are those of the clipboard (1 text ... 12 wave), a registered
// format (0xC000 and above) is cfCustom, and any other number cfNone.
enum TDDEMLClipFmtType : int {
  cfNone = 0,
  cfText = 1,
  cfBitmap,
  cfMetaFilePict,
  cfSYLK,
  cfDIF,
  cfTIFF,
  cfOEMText,
  cfDIB,
  cfPalette,
  cfPenData,
  cfRIFF,
  cfWave,
  cfCustom
};

// The clipboard format numbers a conversation may name: 1..0xFFFF.
inline constexpr std::int64_t kFirstClipFormat = 1;
inline constexpr std::int64_t kLastClipFormat = 0xFFFF;
inline constexpr std::int64_t kFirstRegisteredClipFormat = 0xC000;
// The text format's number.
inline constexpr int kClipFormatText = 1;

// The format type of a format number (in 1..0xFFFF).
TDDEMLClipFmtType ClipFormatType(std::int64_t formatNumber);

// Where the layer writes its debug log.
enum class TDDEMLDebugState { dbNone, dbFile };

// What the layer reports through its error event.
enum class TDDEMLMngrError {
  meNone,
  meClientTooSlow,  // a client did not read its advise data; it was disconnected
  meAdviseLost,     // advise data was dropped before it reached the layer
  meNotInitialized  // a data operation before the layer was initialised
};

// The decoder's service and its topics.
inline constexpr const char* kDdeServiceName = "VIDidada";
inline constexpr const char* kDdeTopicData = "DATA";
inline constexpr const char* kDdeTopicDataServe = "DATASERVE";
inline constexpr const char* kDdeTopicSystem = "SYSTEM";

// DDE names (services, topics, items) are atoms: at most this many bytes.
inline constexpr std::size_t kDdeMaxNameLength = 255;

// The name upper-cased ('a'..'z' only), as topics are compared.
std::string DdeUpper(std::string_view name);
// Why a service, topic or item name cannot be used (empty, too long,
// control characters); empty when it can.
std::string DdeNameProblem(std::string_view name);

}  // namespace qv
