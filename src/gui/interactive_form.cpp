/*
 * An interactive decoder dialog that builds its controls, forwards each click to a
 * TInteractiveDecoding tool, and redraws every control from the tool's state in Refresh. Before
 * any tool call that reads the parameter fields, Collect copies the edits into the tool's form;
 * the tool then acts, and Refresh writes everything back. TRawGridModel holds no cells of its own:
 * it reads the tool's grid and is reset whenever that grid may have changed. A raw-file search
 * runs on the GUI thread. Through the SearchProgress callback it moves the bar, pumps events at
 * most every kEventsEveryMs, and stops once Stop or closing sets stopRequested_.
 * InteractiveDecoding builds the form on the stack, starts it and runs it modally.
 */
#include "gui/interactive_form.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSignalBlocker>
#include <QtGui/QFontDatabase>
#include <QtGui/QResizeEvent>
#include <QtGui/QStatusTipEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include "core/main_controller.h"
#include "gui/decoded_data_form.h"
#include "gui/qt_dialogs.h"
#include "gui/view_helpers.h"
#include "users/user_session.h"

namespace qv {
namespace {

// The parameter fields: their controls' names and hints.
struct TFieldView {
  // Name becomes the edit's object name; Hint is the text handed to SetHint, two parts joined by
  // '|'.
  const char* Name;
  const char* Hint;
};
// Indexed by TParamField value: the constructor, Collect and Refresh all use the same f to index
// this table, kFieldPlaces and fields_, so the entries must follow the enum's order.
constexpr std::array<TFieldView, pfCount> kFieldViews = {{
    {"AmountEdit", "Number of values to decode|Total number of sensor values to try to decode."},
    {"Bound1Edit",
     "Start position to search for a Block ID|Start position to search for a Block "
     "ID - Orvane Binary Self-Timed is 1."},
    {"Bound2Edit",
     "Stop position to search for a Block ID|Stop position to search for a Block ID "
     "- Orvane Binary Self-Timed is 2."},
    {"SizeEdit",
     "Length of sensor in bytes to read/decode.|Length of a sensor value in bytes, "
     "Orvane Binary is 3 and Orvane ASCII is 0."},
    {"PosEdit",
     "Byte position of sensor to start reading/decoding.|Byte position of sensor value "
     "relative to Block ID to start reading/decoding."},
    {"NextEdit",
     "Distance in bytes of the next sensor value|Distance in bytes of the next "
     "occurrence of the sensor value to decode (for Orvane Binary - multiple of 3)."},
    {"BitSizeEdit",
     "Additional length in bits|Additional length in bits of the total Size of sensor. "},
    {"BitPosEdit",
     "Additional position in bits|Additional position in bits of the total starting "
     "position (Pos) of sensor. "},
    {"BitNextEdit",
     "Additional distance in bits|Additional distance in bits of the Next position "
     "of the sensor. "},
    {"SkipBlankEdit",
     "Number of blanks to skip to reach sensor|Number of blanks to skip to reach "
     "sensor data in an ASCII message - Orvane ASCII SHEF is 3."},
    {"SkipCommaEdit",
     "Number of commas to skip to reach sensor|Number of commas to skip to reach "
     "sensor data in an ASCII message - not used in Orvane messages."},
    {"SkipLFEdit",
     "Number of LFs (Line Feeds) to skip to reach sensor|Number of LFs (Line Feeds) to skip to "
     "reach sensor data in an ASCII message - not used in Orvane messages."},
    {"IntervalValidEdit",
     "Difference in time between sensor values|Time to add to compute the "
     "next time stamp - usually negative"},
    {"OffsetValidEdit",
     "Time between data collection and transmission of this sensor|Difference between the "
     "message transmission time and the last measurement time."},
    {"RoundOffValidEdit",
     "Time stamps are rounded off to this value|Time stamps are rounded off to "
     "this value - used for Binary file data storage option. "},
}};

// Where each field stands on the parameter grid (row, column pair).
constexpr std::array<std::array<int, 2>, pfCount> kFieldPlaces = {{
    {1, 0},  // Amount
    {2, 0},  // Bound #1
    {3, 0},  // Bound #2
    {0, 1},  // Size
    {1, 1},  // Pos
    {2, 1},  // Next
    {0, 2},  // Bit Size
    {1, 2},  // Bit Pos
    {2, 2},  // Bit Next
    {5, 0},  // Skip Blank
    {5, 1},  // Skip Comma
    {5, 2},  // Skip LF
    {3, 1},  // Interval
    {3, 2},  // Offset
    {4, 2},  // Round Off
}};

// Lowest gap between two processEvents calls during a search, so events are pumped at most about
// 50 times a second however often the tool reports progress.
constexpr qint64 kEventsEveryMs = 20;

// Milliseconds since the first call; the static timer starts on first use, so the first result is
// close to 0, and it is monotonic, unlike wall-clock time.
qint64 NowMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

}  // namespace

// A flat table: only the invisible root has rows, so a valid parent never gets children.
int TRawGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : grid_.RowCount();
}

int TRawGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : grid_.ColumnCount();
}

// Every cell is centred; any role other than display and alignment yields an empty QVariant.
QVariant TRawGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return {};
  // The message's bytes are shown as they are.
  return QString::fromLatin1(grid_.Cell(index.row(), index.column()));
}

// The model copies nothing, so a reset is what makes attached views re-read the row count, column
// count and cells from grid_ after the tool has changed it.
void TRawGridModel::Reload() {
  beginResetModel();
  endResetModel();
}

// Forwards the tool's rights questions to the user it references, so that user must outlive this
// object.
bool TUserToolRights::HasDecoderFullRights() const {
  return user_.HasDecoderFullRights();
}

bool TUserToolRights::HasSetupWriteRights() const {
  return user_.HasSetupWriteRights();
}

TInteractiveMDecoderForm::TInteractiveMDecoderForm(const TInteractiveFormSeams& seams,
                                                   QWidget* parent)
    : QDialog(parent), rawFileDirectory_(seams.RawFileDirectory) {
  // With no dialogs in the seams, the form owns a TQtDialogs parented to itself and passes that
  // one to the tool.
  IDialogs* dialogs = seams.Dialogs;
  if (dialogs == nullptr) {
    ownDialogs_ = std::make_unique<TQtDialogs>(this);
    dialogs = ownDialogs_.get();
  }
  tool_ = std::make_unique<TInteractiveDecoding>(
      TToolSeams{seams.Setup, seams.General, *dialogs, seams.Status, seams.Events, seams.Rights});
  // The tool calls this with the bytes done and the total during a search; returning false asks it
  // to stop.
  tool_->SearchProgress = [this](std::uint64_t done, std::uint64_t size) {
    return SearchProgress(done, size);
  };

  setObjectName(QStringLiteral("InteractiveMDecoderForm"));
  setWindowTitle(QLatin1String(kToolCaption));
  setModal(true);

  auto* top = new QVBoxLayout(this);
  body_ = new QWidget(this);
  top->addWidget(body_, 1);
  auto* bodyLayout = new QGridLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);

  // The station or SatID to look for.
  auto* select = new QGroupBox(QStringLiteral("Select"), body_);
  select_ = select;
  select->setObjectName(QStringLiteral("SelectGroupBox"));
  auto* selectLayout = new QVBoxLayout(select);
  // The list's own width leaves the room on its right (FormResize).
  {
    // The right margin is dropped so the list can reach the group's right edge; its width is
    // capped by the Resize filter instead.
    const QMargins m = selectLayout->contentsMargins();
    selectLayout->setContentsMargins(m.left(), m.top(), 0, m.bottom());
  }
  listStations_ = new QRadioButton(QStringLiteral("List Stations"), select);
  listStations_->setObjectName(QStringLiteral("DisplayStation1"));
  listSatIds_ = new QRadioButton(QStringLiteral("List Satellite IDs"), select);
  listSatIds_->setObjectName(QStringLiteral("DisplaySatID1"));
  auto* modes = new QButtonGroup(select);
  modes->addButton(listStations_);
  modes->addButton(listSatIds_);
  stations_ = new QListWidget(select);
  stations_->setObjectName(QStringLiteral("StationListBox"));
  // The group's width follows the window; the list's follows the group's
  // (FormResize), so the list's own size asks for nothing.
  stations_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  selectLayout->addWidget(listStations_);
  selectLayout->addWidget(listSatIds_);
  auto* listRow = new QHBoxLayout();
  listRow->addWidget(stations_, 1);
  // This stretch takes up whatever width is left once the list's maximum width stops it growing.
  listRow->addStretch(0);
  selectLayout->addLayout(listRow, 1);
  bodyLayout->addWidget(select, 0, 0, 3, 1);
  // Lets the group's Resize events reach eventFilter, where the list width is recomputed.
  select->installEventFilter(this);

  // The raw file, the message type and the search.
  auto* fileRow = new QGridLayout();
  bodyLayout->addLayout(fileRow, 0, 1);
  auto* rawLabel = new QLabel(QStringLiteral("Raw File:"), body_);
  rawFile_ = new QLineEdit(body_);
  rawFile_->setObjectName(QStringLiteral("RawFileEdit"));
  rawLabel->setBuddy(rawFile_);
  auto* browse = MakeButton(body_, "BrowseButton", QStringLiteral("Browse"));
  fileRow->addWidget(rawLabel, 0, 0);
  fileRow->addWidget(rawFile_, 0, 1, 1, 2);
  fileRow->addWidget(browse, 0, 3);
  auto* typeLabel = new QLabel(QStringLiteral("Message Type:"), body_);
  messageType_ = new QComboBox(body_);
  messageType_->setObjectName(QStringLiteral("MessageTypeComboBox"));
  // The combo's index equals the position in kMessageTypeNames and is passed to SetMessageType as
  // it is.
  for (const char* name : kMessageTypeNames) messageType_->addItem(QLatin1String(name));
  typeLabel->setBuddy(messageType_);
  find_ = MakeButton(body_, "FindRawButton", QLatin1String(kFindCaption));
  fileRow->addWidget(typeLabel, 1, 0);
  fileRow->addWidget(messageType_, 1, 1, 1, 2);
  fileRow->addWidget(find_, 1, 3);
  baud300_ = new QCheckBox(QStringLiteral("300/1200 Baud message"), body_);
  baud300_->setObjectName(QStringLiteral("HDRMsgCheckBox"));
  SetHint(baud300_, QStringLiteral("Check if using a MIRALTO transmitter|Applies to MIRALTO "
                                   "transmitted messages."));
  pause_ = new QLabel(body_);
  pause_->setObjectName(QStringLiteral("PauseDecodeLabel"));
  fileRow->addWidget(baud300_, 2, 0, 1, 2);
  fileRow->addWidget(pause_, 2, 2, 1, 2);

  // The sensor, its parameters and the commands.
  auto* params = new QGroupBox(QStringLiteral("Decoding Parameters"), body_);
  bodyLayout->addWidget(params, 1, 1);
  auto* grid = new QGridLayout(params);
  // Each logical column takes two grid columns, label then widget: for example, Bit Size at {0, 2}
  // puts its label in grid column 4 and its edit in column 5. The buddy lets the label's mnemonic
  // move focus to the widget.
  const auto place = [grid, params](int row, int column, const QString& caption, QWidget* w) {
    auto* label = new QLabel(caption, params);
    label->setBuddy(w);
    grid->addWidget(label, row, column * 2);
    grid->addWidget(w, row, column * 2 + 1);
  };
  sensors_ = new QComboBox(params);
  sensors_->setObjectName(QStringLiteral("SensorsComboBox"));
  SetHint(sensors_, QStringLiteral("Sensor to decode|Select all or a specific sensor to decode."));
  place(6, 0, QStringLiteral("Sensors:"), sensors_);
  format_ = new QComboBox(params);
  format_->setObjectName(QStringLiteral("FormatComboBox"));
  for (const char* item : kFormatItems) format_->addItem(QLatin1String(item));
  SetHint(format_,
          QStringLiteral("Encoded data format|For Orvane use 6BIT/U6BIT for Binary format "
                         "or ASCII for SHEF format- U6BIT and U8BIT are unsigned binary."));
  place(0, 0, QStringLiteral("Format:"), format_);
  blockId_ = new QLineEdit(params);
  blockId_->setObjectName(QStringLiteral("BlockIDEdit"));
  SetHint(blockId_, QStringLiteral("Unique string to search for in the raw message|Unique string "
                                   "to search for - positions (Pos) are relative to here - Orvane "
                                   "Binary Self-Timed is B1."));
  place(4, 0, QStringLiteral("Block ID:"), blockId_);
  ignoreCase_ = new QCheckBox(params);
  ignoreCase_->setObjectName(QStringLiteral("IgnoreCaseCheckBox"));
  SetHint(ignoreCase_, QStringLiteral("Indicates if searching for Block ID is case sensitive|If "
                                      "checked, searching for Block ID text will be case "
                                      "sensitive, text must match exactly. "));
  place(4, 1, QStringLiteral("Ignore Case:"), ignoreCase_);
  auto* parity = new QComboBox(params);
  parity->setObjectName(QStringLiteral("cbxMSGParityType"));
  parity->addItems({QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd")});
  place(6, 1, QStringLiteral("Parity Type:"), parity);
  // One edit per TParamField; fields_[f] is the edit for field f, which Collect and Refresh rely
  // on.
  for (int f = 0; f < pfCount; ++f) {
    auto* edit = new QLineEdit(params);
    edit->setObjectName(QLatin1String(kFieldViews[static_cast<std::size_t>(f)].Name));
    SetHint(edit, QLatin1String(kFieldViews[static_cast<std::size_t>(f)].Hint));
    fields_[static_cast<std::size_t>(f)] = edit;
    // Room for a signed time, "-00:15:00".
    if (f >= pfInterval)
      edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("-00:00:00")) +
                            16);
    // A {row, column} pair, handed to place as logical row and column.
    const auto& at = kFieldPlaces[static_cast<std::size_t>(f)];
    place(at[0], at[1],
          QLatin1String(ParamFieldCaption(static_cast<TParamField>(f))) + QLatin1Char(':'), edit);
  }
  auto* commands = new QHBoxLayout();
  autoDecode_ = MakeButton(params, "AutoDecodeButton", QStringLiteral("Auto Decode"));
  manualDecode_ = MakeButton(params, "ManualDecodeButton", QStringLiteral("Manual Decode"));
  save_ = MakeButton(params, "SaveParametersButton", QStringLiteral("Save Parameters"));
  SetHint(save_, QStringLiteral("Save decoding parameters to QV Setup|Save decoding parameters to "
                                "QV Setup"));
  commands->addWidget(autoDecode_);
  commands->addWidget(manualDecode_);
  commands->addWidget(save_);
  // The command buttons fill row 7 across all six grid columns, under the label and edit pairs.
  grid->addLayout(commands, 7, 0, 1, 6);

  // The found message.
  auto* raw = new QGroupBox(QStringLiteral("Raw Message Header and Data"), body_);
  bodyLayout->addWidget(raw, 2, 1);
  auto* rawLayout = new QGridLayout(raw);
  // The model reads the tool's grid by reference, so it must not outlive tool_ (see the
  // destructor).
  gridModel_ = new TRawGridModel(tool_->Grid(), this);
  grid_ = new QTableView(raw);
  grid_->setObjectName(QStringLiteral("RawDataStringGrid"));
  grid_->setModel(gridModel_);
  grid_->horizontalHeader()->hide();
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setMinimumSectionSize(1);
  // Narrow fixed sections of 13 by 22 pixels give one small cell per message character.
  grid_->horizontalHeader()->setDefaultSectionSize(13);
  grid_->verticalHeader()->setMinimumSectionSize(1);
  grid_->verticalHeader()->setDefaultSectionSize(22);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  QFont cells = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  cells.setPointSize(7);
  grid_->setFont(cells);
  rawLayout->addWidget(grid_, 0, 0, 1, 4);
  auto* absCaption = new QLabel(QStringLiteral("Absolute Line Pos:"), raw);
  absPos_ = new QLabel(raw);
  absPos_->setObjectName(QStringLiteral("AbsCurPosLabel"));
  SetHint(absPos_, QStringLiteral("Position relative to the NESDIS header."));
  linePosCaption_ = new QLabel(QStringLiteral("Decoding Pos:"), raw);
  linePosCaption_->setObjectName(QStringLiteral("LineCurPosCaption"));
  linePos_ = new QLabel(raw);
  linePos_->setObjectName(QStringLiteral("LineCurPosLabel"));
  SetHint(linePos_, QStringLiteral("Position relative to Block ID"));
  rawLayout->addWidget(absCaption, 1, 0);
  rawLayout->addWidget(absPos_, 1, 1);
  rawLayout->addWidget(linePosCaption_, 1, 2);
  rawLayout->addWidget(linePos_, 1, 3);
  bodyLayout->setColumnStretch(0, 1);
  bodyLayout->setColumnStretch(1, 3);
  bodyLayout->setRowStretch(2, 1);

  // The status bar: the hints, and a search's progress with its Stop.
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(QStringLiteral("StatusBar"));
  progress_ = new QProgressBar(statusBar_);
  progress_->setObjectName(QStringLiteral("SearchProgress"));
  // The range 0 to 1000 gives steps of a tenth of a percent; SearchProgress scales to it.
  progress_->setRange(0, 1000);
  progress_->setMaximumWidth(160);
  progress_->hide();
  stop_ = MakeButton(statusBar_, "StopButton", QStringLiteral("Stop"));
  SetHint(stop_, QStringLiteral("Stop the search|Stop the search; Find Next Message goes on from "
                                "where it stopped."));
  stop_->hide();
  statusBar_->addPermanentWidget(progress_);
  statusBar_->addPermanentWidget(stop_);
  top->addWidget(statusBar_);

  connect(listStations_, &QRadioButton::clicked, this, [this] { ShowStations(false); });
  connect(listSatIds_, &QRadioButton::clicked, this, [this] { ShowStations(true); });
  connect(stations_, &QListWidget::itemClicked, this, [this] { StationClicked(); });
  connect(browse, &QPushButton::clicked, this, [this] {
    if (tool_->BrowseRawFile(rawFileDirectory_)) Refresh();
  });
  // textEdited fires only on user typing, not on Refresh's setText, so Refresh never loops back
  // into SetRawFile. The Find caption is re-read because it follows the file name.
  connect(rawFile_, &QLineEdit::textEdited, this, [this](const QString& text) {
    tool_->SetRawFile(S(text));
    find_->setText(Q(tool_->Controls().FindCaption));
  });
  // Blanks around the name go on entering and on leaving the field.
  rawFile_->installEventFilter(this);
  // Trimming also happens when Enter is pressed or focus leaves the field.
  connect(rawFile_, &QLineEdit::editingFinished, this, [this] { TrimRawFileField(); });
  // activated fires only on a user choice. Collect runs first because Refresh rewrites every
  // parameter edit from the tool's form, and edits not yet copied over would otherwise be lost.
  connect(messageType_, &QComboBox::activated, this, [this](int index) {
    Collect();
    tool_->SetMessageType(index);
    Refresh();
  });
  connect(baud300_, &QCheckBox::clicked, this, [this](bool on) {
    Collect();
    tool_->SetBaud300(on);
    Refresh();
  });
  // The fields are not collected first: Refresh fills the edits from the tool's form for the newly
  // chosen sensor.
  connect(sensors_, &QComboBox::activated, this, [this](int index) {
    tool_->SelectSensor(index);
    Refresh();
  });
  connect(find_, &QPushButton::clicked, this, [this] { FindClicked(); });
  connect(autoDecode_, &QPushButton::clicked, this, [this] { Decode(true); });
  connect(manualDecode_, &QPushButton::clicked, this, [this] { Decode(false); });
  connect(save_, &QPushButton::clicked, this, [this] { SaveClicked(); });
  connect(grid_, &QTableView::clicked, this, [this](const QModelIndex& i) { GridClicked(i); });
  // Only sets the flag; a running search sees it at its next SearchProgress call and stops.
  connect(stop_, &QPushButton::clicked, this, [this] { stopRequested_ = true; });
  resize(760, 600);
}

