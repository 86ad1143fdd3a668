/*
 * A modal dialog for the decoder's setup parameters that acts as a thin view over TDecoderParms.
 * Before every action, Collect copies all control values into parms_->Controls(). The action then
 * runs on TDecoderParms, and Refresh writes the resulting state back into the controls: texts,
 * checks, enabled flags, red marks, the channel list and whether OK can be pressed. Load must be
 * called before exec, because OkClick needs the setup objects it stores. EditSetupParameters
 * builds, loads and runs the form for the main controller.
 */
#include "gui/decoder_parms_form.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QSignalBlocker>
#include <QtCore/QSortFilterProxyModel>
#include <QtGui/QFileSystemModel>
#include <QtGui/QFontDatabase>
#include <QtGui/QStatusTipEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QVBoxLayout>

#include "core/main_controller.h"
#include "gui/qt_dialogs.h"
#include "gui/view_helpers.h"
#include "platform/local_zone.h"

namespace qv {
namespace {

// The time edits: HH:MM:SS, every digit required.
constexpr char kTimeMask[] = "99:99:99;_";

// Shows folders and the files this platform can run.
class TExecutableFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    // With any other source model, nothing is filtered out.
    if (files == nullptr) return true;
    const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
    // Folders are kept so the operator can move between them; of the files, only executable ones
    // are shown.
    return info.isDir() || (info.isFile() && info.isExecutable());
  }
};

// The form's own dialogs: the run list's file dialog offers the programs
// of this platform (executable files) instead of a name pattern.
class TParmsDialogs : public TQtDialogs {
 public:
  explicit TParmsDialogs(QWidget* parent) : TQtDialogs(parent), parent_(parent) {}
  // The name pattern of `options` is not used. Qt applies proxy models only to its own, non-native
  // file dialog.
  std::optional<std::string> OpenFile(const TFileDialogOptions& options) override {
    QFileDialog dialog(parent_, Q(options.Title), Q(options.InitialDir));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Programs (*)"));
    // The proxy is parented to the dialog and is deleted with it.
    dialog.setProxyModel(new TExecutableFilter(&dialog));
    // Cancelling, or closing with nothing selected, gives std::nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    return S(dialog.selectedFiles().front());
  }

 private:
  QWidget* parent_;
};

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(QLatin1String(name));
  // Right-to-left layout puts the caption to the left of the box.
  box->setLayoutDirection(Qt::RightToLeft);  // the caption stands before the box
  return box;
}

}  // namespace

