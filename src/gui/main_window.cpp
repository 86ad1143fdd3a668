/*
 * Builds the main window's actions, menus, toolbar, status box and status bar, and turns the
 * controller's view calls into widget state. The constructor makes each action once and keeps it
 * in actions_ under its object name; the menus, toolbar and popup then look actions up by that
 * name. SetController binds each named action to a command. Run guards the command with the
 * controller's BeforeAction hook, and ShowSwitches then re-reads the switch states. Status lines
 * arrive through the IStatusView calls and are shown newest first, with the box kept scrolled to
 * the top. While no controller is attached, and after DetachController, the commands do nothing.
 */
#include "gui/main_window.h"

#include <QtCore/QFileInfo>
#include "gui/decoder_parms_form.h"
#include "gui/interactive_form.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include "gui/station_summary_window.h"

namespace qv {
namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The long part of a hint: the text after "|".
QString LongHint(const QString& hint) {
  // A hint without "|" is both the long and the short text; "Open Raw file|Select a RAW file to
  // decode." gives "Select a RAW file to decode." here.
  const qsizetype bar = hint.indexOf('|');
  return bar < 0 ? hint : hint.mid(bar + 1);
}

// The text before "|", used as the tool tip: "Open Raw file|Select a RAW file to decode." gives
// "Open Raw file", and a hint without "|" is returned whole.
QString ShortHint(const QString& hint) {
  const qsizetype bar = hint.indexOf('|');
  return bar < 0 ? hint : hint.left(bar);
}

// Maps each controller command to the object name of the action it enables. The names must match
// those passed to MakeAction. SetCommandEnabled uses at(), so a command missing here throws. The
// map is built once, on the first call.
const std::map<TMainCommand, const char*>& CommandActions() {
  static const std::map<TMainCommand, const char*> names{
      {TMainCommand::Open, "FileOpen1"},
      {TMainCommand::RefreshParams, "FileReset1"},
      {TMainCommand::DecodeNow, "OptionsDecodeNow1"},
      {TMainCommand::IgnorePOS, "OptionsIgnorePOS1"},
      {TMainCommand::PauseDecoding, "OptionsPauseDecoding1"},
      {TMainCommand::DecodeAll, "OptionsDecodeAll1"},
      {TMainCommand::EditSetupParameters, "OptionsEditParams1"},
      {TMainCommand::InteractiveDecoding, "ToolsDecoding1"},
      {TMainCommand::StationSummary, "ToolsSatIDSummary"},
      {TMainCommand::Login, "FileLoginUser1"}};
  return names;
}

// The HTML help stands in for the compiled help file: HOME/help, else the
// installed copy, opened with the desktop's browser.
QString HelpPage(const std::string& home, const char* page) {
  // The home string is joined without adding a separator, and an empty result means neither copy
  // of the page exists.
  const QString inHome = Q(home + "help/" + page);
  if (QFileInfo::exists(inHome)) return inHome;
  // QV_HELP_DIR must be a string literal, because it is pasted next to "/" inside QStringLiteral.
  const QString installed = QStringLiteral(QV_HELP_DIR "/") + QLatin1String(page);
  return QFileInfo::exists(installed) ? installed : QString();
}

void OpenHelp(QWidget* parent, const std::string& home, const char* page) {
  const QString path = HelpPage(home, page);
  // The warning names the HOME path even when the installed copy was found but the desktop could
  // not open it.
  if (path.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    QMessageBox::warning(parent, QStringLiteral("QV Decode Help"),
                         QStringLiteral("Cannot open the help page ") + Q(home + "help/" + page));
  }
}

}  // namespace