TInteractiveMDecoderForm::~TInteractiveMDecoderForm() {
  // The Decoded Data view and the grid's model show what the tool holds:
  // they go before the tool does (the window's children would otherwise
  // outlive it until the base class deletes them).
  delete decoded_;
  decoded_ = nullptr;
  // The view is detached before its model is deleted, so it never holds a dead model.
  grid_->setModel(nullptr);
  delete gridModel_;
  gridModel_ = nullptr;
}

// The pause label is set only here; Refresh does not touch it. ShowStations then fills the list in
// station mode and refreshes all controls.
void TInteractiveMDecoderForm::Start(bool paused) {
  tool_->Show(paused);
  pause_->setText(Q(tool_->PauseText()));
  ShowStations(false);
}

// Status tips from hovered child widgets reach the dialog and are shown in its own status bar;
// returning true ends their handling.
bool TInteractiveMDecoderForm::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    statusBar_->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QDialog::event(event);
}

// Two filters: focus entering the raw-file field trims its text, and a resize of the Select group
// caps the list's width at a value the tool computes from the group's new width. Every event still
// goes on to the base handler.
bool TInteractiveMDecoderForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rawFile_ && event->type() == QEvent::FocusIn) {
    TrimRawFileField();
  } else if (watched == select_ && event->type() == QEvent::Resize) {
    stations_->setMaximumWidth(
        TInteractiveDecoding::StationListWidth(static_cast<QResizeEvent*>(event)->size().width()));
  }
  return QDialog::eventFilter(watched, event);
}

