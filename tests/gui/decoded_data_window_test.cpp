// The "Decoded Data" window on the offscreen platform: a real trial decode
// of the sample framed raw file laid out in the grid (header texts, column
// widths, the hidden fifth column, the window width of each mode), rows
// added after a refresh, and a selected row painted like any other.
#include "gui/decoded_data_window.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>
#include <cstdlib>
#include <string>

#include "fakes/recording_status_sink.h"
#include "fakes/scripted_dialogs.h"
#include "gui/text_table_model.h"
#include "interactive/interactive_tool.h"
#include "setup/setup_store.h"

namespace qv {
namespace {

class TAllRights : public IToolRights {
 public:
  bool HasDecoderFullRights() const override { return true; }
  bool HasSetupWriteRights() const override { return true; }
};

QStringList Headers(const TDecodedDataForm& form) {
  QStringList out;
  const QAbstractItemModel& m = form.Model();
  for (int c = 0; c < m.columnCount(); ++c) out << m.headerData(c, Qt::Horizontal).toString();
  return out;
}

TEST(DecodedDataWindowTest, ATrialDecodeOfTheSampleFileFillsTheGrid) {
  FakeClock clock({2026, 11, 3, 10, 0, 0, 0});
  std::string error;
  auto store = TSetupStore::Open(QV_SOURCE_DIR "/samples/setup.json", clock, error);
  ASSERT_TRUE(store) << error;
  TGeneralSetup general;
  ASSERT_TRUE(store->GetGeneralSetup());
  FromVariant(*store->GetGeneralSetup(), general);
  TScriptedDialogs dialogs;
  TRecordingStatusSink status;
  NullEventPump pump;
  TAllRights rights;
  TInteractiveDecoding tool(TToolSeams{*store, general, dialogs, status, pump, rights, nullptr});
  tool.Show(false);
  ASSERT_TRUE(tool.SelectStation("LAKE2"));
  tool.SetMessageType(0);
  tool.SetRawFile(QV_SOURCE_DIR "/samples/framed/202611010600.txt");
  ASSERT_TRUE(tool.FindRaw());
  ASSERT_TRUE(tool.SelectSensor("WL"));

  TDecodedDataForm form(tool.Rows());
  form.show();
  // Nothing decoded yet: the header row alone.
  EXPECT_EQ(form.Model().rowCount(), 0);
  ASSERT_TRUE(tool.AutoDecode());
  form.Refresh();
  const TDecodedRows& rows = tool.Rows();
  ASSERT_FALSE(rows.Rows().empty());
  EXPECT_EQ(form.windowTitle().toStdString(), rows.Caption());
  EXPECT_EQ(Headers(form),
            (QStringList{rows.BlockIdMode() ? "Block ID" : "Num", "Value", "Time", "Pos", ""}));
  ASSERT_EQ(form.Model().rowCount(), static_cast<int>(rows.Rows().size()));
  for (int r = 0; r < form.Model().rowCount(); ++r) {
    for (int c = 0; c < TDecodedRows::kColumns; ++c) {
      EXPECT_EQ(form.Model().Text(r, c).toStdString(),
                rows.Rows()[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
    }
  }
  EXPECT_EQ(form.Model().Text(0, 2), QStringLiteral("11/01/2026 06:00:00"));
  // The set widths, or room for the texts where this font needs more: a
  // time stamp is never cut.
  int sum = 0;
  for (int c = 0; c < 4; ++c) {
    EXPECT_GE(form.Grid()->columnWidth(c), rows.ColumnWidth(c)) << c;
    EXPECT_GT(form.Grid()->columnWidth(c),
              form.Grid()->fontMetrics().horizontalAdvance(form.Model().Text(0, c)))
        << c;
    sum += form.Grid()->columnWidth(c);
  }
  EXPECT_TRUE(form.Grid()->isColumnHidden(4));
  EXPECT_GE(form.width(), rows.WindowWidth());
  EXPECT_GT(form.width(), sum);
  EXPECT_EQ(form.Grid()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  if (const char* dir = std::getenv("QV_SCREENSHOT_DIR")) {
    EXPECT_TRUE(
        form.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/decoded-data-window.png")));
  }
  // A decode that finds nothing leaves the header row.
  tool.Close();
  form.Refresh();
  EXPECT_EQ(form.Model().rowCount(), 0);
}

TEST(DecodedDataWindowTest, ModesRowsAddedAndSelectionNotHighlighted) {
  TDecodedRows rows;
  rows.Open("ST.WL", true);
  TDecodedDataForm form(rows);
  form.show();
  EXPECT_EQ(Headers(form).front(), QStringLiteral("Block ID"));
  EXPECT_EQ(form.width(), TDecodedRows::kBlockIdWidth);
  EXPECT_EQ(form.Grid()->columnWidth(0), 60);
  rows.Append({"B1", "1.5", "11/01/2026 06:00:00", "3", "7"});
  form.Refresh();
  rows.Append({"B1", "1.6", "11/01/2026 06:15:00", "5", "8"});
  rows.Append({"B1", "1.7", "11/01/2026 06:30:00", "7", "9"});
  form.Refresh();
  ASSERT_EQ(form.Model().rowCount(), 3);
  EXPECT_EQ(form.Model().Text(2, 1), QStringLiteral("1.7"));
  // Numbered mode: the narrow first column and window.
  rows.Open("All", false);
  rows.Append({"1", "2.5", "11/01/2026 06:00:00", "1", ""});
  form.Refresh();
  EXPECT_EQ(Headers(form).front(), QStringLiteral("Num"));
  EXPECT_EQ(form.Model().rowCount(), 1);
  EXPECT_GE(form.width(), TDecodedRows::kNumberedWidth);
  EXPECT_LT(form.width(), TDecodedRows::kBlockIdWidth + 60);
  // A selected row is painted like an unselected one.
  rows.Append({"2", "2.5", "11/01/2026 06:00:00", "1", ""});
  form.Refresh();
  form.Grid()->selectRow(0);
  const QImage image = form.Grid()->viewport()->grab().toImage();
  const int y0 = form.Grid()->rowViewportPosition(0) + form.Grid()->rowHeight(0) / 2;
  const int y1 = form.Grid()->rowViewportPosition(1) + form.Grid()->rowHeight(1) / 2;
  for (int column = 0; column < 4; ++column) {
    const int x =
        form.Grid()->columnViewportPosition(column) + form.Grid()->columnWidth(column) - 3;
    EXPECT_EQ(image.pixel(x, y0), image.pixel(x, y1)) << column;
  }
}

}  // namespace
}  // namespace qv