// All actions are made before the menus, toolbar and popup, because those look actions up through
// Action, which returns null for a name not yet made.
TMainWindow::TMainWindow() {
  setWindowTitle(kApplicationCaption);
  QFont font(QStringLiteral("Arial"));
  setFont(font);

  // Each hint is "short|long": the short part becomes the tool tip, and the long part is the
  // status tip shown in the hint panel on hover. A trailing true makes the action a checkable
  // switch.
  MakeAction("FileOpen1", "&Open", "Open Raw file|Select a RAW file to decode.");
  MakeAction("FileReset1", "&Refresh Params",
             "Refresh setup parameters|Refresh setup parameters from QV Setup.");
  MakeAction("FileResetCOM1", "Reset &COM",
             "Reinitializes COM links|Reinitializes COM conversatiions and links.");
  // An empty hint leaves both the tool tip and the status tip unset, so hovering blanks the hint
  // panel.
  MakeAction("FileLoginUser1", "&Login", "");
  MakeAction("FileExit1", "&Exit", "Exit application|Exit Decoder applicaton.");
  MakeAction("OptionsDecodeNow1", "Decode &Now",
             "Start decoding raw files|Do not wait for next Decode interval and start decoding "
             "raw files.");
  MakeAction("OptionsIgnorePOS1", "&Ignore POS",
             "Ignore POS file|Always process all messages in RAW files, always delete POS file.",
             true);
  MakeAction("OptionsPauseDecoding1", "&Pause Decoding",
             "Suspend decoding|Click to suspend current decoding data process.", true);
  MakeAction("OptionsDecodeAll1", "&Decode All",
             "Decode all messages|Attempt to decode all incoming messages (used for testing "
             "only).",
             true);
  MakeAction("OptionsEditParams1", "Edit &Setup Parameters",
             "Edit setup parameters|Edit Decoder setup parameters.");
  MakeAction("OptionsClearStatus1", "Clear Status &Messages",
             "Clear status messages|Clear messages in Status box.");
  MakeAction("OptionsLogStatus1", "Log Status Messages",
             "Log all status and error messages|Log status and error messages to disk.", true);
  MakeAction("ToolsDecoding1", "&Interactive Decoding",
             "Open Interactive Decoding window|Interactive Decode helps the user define sensor "
             "decoding parameters.");
  MakeAction("ToolsSatIDSummary", "&Station Summary",
             "Opens SatID/Station Summary window|Station statistics tallies the received "
             "messages statistics.");
  MakeAction("HelpDecoderHelp1", "QV Decode &Help", "");
  MakeAction("HelpDecoderContents", "QV Decode &Contents", "");
  MakeAction("HelpAbout1", "&About...", "");
  MakeAction("DebugTracing1", "&Tracing", "", true);
  MakeAction("ClearDataStorage1", "Clear &Data Storage Messages", "");

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(Action("FileOpen1"));
  file->addAction(Action("FileReset1"));
  file->addSeparator();
  file->addAction(Action("FileLoginUser1"));
  file->addSeparator();
  file->addAction(Action("FileExit1"));
  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  options->addAction(Action("OptionsDecodeNow1"));
  options->addSeparator();
  options->addAction(Action("OptionsIgnorePOS1"));
  options->addAction(Action("OptionsPauseDecoding1"));
  options->addAction(Action("OptionsDecodeAll1"));
  options->addSeparator();
  options->addAction(Action("OptionsEditParams1"));
  options->addSeparator();
  options->addAction(Action("OptionsClearStatus1"));
  options->addAction(Action("OptionsLogStatus1"));
  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  tools->addAction(Action("ToolsDecoding1"));
  tools->addAction(Action("ToolsSatIDSummary"));
  // The Debug menu is built but hidden; only SetDebugMenuVisible shows it, through the menu's own
  // action.
  debugMenu_ = menuBar()->addMenu(QStringLiteral("&Debug"));
  debugMenu_->addAction(Action("DebugTracing1"));
  debugMenuAction_ = debugMenu_->menuAction();
  debugMenuAction_->setVisible(false);
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(Action("HelpDecoderHelp1"));
  help->addAction(Action("HelpDecoderContents"));
  help->addSeparator();
  help->addAction(Action("HelpAbout1"));

  QToolBar* bar = addToolBar(QStringLiteral("Tools"));
  bar->setObjectName(QStringLiteral("ToolBar"));
  bar->setMovable(false);
  for (const char* name : {"FileReset1", "FileOpen1", "", "OptionsDecodeNow1", "",
                           "OptionsIgnorePOS1", "OptionsPauseDecoding1", "OptionsDecodeAll1",
                           "OptionsEditParams1", "", "OptionsClearStatus1", "OptionsLogStatus1", "",
                           "ToolsDecoding1", "ToolsSatIDSummary", "", "HelpDecoderHelp1"}) {
    // An empty name in the list stands for a toolbar separator.
    if (*name == '\0') {
      bar->addSeparator();
    } else {
      bar->addAction(Action(name));
    }
  }

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout();
  top->addWidget(new QLabel(QStringLiteral("Status"), central));
  top->addStretch();
  // The label shows the no-decode text until the controller calls SetNextDecodeLabel.
  nextDecode_ = new QLabel(Q(std::string(kNextDecodeTimeCaption) + kNoDecodeTimeText), central);
  top->addWidget(nextDecode_);
  layout->addLayout(top);
  statusBox_ = new QPlainTextEdit(central);
  statusBox_->setObjectName(QStringLiteral("StatusMemo"));
  statusBox_->setReadOnly(true);
  statusBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // A block count of 0 leaves the box without a line limit; trimming is up to the status sink,
  // which reports it through StatusLinesTrimmed.
  statusBox_->setMaximumBlockCount(0);
  // The filter on the viewport lets eventFilter catch double clicks inside the box.
  statusBox_->viewport()->installEventFilter(this);
  layout->addWidget(statusBox_, 1);
  auto* bottom = new QHBoxLayout();
  bottom->addWidget(new QLabel(QStringLiteral("Detail:"), central));
  pauseStatus_ = new QPushButton(QStringLiteral("Pause Status"), central);
  bottom->addWidget(pauseStatus_);
  bottom->addWidget(new QLabel(QStringLiteral("Decoding: "), central));
  currentFile_ = new QLineEdit(central);
  currentFile_->setReadOnly(true);
  bottom->addWidget(currentFile_, 1);
  // The button ids 0, 1 and 2 (Low, Med, High) go straight to the status sink as the detail level
  // when a button is clicked.
  auto* group = new QButtonGroup(central);
  const char* levels[] = {"Low", "Med", "High"};
  for (int level = 0; level < 3; ++level) {
    detail_[level] = new QRadioButton(QString::fromLatin1(levels[level]), central);
    group->addButton(detail_[level], level);
    bottom->addWidget(detail_[level]);
  }
  // Checking Med here only marks the button: setChecked emits no idClicked, so the sink is not
  // told until the user clicks a level.
  detail_[dlMed]->setChecked(true);
  layout->addLayout(bottom);
  setCentralWidget(central);

  userPanel_ = new QLabel(this);
  hintPanel_ = new QLabel(this);
  statusBar()->addWidget(userPanel_);
  statusBar()->addWidget(hintPanel_, 1);

  // One popup menu serves both the window and the status box; each shows it at the click point,
  // mapped to screen coordinates from its own widget.
  popup_ = new QMenu(this);
  for (const char* name : {"FileOpen1", "OptionsDecodeNow1", "OptionsIgnorePOS1",
                           "OptionsEditParams1", "ToolsDecoding1", "OptionsClearStatus1",
                           "ClearDataStorage1", "OptionsLogStatus1", "FileReset1"}) {
    popup_->addAction(Action(name));
  }
  for (QWidget* widget : {static_cast<QWidget*>(this), static_cast<QWidget*>(statusBox_)}) {
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested,
            [this, widget](const QPoint& at) { popup_->popup(widget->mapToGlobal(at)); });
  }
  connect(group, &QButtonGroup::idClicked, [this](int level) {
    if (controller_ != nullptr) controller_->Status().SetDetailLevel(level);
  });
  // Pause Status flips the sink's pause flag and then takes its caption from the sink, so the
  // button text follows the sink's state.
  connect(pauseStatus_, &QPushButton::clicked, [this] {
    if (controller_ == nullptr) return;
    controller_->Status().SetPauseStatus(!controller_->Status().PauseStatus());
    pauseStatus_->setText(Q(controller_->Status().PauseButtonCaption()));
  });
  resize(760, 480);
}