// The field is rewritten only when the trimmed name differs, because QLineEdit::setText moves the
// cursor and clears the undo history.
void TInteractiveMDecoderForm::TrimRawFileField() {
  const QString trimmed = Q(tool_->TrimRawFile());
  if (rawFile_->text() != trimmed) rawFile_->setText(trimmed);
  find_->setText(Q(tool_->Controls().FindCaption));
}

void TInteractiveMDecoderForm::done(int result) {
  // A search in progress ends at its next look at the window; the window
  // is destroyed only once the search has returned.
  stopRequested_ = true;
  // After the flag, the tool is closed and the Decoded Data view is closed; the base class then
  // ends exec.
  tool_->Close();
  if (decoded_ != nullptr) decoded_->close();
  QDialog::done(result);
}

// The mode is stored for StationClicked. Both radios are set explicitly because Start calls this
// without a click. The list is left with no current row until the user picks one.
void TInteractiveMDecoderForm::ShowStations(bool satIds) {
  satIdMode_ = satIds;
  listStations_->setChecked(!satIds);
  listSatIds_->setChecked(satIds);
  stations_->clear();
  for (const std::string& entry : satIds ? tool_->ListSatIDs() : tool_->ListStations()) {
    stations_->addItem(Q(entry));
  }
  stations_->setCurrentRow(-1);
  Refresh();
}

