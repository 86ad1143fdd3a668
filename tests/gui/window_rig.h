#pragma once
// What the window tests share: finding and driving a window's controls by
// their names, the red mark, the screenshots for the docs, and the main
// window over a controller on fakes with a given setup server host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/registry.h"
#include "base/timer.h"
#include "fakes/main_controller_fakes.h"
#include "gui/main_window.h"
#include "platform/directory_listing.h"
#include "screenshot.h"
#include "setup/setup_store.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace qv {

template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QLatin1String(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

inline bool IsRed(QWidget* widget) {
  return widget->palette().color(QPalette::Base) == QColor(Qt::red);
}

inline void Click(QWidget* form, const char* button) {
  QTest::mouseClick(Child<QAbstractButton>(form, button), Qt::LeftButton);
}

// Replaces an edit's text as the operator types it.
inline void Type(QWidget* form, const char* edit, const QString& text) {
  auto* e = Child<QLineEdit>(form, edit);
  e->selectAll();
  e->clear();
  QTest::keyClicks(e, text);
}

// Saves a picture of the window for the docs when QV_SCREENSHOT_DIR is set.
inline void Screenshot(QWidget* window, const char* name) {
  Screenshot(*window, name);
}

// A copy of the samples' setup store in a folder of the test's own,
// removed with the object.
struct TSampleStore {
  std::filesystem::path Dir;
  std::unique_ptr<TSetupStore> Store;

  TSampleStore(const std::string& prefix, const IClock& clock) {
    namespace fs = std::filesystem;
    Dir = fs::temp_directory_path() /
          (prefix + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    fs::copy_file(QV_SOURCE_DIR "/samples/setup.json", Dir / "setup.json");
    std::string error;
    Store = TSetupStore::Open((Dir / "setup.json").string(), clock, error);
    EXPECT_TRUE(Store) << error;
  }
  ~TSampleStore() {
    Store.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

// The main window over a controller on fakes; nobody has an account, so
// every privilege check passes.
struct TWindowRig {
  FakeClock clock{{2026, 11, 3, 10, 0, 0, 0}};
  FakeTimerFactory timers{clock};
  NullEventPump pump;
  TRecordingDialogs dialogs;
  TMemoryRegistry registry;
  TNoLogin login;
  TExitDialog exit;
  TFakeProcesses processes;
  TDirectoryLister lister;
  TAllClients clients;
  std::unique_ptr<TMainWindow> window;
  std::unique_ptr<TMainController> controller;

  ~TWindowRig() {
    window.reset();
    controller.reset();
  }
  // Creates the window and the controller over `host` and runs the
  // controller's creation sequence.
  void Make(ISetupServerHost& host, const std::string& home) {
    window = std::make_unique<TMainWindow>();
    const TMainControllerSeams seams{clock, timers, pump,      dialogs, *window, registry, login,
                                     exit,  host,   processes, lister,  clients, home,     false};
    controller = std::make_unique<TMainController>(seams);
    window->SetController(controller.get());
    controller->Create({});
    window->show();
  }
};

}  // namespace qv
