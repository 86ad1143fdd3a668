#pragma once
// The web page fitted to the running decoder: its data from the main
// controller, its actions through the automation object's way into the
// decode driver.
#include <cstdint>
#include <string>

#include "publish/web/web_model.h"

namespace qv {

class IComDecoder;
class TDecodeDriver;
class TMainController;

class TControllerWebSource : public IWebSource {
 public:
  TControllerWebSource(TMainController& controller, const IClock& clock)
      : controller_(controller), clock_(clock) {}
  TWebStatus Status() override;
  const std::deque<std::string>& StatusLines() override;
  TQVDataBase& Database() override;
  std::vector<std::string> Stations() override;
  std::int32_t DecodeInterval() override;
  TStamp Now() override;

  // The file loop's reports (the platform attaches them).
  void FileStarted(const std::string& path);
  void FileProgress(std::int64_t position, std::int64_t size, std::uint64_t records);

 private:
  TMainController& controller_;
  const IClock& clock_;
  std::string file_;
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
  std::uint64_t records_ = 0;
};

// The page's actions: the automation object's entry points, and the
// switches shown in the window afterwards.
class TDriverWebActions : public IWebActions {
 public:
  TDriverWebActions(IComDecoder& decoder, TDecodeDriver& driver)
      : decoder_(decoder), driver_(driver) {}
  void DecodeNow() override;
  void SetPaused(bool on) override;
  void SetIgnorePos(bool on) override;
  void SetDecodeAll(bool on) override;

 private:
  IComDecoder& decoder_;
  TDecodeDriver& driver_;
};

}  // namespace qv
