#pragma once
// The automation object's way into the decoder: the decode driver's
// automation entry points and the main window's Refresh Params action.
#include <functional>
#include <string>

#include "core/decode_driver.h"
#include "publish/com/com_server.h"

namespace qv {

class TDriverComDecoder : public IComDecoder {
 public:
  // `resetParams` re-reads the parameters from the setup server (the
  // Refresh Params action); empty: ResetParams does nothing.
  TDriverComDecoder(TDecodeDriver& driver, std::function<void()> resetParams)
      : driver_(driver), resetParams_(std::move(resetParams)) {}
  void DecodeFile(const std::string& name) override { driver_.DecodeFile(name); }
  void StartDecode() override { driver_.StartDecode(); }
  void SetIgnorePos(bool on) override { driver_.SetIgnorePos(on); }
  void SetDecodeAll(bool on) override { driver_.SetDecodeAll(on); }
  void ResetParams() override;

 private:
  TDecodeDriver& driver_;
  std::function<void()> resetParams_;
};

}  // namespace qv