TDecoderParmsForm::TDecoderParmsForm(ISetupServer& setup, const IClock& clock, QWidget* parent,
                                     IDialogs* dialogs)
    : QDialog(parent) {
  // Without dialogs from the caller, the form creates and owns a TParmsDialogs and hands it to
  // TDecoderParms.
  if (dialogs == nullptr) {
    ownDialogs_ = std::make_unique<TParmsDialogs>(this);
    dialogs = ownDialogs_.get();
  }
  parms_ = std::make_unique<TDecoderParms>(
      TDecoderParmsSeams{setup, *dialogs, directories_, clock, &LocalZoneBiasSeconds});
  // Ends in a slash; used as the start of the run-program browse.
  programDir_ = S(QCoreApplication::applicationDirPath()) + "/";

  setObjectName(QStringLiteral("DecoderParmsForm"));
  setWindowTitle(QLatin1String(kDecoderParmsCaption));
  setModal(true);

  auto* top = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout();
  top->addLayout(columns);

  // The decoder's paths, schedule and time zone.
  auto* left = new QGridLayout();
  // The stretch factors give the fields three parts of the width and the channel group two.
  columns->addLayout(left, 3);
  int row = 0;
  // Adds the label at the current row. It must be called before the row++ that follows the field,
  // so that label and field share a row.
  const auto label = [&](const QString& caption, QWidget* buddy) {
    auto* l = new QLabel(caption, this);
    l->setBuddy(buddy);
    left->addWidget(l, row, 0);
  };
  autoPath_ = MakeEdit(this, "AutoPathEdit");
  SetHint(autoPath_, QStringLiteral("Folders of the raw files|Folders of the raw files to decode "
                                    "automatically, comma-separated."));
  auto* autoBrowse = MakeButton(this, "DecodePathBrowseButton", QStringLiteral("..."));
  label(QStringLiteral("Auto Decode Path:"), autoPath_);
  left->addWidget(autoPath_, row, 1);
  left->addWidget(autoBrowse, row++, 2);
  autoFile_ = MakeEdit(this, "AutoFileEdit");
  SetHint(autoFile_, QStringLiteral("Raw file mask|Names of the raw files to decode, for example "
                                    "*.RAW."));
  label(QStringLiteral("Auto Decode File:"), autoFile_);
  left->addWidget(autoFile_, row++, 1);
  baseTime_ = MakeEdit(this, "BaseTimeValidEdit");
  baseTime_->setInputMask(QLatin1String(kTimeMask));
  SetHint(baseTime_, QStringLiteral("First decode of the day|Time of day (HH:MM:SS) from which the "
                                    "decode interval is counted."));
  label(QStringLiteral("Decode BaseTime:"), baseTime_);
  left->addWidget(baseTime_, row++, 1);
  interval_ = MakeEdit(this, "AutoIntervalValidEdit");
  interval_->setInputMask(QLatin1String(kTimeMask));
  SetHint(interval_, QStringLiteral("Time between decodes|Time (HH:MM:SS) between two automatic "
                                    "decodes."));
  label(QStringLiteral("Decode Interval:"), interval_);
  left->addWidget(interval_, row++, 1);
  gmtToLocal_ = MakeCheck(this, "chkGMTToLocal", QStringLiteral("Decode to Local Time:"));
  // Check boxes span the label and field columns.
  left->addWidget(gmtToLocal_, row++, 0, 1, 2, Qt::AlignLeft);
  customGMT_ = MakeCheck(this, "chkCustomGMT", QStringLiteral("Custom GMT Offset:"));
  left->addWidget(customGMT_, row++, 0, 1, 2, Qt::AlignLeft);
  gmtOffset_ = MakeEdit(this, "GMTOffsetEdit");
  SetHint(gmtOffset_, QStringLiteral("Hours GMT is ahead of local time|Whole hours that GMT/UTC is "
                                     "ahead of the message times."));
  label(QStringLiteral("GMT/UTC (Hours):"), gmtOffset_);
  left->addWidget(gmtOffset_, row++, 1);
  tablePath_ = MakeEdit(this, "TablePathEdit");
  SetHint(tablePath_, QStringLiteral("Folder of the rating tables|Folder of the rating tables "
                                     "(.TBL files)."));
  auto* tableBrowse = MakeButton(this, "TablePathBrowseButton", QStringLiteral("..."));
  label(QStringLiteral("Table Path:"), tablePath_);
  left->addWidget(tablePath_, row, 1);
  left->addWidget(tableBrowse, row++, 2);
  runParams_ = MakeEdit(this, "RunParamsEdit");
  SetHint(runParams_, QStringLiteral("Programs to run|Programs started with the decoder, "
                                     "comma-separated."));
  auto* runButton = MakeButton(this, "RunButton", QStringLiteral("..."));
  label(QStringLiteral("Run Parameters:"), runParams_);
  left->addWidget(runParams_, row, 1);
  left->addWidget(runButton, row++, 2);
  clients_ = MakeEdit(this, "ClientsEdit");
  SetHint(clients_, QStringLiteral("Client programs|Programs that must run before a decode, "
                                   "comma-separated."));
  label(QStringLiteral("Clients:"), clients_);
  left->addWidget(clients_, row++, 1);
  // A stretching empty row below the last field keeps the fields at the top.
  left->setRowStretch(row, 1);

  // The receiver channels.
  auto* channelGroup = new QGroupBox(QStringLiteral("Channel Settings"), this);
  columns->addWidget(channelGroup, 2);
  auto* channelLayout = new QGridLayout(channelGroup);
  channels_ = new QListWidget(channelGroup);
  channels_->setObjectName(QStringLiteral("ChannelListBox"));
  // A fixed-width font makes the characters of each channel line take equal width.
  channels_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  channels_->setSelectionMode(QAbstractItemView::SingleSelection);
  channelLayout->addWidget(channels_, 0, 0, 1, 3);
  channelEdit_ = MakeEdit(channelGroup, "ChannelEdit");
  SetHint(channelEdit_, QStringLiteral("Channel number|Receiver channel number (7 is 007)."));
  channelLayout->addWidget(channelEdit_, 1, 0);
  topic_ = new QComboBox(channelGroup);
  topic_->setObjectName(QStringLiteral("TopicComboBox"));
  for (const char* format : kMessageFormats) topic_->addItem(QLatin1String(format));
  // No format is chosen at first; Refresh sets the index from the Topic held in Controls().
  topic_->setCurrentIndex(-1);
  SetHint(topic_, QStringLiteral("Message format|Message format of the channel."));
  channelLayout->addWidget(topic_, 1, 1, 1, 2);
  auto* add = MakeButton(channelGroup, "AddButton", QStringLiteral("Add"));
  auto* del = MakeButton(channelGroup, "DeleteButton", QStringLiteral("Delete"));
  auto* update = MakeButton(channelGroup, "UpdateButton", QStringLiteral("Update"));
  channelLayout->addWidget(add, 2, 0);
  channelLayout->addWidget(del, 2, 1);
  channelLayout->addWidget(update, 2, 2);

  // Quality storage and the item database.
  auto* quality = new QGridLayout();
  top->addLayout(quality);
  storeQuality_ = MakeCheck(this, "StoreQualityCheckBox", QStringLiteral("Store Quality:"));
  quality->addWidget(storeQuality_, 0, 0, 1, 2, Qt::AlignLeft);
  qualityPath_ = MakeEdit(this, "QualityPathEdit");
  SetHint(qualityPath_, QStringLiteral("Folder of the quality files|Folder of the quality log "
                                       "files."));
  auto* qualityBrowse = MakeButton(this, "btnQualityPath", QStringLiteral("..."));
  auto* qualityPathLabel = new QLabel(QStringLiteral("Quality File Path:"), this);
  qualityPathLabel->setBuddy(qualityPath_);
  quality->addWidget(qualityPathLabel, 1, 0);
  quality->addWidget(qualityPath_, 1, 1);
  quality->addWidget(qualityBrowse, 1, 2);
  qualityFile_ = MakeEdit(this, "edtQualityFile");
  qualityFile_->setReadOnly(true);
  auto* qualityFileLabel = new QLabel(QStringLiteral("Quality File:"), this);
  qualityFileLabel->setBuddy(qualityFile_);
  quality->addWidget(qualityFileLabel, 2, 0);
  quality->addWidget(qualityFile_, 2, 1);
  qualityInfo_ = new QLabel(this);
  qualityInfo_->setObjectName(QStringLiteral("lblQualityInfo"));
  quality->addWidget(qualityInfo_, 3, 0, 1, 3);
  auto* info2 = new QLabel(QLatin1String(kQualityInfo2Text), this);
  info2->setObjectName(QStringLiteral("lblQualityInfo2"));
  quality->addWidget(info2, 4, 0, 1, 3);
  saveItems_ = MakeCheck(this, "chkDecodeSaveItems", QStringLiteral("Save real-time data items:"));
  quality->addWidget(saveItems_, 5, 0, 1, 2, Qt::AlignLeft);

  auto* buttons = new QHBoxLayout();
  top->addLayout(buttons);
  buttons->addStretch();
  ok_ = MakeButton(this, "OKBitBtn", QStringLiteral("&OK"));
  ok_->setDefault(true);
  auto* cancel = MakeButton(this, "CancelBitBtn", QStringLiteral("&Cancel"));
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(QStringLiteral("StatusBar"));
  statusBar_->setSizeGripEnabled(false);
  top->addWidget(statusBar_);

  // Clicks go to the object; the controls then show what it holds.
  TDecoderParms& p = *parms_;
  // clicked is emitted only for the operator's clicks, not for setChecked, so Refresh does not
  // start this handler again.
  connect(gmtToLocal_, &QCheckBox::clicked, this, [this, &p](bool on) {
    // Collect comes first, so text typed but not yet collected survives the Refresh that rewrites
    // every control from Controls().
    Collect();
    p.SetGMTToLocal(on);
    Refresh();
  });
  connect(customGMT_, &QCheckBox::clicked, this, [this, &p](bool on) {
    Collect();
    p.SetCustomGMT(on);
    Refresh();
  });
  connect(channels_, &QListWidget::itemClicked, this, [this, &p](QListWidgetItem* item) {
    Collect();
    // A click on a channel line makes it the selected channel of TDecoderParms.
    p.SelectChannel(channels_->row(item));
    Refresh();
  });
  connect(add, &QPushButton::clicked, this, [this, &p] {
    Collect();
    p.AddChannel();
    Refresh();
  });
  connect(update, &QPushButton::clicked, this, [this, &p] {
    Collect();
    p.UpdateChannel();
    Refresh();
  });
  connect(del, &QPushButton::clicked, this, [this, &p] {
    Collect();
    p.DeleteChannel();
    Refresh();
  });
  // Connects a browse button to one folder field, chosen by a member pointer. BrowseFolder
  // receives that field of Controls() after Collect has filled it.
  const auto browse = [this, &p](QPushButton* button, std::string TDecoderParmsControls::*edit) {
    connect(button, &QPushButton::clicked, this, [this, &p, edit] {
      Collect();
      p.BrowseFolder(p.Controls().*edit);
      Refresh();
    });
  };
  browse(autoBrowse, &TDecoderParmsControls::AutoPath);
  browse(tableBrowse, &TDecoderParmsControls::TablePath);
  browse(qualityBrowse, &TDecoderParmsControls::QualityPath);
  connect(runButton, &QPushButton::clicked, this, [this, &p] {
    Collect();
    p.BrowseRunProgram(programDir_);
    Refresh();
  });
  // OK goes through OkClick, which closes the dialog only when the parameters pass.
  connect(ok_, &QPushButton::clicked, this, [this] { OkClick(); });
  // Cancel collects nothing, so TDecoderParms is not asked to write anything.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(720, 520);
}

