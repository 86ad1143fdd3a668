#pragma once
// Pictures of the windows for the docs: saved when QV_SCREENSHOT_DIR names
// a directory (a relative one is taken from where the test program
// started, whatever directory a test works in when it takes the picture).
#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv {

// Where the test program started.
inline const std::filesystem::path kStartDirectory = std::filesystem::current_path();

// `path` taken from where the test program started.
inline QString FromStartDirectory(const char* path) {
  return QString::fromStdString((kStartDirectory / path).lexically_normal().string());
}

inline void Screenshot(QWidget& window, const char* name) {
  const char* dir = std::getenv("QV_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  EXPECT_TRUE(window.grab().save(FromStartDirectory(dir) + QLatin1Char('/') + QLatin1String(name)));
}

}  // namespace qv
