/*
 * Defaults to standard error and flushes after every line; trimming and clearing need no stream
 * action.
 */
#include "core/console_status_view.h"

#include <iostream>

namespace qv {

TConsoleStatusView::TConsoleStatusView() : out_(std::cerr) {}

void TConsoleStatusView::StatusLineAdded(const std::string& line) {
  out_ << line << '\n' << std::flush;
}

}  // namespace qv