// Unregisters from the status sink, so the sink stops calling into this window once it is
// destroyed.
TMainWindow::~TMainWindow() {
  DetachController();
}

// A second call does nothing more, since controller_ is already null.
void TMainWindow::DetachController() {
  if (controller_ != nullptr) controller_->Status().RemoveView(this);
  controller_ = nullptr;
}

// Records the action under its object name; a second call with the same name replaces the map
// entry. Hovering copies the status tip into the hint panel.
QAction* TMainWindow::MakeAction(const std::string& name, const QString& caption,
                                 const QString& hint, bool checkable) {
  auto* action = new QAction(caption, this);
  action->setObjectName(Q(name));
  action->setCheckable(checkable);
  if (!hint.isEmpty()) {
    action->setToolTip(ShortHint(hint));
    action->setStatusTip(LongHint(hint));
  }
  connect(action, &QAction::hovered, [this, action] { hintPanel_->setText(action->statusTip()); });
  actions_[name] = action;
  return action;
}

// Returns null for an unknown name. SetSwitch, SetController and the constructor use the result
// unchecked, so every name they pass must have been made in the constructor.
QAction* TMainWindow::Action(const std::string& name) const {
  const auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

// Every command runs after the controller's BeforeAction hook; with no controller attached, the
// command is dropped.
void TMainWindow::Run(const std::function<void()>& command) {
  if (controller_ == nullptr) return;
  controller_->BeforeAction();
  command();
}

// The controller is dereferenced at once, so it must not be null. Each call adds one more
// connection to every action named below.
void TMainWindow::SetController(TMainController* controller) {
  controller_ = controller;
  TMainController& c = *controller;
  // The lambdas keep the driver pointer and the controller reference, so both must outlive the
  // window's connections.
  TDecodeDriver* driver = &c.Driver();
  const std::map<std::string, std::function<void()>> commands{
      {"FileOpen1", [driver] { driver->OpenExecute(); }},
      {"FileReset1", [&c] { c.RefreshParamsExecute(); }},
      {"FileResetCOM1", [&c] { c.ResetComExecute(); }},
      {"FileLoginUser1", [&c] { c.LoginExecute(); }},
      {"FileExit1", [this] { close(); }},
      {"OptionsDecodeNow1", [driver] { driver->DecodeNowExecute(); }},
      {"OptionsIgnorePOS1", [driver] { driver->IgnorePOSExecute(); }},
      {"OptionsPauseDecoding1", [driver] { driver->PauseDecodingExecute(); }},
      {"OptionsDecodeAll1", [driver] { driver->DecodeAllExecute(); }},
      {"OptionsEditParams1", [this, &c] { EditSetupParameters(this, c); }},
      {"OptionsClearStatus1", [&c] { c.Status().ClearStatus(); }},
      {"OptionsLogStatus1",
       [this, &c] { Action("OptionsLogStatus1")->setChecked(c.Status().ToggleLogStatus()); }},
      {"ToolsDecoding1", [this, &c] { InteractiveDecoding(this, c); }},
      {"ToolsSatIDSummary",
       [this, &c] {
         // One window at most: shown again when it is open.
         if (!stationSummary_) stationSummary_ = TStationStatsForm2::Open(c, this);
         // stationSummary_ is a QPointer, so it becomes null when that window is destroyed, and
         // the next click opens a new one.
         stationSummary_->show();
         stationSummary_->raise();
         stationSummary_->activateWindow();
       }},
      {"HelpDecoderHelp1", [this, &c] { OpenHelp(this, c.Home(), "index.html"); }},
      {"HelpDecoderContents", [this, &c] { OpenHelp(this, c.Home(), "contents.html"); }},
      {"HelpAbout1",
       [this] {
         QMessageBox::about(
             this, QStringLiteral("About QV Decode"),
             QStringLiteral("QV Decode\nXXXX-XXXX\nVersion %1").arg(QStringLiteral(QV_VERSION)));
       }},
      {"DebugTracing1",
       [this, &c] { c.Status().SetTracing(Action("DebugTracing1")->isChecked()); }},
  };
  for (const auto& [name, command] : commands) {
    QAction* action = Action(name);
    // Each connection copies its command, because the commands map is destroyed when SetController
    // returns.
    connect(action, &QAction::triggered, [this, command = command] {
      Run(command);
      ShowSwitches();
    });
  }
  // Registers as a status view first, then loads the lines the sink already holds, so lines added
  // before this call also show.
  c.Status().AddView(this);
  ReloadStatusBox();
}

void TMainWindow::ShowSwitches() {
  if (controller_ == nullptr) return;
  // A refused command leaves its switch as it was: the check mark follows.
  controller_->Driver().ShowSwitches();
  // The log switch is kept by the status sink rather than the driver, so its check mark is read
  // back here separately.
  Action("OptionsLogStatus1")->setChecked(controller_->Status().LogStatus());
}

void TMainWindow::SetCaption(const std::string& caption) {
  setWindowTitle(Q(caption));
}

void TMainWindow::SetNextDecodeLabel(const std::string& text) {
  nextDecode_->setText(Q(text));
}

void TMainWindow::SetCurrentFile(const std::string& path) {
  currentFile_->setText(Q(path));
}

void TMainWindow::SetSwitch(TMainSwitch which, bool on) {
  // Any switch other than IgnorePOS or PauseDecoding maps to the Decode All action.
  const char* name = which == TMainSwitch::IgnorePOS       ? "OptionsIgnorePOS1"
                     : which == TMainSwitch::PauseDecoding ? "OptionsPauseDecoding1"
                                                           : "OptionsDecodeAll1";
  Action(name)->setChecked(on);
}

void TMainWindow::SetCommandEnabled(TMainCommand command, bool enabled) {
  // at() throws std::out_of_range for a command that has no entry in CommandActions.
  Action(CommandActions().at(command))->setEnabled(enabled);
}

void TMainWindow::SetUserStatus(const std::string& text) {
  userPanel_->setText(Q(text));
}

void TMainWindow::SetLoginCaption(const std::string& caption) {
  Action("FileLoginUser1")->setText(Q(caption));
}

void TMainWindow::SetLoginEnabled(bool enabled) {
  Action("FileLoginUser1")->setEnabled(enabled);
}

void TMainWindow::SetDebugMenuVisible(bool visible) {
  debugMenuAction_->setVisible(visible);
}

void TMainWindow::ShowMinimized() {
  // Only the minimized bit is set or cleared, so other state bits such as maximized are kept.
  setWindowState(windowState() | Qt::WindowMinimized);
}

void TMainWindow::RestoreNormal() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
}

