/*
 * Writes the prompt to standard error and reads one line from standard input. When standard input
 * is a terminal, echo is off during the read and is restored afterwards, even if the read fails.
 */
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace qv {

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
  std::cerr << prompt << std::flush;
  termios old{};
  const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The typed newline was not echoed, so one is written here.
    std::cerr << "\n";
  }
  if (!ok) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace qv