// The clicked text is handed to the tool as a station or SatID, depending on the stored mode; if
// the tool rejects it, the list drops the selection so it never shows a choice the tool did not
// take.
void TInteractiveMDecoderForm::StationClicked() {
  QListWidgetItem* item = stations_->currentItem();
  if (item == nullptr) return;
  const std::string entry = S(item->text());
  const bool selected = satIdMode_ ? tool_->SelectSatID(entry) : tool_->SelectStation(entry);
  if (!selected) {
    stations_->clearSelection();
    stations_->setCurrentRow(-1);
  }
  Refresh();
}

bool TInteractiveMDecoderForm::SearchProgress(std::uint64_t done, std::uint64_t size) {
  // For example, 3,000 of 12,000 bytes gives 3000 * 1000 / 12000 = 250, a quarter of the bar; a
  // size of 0 shows 0 rather than dividing.
  progress_->setValue(size == 0 ? 0 : static_cast<int>(done * 1000 / size));
  const qint64 now = NowMs();
  if (now - lastEvents_ >= kEventsEveryMs) {
    lastEvents_ = now;
    // Pumping events keeps the window painted and lets the Stop click through; body_ is disabled,
    // so the status bar's Stop is the only control that answers.
    QCoreApplication::processEvents();
  }
  return !stopRequested_;
}

