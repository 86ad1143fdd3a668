/*
 * Forwards the automation ResetParams call to the action given at construction.
 */
#include "publish/com/com_decoder.h"

namespace qv {

void TDriverComDecoder::ResetParams() {
  // Empty when no action was given, so the call does nothing.
  if (resetParams_) resetParams_();
}

}  // namespace qv
