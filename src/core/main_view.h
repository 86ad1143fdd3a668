#pragma once
// The view seam of the main window: what the window shows of the core's
// state.  The desktop window implements it with its labels, menus and tool
// buttons; the headless service and the tests with their own objects.
#include <string>

namespace qv {

// The label above the status box: this text, then the next grid time.
inline constexpr char kNextDecodeTimeCaption[] = "Next Decode Time: ";
// The time the label shows when there is no next decode time.
inline constexpr char kNoDecodeTimeText[] = "00/00/0000 00:00:00";

// The three switches, each shown as the check mark of its menu item and
// the pressed state of its tool button.
enum class TMainSwitch { IgnorePOS, PauseDecoding, DecodeAll };

// The commands of the main window that are enabled or disabled as a group
// or one by one.
enum class TMainCommand {
  Open,
  RefreshParams,
  DecodeNow,
  IgnorePOS,
  PauseDecoding,
  DecodeAll,
  EditSetupParameters,
  InteractiveDecoding,
  StationSummary,
  Login,
};

class IMainView {
 public:
  virtual ~IMainView() = default;
  // The window's caption.
  virtual void SetCaption(const std::string& caption) = 0;
  // The whole text of the next-decode-time label ("Next Decode Time: " and
  // the time).
  virtual void SetNextDecodeLabel(const std::string& text) = 0;
  // The read-only field that shows the file being decoded ("" when none).
  virtual void SetCurrentFile(const std::string& path) = 0;
  // The check mark and pressed tool button of a switch.
  virtual void SetSwitch(TMainSwitch which, bool on) = 0;
  virtual void SetCommandEnabled(TMainCommand command, bool enabled) = 0;
};

// A view that shows nothing: for command-line tools and benchmarks.
class NullMainView : public IMainView {
 public:
  void SetCaption(const std::string& /*caption*/) override {}
  void SetNextDecodeLabel(const std::string& /*text*/) override {}
  void SetCurrentFile(const std::string& /*path*/) override {}
  void SetSwitch(TMainSwitch /*which*/, bool /*on*/) override {}
  void SetCommandEnabled(TMainCommand /*command*/, bool /*enabled*/) override {}
};

}  // namespace qv