// The position labels are cleared because the grid is about to change. lastEvents_ is set to now,
// so the first event pump waits a full kEventsEveryMs.
void TInteractiveMDecoderForm::FindClicked() {
  absPos_->clear();
  linePos_->clear();
  stopRequested_ = false;
  lastEvents_ = NowMs();
  // Only Stop answers while the file is read.
  body_->setEnabled(false);
  progress_->setValue(0);
  progress_->show();
  stop_->show();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Synchronous: the cursor, bar and Stop are restored only after the tool returns, whether the
  // search ended, failed or was stopped.
  tool_->FindRaw();
  QApplication::restoreOverrideCursor();
  progress_->hide();
  stop_->hide();
  body_->setEnabled(true);
  Refresh();
}

// After Collect the tool decodes. If its rows are then open, one Decoded Data view, a child of
// this form, is created on first use and reloaded and shown each time.
void TInteractiveMDecoderForm::Decode(bool automatic) {
  Collect();
  const bool decoded = automatic ? tool_->AutoDecode() : tool_->ManualDecode();
  if (tool_->Rows().IsOpen()) {
    if (decoded_ == nullptr) decoded_ = new TDecodedDataForm(tool_->Rows(), this);
    decoded_->Reload();
    decoded_->show();
  }
  (void)decoded;
  Refresh();
}

// Collect first, so the tool saves what the edits show rather than what it last copied.
void TInteractiveMDecoderForm::SaveClicked() {
  Collect();
  tool_->SaveParameters();
  Refresh();
}