void TMainWindow::Activate() {
  // A hidden window is shown first; it is then un-minimized and brought to the front.
  if (isHidden()) show();
  RestoreNormal();
  raise();
  activateWindow();
}

// close() is deferred to the event loop by a zero-delay timer, and closePosted_ allows only one
// such close to be pending. The flag is cleared before close(), so a refused close can be
// requested again.
void TMainWindow::CloseWindow() {
  if (closePosted_) return;
  closePosted_ = true;
  QTimer::singleShot(0, this, [this] {
    closePosted_ = false;
    close();
  });
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // The window closes at once with no controller or once the controller is closed; otherwise
  // CloseQuery decides, and a refusal ignores the event so the window stays open.
  if (controller_ == nullptr || controller_->Closed() || controller_->CloseQuery()) {
    // A tool window's running work stops now.
    if (stationSummary_) stationSummary_->close();
    event->accept();
    // The event loop ends with exit code 0 when no controller is attached or its items were saved,
    // and with 1 otherwise.
    QCoreApplication::exit(controller_ == nullptr || controller_->ItemsSaved() ? 0 : 1);
  } else {
    event->ignore();
  }
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == statusBox_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    if (controller_ != nullptr) controller_->Status().ClearStatus();
    // Returning true consumes the double click, so the box's own word selection does not happen.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainWindow::StatusLineAdded(const std::string& line) {
  QTextCursor cursor(statusBox_->document());
  cursor.movePosition(QTextCursor::Start);
  // The line is inserted at the document start, so the box reads newest first. A line break
  // follows the new line only when older text exists, so an empty box gets no trailing empty line.
  if (statusBox_->document()->isEmpty()) {
    cursor.insertText(Q(line));
  } else {
    cursor.insertText(Q(line) + QLatin1Char('\n'));
  }
  // The newest line stays in sight: the box's own cursor stays at the top
  // too, so nothing that brings the cursor into view scrolls down.
  statusBox_->moveCursor(QTextCursor::Start);
  statusBox_->verticalScrollBar()->setValue(0);
}

void TMainWindow::StatusLinesTrimmed(std::size_t /*count*/) {
  // The count is ignored: the whole box is rebuilt from the sink's current lines.
  ReloadStatusBox();
}

void TMainWindow::StatusCleared() {
  statusBox_->clear();
}

void TMainWindow::ReloadStatusBox() {
  if (controller_ == nullptr) return;
  QStringList lines;
  for (const std::string& line : controller_->Status().Lines()) lines << Q(line);
  // The lines are joined with newlines in the order Lines() returns them, and the box scrolls to
  // the top as in StatusLineAdded.
  statusBox_->setPlainText(lines.join(QLatin1Char('\n')));
  statusBox_->moveCursor(QTextCursor::Start);
  statusBox_->verticalScrollBar()->setValue(0);
}

QString TMainWindow::StatusText() const {
  return statusBox_->toPlainText();
}

}  // namespace qv