TDecoderParmsForm::~TDecoderParmsForm() = default;

void TDecoderParmsForm::Load(TDecoderSetup& decoder, TGeneralSetup& general, bool serverConnected,
                             bool fullRights) {
  // Kept for OkClick; the setup objects must outlive the form.
  decoder_ = &decoder;
  general_ = &general;
  // Show fills Controls() from the setup, the server connection and the user's rights; Refresh
  // then displays them.
  parms_->Show(decoder, general, serverConnected, fullRights);
  Refresh();
}

bool TDecoderParmsForm::event(QEvent* event) {
  // Status tips from the controls go to the form's own status bar. Returning true stops them
  // there, so they do not travel on to the parent window.
  if (event->type() == QEvent::StatusTip) {
    statusBar_->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QDialog::event(event);
}

void TDecoderParmsForm::Collect() {
  TDecoderParmsControls& c = parms_->Controls();
  c.AutoPath = S(autoPath_->text());
  c.AutoFile = S(autoFile_->text());
  c.BaseTime = S(baseTime_->text());
  c.AutoInterval = S(interval_->text());
  c.GMTOffset = S(gmtOffset_->text());
  c.TablePath = S(tablePath_->text());
  c.RunParams = S(runParams_->text());
  c.Clients = S(clients_->text());
  c.StoreQuality = storeQuality_->isChecked();
  c.QualityPath = S(qualityPath_->text());
  c.SaveItems = saveItems_->isChecked();
  c.ChannelEdit = S(channelEdit_->text());
  c.Topic = S(topic_->currentText());
  // A current item can exist without being selected. Selected is -1 in that case and when the list
  // has no current item.
  c.Selected = channels_->currentRow();
  if (channels_->currentItem() == nullptr || !channels_->currentItem()->isSelected()) {
    c.Selected = -1;
  }
}

void TDecoderParmsForm::Refresh() {
  const TDecoderParmsControls& c = parms_->Controls();
  // The blockers keep clearing and refilling the list, and setting the format, from emitting
  // signals while the controls are rewritten. They end with the function.
  const QSignalBlocker blockList(channels_);
  const QSignalBlocker blockTopic(topic_);
  autoPath_->setText(Q(c.AutoPath));
  autoFile_->setText(Q(c.AutoFile));
  baseTime_->setText(Q(c.BaseTime));
  interval_->setText(Q(c.AutoInterval));
  gmtToLocal_->setChecked(c.GMTToLocal);
  customGMT_->setChecked(c.CustomGMT);
  customGMT_->setEnabled(c.CustomGMTEnabled);
  gmtOffset_->setText(Q(c.GMTOffset));
  gmtOffset_->setEnabled(c.GMTOffsetEnabled);
  SetRed(gmtOffset_, c.GMTOffsetRed);
  tablePath_->setText(Q(c.TablePath));
  runParams_->setText(Q(c.RunParams));
  clients_->setText(Q(c.Clients));
  storeQuality_->setChecked(c.StoreQuality);
  qualityPath_->setText(Q(c.QualityPath));
  qualityFile_->setText(Q(c.QualityFile));
  saveItems_->setChecked(c.SaveItems);
  qualityInfo_->setText(Q(c.QualityInfo));
  ok_->setEnabled(c.OkEnabled);

  // The list is rebuilt from Channels each time. The current row is set again only when Selected
  // is within the new list.
  channels_->clear();
  for (const TChannelEntry& entry : c.Channels) channels_->addItem(Q(ChannelLine(entry)));
  if (c.Selected >= 0 && c.Selected < channels_->count()) channels_->setCurrentRow(c.Selected);
  channelEdit_->setText(Q(c.ChannelEdit));
  SetRed(channelEdit_, c.ChannelEditRed);
  topic_->setCurrentIndex(MessageFormatIndex(c.Topic));
}

void TDecoderParmsForm::OkClick() {
  Collect();
  // False when Load was never called. Refresh runs either way, so a rejected OK shows what Ok left
  // in Controls() while the dialog stays open.
  const bool ok = decoder_ != nullptr && general_ != nullptr && parms_->Ok(*decoder_, *general_);
  Refresh();
  if (ok) accept();
}

void EditSetupParameters(QWidget* parent, TMainController& controller) {
  // The controller receives a function that builds the form on the stack, loads the session's
  // setup into it and reports whether the operator accepted.
  controller.EditSetupParametersExecute([parent, &controller] {
    TDecoderParmsForm form(controller.Connection().Server(), controller.Clock(), parent);
    TProcessSetup& setup = controller.Session().Setup();
    // SetupCommandsEnabled is passed in the serverConnected place of Load.
    form.Load(setup.Decoder, setup.General, controller.SetupCommandsEnabled(),
              controller.User().HasDecoderFullRights());
    return form.exec() == QDialog::Accepted;
  });
}

}  // namespace qv