// The tool works out the clicked cell's positions from the Block ID as it stands in the edit,
// which is read directly here, not collected: Absolute and Line go to the two labels.
void TInteractiveMDecoderForm::GridClicked(const QModelIndex& index) {
  const TRawGrid::TClick click =
      tool_->Grid().Click(index.row(), index.column(), S(blockId_->text()));
  absPos_->setText(QString::number(click.Absolute));
  linePos_->setText(QString::number(click.Line));
}

// Copies only the format, Block ID, case flag and field texts; the message type, baud flag and
// sensor reach the tool through their own calls.
void TInteractiveMDecoderForm::Collect() {
  TParameterForm& form = tool_->Form();
  form.FormatIndex = format_->currentIndex();
  form.BlockID = S(blockId_->text());
  form.IgnoreCaseChecked = ignoreCase_->isChecked();
  for (int f = 0; f < pfCount; ++f) {
    form.Text[static_cast<std::size_t>(f)] = S(fields_[static_cast<std::size_t>(f)]->text());
  }
}

// Writes every control from the tool. The blockers silence the two combos' signals while they are
// reset and lift when Refresh returns. The sensor list is cleared and refilled each time, then set
// to the tool's selection.
void TInteractiveMDecoderForm::Refresh() {
  const TInteractiveDecoding& tool = *tool_;
  const TToolControls& c = tool.Controls();
  const QSignalBlocker blockSensors(sensors_);
  const QSignalBlocker blockType(messageType_);
  rawFile_->setText(Q(tool.RawFile()));
  messageType_->setCurrentIndex(tool.MessageType());
  find_->setText(Q(c.FindCaption));
  baud300_->setChecked(tool.Baud300());
  QPalette palette = baud300_->palette();
  // The baud box's text turns green while the flag is set and black otherwise.
  palette.setColor(QPalette::WindowText, tool.Baud300() ? QColor(0x00, 0x80, 0x00) : Qt::black);
  baud300_->setPalette(palette);
  sensors_->clear();
  for (const std::string& sensor : tool.Sensors()) sensors_->addItem(Q(sensor));
  sensors_->setCurrentIndex(tool.SelectedSensor());
  autoDecode_->setEnabled(c.AutoDecode);
  manualDecode_->setEnabled(c.ManualDecode);
  save_->setEnabled(c.SaveParameters);

  const TParameterForm& form = tool.Form();
  format_->setCurrentIndex(form.FormatIndex);
  blockId_->setText(Q(form.BlockID));
  ignoreCase_->setChecked(form.IgnoreCaseChecked);
  for (int f = 0; f < pfCount; ++f) {
    QLineEdit* edit = fields_[static_cast<std::size_t>(f)];
    edit->setText(Q(form.Text[static_cast<std::size_t>(f)]));
    // Each edit is marked red or not according to the tool's flag for that field.
    SetRed(edit, form.Red[static_cast<std::size_t>(f)]);
  }
  // The three bit-offset fields are enabled as one group, and the three skip counts below as
  // another, each as the tool's controls allow.
  for (const TParamField f : {pfBitSize, pfBitPos, pfBitNext}) {
    fields_[static_cast<std::size_t>(f)]->setEnabled(c.BitFields);
  }
  for (const TParamField f : {pfSkipLF, pfSkipComma, pfSkipBlank}) {
    fields_[static_cast<std::size_t>(f)]->setEnabled(c.SkipFields);
  }

  // The grid is re-read last, and the line-position caption follows the current message type.
  gridModel_->Reload();
  linePosCaption_->setText(Q(tool.Grid().LinePosCaption(tool.MessageType())));
}

// The body is handed to the controller's InteractiveDecodingExecute. The rights object is declared
// before the form, so it outlives the form and the tool that uses it. exec blocks until the dialog
// closes, and the form is destroyed when the body returns.
void InteractiveDecoding(QWidget* parent, TMainController& controller) {
  controller.InteractiveDecodingExecute([parent, &controller] {
    TUserToolRights rights(controller.User());
    const TProcessSetup& setup = controller.Session().Setup();
    TInteractiveMDecoderForm form(
        TInteractiveFormSeams{controller.Connection().Server(), setup.General, controller.Status(),
                              controller.Pump(), rights, setup.Mux.RawFileDirectory},
        parent);
    form.Start(controller.Driver().Paused());
    form.exec();
  });
}

}  // namespace qv
