#pragma once
// What the tool window tests share: the window's seams on fakes (a
// scripted setup server and dialogs, a fixed clock) with the desktop's
// event pump and the real workbook file, a temporary directory, finding a
// control by its name, and the pictures for the docs (saved when
// QV_SCREENSHOT_DIR names a directory).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_setup_server.h"
#include "gui/station_summary_window.h"
#include "platform/qt_event_loop.h"
#include "screenshot.h"
#include "tools/xlsx/xlsx_workbook.h"

namespace qv {

class ToolWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qv_toolwin_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    server_.Parameters["Station:RIVER1,SatID"] = "1A2B3C4D";
    server_.Parameters["Station:LAKE2,SatID"] = "2B3C4D5E";
    server_.Parameters["Channel,*"] = "057,101";
    server_.Parameters["Decoder,QualityPath"] = Path("");
    dialogs_.Answer = TDialogAnswer::Ok;
  }
  void TearDown() override {
    form_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Copy(const std::string& from, const std::string& name) const {
    std::filesystem::copy_file(from, dir_ / name);
    return Path(name);
  }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << content;
    return Path(name);
  }
  void MakeForm() {
    const TStationSummarySeams seams{server_, dialogs_,     clock_,
                                     pump_,   store_,       "RIVER1,LAKE2,CREEK3",
                                     0,       Path("raw/"), "/opt/qv/"};
    form_ = std::make_unique<TStationStatsForm2>(seams);
    form_->show();
  }
  template <typename T>
  T* Control(const char* name) const {
    T* control = form_->findChild<T*>(QLatin1String(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& a : dialogs_.Asked) texts.push_back(a.Text);
    return texts;
  }
  // Runs qvreport with the arguments (in `workDir` when given); its
  // standard output.
  static std::string Qvreport(const QStringList& arguments, const std::string& workDir = {}) {
    QProcess process;
    if (!workDir.empty()) process.setWorkingDirectory(QString::fromStdString(workDir));
    process.start(QStringLiteral(QV_BINARY_DIR "/apps/qvreport/qvreport"), arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return process.readAllStandardOutput().toStdString();
  }

  std::filesystem::path dir_;
  TScriptedSetupServer server_;
  TScriptedDialogs dialogs_;
  FakeClock clock_{{2026, 11, 3, 10, 0, 0, 0}};
  TQtEventPump pump_;
  TXlsxWorkbookStore store_;
  std::unique_ptr<TStationStatsForm2> form_;
};

}  // namespace qv
